// Euclidean space, "euclidean": p x k real matrices.
//
// Point:     any p x k real matrix; a vector of R^p is p x 1.
// Tangent:   any p x k matrix; log_X(Y) = Y - X.
// Geometry:  the flat metric, d(X, Y) = ||X - Y||_F.
// Embedding: vec(X), the entries column by column (length p k); its inverse
//            reshapes a vector back to p x k.
#ifndef VARNEX_EUCLIDEAN_H
#define VARNEX_EUCLIDEAN_H

#include "linalg.h"

namespace varnex {

// ||X - Y||_F, 0 for matrices with no elements. The fast route reads the two
// points in place; points of different shapes take Armadillo's subtraction,
// which raises its size error.
inline double euclidean_dist(const arma::mat& x, const arma::mat& y)
{
  if (x.n_rows != y.n_rows || x.n_cols != y.n_cols) return arma::norm(x - y, "fro");
  return norm_of_difference(x.memptr(), y.memptr(), x.n_elem);
}

// ||vec(X) - vec(Y)||.
inline double euclidean_extdist(const arma::mat& x, const arma::mat& y)
{
  return inclusion_distance(x, y);
}

// Y - X.
inline arma::mat euclidean_log(const arma::mat& x, const arma::mat& y)
{
  return y - x;
}

// vec(X). nrow and ncol are not used.
inline arma::vec euclidean_equiv(const arma::mat& x, int, int)
{
  return arma::vectorise(x);
}

// reshape(v, nrow, ncol): column by column; surplus elements are dropped,
// missing ones are 0.
inline arma::mat euclidean_invequiv(const arma::vec& v, int nrow, int ncol)
{
  return arma::reshape(v, nrow, ncol);
}

} // namespace varnex

#endif
