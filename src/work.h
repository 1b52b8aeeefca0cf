// Running a procedure's kernel calls: on the calling thread or on an OpenMP
// thread team, with interrupts, console text and failures exactly as the
// serial loop would show them.
//
// A procedure describes its work as lines: line r holds the kernel calls for
// columns begin(r), ..., end(r) - 1, made in that order, and the call (r, c)
// has the order key r * stride + c, its position in the serial loop (the
// lines are the rows of a table, or one line of points). The calls run in
// order on the calling thread until about half a millisecond has shown what
// a call costs; if what is left is worth a team, it runs on the team in
// chunks of about a fifth of a second, cut into pieces of about 50
// microseconds that the threads take in order. Each thread keeps what
// Armadillo writes during a call (console.h) together with the call's key,
// and its first failure. After every chunk the calling thread writes the
// kept text to R's console in key order, up to the first failure in key
// order, and throws that failure again. So the entries, the console lines
// and the failure that a caller sees do not depend on the number of
// threads, and no thread but the calling one calls R.
//
// Interrupts: the calling thread asks R about a pending interrupt every tenth
// of a second or so (through R_ToplevelExec, so that R's jump cannot cross
// C++ frames), between pieces and from inside long kernels
// (poll_interrupt()). When one is pending, every thread stops at its next
// piece, everything is freed on the way out, and the entry point hands the
// interrupt back to R.
//
// The team size is OpenMP's: all cores by default, or what OMP_NUM_THREADS,
// OMP_THREAD_LIMIT or omp_set_num_threads() say.
#ifndef VARNEX_WORK_H
#define VARNEX_WORK_H

#include "r_values.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace varnex {

using order_key = std::uint64_t;
constexpr order_key no_key = std::numeric_limits<order_key>::max();

// The lines of a table within one sample of n points: line i holds the pairs
// (i, j), j = i + 1, ..., n - 1.
struct within_lines {
  arma::uword n;
  arma::uword count() const { return n; }
  arma::uword begin(arma::uword i) const { return i + 1; }
  arma::uword end(arma::uword) const { return n; }
  order_key stride() const { return n; }
};

// The lines of a table between m and k points: line i holds (i, 0..k-1).
struct between_lines {
  arma::uword m, k;
  arma::uword count() const { return m; }
  arma::uword begin(arma::uword) const { return 0; }
  arma::uword end(arma::uword) const { return k; }
  order_key stride() const { return k; }
};

// One line of n points.
struct point_lines {
  arma::uword n;
  arma::uword count() const { return 1; }
  arma::uword begin(arma::uword) const { return 0; }
  arma::uword end(arma::uword) const { return n; }
  order_key stride() const { return 0; }
};

// Thrown inside a run when it has to stop for an interrupt.
struct interrupted {};

inline int team_size() { return one_thread_or_more(); }

// Asks R, from the calling thread, whether an interrupt is pending: at most
// every interval, and reading the clock only every few calls, so that it can
// be called between cheap steps.
class interrupt_poll {
public:
  using clock = std::chrono::steady_clock;

  bool operator()()
  {
    if (--countdown_ != 0) return false;
    countdown_ = calls_per_clock_read;
    const auto now = clock::now();
    if (now - last_ < interval) return false;
    last_ = now;
    return R_ToplevelExec([](void*) { R_CheckUserInterrupt(); }, nullptr) == FALSE;
  }

private:
  static constexpr unsigned calls_per_clock_read = 16;
  static constexpr auto interval = std::chrono::milliseconds(100);
  clock::time_point last_ = clock::now();
  unsigned countdown_ = 1;
};

// What one thread of a run keeps: the text of each kernel call that wrote
// any, and its first failure.
class work_thread {
public:
  work_thread() : stream_(&buffer_) {}

  // Marks the start of the kernel call with order key k. Procedures whose
  // kernels can write or fail call it before every call.
  void at(order_key k)
  {
    flush();
    key_ = k;
  }

private:
  friend class work_run;
  struct said {
    order_key key;
    std::string text;
  };
  void flush()
  {
    if (!buffer_.empty()) said_.push_back({key_, buffer_.take()});
  }

  text_buffer buffer_;
  std::ostream stream_;
  order_key key_ = 0;
  std::vector<said> said_;
  order_key failed_key_ = no_key;
  std::exception_ptr failure_;
  double calls_ = 0;   // calls taken on, for the progress bar
};

// A cli progress bar over a long run, shown when the user's option
// Varnex.progress and the session want one (see progress.cpp, where it is
// defined). All of it runs on the calling
// thread.
class progress_bar {
public:
  progress_bar() = default;
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;
  void start(double total);    // does nothing unless asked for
  void update(double done);    // cheap unless an update is due
  void finish();
  ~progress_bar() = default;

private:
  r_object bar_;
  bool active_ = false;
};

