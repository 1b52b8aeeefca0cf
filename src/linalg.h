// The ground floor of the manifold formulas: what every kernel shares (the
// shape of a point, a read-only view of its storage, the stop callable of a
// long kernel), small dense kernels on column-major storage that the routes
// on prepared points use without allocating, and the few Armadillo idioms
// the general routes share.
#ifndef VARNEX_LINALG_H
#define VARNEX_LINALG_H

#include "console.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace varnex {

using arma::uword;

// ---- What every kernel shares ----------------------------------------------

// The shape of a point: rows x cols.
struct shape {
  uword rows, cols;
};

inline shape shape_of(const arma::mat& x) { return {x.n_rows, x.n_cols}; }

inline bool same_shape(shape a, shape b) { return a.rows == b.rows && a.cols == b.cols; }

// A p x k point read in place, as an Armadillo matrix over its storage (no
// copy; it is only read). A point without elements is an empty matrix of its
// shape.
inline arma::mat point_view(const double* x, shape s)
{
  if (s.rows * s.cols == 0) return arma::mat(s.rows, s.cols);
  return arma::mat(const_cast<double*>(x), s.rows, s.cols, false, true);
}

// How a long kernel (an iteration of many passes) asks whether it must
// stop: it calls the callable its scratch was made with, between passes.
// The runner that made it (work.h) throws from there when the computation
// is to end; a default-made one never stops.
class stop_check {
public:
  using check_fn = void (*)(void*);
  stop_check() = default;
  stop_check(check_fn check, void* target) : check_(check), target_(target) {}
  void operator()() const
  {
    if (check_ != nullptr) check_(target_);
  }

private:
  check_fn check_ = nullptr;
  void* target_ = nullptr;
};

// The entries of v into out, which has room for n: Armadillo's size error
// (the one of a column assignment) when v has another number of elements.
inline void copy_into(const arma::mat& v, double* out, uword n)
{
  arma::arma_assert_same_size(n, uword(1), v.n_elem, uword(1), "copy into submatrix");
  std::copy(v.begin(), v.end(), out);
}

// ---- Numerical helpers -----------------------------------------------------

// RL(Z): the real part of the principal matrix logarithm of a square real
// matrix, as Armadillo's logmat computes it (at most 100 iterations). The
// imaginary part is dropped without being looked at.
inline arma::mat real_logm(const arma::mat& Z)
{
  const uword logmat_iterations = 100;
  return arma::real(arma::logmat(Z, logmat_iterations));
}

// The cosine above which an angle is taken from its sine instead of acos:
// 1 - sqrt(eps)/8 = 1 - 2^-29 (angles below about 6.1e-5), where acos's
// error, about eps / theta, would pass 2e-12 of the angle.
constexpr double small_angle_cosine = 1.0 - 1.0 / (1u << 29);

