// Symmetric positive-definite matrices, "spd".
//
// Point:    a p x p symmetric positive-definite matrix X.
// Tangent:  a p x p symmetric matrix at X.
// Geometry: affine-invariant metric, d(X, Y) = ||log(X^-1/2 Y X^-1/2)||_F
//           (Pennec, Fillard & Ayache 2006, Int. J. Comput. Vision 66(1)),
//           evaluated as sqrt(trace(L L)) with L = log(X^-1 Y), which has the
//           same eigenvalues log(lambda_j).
// Embedding: log-Euclidean, X -> vec(log X), all p*p entries column by column
//           (Arsigny, Fillard, Pennec & Ayache 2007, SIAM J. Matrix Anal. Appl.
//           29(1)); its inverse is the matrix exponential of the symmetric part.
//
// Nothing checks symmetry or definiteness: the formulas compute on any
// square input and fail only where an Armadillo operation fails.
#ifndef VARNEX_SPD_H
#define VARNEX_SPD_H

#include "linalg.h"

// d(X, Y) = sqrt(trace(L L)), L = RL(Z), Z = X^-1 Y via solve(X, Y).
inline double spd_dist(const arma::mat& X, const arma::mat& Y)
{
  const arma::mat Z = arma::solve(X, Y);     // 1. X Z = Y
  const arma::mat L = real_logm(Z);          // 2. L = RL(Z)
  double t = arma::trace(L * L);             // 3-5. sum_ik L(i,k) L(k,i)
  // t = sum_j (log lambda_j)^2 >= 0; only rounding makes it negative, for
  // X and Y (nearly) equal.
  if (t < 0) t = 0;
  return std::sqrt(t);                       // 6.
}

// ||vec(RL(X)) - vec(RL(Y))||, the log-Euclidean distance.
inline arma::vec spd_equiv(const arma::mat& X, int nrow, int ncol);
inline double spd_extdist(const arma::mat& X, const arma::mat& Y)
{
  return extrinsic_distance(spd_equiv, X, Y);
}

// log_X(Y) = X log(X^-1 Y), symmetrised: in exact arithmetic it equals
// X^1/2 log(X^-1/2 Y X^-1/2) X^1/2, which is symmetric; the symmetric part
// removes what rounding leaves.
inline arma::mat spd_log(const arma::mat& X, const arma::mat& Y)
{
  const arma::mat Z = arma::solve(X, Y);     // 1. X Z = Y
  const arma::mat L = real_logm(Z);          // 2. L = RL(Z)
  const arma::mat M = X * L;                 // 3.
  return (M + M.t()) * 0.5;                  // 4-5. symmetric part
}

// vec(RL(X)): p*p entries, both triangles. nrow and ncol are not used.
inline arma::vec spd_equiv(const arma::mat& X, int, int)
{
  return arma::vectorise(real_logm(X));
}

// exp((A + A')/2) with A = reshape(v, nrow, ncol).
inline arma::mat spd_invequiv(const arma::vec& v, int nrow, int ncol)
{
  const arma::mat A = arma::reshape(v, nrow, ncol);   // 1.
  const arma::mat S = (A + A.t()) / 2.0;              // 2-3. symmetric part
  return arma::expmat(S);                             // 4.
}

#endif
