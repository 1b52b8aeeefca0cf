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

// The extrinsic distance of a manifold with embedding E (its *_equiv):
// ||E(x) - E(y)||, x embedded first. The embeddings take the shape of a
// point but only "spd" receives it, and ignores it; both get x's shape.
template <class Embedding>
double extrinsic_distance(Embedding equiv, const arma::mat& x, const arma::mat& y)
{
  const arma::vec a = equiv(x, x.n_rows, x.n_cols);
  const arma::vec b = equiv(y, x.n_rows, x.n_cols);
  return embedded_distance(a, b);
}

#endif
