// Results in R's memory, and the one way this library calls R's allocator.
//
// An R error (out of memory, say) leaves by a long jump, which would skip the
// destructors of the C++ frames it crosses and leak what they own. So every
// call into R that allocates runs under R's unwind protection (r_call): a long
// jump becomes a C++ exception that unwinds every frame, and the entry point
// resumes R's jump once nothing of ours is left. Results are allocated this
// way before any work, and the procedures write straight into them.
#ifndef VARNEX_R_VALUES_H
#define VARNEX_R_VALUES_H

#include "console.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace varnex {

// Runs f(), which calls R and must not throw, under R's unwind protection.
template <class F>
SEXP r_call(F&& f)
{
  using Fn = typename std::remove_reference<F>::type;
  return Rcpp::unwindProtect(
    [](void* data) -> SEXP { return (*static_cast<Fn*>(data))(); }, &f);
}

// An R object kept from R's garbage collector for the lifetime of this value.
class r_object {
public:
  r_object() = default;
  r_object(r_object&& other) noexcept : x_(other.x_) { other.x_ = R_NilValue; }
  r_object& operator=(r_object&& other) noexcept
  {
    std::swap(x_, other.x_);
    return *this;
  }
  r_object(const r_object&) = delete;
  r_object& operator=(const r_object&) = delete;
  ~r_object()
  {
    if (x_ != R_NilValue) R_ReleaseObject(x_);
  }

  // Runs make(), which allocates an R object and returns it, under unwind
  // protection, and keeps its result.
  template <class Make>
  static r_object made_by(Make&& make)
  {
    r_object held;
    r_call([&]() -> SEXP {
      SEXP x = make();
      R_PreserveObject(x);
      held.x_ = x;
      return x;
    });
    return held;
  }

  SEXP get() const { return x_; }

private:
  SEXP x_ = R_NilValue;
};

// A double matrix owned by R, with a non-owning Armadillo view of its
// storage. Writes through the view go straight into R's vector.
class r_matrix {
public:
  r_matrix(arma::uword n_rows, arma::uword n_cols)
    : object_(allocate(n_rows, n_cols)),
      view_(view_of(object_.get(), n_rows, n_cols)) {}
  r_matrix(r_matrix&& other) noexcept
    : object_(std::move(other.object_)),
      view_(view_of(object_.get(), other.view_.n_rows, other.view_.n_cols)) {}
  r_matrix(const r_matrix&) = delete;
  r_matrix& operator=(const r_matrix&) = delete;

  arma::mat& mat() { return view_; }
  double* data() { return view_.memptr(); }
  r_object release() { return std::move(object_); }

  // Asks the system for transparent huge pages under a result of at least
  // 8 MB, before anything has touched it: where they are offered on
  // request, they save most of the page faults of the first touch. Only
  // advice: nothing changes if it is refused. (When to ask is work.h's
  // decision.)
  bool huge_pages_would_help() const { return view_.n_elem * sizeof(double) >= 4 * huge_page; }
  void ask_for_huge_pages()
  {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::size_t huge = huge_page;
    const std::size_t bytes = view_.n_elem * sizeof(double);
    if (bytes < 4 * huge) return;
    double* p = REAL(object_.get());
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
  }

private:
  static constexpr std::size_t huge_page = std::size_t(2) << 20;
  static r_object allocate(arma::uword n_rows, arma::uword n_cols)
  {
    const int r = extent(n_rows), c = extent(n_cols);
    return r_object::made_by([&] { return Rf_allocMatrix(REALSXP, r, c); });
  }
  static arma::mat view_of(SEXP m, arma::uword n_rows, arma::uword n_cols)
  {
    if (n_rows * n_cols == 0) return arma::mat(n_rows, n_cols);
    return arma::mat(REAL(m), n_rows, n_cols, false, true);
  }
  static int extent(arma::uword n)
  {
    if (n > static_cast<arma::uword>(INT_MAX)) {
      throw std::length_error("a result would have more than 2^31 - 1 rows or columns");
    }
    return static_cast<int>(n);
  }

  r_object object_;
  arma::mat view_;
};

} // namespace varnex

#endif
