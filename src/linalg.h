// Numerical helpers shared by the manifold formulas.
#ifndef VARNEX_LINALG_H
#define VARNEX_LINALG_H

#include <RcppArmadillo.h>

// RL(Z): the real part of the principal matrix logarithm of a square real
// matrix, as Armadillo's logmat computes it (at most 100 iterations). The
// imaginary part is dropped without being looked at.
inline arma::mat real_logm(const arma::mat& Z)
{
  const arma::uword logmat_iterations = 100;
  return arma::real(arma::logmat(Z, logmat_iterations));
}

// Extrinsic distance: the Euclidean distance ||a - b|| of two embedded
// vectors. Every manifold measures its extrinsic distance this way, so a
// table of such distances may embed each point once.
inline double embedded_distance(const arma::vec& a, const arma::vec& b)
{
  return arma::norm(a - b, "fro");
}

#endif