class work_run;

// The run that poll_interrupt() reaches on this thread, if any.
struct poll_target {
  work_run* run = nullptr;
  bool on_caller = false;
};
inline thread_local poll_target current_poll;

// One procedure call's run, shared by its threads.
class work_run {
public:
  using clock = std::chrono::steady_clock;

  // Runs body(r, c0, c1, thread, scratch) for pieces c0..c1-1 of every line
  // r, in order on the calling thread or on a team (never when serial_only);
  // scratch is made once per thread by make_scratch(). See the top of this
  // file.
  template <class Lines, class MakeScratch, class Body>
  void run(const Lines& lines, MakeScratch make_scratch, Body body,
           bool serial_only = false)
  {
    const int team = serial_only ? 1 : team_size();
    std::vector<work_thread> threads(team);
    double calls_left = 0;
    for (arma::uword r = 0; r < lines.count(); ++r) {
      if (lines.end(r) > lines.begin(r)) calls_left += lines.end(r) - lines.begin(r);
    }
    cursor at{0, lines.count() > 0 ? lines.begin(0) : 0};
    skip_empty(lines, at);
    if (at.line >= lines.count()) return;

    // On the calling thread until the cost of a call is known.
    const double calls_total = calls_left;
    const auto start = clock::now();
    const double probed = run_serial(lines, at, threads, make_scratch, body, serial_probe);
    const double per_call = seconds_since(start) / std::max(probed, 1.0);
    calls_left -= probed;
    settle(threads);
    if (at.line >= lines.count()) return;
    const bool serial = team == 1 || per_call * calls_left < worth_a_team;
    if (per_call * calls_left / (serial ? 1 : team) >= long_run) progress_.start(calls_total);
    try {
      if (serial) {
        run_serial(lines, at, threads, make_scratch, body, -1.0);
        settle(threads);
      } else {
        const arma::uword grain = static_cast<arma::uword>(
          std::max(1.0, std::min(piece_seconds / per_call, 65536.0)));
        const double chunk_calls = std::max(1.0, chunk_seconds * team / per_call);
        std::vector<piece> pieces;
        while (at.line < lines.count()) {
          pieces.clear();
          cut(lines, at, grain, chunk_calls, pieces);
          run_team(pieces, team, threads, make_scratch, body);
          settle(threads);
        }
      }
    } catch (...) {
      progress_.finish();
      throw;
    }
    progress_.finish();
  }

  // Throws `interrupted` when the run must stop. On the calling thread it
  // asks R whether an interrupt is pending (interrupt_poll).
  void poll(bool on_caller)
  {
    if (on_caller && ask_r_()) stop_.store(true, std::memory_order_relaxed);
    if (stopped()) throw interrupted();
  }

private:
  static constexpr double serial_probe = 5e-4;    // seconds
  static constexpr double worth_a_team = 1e-3;    // serial seconds left
  static constexpr double piece_seconds = 5e-5;
  static constexpr double chunk_seconds = 0.2;    // wall time of a chunk
  static constexpr double settle_seconds = 0.2;   // serial text replay
  static constexpr double long_run = 1.0;         // seconds: a progress bar

  struct cursor {
    arma::uword line, column;
  };
  struct piece {
    arma::uword line, begin, end;
    order_key key;
  };

  static double seconds_since(clock::time_point t)
  {
    return std::chrono::duration<double>(clock::now() - t).count();
  }

  template <class Lines>
  static void skip_empty(const Lines& lines, cursor& at)
  {
    while (at.line < lines.count() && at.column >= lines.end(at.line)) {
      ++at.line;
      if (at.line < lines.count()) at.column = lines.begin(at.line);
    }
  }

  // The next piece of at most `grain` calls from the cursor, which moves on.
  template <class Lines>
  static piece next_piece(const Lines& lines, cursor& at, arma::uword grain)
  {
    const arma::uword end = std::min(lines.end(at.line), at.column + grain);
    const piece p{at.line, at.column, end, at.line * lines.stride() + at.column};
    at.column = end;
    skip_empty(lines, at);
    return p;
  }

  // Pieces of `grain` calls from the cursor, about `calls` calls in all.
  template <class Lines>
  static void cut(const Lines& lines, cursor& at, arma::uword grain, double calls,
                  std::vector<piece>& out)
  {
    while (at.line < lines.count() && calls > 0) {
      out.push_back(next_piece(lines, at, grain));
      calls -= out.back().end - out.back().begin;
    }
  }

  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  bool failed() const { return first_failure_.load(std::memory_order_relaxed) != no_key; }

  class poll_scope {
  public:
    poll_scope(work_run* run, bool on_caller) : saved_(current_poll)
    {
      current_poll = {run, on_caller};
    }
    ~poll_scope() { current_poll = saved_; }

