// Running a procedure's kernel calls: on the calling thread or on an OpenMP
// thread team, with interrupts, console text and failures exactly as the
// serial loop would show them. This is the one place with OpenMP, interrupt
// polls and console replay; it reaches R only through the small interface
// below ("What a run asks of R"), and only from the calling thread.
//
// A procedure describes its work as lines: line r holds the kernel calls for
// columns begin(r), ..., end(r) - 1, made in that order, and the call (r, c)
// has the order key r * stride + c, its position in the serial loop (the
// lines are the rows of a table, or one line of points). The calls run in
// order on the calling thread until about half a millisecond has shown what
// a call costs; if what is left is worth a team, it runs on the team in
// chunks of about a fifth of a second, cut into pieces of about 50
// microseconds that the threads take in order, so that a thread the system
// takes off its core holds up one piece at most while the others take the
// rest; a thread that finds none left sleeps until the last is done
// (team_pieces), which frees its core for a thread that waits for one.
// Each thread keeps what Armadillo writes during a call (console.h)
// together with the call's key, and its first failure. After every chunk the calling thread writes the
// kept text to R's console in key order, up to the first failure in key
// order, and throws that failure again. So the entries, the console lines
// and the failure that a caller sees do not depend on the number of
// threads, and no thread but the calling one calls R.
//
// Interrupts: the calling thread asks R about a pending interrupt every tenth
// of a second or so (through R_ToplevelExec, so that R's jump cannot cross
// C++ frames), between pieces and from inside long kernels, which call the
// stop callable of their scratch (linalg.h's stop_check). When one is
// pending, every thread stops at its next piece, everything is freed on the
// way out, and the entry point hands the interrupt back to R.
//
// Besides the runs: a procedure that computes once per point what the
// pairwise loop computes at every pair (kept_calls) replays each point's
// text and failure at the pairs where the loop would show them; the mirror
// of a within-sample table and the blocks of column sums (for_each_block)
// run on the team when they are large.
//
// The team size is the user's when the user has chosen one (OMP_NUM_THREADS,
// omp_set_num_threads(), OMP_DYNAMIC; OMP_THREAD_LIMIT bounds it), and
// otherwise the number of cores that other processes leave free, found once
// per call (see "Threads" below).
#ifndef VARNEX_WORK_H
#define VARNEX_WORK_H

#include "linalg.h"
#include "r_values.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__) || defined(__DragonFly__) || defined(__sun)
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace varnex {

// ---- Threads -----------------------------------------------------------------
//
// The team of a call. The user's choice, when there is one, is obeyed as
// OpenMP states it; by default the team is as large as the cores that other
// processes leave free, so that no thread of a team waits for a core while
// the others wait for it (a team larger than the free cores is slower than a
// smaller one, and can be slower than one thread).
//
// What counts as the user's choice, told apart from the default by what the
// library sees when it is loaded (team_choice_at_load(), called from
// R_init_Varnex) and at each call:
//   - OMP_NUM_THREADS in the environment when the library was loaded (OpenMP
//     had read it by then): exactly omp_get_max_threads() threads;
//   - omp_get_max_threads() other than at load time: omp_set_num_threads()
//     was called (RhpcBLASctl::omp_set_num_threads(), or the fork handler
//     below): exactly that many. Setting it back to its value at load time
//     gives the default again (so on a machine of n cores,
//     omp_set_num_threads(n) without OMP_NUM_THREADS is the default: at most
//     n threads, fewer under load);
//   - OMP_DYNAMIC in the environment, or omp_get_dynamic() true: the user
//     has said whether OpenMP may adjust the team; a call asks for
//     omp_get_max_threads() threads and OpenMP's adjustment, when on, has
//     the last word (GNU OpenMP's looks at the 15-minute load average, too
//     slow to follow other jobs, which is why it is not the default's);
//   - OMP_THREAD_LIMIT (omp_get_thread_limit()) bounds every team, the
//     default's too.
// The default, without any of these: min(omp_get_max_threads(), the free
// cores), at least one thread. The free cores are found once per call, when
// its first run has shown that the work is worth a team (free_cores()).
// Nothing here changes the user's environment or OpenMP's settings.

namespace team_detail {
// What the library saw when it was loaded.
inline int max_threads_at_load = 0;
inline bool threads_in_environment = false;
inline bool dynamic_in_environment = false;
// The team size of the call in progress, 0 until it is decided (call_team).
inline int call_team = 0;
inline bool in_call = false;
// The last team that ran: its size and the system ids of two of its workers,
// the second and the last thread (0: unknown), whose states stand for those
// of all its workers after it ended (free_cores()).
inline int last_team = 1;
inline long last_team_tids[2] = {0, 0};
} // namespace team_detail

// Notes, when the library is loaded, what the user has set for OpenMP.
inline void team_choice_at_load()
{
#ifdef _OPENMP
  auto given = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
  };
  team_detail::max_threads_at_load = omp_get_max_threads();
  team_detail::threads_in_environment = given("OMP_NUM_THREADS");
  team_detail::dynamic_in_environment = given("OMP_DYNAMIC");
#endif
}

