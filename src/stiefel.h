// Stiefel manifold, "stiefel": orthonormal k-frames in R^p.
//
// Point:     a p x k matrix X (k <= p) with X'X = I.
// Tangent:   a p x k matrix Delta at X (X'Delta skew-symmetric), in ambient
//            coordinates.
// Geometry:  canonical metric; the logarithm is Zimmermann's iteration
//            (R. Zimmermann 2017, "A matrix-algebraic algorithm for the
//            Riemannian logarithm on the Stiefel manifold under the canonical
//            metric", SIAM J. Matrix Anal. Appl. 38(2)), which rotates an
//            orthogonal completion V of [M; N] until the lower-right block of
//            log V vanishes. The distance is ||log_X(Y)||_F.
// Embedding: the frame itself, vec(X); its inverse is the orthonormal polar
//            factor A (A'A)^-1/2.
//
// Route:     one for all points; the iteration asks its scratch's stop
//            callable between passes. Nothing checks orthonormality: the
//            formulas assume it.
#ifndef VARNEX_STIEFEL_H
#define VARNEX_STIEFEL_H

#include "linalg.h"

namespace varnex {

// theta / sin(theta) as a function of c = cos(theta), for c in (-1, 1]:
// acos(c) / sqrt((1 - c)(1 + c)), and its series 1 + e/3 + 2e^2/15 in
// e = 1 - c near c = 1, where both factors vanish.
inline double theta_over_sine(double c)
{
  const double series_below = 1e-5;   // e, where the series is exact to rounding
  if (c >= 1) return 1;
  const double e = 1 - c;
  if (e < series_below) return 1 + e / 3 + 2 * e * e / 15;
  return std::acos(c) / std::sqrt(e * (1 + c));
}

// The logarithm of orthogonal n x n matrices (n = 2k), with its workspace,
// made once per thread.
//
// An orthogonal V is normal, so its real Schur form V = Z T Z' is block
// diagonal: 2 x 2 rotations by theta_i, whose logarithm is
// theta_i [0 -1; 1 0], and entries +-1. Two ways to it:
//  - The symmetric part S = (V + V')/2 has the eigenvalues cos theta_i on
//    the planes of the rotations, and on each of them the skew part
//    K = (V - V')/2 is sin theta_i [0 -1; 1 0]; so log V = g(S) K with
//    g(cos theta) = theta / sin theta. One symmetric eigenproblem (Jacobi
//    rotations) gives the planes; g stays below 6.2 for cos theta >=
//    near_pi_cosine (-0.9), and one plane closer to a rotation by pi takes its
//    angle from atan2.
//  - Otherwise (two planes near pi) LAPACK's real Schur form (dgees) and
//    the logarithms of its blocks; an even number of -1 entries pair up as
//    rotations by pi.
// Either way L = Z log(T) Z' is made exactly skew-symmetric.
class orthogonal_log {
public:
  // The cosine below which a plane is near a rotation by pi.
  static constexpr double near_pi_cosine = -0.9;

  explicit orthogonal_log(uword n)
    : n_(n), S_(n * n), U_(n * n), G_(n * n), lambda_(std::max<uword>(n, 1)),
      T_(n, n), Z_(n, n), Omega_(n, n), wr_(std::max<uword>(n, 1)),
      wi_(std::max<uword>(n, 1))
  {
    arma::blas_int lwork = -1, info = 0, sdim = 0, ld = std::max<arma::blas_int>(n, 1),
                   bn = static_cast<arma::blas_int>(n);
    char jobvs = 'V', sort = 'N';
    double query = 0, a = 0, z = 0;
    arma::lapack::gees(&jobvs, &sort, nullptr, &bn, &a, &ld, &sdim, wr_.data(),
                       wi_.data(), &z, &ld, &query, &lwork, nullptr, &info);
    work_.resize(std::max<std::size_t>(static_cast<std::size_t>(query),
                                       std::max<std::size_t>(3 * n, 1)));
  }

  // Forgets the planes of the previous matrix: called at the start of each
  // logarithm, whose passes then start the eigenproblem from the planes of
  // the pass before (V changes little from pass to pass), so that every
  // logarithm is computed the same way whatever was computed before it.
  void restart() { warm_ = false; }

