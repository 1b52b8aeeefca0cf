// Symmetric positive-definite matrices, "spd".
//
// Point:     a p x p symmetric positive-definite matrix X.
// Tangent:   a p x p symmetric matrix at X.
// Geometry:  affine-invariant metric, d(X, Y) = ||log(X^-1/2 Y X^-1/2)||_F
//            = sqrt(sum_j log^2 lambda_j), lambda_j the eigenvalues of X^-1 Y
//            (Pennec, Fillard & Ayache 2006, Int. J. Comput. Vision 66(1));
//            log_X(Y) = X^1/2 log(X^-1/2 Y X^-1/2) X^1/2 = X log(X^-1 Y).
// Embedding: log-Euclidean, X -> vec(log X), all p*p entries column by column
//            (Arsigny, Fillard, Pennec & Ayache 2007, SIAM J. Matrix Anal.
//            Appl. 29(1)); its inverse is the matrix exponential of the
//            symmetric part.
//
// Two routes give these numbers. The general route works on any square
// input: Z = X^-1 Y via solve, L = the real part of logm(Z) (a complex Schur
// form), d = sqrt(trace(L L)), log_X(Y) = sym(X L). The Cholesky route is
// faster and more accurate: with X = C C' (C lower triangular) and
// W = C^-1 Y C^-T, which is symmetric with the eigenvalues lambda_j of X^-1 Y,
// d = sqrt(sum_j log^2 lambda_j) and log_X(Y) = C U diag(log lambda) U' C'
// for W = U diag(lambda) U'.
//
// Which route: the Cholesky route is taken exactly when X and Y are square
// of one size, both exactly symmetric, X's Cholesky factor exists and every
// lambda_j is positive and finite. Everything else (non-symmetric,
// indefinite or singular matrices, non-finite entries, other shapes) takes
// the general route, with its values, warnings and errors.
//
// The embedding has the same two routes: for an exactly symmetric X whose
// eigenvalues are all positive and finite, log X = U diag(log lambda) U';
// otherwise the real part of Armadillo's logmat.
#ifndef VARNEX_SPD_H
#define VARNEX_SPD_H

#include "linalg.h"