// Whether the team size is the user's choice (see above).
inline bool team_chosen_by_user()
{
#ifdef _OPENMP
  return team_detail::threads_in_environment || team_detail::dynamic_in_environment ||
         omp_get_dynamic() || omp_get_max_threads() != team_detail::max_threads_at_load;
#else
  return true;
#endif
}

#if defined(__linux__)
// The system id of the calling thread.
inline long thread_id()
{
  thread_local const long id = static_cast<long>(syscall(SYS_gettid));
  return id;
}

// The first `size` bytes of a small file of /proc, as text ("" if it cannot
// be read).
inline std::string proc_text(const char* path, std::size_t size = 256)
{
  std::string text(size, '\0');
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  const ssize_t got = read(fd, &text[0], size);
  close(fd);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

// Whether the thread of this process with system id `tid` is runnable
// (state R of /proc/self/task/<tid>/stat: on a core or waiting for one).
inline bool thread_runnable(long tid)
{
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
  const std::string stat = proc_text(path, 512);
  const std::size_t name_end = stat.rfind(')');   // the state follows "(name) "
  return name_end != std::string::npos && name_end + 2 < stat.size() &&
         stat[name_end + 2] == 'R';
}
#endif

// The number of tasks of other processes that are runnable now, or -1 when
// it cannot be known. On Linux: the runnable tasks of the whole system
// (/proc/loadavg's fourth field, "runnable/all"), less the calling thread
// and those workers of this library's last team that are still runnable:
// OpenMP's idle workers spin for a while (GNU OpenMP: some milliseconds, as
// OMP_WAIT_POLICY and GOMP_SPINCOUNT say) before they sleep, and count as
// runnable meanwhile. The workers of a team end together and spin alike,
// so two of them stand for all; their states are read only when they could
// change the answer. Elsewhere: the 1-minute load average (getloadavg()),
// which also counts this process's own recent teams, less the process's CPU
// time per second over about the last minute.
inline double busy_elsewhere(int procs, int asked)
{
#if defined(__linux__)
  const std::string load = proc_text("/proc/loadavg");
  const std::size_t slash = load.find('/');
  if (slash == std::string::npos) return -1;
  std::size_t from = load.rfind(' ', slash);
  from = from == std::string::npos ? 0 : from + 1;
  const long runnable = std::strtol(load.c_str() + from, nullptr, 10);
  double others = static_cast<double>(runnable - 1);
  const int workers = team_detail::last_team - 1;
  if (workers > 0 && others > procs - asked) {
    int seen = 0, running = 0;
    for (long tid : team_detail::last_team_tids) {
      if (tid == 0) continue;
      ++seen;
      if (thread_runnable(tid)) ++running;
    }
    if (seen > 0) others -= static_cast<double>(workers) * running / seen;
  }
  return std::max(0.0, others);
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__) || defined(__DragonFly__) || defined(__sun)
  double average[1];
  if (getloadavg(average, 1) != 1) return -1;
  // this process's share: an average of its CPU seconds per second with the
  // time constant of the load average (60 s)
  static double own = 0, cpu_before = -1;
  static std::chrono::steady_clock::time_point before;
  rusage use;
  if (getrusage(RUSAGE_SELF, &use) != 0) return -1;
  const double cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec +
                     1e-6 * (use.ru_utime.tv_usec + use.ru_stime.tv_usec);
  const auto now = std::chrono::steady_clock::now();
  if (cpu_before >= 0) {
    const double dt = std::chrono::duration<double>(now - before).count();
    if (dt > 0) {
      const double w = std::exp(-dt / 60);
      own = w * own + (1 - w) * (cpu - cpu_before) / dt;
    }
  }
  cpu_before = cpu;
  before = now;
  (void)procs;
  (void)asked;
  return std::max(0.0, average[0] - own - 1);
#else
  (void)procs;
  (void)asked;
  return -1;
#endif
}