  // log V into L. False when V is not orthogonal to working precision, or
  // no real logarithm comes out (a failed decomposition, det V = -1).
  bool operator()(const arma::mat& V, arma::mat& L)
  {
    const double orthogonal_to = 1e-10;   // max |V'V - I|
    const uword n = n_;
    if (n == 0 || V.n_rows != n || V.n_cols != n || !all_finite(V.memptr(), V.n_elem)) {
      return false;
    }
    const double* v = V.memptr();
    for (uword j = 0; j < n; ++j) {
      for (uword i = 0; i <= j; ++i) {
        const double g = dot(v + i * n, v + j * n, n) - (i == j ? 1.0 : 0.0);
        if (!(std::fabs(g) <= orthogonal_to)) return false;
      }
    }
    L.set_size(n, n);
    if (from_symmetric_part(v, L.memptr())) return true;
    return from_schur_form(V, L);
  }

private:
  // In the eigenbasis U of S, K' = U' K U and log V = U diag(g(lambda)) K' U'.
  // A plane near a rotation by pi (two eigenvalues below near_pi_cosine) takes its
  // angle from atan2 instead, where g would magnify the rounding of K'.
  bool from_symmetric_part(const double* v, double* out)
  {
    const uword n = n_;
    for (uword j = 0; j < n; ++j) {
      for (uword i = 0; i < n; ++i) S_[i + j * n] = 0.5 * (v[i + j * n] + v[j + i * n]);
    }
    if (!jacobi_eigen(S_.data(), n, lambda_.data(), U_.data(), warm_)) {
      warm_ = false;
      return false;
    }
    warm_ = true;
    const double* U = U_.data();
    double* W = G_.data();
    for (uword j = 0; j < n; ++j) {               // W = K U
      for (uword i = 0; i < n; ++i) {
        double w = 0;
        for (uword m = 0; m < n; ++m) w += 0.5 * (v[i + m * n] - v[m + i * n]) * U[m + j * n];
        W[i + j * n] = w;
      }
    }
    double* Kp = S_.data();
    for (uword j = 0; j < n; ++j) {               // K' = U' W
      for (uword i = 0; i < n; ++i) Kp[i + j * n] = dot(U + i * n, W + j * n, n);
    }
    uword near_pi[2], count = 0;
    for (uword m = 0; m < n; ++m) {
      if (lambda_[m] < near_pi_cosine) {
        if (count == 2) return false;
        near_pi[count++] = m;
      }
    }
    if (count == 1) return false;
    for (uword j = 0; j < n; ++j) {               // Omega' = diag(g) K'
      for (uword i = 0; i < n; ++i) Kp[i + j * n] *= theta_over_sine(std::max(lambda_[i], near_pi_cosine));
    }
    if (count == 2) {
      const uword a = near_pi[0], b = near_pi[1];
      for (uword m = 0; m < n; ++m) {
        Kp[a + m * n] = Kp[m + a * n] = Kp[b + m * n] = Kp[m + b * n] = 0;
      }
      const double s = 0.5 * (Kp_raw(v, U, a, b) - Kp_raw(v, U, b, a));
      const double theta = std::atan2(std::fabs(s), 0.5 * (lambda_[a] + lambda_[b]));
      Kp[a + b * n] = s < 0 ? -theta : theta;
      Kp[b + a * n] = -Kp[a + b * n];
    }
    for (uword j = 0; j < n; ++j) {               // W = Omega' U'
      for (uword i = 0; i < n; ++i) W[i + j * n] = 0;
      for (uword m = 0; m < n; ++m) {
        const double u = U[j + m * n];
        for (uword i = 0; i < n; ++i) W[i + j * n] += Kp[i + m * n] * u;
      }
    }
    for (uword j = 0; j < n; ++j) {               // L = U W
      for (uword i = 0; i < n; ++i) {
        double l = 0;
        for (uword m = 0; m < n; ++m) l += U[i + m * n] * W[m + j * n];
        out[i + j * n] = l;
      }
    }
    skew_part(out, n);
    return true;
  }

  // Entry (a, b) of U' K U for K = (V - V')/2, computed afresh.
  double Kp_raw(const double* v, const double* U, uword a, uword b) const
  {
    const uword n = n_;
    double s = 0;
    for (uword i = 0; i < n; ++i) {
      for (uword m = 0; m < n; ++m) {
        s += U[i + a * n] * 0.5 * (v[i + m * n] - v[m + i * n]) * U[m + b * n];
      }
    }
    return s;
  }

  bool from_schur_form(const arma::mat& V, arma::mat& L)
  {
    const uword n = n_;
    arma::blas_int bn = static_cast<arma::blas_int>(n);
    T_ = V;
    arma::blas_int lwork = static_cast<arma::blas_int>(work_.size()), info = 0, sdim = 0;
    char jobvs = 'V', sort = 'N';
    arma::lapack::gees(&jobvs, &sort, nullptr, &bn, T_.memptr(), &bn, &sdim,
                       wr_.data(), wi_.data(), Z_.memptr(), &bn, work_.data(),
                       &lwork, nullptr, &info);
    if (info != 0) return false;
    Omega_.zeros();
    std::vector<uword> minus_one;
    for (uword i = 0; i < n;) {
      if (i + 1 < n && T_(i + 1, i) != 0) {  // standardised: a = d, b c < 0
        const double b = T_(i, i + 1), c = T_(i + 1, i);
        const double theta = std::atan2(std::sqrt(std::fabs(b * c)), T_(i, i));
        Omega_(i + 1, i) = c > 0 ? theta : -theta;
        Omega_(i, i + 1) = -Omega_(i + 1, i);
        i += 2;
      } else {
        if (T_(i, i) < 0) minus_one.push_back(i);
        i += 1;
      }
    }
    if (minus_one.size() % 2 != 0) return false;
    const double pi = arma::datum::pi;
    for (std::size_t m = 0; m < minus_one.size(); m += 2) {
      Omega_(minus_one[m + 1], minus_one[m]) = pi;
      Omega_(minus_one[m], minus_one[m + 1]) = -pi;
    }
    L = Z_ * Omega_ * Z_.t();
    skew_part(L.memptr(), n);
    return true;
  }