namespace varnex {

// Workspace of the Cholesky route for p x p points, made once per thread.
struct spd_scratch {
  explicit spd_scratch(uword p)
    : p(p), factor(p * p), T(p * p), W(p * p), G(p * p), eigen(p) {}
  uword p;
  std::vector<double> factor, T, W, G;
  symmetric_eigen eigen;
};

// True when the Cholesky route may be tried for the pair (X, Y): square of
// one size with at least one row, both exactly symmetric.
inline bool spd_cholesky_shape(const arma::mat& X, const arma::mat& Y)
{
  return X.n_rows > 0 && X.n_rows == X.n_cols && Y.n_rows == X.n_rows &&
         Y.n_cols == X.n_cols;
}

// Logarithms of the eigenvalues of W = C^-1 Y C^-T into the workspace's
// eigenvalue array (overwritten); the eigenvectors replace s.W when asked
// for. False when an eigenvalue is not positive and finite.
inline bool spd_whitened_logs(const double* C, const double* Y, spd_scratch& s,
                              bool vectors, double* log_lambda)
{
  whiten(C, Y, s.p, s.T.data(), s.W.data());
  const bool ok = vectors ? s.eigen.vectors(s.W.data()) : s.eigen.values(s.W.data());
  if (!ok) return false;
  const double* lambda = s.eigen.lambda();
  for (uword j = 0; j < s.p; ++j) {
    if (!(lambda[j] > 0) || !std::isfinite(lambda[j])) return false;
    log_lambda[j] = std::log(lambda[j]);
  }
  return true;
}

// ---- d(X, Y) ---------------------------------------------------------------

// General route: sqrt(trace(L L)), L = RL(Z), Z = X^-1 Y via solve(X, Y).
inline double spd_dist_general(const arma::mat& X, const arma::mat& Y)
{
  const arma::mat Z = arma::solve(X, Y);     // 1. X Z = Y
  const arma::mat L = real_logm(Z);          // 2. L = RL(Z)
  double t = arma::trace(L * L);             // 3-5. sum_ik L(i,k) L(k,i)
  // t = sum_j (log lambda_j)^2 >= 0; only rounding makes it negative, for
  // X and Y (nearly) equal.
  if (t < 0) t = 0;
  return std::sqrt(t);                       // 6.
}

// Cholesky route, given X's factor C: false when it does not apply.
inline bool spd_dist_cholesky(const double* C, const double* Y, spd_scratch& s,
                              double& d)
{
  double* logs = s.G.data();
  if (!spd_whitened_logs(C, Y, s, false, logs)) return false;
  double t = 0;
  for (uword j = 0; j < s.p; ++j) t += logs[j] * logs[j];
  d = std::sqrt(t);
  return true;
}

// X's Cholesky factor into `factor` when X is exactly symmetric and has one,
// which is when the Cholesky route may be taken with X first.
inline bool spd_first_factor(const double* X, uword p, double* factor)
{
  return exactly_symmetric(X, p) && cholesky_lower(X, p, factor);
}

inline double spd_dist(const arma::mat& X, const arma::mat& Y)
{
  if (spd_cholesky_shape(X, Y) && exactly_symmetric(Y.memptr(), Y.n_rows)) {
    spd_scratch s(X.n_rows);
    double d;
    if (spd_first_factor(X.memptr(), s.p, s.factor.data()) &&
        spd_dist_cholesky(s.factor.data(), Y.memptr(), s, d)) {
      return d;
    }
  }
  return spd_dist_general(X, Y);
}

// ---- extrinsic distance ---------------------------------------------------

// ||vec(log X) - vec(log Y)||, the log-Euclidean distance.
inline arma::vec spd_equiv(const arma::mat& X, int nrow, int ncol);
inline double spd_extdist(const arma::mat& X, const arma::mat& Y)
{
  return extrinsic_distance(spd_equiv, X, Y);
}

// ---- log_X(Y) --------------------------------------------------------------

// General route: X log(X^-1 Y), symmetrised. In exact arithmetic it equals
// X^1/2 log(X^-1/2 Y X^-1/2) X^1/2, which is symmetric; the symmetric part
// removes what rounding leaves.
inline arma::mat spd_log_general(const arma::mat& X, const arma::mat& Y)
{
  const arma::mat Z = arma::solve(X, Y);     // 1. X Z = Y
  const arma::mat L = real_logm(Z);          // 2. L = RL(Z)
  const arma::mat M = X * L;                 // 3.
  return (M + M.t()) * 0.5;                  // 4-5. symmetric part
}

// Cholesky route, given X's factor C, into out (p x p): G = C U, then
// out = G diag(log lambda) G', its lower triangle computed and mirrored.
// False when it does not apply.
inline bool spd_log_cholesky(const double* C, const double* Y, spd_scratch& s,
                             double* out)
{
  const uword p = s.p;
  std::vector<double>& logs = s.T;   // free once W is formed
  if (!spd_whitened_logs(C, Y, s, true, s.G.data())) return false;
  std::copy(s.G.begin(), s.G.begin() + p, logs.begin());
  const double* U = s.W.data();
  double* G = s.G.data();
  for (uword m = 0; m < p; ++m) {            // G = C U, C lower triangular
    for (uword a = 0; a < p; ++a) {
      double g = 0;
      for (uword b = 0; b <= a; ++b) g += C[a + b * p] * U[b + m * p];
      G[a + m * p] = g;
    }
  }
  scaled_gram(G, logs.data(), p, out);
  return true;
}

inline arma::mat spd_log(const arma::mat& X, const arma::mat& Y)
{
  if (spd_cholesky_shape(X, Y) && exactly_symmetric(Y.memptr(), Y.n_rows)) {
    spd_scratch s(X.n_rows);
    arma::mat out(s.p, s.p);
    if (spd_first_factor(X.memptr(), s.p, s.factor.data()) &&
        spd_log_cholesky(s.factor.data(), Y.memptr(), s, out.memptr())) {
      return out;
    }
  }
  return spd_log_general(X, Y);
}

// ---- embedding -------------------------------------------------------------

// log X into out (p x p) for an exactly symmetric X with positive, finite
// eigenvalues: U diag(log lambda) U', lower triangle mirrored. False when
// that route does not apply. Uses s.W and s.G.
inline bool spd_logm_symmetric(const double* X, spd_scratch& s, double* out)
{
  const uword p = s.p;
  if (p == 0 || !exactly_symmetric(X, p)) return false;
  std::copy(X, X + p * p, s.W.begin());
  if (!s.eigen.vectors(s.W.data())) return false;
  const double* lambda = s.eigen.lambda();
  double* logs = s.G.data();
  for (uword j = 0; j < p; ++j) {
    if (!(lambda[j] > 0) || !std::isfinite(lambda[j])) return false;
    logs[j] = std::log(lambda[j]);
  }
  scaled_gram(s.W.data(), logs, p, out);
  return true;
}

// vec(log X) into out (p*p entries, both triangles): the symmetric route
// where it applies, RL(X) otherwise (which fails for a non-square X before
// anything is written).
inline void spd_embed(const arma::mat& X, spd_scratch& s, double* out)
{
  if (X.n_rows == X.n_cols && spd_logm_symmetric(X.memptr(), s, out)) return;
  const arma::mat L = real_logm(X);
  std::copy(L.begin(), L.end(), out);
}

// vec(log X). nrow and ncol are not used.
inline arma::vec spd_equiv(const arma::mat& X, int, int)
{
  spd_scratch s(X.n_rows);
  arma::vec out(X.n_elem);
  spd_embed(X, s, out.memptr());
  return out;
}

// exp((A + A')/2) with A = reshape(v, nrow, ncol).
inline arma::mat spd_invequiv(const arma::vec& v, int nrow, int ncol)
{
  const arma::mat A = arma::reshape(v, nrow, ncol);   // 1.
  const arma::mat S = (A + A.t()) / 2.0;              // 2-3. symmetric part
  return arma::expmat(S);                             // 4.
}

} // namespace varnex

#endif