// The cores free for a team of at most `asked` threads: the processors this
// process may run on (omp_get_num_procs(), which follows its CPU affinity)
// less the tasks of other processes that are runnable, where those that the
// processors outside the affinity set could hold are counted there; all
// processors when the load cannot be known.
inline int free_cores(int asked)
{
#ifdef _OPENMP
  const int procs = omp_get_num_procs();
  const double others = busy_elsewhere(procs, asked);
  if (others < 0) return procs;
  double outside = 0;
#if defined(_SC_NPROCESSORS_ONLN)
  outside = std::max(0.0, static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN) - procs));
#endif
  const double here = std::max(0.0, others - outside);
  return std::max(1, static_cast<int>(std::lround(procs - here)));
#else
  (void)asked;
  return 1;
#endif
}

// The number of threads the call in progress may use: the user's choice, or
// the default decided now (once per call: the first run of a call that is
// worth a team decides, and every later run of the call keeps it).
inline int team_size()
{
#ifdef _OPENMP
  if (team_detail::in_call && team_detail::call_team > 0) return team_detail::call_team;
  const int asked = std::max(1, std::min(omp_get_max_threads(), omp_get_thread_limit()));
  const int team = asked == 1 || team_chosen_by_user() ? asked
                                                       : std::min(asked, free_cores(asked));
  if (team_detail::in_call) team_detail::call_team = team;
  return team;
#else
  return 1;
#endif
}

// The scope of one call of an entry point, in which the team is decided at
// most once.
class call_scope {
public:
  call_scope() : outer_(team_detail::in_call), team_(team_detail::call_team)
  {
    team_detail::in_call = true;
    team_detail::call_team = 0;
  }
  ~call_scope()
  {
    team_detail::in_call = outer_;
    team_detail::call_team = team_;
  }
  call_scope(const call_scope&) = delete;
  call_scope& operator=(const call_scope&) = delete;

private:
  bool outer_;
  int team_;
};

// Called by every thread of a team at the start of its work: notes the
// team's size and two of its workers for the next call's free_cores().
// (The writes of different threads go to different places, and the calling
// thread reads them only after the team has ended.)
inline void team_member_starts()
{
#if defined(_OPENMP) && defined(__linux__)
  const int t = omp_get_thread_num(), n = omp_get_num_threads();
  if (n < 2) return;   // no workers: the record of the last team stands
  if (t == 0) {
    team_detail::last_team = n;
    if (n < 3) team_detail::last_team_tids[1] = 0;
  }
  if (t == 1) team_detail::last_team_tids[0] = thread_id();
  if (t == n - 1 && t > 1) team_detail::last_team_tids[1] = thread_id();
#endif
}

// A forked child (parallel::mclapply, future's multicore plan) cannot use
// the parent's OpenMP threads: GNU OpenMP would wait for them forever. The
// entry points register this to run in the child, which then computes on its
// calling thread alone (an explicit choice of one thread, see above).
inline void one_thread_in_forked_child()
{
#ifdef _OPENMP
  omp_set_num_threads(1);
#endif
}

// A result in R's memory that a run will fill. A large result is first
// touched by the run. On one thread, asking for huge pages saves most of the
// page faults of that first touch (a 2000-point table: 15 ms instead of
// 31 ms); a team touches small pages faster than huge ones, whose faults
// take turns, so a team does without.
inline r_matrix result_matrix(arma::uword n_rows, arma::uword n_cols)
{
  r_matrix out(n_rows, n_cols);
  if (out.huge_pages_would_help() && team_size() == 1) out.ask_for_huge_pages();
  return out;
}

// ---- What a run asks of R (from the calling thread only) -------------------

// Whether an interrupt is pending. R_ToplevelExec keeps R's jump from
// crossing C++ frames.
inline bool r_interrupt_pending()
{
  return R_ToplevelExec([](void*) { R_CheckUserInterrupt(); }, nullptr) == FALSE;
}

// Text on R's error console, where Armadillo's text goes on the calling
// thread.
inline void r_write_error(const std::string& text) { Rcpp::Rcerr << text; }
inline void r_flush_error() { Rcpp::Rcerr << std::flush; }