// x'y of two vectors of n elements, summed in index order.
inline double dot(const double* x, const double* y, uword n)
{
  double s = 0;
  for (uword i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// ||a - b||, the Euclidean norm of the difference of two vectors of n
// elements. The plain sum of squares is used when it can neither overflow nor
// lose its small terms; otherwise the differences are scaled by the largest.
inline double norm_of_difference(const double* a, const double* b, uword n)
{
  double s = 0;
  for (uword i = 0; i < n; ++i) {
    const double d = a[i] - b[i];
    s += d * d;
  }
  const double tiny = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
  if (s > tiny && s < std::numeric_limits<double>::max()) return std::sqrt(s);
  if (std::isnan(s)) return s;
  double big = 0;
  for (uword i = 0; i < n; ++i) big = std::max(big, std::fabs(a[i] - b[i]));
  if (big == 0 || std::isinf(big) || std::isnan(big)) return big;
  double r = 0;
  for (uword i = 0; i < n; ++i) {
    const double d = (a[i] - b[i]) / big;
    r += d * d;
  }
  return big * std::sqrt(r);
}

// Extrinsic distance: the Euclidean distance ||a - b|| of two embedded
// vectors. Every manifold measures its extrinsic distance this way, so a
// table of such distances may embed each point once.
inline double embedded_distance(const arma::vec& a, const arma::vec& b)
{
  if (a.n_elem != b.n_elem) return arma::norm(a - b, "fro");   // size error
  return norm_of_difference(a.memptr(), b.memptr(), a.n_elem);
}

// The extrinsic distance of an embedding that is the point itself, vec(X):
// ||vec(X) - vec(Y)||, read in place. Only the element counts must agree, so
// a 2 x 3 and a 3 x 2 matrix compare element by element in column order.
inline double inclusion_distance(const arma::mat& x, const arma::mat& y)
{
  if (x.n_elem != y.n_elem) {
    return arma::norm(arma::vectorise(x) - arma::vectorise(y), "fro");   // size error
  }
  return norm_of_difference(x.memptr(), y.memptr(), x.n_elem);
}

// True when every entry is finite.
inline bool all_finite(const double* x, uword n)
{
  for (uword i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

// True when the p x p matrix X equals its transpose entry for entry (NaN
// entries make it false).
inline bool exactly_symmetric(const double* X, uword p)
{
  for (uword j = 0; j < p; ++j) {
    for (uword i = j + 1; i < p; ++i) {
      if (!(X[i + j * p] == X[j + i * p])) return false;
    }
  }
  return true;
}

// Cholesky factor of a symmetric p x p matrix A = L L' (the lower triangle
// of A is read), L lower triangular with a zero upper part. False when a
// pivot is not positive and finite, i.e. A is not numerically positive
// definite.
inline bool cholesky_lower(const double* A, uword p, double* L)
{
  std::fill(L, L + p * p, 0.0);
  for (uword j = 0; j < p; ++j) {
    double d = A[j + j * p];
    for (uword m = 0; m < j; ++m) d -= L[j + m * p] * L[j + m * p];
    if (!(d > 0) || !std::isfinite(d)) return false;
    const double ljj = std::sqrt(d);
    L[j + j * p] = ljj;
    for (uword i = j + 1; i < p; ++i) {
      double s = A[i + j * p];
      for (uword m = 0; m < j; ++m) s -= L[i + m * p] * L[j + m * p];
      L[i + j * p] = s / ljj;
    }
  }
  return true;
}

// W = L^-1 Y L^-T for lower triangular L and symmetric Y (p x p), by two
// forward substitutions: T = L^-1 Y, then W = L^-1 T' (equal to L^-1 Y L^-T
// as Y = Y'). The lower triangle of W is kept and mirrored, so W is exactly
// symmetric. T is workspace.
inline void whiten(const double* L, const double* Y, uword p, double* T, double* W)
{
  for (uword c = 0; c < p; ++c) {          // T(:, c) = L^-1 Y(:, c)
    for (uword i = 0; i < p; ++i) {
      double s = Y[i + c * p];
      for (uword m = 0; m < i; ++m) s -= L[i + m * p] * T[m + c * p];
      T[i + c * p] = s / L[i + i * p];
    }
  }
  for (uword c = 0; c < p; ++c) {          // W(:, c) = L^-1 T(c, :)'
    for (uword i = 0; i < p; ++i) {
      double s = T[c + i * p];
      for (uword m = 0; m < i; ++m) s -= L[i + m * p] * W[m + c * p];
      W[i + c * p] = s / L[i + i * p];
    }
  }
  for (uword c = 0; c < p; ++c) {
    for (uword i = c + 1; i < p; ++i) W[c + i * p] = W[i + c * p];
  }
}

// out = G diag(d) G' for a p x p matrix G: its lower triangle computed and
// mirrored, so that it is exactly symmetric.
inline void scaled_gram(const double* G, const double* d, uword p, double* out)
{
  for (uword c = 0; c < p; ++c) {
    for (uword a = c; a < p; ++a) {
      double v = 0;
      for (uword m = 0; m < p; ++m) v += G[a + m * p] * d[m] * G[c + m * p];
      out[a + c * p] = v;
      out[c + a * p] = v;
    }
  }
}

// Eigenvalues (ascending), and optionally eigenvectors, of a symmetric
// p x p matrix by LAPACK's dsyev, with its workspace sized once. The lower
// triangle of the input is read; it is overwritten (by the eigenvectors
// when they are asked for).
class symmetric_eigen {
public:
  explicit symmetric_eigen(uword p) : p_(static_cast<arma::blas_int>(p)), values_(p)
  {
    arma::blas_int lwork = -1, info = 0, n = std::max<arma::blas_int>(p_, 1);
    double query = 0;
    char jobz = 'V', uplo = 'L';
    double a = 0, w = 0;
    arma::lapack::syev(&jobz, &uplo, &p_, &a, &n, &w, &query, &lwork, &info);
    work_.resize(std::max<std::size_t>(static_cast<std::size_t>(query),
                                       std::max<std::size_t>(3 * p, 1)));
  }

  // False when LAPACK reports a failure.
  bool values(double* A) { return run('N', A); }
  bool vectors(double* A) { return run('V', A); }
  const double* lambda() const { return values_.data(); }

private:
  bool run(char jobz, double* A)
  {
    if (p_ == 0) return true;
    char uplo = 'L';
    arma::blas_int lwork = static_cast<arma::blas_int>(work_.size()), info = 0;
    arma::lapack::syev(&jobz, &uplo, &p_, A, &p_, values_.data(), work_.data(),
                       &lwork, &info);
    return info == 0;
  }

  arma::blas_int p_;
  std::vector<double> values_;
  std::vector<double> work_;
};

// Eigenvalues d and eigenvectors V (columns) of a small symmetric n x n
// matrix A by cyclic Jacobi rotations, in the form of Rutishauser (1971,
// Handbook for Automatic Computation II, contribution II/1): thresholds in
// the first sweeps, negligible elements set to exactly zero, and the
// diagonal updated from accumulated sums. The strict upper triangle of A is
// destroyed. With `warm`, V holds an orthogonal basis in which A is nearly
// diagonal (a previous solution): A is first taken to V'AV, so that few
// sweeps remain. False when 50 sweeps do not converge (non-finite input).
inline bool jacobi_eigen(double* A, uword n, double* d, double* V, bool warm = false)
{
  constexpr uword largest_order = 64;      // the workspace below is on the stack
  const int max_sweeps = 50;
  const int threshold_sweeps = 3;          // sweeps that skip elements below a threshold
  double b[largest_order], z[largest_order];
  if (n > largest_order) return false;
  if (warm) {
    double W[largest_order * largest_order];
    for (uword j = 0; j < n; ++j) {            // W = A V
      for (uword i = 0; i < n; ++i) {
        double w = 0;
        for (uword m = 0; m < n; ++m) w += A[i + m * n] * V[m + j * n];
        W[i + j * n] = w;
      }
    }
    for (uword j = 0; j < n; ++j) {            // A = V' W, upper triangle
      for (uword i = 0; i <= j; ++i) A[i + j * n] = dot(V + i * n, W + j * n, n);
    }
  } else {
    std::fill(V, V + n * n, 0.0);
    for (uword i = 0; i < n; ++i) V[i + i * n] = 1;
  }
  for (uword i = 0; i < n; ++i) {
    b[i] = d[i] = A[i + i * n];
    z[i] = 0;
  }
  auto a = [A, n](uword r, uword c) -> double& { return A[r + c * n]; };
  auto rotate = [](double& g, double& h, double s, double tau) {
    const double gg = g, hh = h;
    g = gg - s * (hh + gg * tau);
    h = hh + s * (gg - hh * tau);
  };
  const double eps = std::numeric_limits<double>::epsilon();
  for (int sweep = 0; sweep < max_sweeps; ++sweep) {
    // Off-diagonal elements below eps times the largest diagonal element
    // are rounding; when only such are left, A is diagonal.
    double off = 0, scale = 0, largest = 0;
    for (uword i = 0; i < n; ++i) scale = std::max(scale, std::fabs(d[i]));
    for (uword q = 1; q < n; ++q) {
      for (uword p = 0; p < q; ++p) {
        off += std::fabs(a(p, q));
        largest = std::max(largest, std::fabs(a(p, q)));
      }
    }
    if (!std::isfinite(off) || !std::isfinite(scale)) return false;
    const double negligible = eps * scale;
    if (largest <= negligible) return true;
    const double threshold = sweep < threshold_sweeps ? 0.2 * off / (n * n) : 0.0;
    for (uword p = 0; p + 1 < n; ++p) {
      for (uword q = p + 1; q < n; ++q) {
        const double apq = a(p, q);
        // After the threshold sweeps an element that does not change the
        // diagonal even at a hundred times its size is set to zero.
        const double g = 100 * std::fabs(apq);
        if (std::fabs(apq) <= negligible ||
            (sweep > threshold_sweeps && std::fabs(d[p]) + g == std::fabs(d[p]) &&
             std::fabs(d[q]) + g == std::fabs(d[q]))) {
          a(p, q) = 0;
          continue;
        }
        if (!(std::fabs(apq) > threshold)) continue;
        double h = d[q] - d[p], t;
        if (std::fabs(h) + g == std::fabs(h)) {
          t = apq / h;
        } else {
          const double theta = 0.5 * h / apq;
          t = 1 / (std::fabs(theta) + std::sqrt(1 + theta * theta));
          if (theta < 0) t = -t;
        }
        const double c = 1 / std::sqrt(1 + t * t), s = t * c, tau = s / (1 + c);
        h = t * apq;
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        a(p, q) = 0;
        for (uword j = 0; j < p; ++j) rotate(a(j, p), a(j, q), s, tau);
        for (uword j = p + 1; j < q; ++j) rotate(a(p, j), a(j, q), s, tau);
        for (uword j = q + 1; j < n; ++j) rotate(a(p, j), a(q, j), s, tau);
        for (uword j = 0; j < n; ++j) rotate(V[j + p * n], V[j + q * n], s, tau);
      }
    }
    for (uword i = 0; i < n; ++i) {
      b[i] += z[i];
      d[i] = b[i];
      z[i] = 0;
    }
  }
  return false;
}

// Singular values, descending, of an m x n matrix A (m >= n; column-major,
// overwritten) by one-sided Jacobi rotations (Hestenes 1958; Demmel &
// Veselic 1992), which find them to high relative accuracy. False when the
// sweeps do not converge. The caller makes sure that A is finite and that
// squares of its entries cannot overflow.
inline bool jacobi_singular_values(double* A, uword m, uword n, double* s)
{
  const double eps = std::numeric_limits<double>::epsilon();
  const int max_sweeps = 60;
  bool converged = false;
  for (int sweep = 0; sweep < max_sweeps && !converged; ++sweep) {
    converged = true;
    for (uword i = 0; i + 1 < n; ++i) {
      double* a = A + i * m;
      for (uword j = i + 1; j < n; ++j) {
        double* b = A + j * m;
        const double alpha = dot(a, a, m), beta = dot(b, b, m), gamma = dot(a, b, m);
        if (std::fabs(gamma) <= eps * std::sqrt(alpha * beta)) continue;
        converged = false;
        const double zeta = (beta - alpha) / (2 * gamma);
        const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
        const double c = 1 / std::sqrt(1 + t * t), sn = c * t;
        for (uword r = 0; r < m; ++r) {
          const double ar = a[r], br = b[r];
          a[r] = c * ar - sn * br;
          b[r] = sn * ar + c * br;
        }
      }
    }
  }
  for (uword i = 0; i < n; ++i) s[i] = std::sqrt(dot(A + i * m, A + i * m, m));
  std::sort(s, s + n, [](double u, double v) { return u > v; });
  return converged;
}

// Entries small and large enough that the sums of squares in
// jacobi_singular_values() neither overflow nor vanish: every nonzero
// magnitude within [1e-150, 1e150), whose squares stay well inside the
// range of doubles; NaN is not moderate.
inline bool moderate(const double* x, uword n)
{
  const double largest = 1e150, smallest = 1e-150;
  for (uword i = 0; i < n; ++i) {
    const double a = std::fabs(x[i]);
    if (!(a < largest) || (a != 0 && a < smallest)) return false;
  }
  return true;
}

} // namespace varnex

#endif