  private:
    poll_target saved_;
  };

  void note_failure(work_thread& me, order_key key)
  {
    if (key < me.failed_key_) {
      me.failed_key_ = key;
      me.failure_ = std::current_exception();
    }
    order_key seen = first_failure_.load();
    while (key < seen && !first_failure_.compare_exchange_weak(seen, key)) {}
  }

  template <class Scratch, class Body>
  void run_piece(const piece& p, work_thread& me, Scratch& scratch, Body& body)
  {
    me.key_ = p.key;
    me.calls_ += p.end - p.begin;
    try {
      body(p.line, p.begin, p.end, me, scratch);
      me.flush();
    } catch (interrupted&) {
      stop_.store(true, std::memory_order_relaxed);
    } catch (...) {
      me.flush();
      note_failure(me, me.key_);
    }
  }

  // From the cursor in order on the calling thread, until the end, a
  // failure, an interrupt or (limit >= 0) `limit` seconds; returns the
  // number of calls made.
  template <class Lines, class MakeScratch, class Body>
  double run_serial(const Lines& lines, cursor& at, std::vector<work_thread>& threads,
                    MakeScratch& make_scratch, Body& body, double limit)
  {
    auto scratch = make_scratch();
    poll_scope scope(this, true);
    redirect_console capture(&threads[0].stream_);
    const auto start = clock::now();
    auto settled = start;
    arma::uword grain = 1;
    double calls = 0;
    while (at.line < lines.count()) {
      try {
        poll(true);
      } catch (interrupted&) {
        break;
      }
      const piece p = next_piece(lines, at, grain);
      run_piece(p, threads[0], scratch, body);
      calls += p.end - p.begin;
      if (failed() || stopped()) break;
      const auto now = clock::now();
      const double elapsed = std::chrono::duration<double>(now - start).count();
      if (limit >= 0 && elapsed >= limit) break;
      grain = std::min<arma::uword>(2 * grain, 4096);   // fewer clock reads
      if (std::chrono::duration<double>(now - settled).count() >= settle_seconds) {
        settled = now;
        settle(threads);
      }
    }
    return calls;
  }

  template <class MakeScratch, class Body>
  void run_team(const std::vector<piece>& pieces, int team,
                std::vector<work_thread>& threads, MakeScratch& make_scratch,
                Body& body)
  {
    std::atomic<std::size_t> next(0);
    const std::size_t n = pieces.size();
#ifdef _OPENMP
#pragma omp parallel num_threads(team)
#endif
    {
#ifdef _OPENMP
      const int t = omp_get_thread_num();
#else
      const int t = 0;
#endif
      work_thread& me = threads[t];
      poll_scope scope(this, t == 0);
      redirect_console capture(&me.stream_);
      try {
        auto scratch = make_scratch();
        for (;;) {
          const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
          if (i >= n) break;
          if (t == 0) poll(true);
          if (stopped()) break;
          if (pieces[i].key > first_failure_.load(std::memory_order_relaxed)) continue;
          run_piece(pieces[i], me, scratch, body);
        }
      } catch (interrupted&) {
      } catch (...) {   // no memory for the scratch space
        note_failure(me, 0);
      }
    }
    (void)team;
  }

  // On the calling thread, between chunks: writes the kept text to R's
  // console in key order up to the first failure, then throws that failure
  // (or hands on the interrupt).
  void settle(std::vector<work_thread>& threads)
  {
    if (stopped()) throw Rcpp::internal::InterruptedException();
    double done = 0;
    for (const auto& t : threads) done += t.calls_;
    progress_.update(done);
    const order_key failed_at = first_failure_.load();
    std::vector<const work_thread::said*> lines;
    for (const auto& t : threads) {
      for (const auto& s : t.said_) {
        if (s.key <= failed_at) lines.push_back(&s);
      }
    }
    if (!lines.empty()) {
      std::stable_sort(lines.begin(), lines.end(),
                       [](const work_thread::said* a, const work_thread::said* b) {
                         return a->key < b->key;
                       });
      for (const auto* s : lines) Rcpp::Rcerr << s->text;
      Rcpp::Rcerr << std::flush;
    }
    for (auto& t : threads) t.said_.clear();
    if (failed_at != no_key) {
      for (auto& t : threads) {
        if (t.failed_key_ == failed_at) std::rethrow_exception(t.failure_);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<order_key> first_failure_{no_key};
  interrupt_poll ask_r_;
  progress_bar progress_;
};

// For long kernels (an iteration of many passes): stops the run when an
// interrupt is pending. Does nothing outside a run.
inline void poll_interrupt()
{
  if (current_poll.run != nullptr) current_poll.run->poll(current_poll.on_caller);
}

} // namespace varnex

#endif