  static void skew_part(double* a, uword n)
  {
    for (uword j = 0; j < n; ++j) {
      a[j + j * n] = 0;
      for (uword i = j + 1; i < n; ++i) {
        const double w = 0.5 * (a[i + j * n] - a[j + i * n]);
        a[i + j * n] = w;
        a[j + i * n] = -w;
      }
    }
  }

  uword n_;
  bool warm_ = false;
  std::vector<double> S_, U_, G_, lambda_;
  arma::mat T_, Z_, Omega_;
  std::vector<double> wr_, wi_, work_;
};

// exp(-C) of a skew-symmetric k x k matrix C: with B = C'C = -C^2
// = U diag(w^2) U', exp(-C) = U diag(cos w) U' - U diag(sin w / w) U' C,
// the cosine and sinc taken as series in w^2 where w is tiny. False when the
// eigenvalues of B cannot be found (then Armadillo's expmat is used).
inline bool skew_expm_negated(const arma::mat& C, arma::mat& Phi)
{
  const double series_below = 1e-10;   // w^2, where two terms are exact to rounding
  const uword k = C.n_rows;
  arma::mat B = C.t() * C, U(k, k), CosU(k, k), SincU(k, k);
  arma::vec mu(k);
  if (!jacobi_eigen(B.memptr(), k, mu.memptr(), U.memptr())) return false;
  for (uword m = 0; m < k; ++m) {
    const double w2 = std::max(mu[m], 0.0);
    double cw, sw;
    if (w2 < series_below) {
      cw = 1 - w2 / 2 + w2 * w2 / 24;
      sw = 1 - w2 / 6 + w2 * w2 / 120;
    } else {
      const double w = std::sqrt(w2);
      cw = std::cos(w);
      sw = std::sin(w) / w;
    }
    CosU.col(m) = U.col(m) * cw;
    SincU.col(m) = U.col(m) * sw;
  }
  Phi = CosU * U.t() - SincU * (U.t() * C);
  return true;
}

// ||C||_2, the largest singular value of the square matrix C (|C| when it is
// 1 x 1): by one-sided Jacobi rotations for finite, moderate entries, by
// Armadillo's norm otherwise (which warns and gives 0 when its SVD fails).
inline double spectral_norm(const arma::mat& C)
{
  if (C.n_elem == 1) return std::fabs(C[0]);
  if (C.n_rows == C.n_cols && C.n_rows > 0 && moderate(C.memptr(), C.n_elem)) {
    arma::mat A = C;
    arma::vec s(C.n_cols);
    if (jacobi_singular_values(A.memptr(), A.n_rows, A.n_cols, s.memptr())) return s[0];
  }
  return arma::norm(C, 2);
}

struct stiefel {
  // Its route may warn and fail.
  static constexpr bool quiet = false;
  static constexpr bool serial = false;
  static constexpr bool embedding_is_point = true;

  // The logarithm of orthogonal 2k x 2k matrices with its workspace, and the
  // stop callable the iteration asks between passes.
  struct scratch {
    scratch(uword p, uword k, stop_check stop = stop_check())
      : p(p), k(k), schur_log(2 * k), stop(stop) {}
    uword p, k;
    orthogonal_log schur_log;
    stop_check stop;
  };

  // Nothing is prepared.
  struct first {};
  struct second {};
  static first as_first(const double*, shape) { return {}; }
  static second as_second(const double*, shape) { return {}; }

  static bool fits(shape x, shape y) { return same_shape(x, y); }

  // ---- d(X, Y) = ||log_X(Y)||_F --------------------------------------------------

  // The plain Frobenius norm of the logarithm taken at X, so it need not be
  // symmetric in X and Y.
  static double dist(const double* x, const first&, const double* y, const second&,
                     scratch& s)
  {
    return dist(point_view(x, {s.p, s.k}), point_view(y, {s.p, s.k}), s);
  }

  static double dist(const arma::mat& x, const arma::mat& y, scratch& s)
  {
    return arma::norm(log(x, y, s), "fro");
  }

