// Grassmann manifold, "grassmann": k-dimensional subspaces of R^p.
//
// Point:    a p x k matrix X (k <= p) with orthonormal columns, standing for
//           the subspace they span; X and X O (O orthogonal k x k) are the
//           same point.
// Tangent:  a p x k matrix at X (horizontal, X' Delta = 0).
// Geometry: d(X, Y) = sqrt(sum_i theta_i^2), theta_i the principal angles,
//           cos theta_i the singular values of X'Y; the logarithm inverts
//           the geodesic X(t) = X V cos(S t) V' + U sin(S t) V' (Edelman,
//           Arias & Smith 1998, SIAM J. Matrix Anal. Appl. 20(2)).
// Embedding: the orthogonal projector X X', vec(X X') of length p*p
//           (Chikuse 2003, Statistics on Special Manifolds, ch. 8); its
//           inverse takes the k leading eigenvectors of the symmetric part.
//
// Nothing checks orthonormality: the formulas assume it.
#ifndef VARNEX_GRASSMANN_H
#define VARNEX_GRASSMANN_H

#include "linalg.h"

inline double grassmann_dist(const arma::mat& x, const arma::mat& y)
{
  const arma::mat M = x.t() * y;             // 1.
  const arma::vec s = arma::svd(M);          // 2. cosines, descending
  double sum = 0;
  for (arma::uword i = 0; i < s.n_elem; ++i) {
    // 3. a cosine above 1 is rounding: clamp it, then take the angle in
    // double precision, so angles down to about 1e-8 are resolved.
    const double c = (s[i] > 1) ? 1.0 : s[i];
    const double theta = std::acos(c);
    sum += theta * theta;
  }
  return std::sqrt(sum);                     // 4.
}

inline arma::vec grassmann_equiv(const arma::mat& x, int nrow, int ncol);
// ||X X' - Y Y'||_F, no scaling factor.
inline double grassmann_extdist(const arma::mat& x, const arma::mat& y)
{
  return extrinsic_distance(grassmann_equiv, x, y);
}

// log_X(Y) = U atan(S) V' from the thin SVD
// (I - X X') Y (X'Y)^-1 = U S V'.
inline arma::mat grassmann_log(const arma::mat& x, const arma::mat& y)
{
  const arma::uword k = x.n_cols;
  const arma::mat A = y.t() * x;             // 1. A = Y'X
  const arma::mat C = y.t() - A * x.t();     // 2. C = Y'(I - X X')
  const arma::mat B = arma::solve(A, C);     // 3. A B = C
  arma::mat U, V;
  arma::vec s;
  arma::svd_econ(U, s, V, B.t());            // 4. B' = U diag(s) V'
  const arma::mat Uk = U.cols(0, k - 1);     // 5.
  const arma::mat Vk = V.cols(0, k - 1);
  const arma::mat Theta = arma::diagmat(arma::atan(s));   // 6.
  return Uk * Theta * Vk.t();                // 7.
}

// vec(X X'): p*p entries. nrow and ncol are not used.
inline arma::vec grassmann_equiv(const arma::mat& x, int, int)
{
  return arma::vectorise(x * x.t());
}

// The k eigenvectors of the largest eigenvalues of (A + A')/2,
// A = reshape(v, p, p), the largest first.
inline arma::mat grassmann_invequiv(const arma::vec& v, int p, int k)
{
  const arma::mat A = arma::reshape(v, p, p);    // 1.
  const arma::mat S = (A + A.t()) * 0.5;         // 2.
  arma::vec lambda;
  arma::mat W;
  arma::eig_sym(lambda, W, S);                   // 3. ascending
  return arma::fliplr(W.tail_cols(k));           // 4. columns p-1, p-2, ...
}

#endif