// Ends the computation for a pending interrupt, which the entry point hands
// back to R once every frame is unwound.
[[noreturn]] inline void r_hand_on_interrupt()
{
  throw Rcpp::internal::InterruptedException();
}

// A cli progress bar over a long run, shown when the user's option
// Varnex.progress and the session want one (see progress.cpp, where it is
// defined).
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
    return r_interrupt_pending();
  }

private:
  static constexpr unsigned calls_per_clock_read = 16;
  static constexpr auto interval = std::chrono::milliseconds(100);
  clock::time_point last_ = clock::now();
  unsigned countdown_ = 1;
};

// ---- Lines -------------------------------------------------------------------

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

// ---- The pieces of a team's work ---------------------------------------------

// The pieces 0, ..., n - 1 of a team's work, which its threads take one at a
// time, and the wait for the last of them. A thread that finds no piece left
// waits for about two pieces' time on its core (the others usually end
// within it), then asleep until the last piece is done, so that its core
// goes idle. An idle core is where the system moves a thread that waits for
// one: a thread of the team that another process displaced finishes its
// piece there instead of waiting for its own core, and other processes get
// the core too. OpenMP's own barrier would wait as OMP_WAIT_POLICY says (GNU
// OpenMP by default spins for some milliseconds, keeping every core busy);
// the team reaches it only when the last piece is done.
class team_pieces {
public:
  using clock = std::chrono::steady_clock;

  explicit team_pieces(std::size_t n) : n_(n) {}
  team_pieces(const team_pieces&) = delete;
  team_pieces& operator=(const team_pieces&) = delete;

  std::size_t count() const { return n_; }

  // The next piece, or count() when none is left.
  std::size_t take() { return next_.fetch_add(1, std::memory_order_relaxed); }

  // A taken piece is done (or skipped).
  void done()
  {
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == n_) wake();
  }

  // Makes the waiting threads look again (the last piece, or a stop).
  void wake()
  {
    { std::lock_guard<std::mutex> hold(mutex_); }
    ready_.notify_all();
  }

  // Returns when every piece is done or stop() is true (after a wake()).
  // While asleep, poll() is called every poll_interval or so.
  template <class Stop, class Poll>
  void wait(Stop stop, Poll poll)
  {
    const auto until = clock::now() + spin_time;
    while (!finished() && !stop()) {
      if (clock::now() >= until) break;
      for (int k = 0; k < 16; ++k) pause();
    }
    std::unique_lock<std::mutex> hold(mutex_);
    while (!finished() && !stop()) {
      ready_.wait_for(hold, poll_interval);
      hold.unlock();
      poll();
      hold.lock();
    }
  }

  template <class Stop>
  void wait(Stop stop)
  {
    wait(stop, [] {});
  }

private:
  static constexpr auto spin_time = std::chrono::microseconds(100);
  static constexpr auto poll_interval = std::chrono::milliseconds(20);

  bool finished() const { return done_.load(std::memory_order_acquire) >= n_; }

  static void pause()
  {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
  }

  const std::size_t n_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
};

// task(i) for i = 0, ..., n - 1 on a team of `team` threads (on the calling
// thread alone when team is 1), the threads taking the indices one at a
// time. task must neither throw nor call R.
template <class Task>
void on_team(int team, std::size_t n, Task task)
{
  team_pieces pieces(n);
  const auto never = [] { return false; };
  (void)team;
#ifdef _OPENMP
#pragma omp parallel num_threads(team) if (team > 1)
#endif
  {
    team_member_starts();
    for (std::size_t i; (i = pieces.take()) < n;) {
      task(i);
      pieces.done();
    }
    pieces.wait(never);
  }
}

// ---- Runs --------------------------------------------------------------------

// No per-thread workspace.
struct no_scratch {};
inline no_scratch make_no_scratch(stop_check) { return {}; }

// Thrown inside a run when it has to stop for an interrupt.
struct interrupted {};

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

// One procedure call's run, shared by its threads.
class work_run {
public:
  using clock = std::chrono::steady_clock;