  // ---- ||vec(X) - vec(Y)|| = ||X - Y||_F ------------------------------------------

  static double extdist(const arma::mat& x, const arma::mat& y)
  {
    return inclusion_distance(x, y);
  }

  // ---- log_X(Y) ----------------------------------------------------------------

  // Into out (p x k entries).
  static void log(const double* x, const first&, const double* y, const second&,
                  scratch& s, double* out)
  {
    copy_into(log(point_view(x, {s.p, s.k}), point_view(y, {s.p, s.k}), s), out, s.p * s.k);
  }

  // Zimmermann's iteration, its steps named as in his algorithm. Stops when
  // the spectral norm of the lower-right block falls below the tolerance, or
  // after the pass limit; it returns the last computed logarithm either way.
  // Each pass takes log V from the real Schur form where V is orthogonal
  // (orthogonal_log), and exp(-C) of the then exactly skew-symmetric block
  // from its eigenvalues; where V is not orthogonal, both come from
  // Armadillo's logmat and expmat as in the plain algorithm. The routes agree
  // on orthogonal V to rounding. The scratch's stop callable is asked before
  // every pass.
  //
  // After the alignment the lower-right block of V is positive semidefinite,
  // so det V has the sign of det(X'Y). When it is negative, V has no real
  // logarithm, and the real part of a complex one would converge to a
  // tangent vector that does not lead to Y. As in Zimmermann's own code, the
  // first column of the completion is then negated (k < p), which leaves
  // [M; N] and so the result's meaning unchanged. For k = p, X and Y lie in
  // the two components of O(p): no logarithm exists, and the result is NaN.
  static arma::mat log(const arma::mat& x, const arma::mat& y, scratch& s)
  {
    const double tolerance = 1e-6;
    const int max_passes = 12345;
    const uword k = x.n_cols;

    const arma::mat M = x.t() * y;                       // M = X'Y
    arma::mat Q, N;
    arma::qr_econ(Q, N, y - x * M);                      // Q N = Y - X M
    const arma::mat S = arma::join_cols(M, N);           // the orthogonal
    arma::mat V, R;                                      // completion V of
    arma::qr(V, R, S);                                   // [M; N]
    arma::mat D, E;                                      // the Procrustes
    arma::vec sv;                                        // alignment of its
    arma::svd(D, sv, E, V.submat(k, k, 2 * k - 1, 2 * k - 1));   // lower block
    V.cols(k, 2 * k - 1) = V.cols(k, 2 * k - 1) * (E * D.t());
    V = arma::join_rows(S, V.cols(k, 2 * k - 1));       // V = [M X0; N Y0]
    if (arma::det(V) < 0) {                              // no real logarithm
      if (k == x.n_rows) {
        return arma::mat(x.n_rows, k).fill(arma::datum::nan);
      }
      V.col(k) = -V.col(k);
    }

    arma::mat L, Phi;
    s.schur_log.restart();
    for (int pass = 0; pass < max_passes; ++pass) {      // the loop:
      s.stop();
      const bool skew = s.schur_log(V, L);               // L = log V
      if (!skew) L = real_logm(V);
      const arma::mat C = L.submat(k, k, 2 * k - 1, 2 * k - 1);   // its lower-right block
      const double c = spectral_norm(C);                 // ||C||_2 (|C| for k = 1)
      if (c < tolerance) break;                          // converged; NaN goes on
      if (!skew || !skew_expm_negated(C, Phi)) {         // Phi = exp(-C)
        Phi = arma::expmat(-C);
      }
      V.cols(k, 2 * k - 1) = V.cols(k, 2 * k - 1) * Phi; // V <- V diag(I, Phi)
    }
    // The tangent vector: log V = [A -B'; B C] with C ~ 0, Delta = X A + Q B.
    return x * L.submat(0, 0, k - 1, k - 1) + Q * L.submat(k, 0, 2 * k - 1, k - 1);
  }

  // ---- the frame vec(X) and its inverse -------------------------------------------

  // Every point embeds as itself, read in place.
  static bool embeds(shape) { return true; }
  static uword embedded_length(shape s) { return s.rows * s.cols; }

  static arma::vec embed(const arma::mat& x) { return arma::vectorise(x); }

  // The polar factor A P, P = pinv(real(sqrtm(G))), G = A'A,
  // A = reshape(v, nrow, ncol); for full-rank A that is A (A'A)^-1/2.
  static arma::mat invembed(const arma::vec& v, int nrow, int ncol)
  {
    const arma::mat A = arma::reshape(v, nrow, ncol);
    const arma::mat G = A.t() * A;
    const arma::mat P = arma::pinv(arma::real(arma::sqrtmat(G)));
    return A * P;
  }
};

} // namespace varnex

#endif