  // Runs body(r, c0, c1, thread, scratch) for pieces c0..c1-1 of every line
  // r, in order on the calling thread or on a team (never when serial_only);
  // scratch is made once per thread by make_scratch(stop), whose stop
  // callable a long kernel calls between its steps. See the top of this
  // file.
  template <class Lines, class MakeScratch, class Body>
  void run(const Lines& lines, MakeScratch make_scratch, Body body,
           bool serial_only = false)
  {
    std::deque<work_thread> threads(1);   // grown, never moved, for a team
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
    const bool worth = !serial_only && per_call * calls_left >= worth_a_team;
    const int team = worth ? team_size() : 1;
    const bool serial = team == 1;
    while (static_cast<int>(threads.size()) < team) threads.emplace_back();
    if (per_call * calls_left / team >= long_run) progress_.start(calls_total);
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

  // What a thread's stop callable reaches: the run, and whether the thread
  // is the calling one (which asks R).
  struct stop_target {
    work_run* run;
    bool on_caller;
    static void check(void* target)
    {
      const stop_target* t = static_cast<const stop_target*>(target);
      t->run->poll(t->on_caller);
    }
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

  // Throws `interrupted` when the run must stop. On the calling thread it
  // asks R whether an interrupt is pending (interrupt_poll).
  void poll(bool on_caller)
  {
    if (on_caller && ask_r_()) stop_.store(true, std::memory_order_relaxed);
    if (stopped()) throw interrupted();
  }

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
  double run_serial(const Lines& lines, cursor& at, std::deque<work_thread>& threads,
                    MakeScratch& make_scratch, Body& body, double limit)
  {
    stop_target target{this, true};
    auto scratch = make_scratch(stop_check(&stop_target::check, &target));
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
                std::deque<work_thread>& threads, MakeScratch& make_scratch,
                Body& body)
  {
    using scratch_type = decltype(make_scratch(stop_check()));
    team_pieces left(pieces.size());
    const auto stop = [this] { return stopped(); };
#ifdef _OPENMP
#pragma omp parallel num_threads(team)
#endif
    {
#ifdef _OPENMP
      const int t = omp_get_thread_num();
#else
      const int t = 0;
#endif
      team_member_starts();
      work_thread& me = threads[t];
      stop_target target{this, t == 0};
      redirect_console capture(&me.stream_);
      // An interrupt seen by the calling thread wakes the threads that wait.
      const auto ask_r = [&] {
        if (t != 0) return;
        try {
          poll(true);
        } catch (interrupted&) {
          left.wake();
        }
      };
      // Takes the pieces one by one; without scratch (no memory for it,
      // noted as a failure before every piece) it only counts them done.
      const auto take_pieces = [&](scratch_type* scratch) {
        for (std::size_t i; (i = left.take()) < left.count();) {
          ask_r();
          if (scratch != nullptr && !stopped() &&
              pieces[i].key <= first_failure_.load(std::memory_order_relaxed)) {
            try {
              run_piece(pieces[i], me, *scratch, body);
            } catch (...) {   // no memory to keep what the piece wrote
              note_failure(me, pieces[i].key);
            }
          }
          left.done();
          if (stopped()) left.wake();
        }
      };
      bool made = false;
      try {
        auto scratch = make_scratch(stop_check(&stop_target::check, &target));
        made = true;
        take_pieces(&scratch);
      } catch (...) {   // no memory for the scratch space
        note_failure(me, 0);
      }
      if (!made) take_pieces(nullptr);
      left.wait(stop, ask_r);
    }
    (void)team;
  }

  // On the calling thread, between chunks: writes the kept text to R's
  // console in key order up to the first failure, then throws that failure
  // (or hands on the interrupt).
  void settle(std::deque<work_thread>& threads)
  {
    if (stopped()) r_hand_on_interrupt();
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
      for (const auto* s : lines) r_write_error(s->text);
      r_flush_error();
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

// ---- Calls kept point by point, replayed pair by pair -----------------------

// For a procedure that computes once per point what the pairwise loop
// computes at every pair of the point (an embedding, say): call(i, scratch)
// runs for every point i on the team, and what each call wrote on the
// console and its failure are kept point by point (a run keeps them only up
// to its first failure). replay_pairs() then shows them where the pairwise
// loop would.
class kept_calls {
public:
  kept_calls() = default;

  template <class MakeScratch, class Call>
  kept_calls(arma::uword n, MakeScratch make_scratch, Call call)
    : said_(n), failure_(n)
  {
    work_run().run(point_lines{n}, make_scratch,
                   [&](arma::uword, arma::uword i0, arma::uword i1, work_thread&, auto& scratch) {
      text_buffer buffer;   // what each call writes, taken after it
      std::ostream stream(&buffer);
      redirect_console capture(&stream);
      for (arma::uword i = i0; i < i1; ++i) {
        try {
          call(i, scratch);
        } catch (...) {
          failure_[i] = std::current_exception();
        }
        if (!buffer.empty()) said_[i] = buffer.take();
      }
    });
    for (arma::uword i = 0; i < n; ++i) {
      if (!said_[i].empty() || failure_[i]) noisy_.push_back(i);
    }
  }

  // Writes, in pair order, what the pairwise loop would write while
  // computing for both points of every pair (r, c) of `lines` (r of `first`,
  // c of `second`, r's call first), and raises its first failure.
  template <class Lines>
  friend void replay_pairs(const Lines& lines, const kept_calls& first,
                           const kept_calls& second)
  {
    if (first.noisy_.empty() && second.noisy_.empty()) return;
    interrupt_poll interrupt;
    std::vector<char> first_noisy(first.said_.size(), 0);
    for (arma::uword i : first.noisy_) first_noisy[i] = 1;
    for (arma::uword r = 0; r < lines.count(); ++r) {
      const arma::uword c0 = lines.begin(r), c1 = lines.end(r);
      if (first_noisy[r]) {
        for (arma::uword c = c0; c < c1; ++c) {
          first.replay(r);
          second.replay(c);
          if (interrupt()) r_hand_on_interrupt();
        }
      } else {
        for (arma::uword c : second.noisy_) {
          if (c >= c0 && c < c1) second.replay(c);
        }
      }
      if (interrupt()) r_hand_on_interrupt();
    }
    r_flush_error();
  }

private:
  // What point i's call wrote, and its failure.
  void replay(arma::uword i) const
  {
    if (!said_[i].empty()) r_write_error(said_[i]);
    if (failure_[i]) {
      r_flush_error();
      std::rethrow_exception(failure_[i]);
    }
  }

  std::vector<std::string> said_;
  std::vector<std::exception_ptr> failure_;
  std::vector<arma::uword> noisy_;   // points that wrote or failed, ascending
};

// ---- Loops that need no order keys -------------------------------------------

// Entry (i, j) = entry (j, i) for i < j of an n x n matrix whose lower
// triangle is filled: tile by tile, so that both sides stay in cache, and on
// the team for large tables (the tiles write disjoint memory).
inline void mirror_lower(double* o, arma::uword n)
{
  const arma::uword tile = 32;
  const arma::uword large_from = 1024;   // points
  const arma::uword tiles = (n + tile - 1) / tile;
  const bool large = n >= large_from;
  on_team(large ? team_size() : 1, tiles, [&](std::size_t jt) {
    const arma::uword j0 = jt * tile, j1 = std::min(n, j0 + tile);
    for (arma::uword i0 = 0; i0 < j1; i0 += tile) {
      const arma::uword i1 = std::min(j1, i0 + tile);
      for (arma::uword j = j0; j < j1; ++j) {
        const arma::uword top = std::min(i1, j);
        for (arma::uword i = i0; i < top; ++i) o[i + j * n] = o[j + i * n];
      }
    }
  });
}

// f(b) for the blocks b = 0, ..., n_blocks - 1, each of values_per_block
// values, in chunks of blocks between interrupt polls; a chunk of enough
// values runs on the team, whose threads take its blocks one at a time (so
// that a thread that waits for a core holds up one block only). f must
// neither throw nor call R, and what it computes must not depend on the
// thread that runs it.
template <class F>
void for_each_block(arma::uword n_blocks, arma::uword values_per_block, F f)
{
  const arma::uword blocks_per_chunk = 256;
  const arma::uword worth_a_team = arma::uword(1) << 18;   // values in a chunk
  interrupt_poll interrupt;
  for (arma::uword c0 = 0; c0 < n_blocks; c0 += blocks_per_chunk) {
    const arma::uword c1 = std::min(n_blocks, c0 + blocks_per_chunk);
    const bool large = (c1 - c0) * values_per_block >= worth_a_team;
    on_team(large ? team_size() : 1, c1 - c0, [&](std::size_t b) { f(c0 + b); });
    if (interrupt()) r_hand_on_interrupt();
  }
}

} // namespace varnex

#endif
