// Grassmann manifold, "grassmann": k-dimensional subspaces of R^p.
//
// Point:     a p x k matrix X (k <= p) with orthonormal columns, standing for
//            the subspace they span; X and X O (O orthogonal k x k) are the
//            same point.
// Tangent:   a p x k matrix at X (horizontal, X' Delta = 0).
// Geometry:  d(X, Y) = sqrt(sum_i theta_i^2), theta_i the principal angles,
//            cos theta_i the singular values of X'Y (Bjorck & Golub 1973,
//            Math. Comp. 27), and sin theta_i those of Y - X(X'Y), from
//            which the small angles are taken (Knyazev & Argentati 2002,
//            SIAM J. Sci. Comput. 23(6)); the logarithm inverts the geodesic
//            X(t) = X V cos(S t) V' + U sin(S t) V' (Edelman, Arias & Smith
//            1998, SIAM J. Matrix Anal. Appl. 20(2)).
// Embedding: the orthogonal projector X X', vec(X X') of length p*p
//            (Chikuse 2003, Statistics on Special Manifolds, ch. 8); its
//            inverse takes the k leading eigenvectors of the symmetric part.
//
// Nothing checks orthonormality: the formulas assume it.
#ifndef VARNEX_GRASSMANN_H
#define VARNEX_GRASSMANN_H

#include "linalg.h"

namespace varnex {

// Workspace of the distance for p x k points, made once per thread.
struct grassmann_scratch {
  grassmann_scratch(uword p, uword k) : M(k * k), A(k * k), R(p * k), s(k), sines(k) {}
  std::vector<double> M, A, R, s, sines;
};

// The number of cosines (descending) above small_angle_cosine: the angles
// that are taken from their sines.
inline uword small_angle_count(const double* c, uword n)
{
  uword m = 0;
  while (m < n && c[m] > small_angle_cosine) ++m;
  return m;
}

// sqrt(sum_i theta_i^2) from the cosines c_i (descending) and the sines
// s_i (descending) of the principal angles. The i-th largest cosine belongs
// to the i-th smallest sine. For the angles whose cosine is above
// small_angle_cosine, theta_i = asin(sine) (the arc cosine would lose all
// but about eps / theta of the angle, and is 1.5e-8 for a cosine one ulp
// below 1); for the others theta_i = acos(c_i), a cosine above 1 clamped.
// `sines` is null when no angle needs it.
inline double principal_angle_norm(const double* c, const double* sines, uword n)
{
  const uword m = sines == nullptr ? 0 : small_angle_count(c, n);
  double sum = 0;
  for (uword i = 0; i < n; ++i) {
    double theta;
    if (i < m) {
      theta = std::asin(std::min(sines[n - 1 - i], 1.0));
    } else {
      theta = std::acos(c[i] > 1 ? 1.0 : c[i]);
    }
    sum += theta * theta;
  }
  return std::sqrt(sum);
}

// General route: the cosines are the singular values of M = X'Y and the
// sines those of Y - X M, both by Armadillo's svd (an error when it fails,
// as for non-finite M); the sines only when a cosine needs them.
inline double grassmann_dist_general(const arma::mat& x, const arma::mat& y)
{
  const arma::mat M = x.t() * y;             // 1.
  const arma::vec c = arma::svd(M);          // 2. cosines, descending
  if (small_angle_count(c.memptr(), c.n_elem) == 0) {
    return principal_angle_norm(c.memptr(), nullptr, c.n_elem);   // 3-4.
  }
  const arma::vec s = arma::svd(y - x * M);  //    sines, descending
  return principal_angle_norm(c.memptr(), s.memptr(), c.n_elem);
}

// The same numbers for p x k points read in place: M = X'Y formed directly
// and its singular values found by one-sided Jacobi rotations, and where a
// cosine needs them the singular values of R = Y - X M likewise. False when
// M or R is not finite and moderate, or the rotations do not converge; then
// the general route is taken.
inline bool grassmann_dist_jacobi(const double* x, const double* y, uword p,
                                  uword k, grassmann_scratch& w, double& d)
{
  double* M = w.M.data();
  for (uword j = 0; j < k; ++j) {            // 1. M(i, j) = x_i' y_j
    for (uword i = 0; i < k; ++i) M[i + j * k] = dot(x + i * p, y + j * p, p);
  }
  if (!moderate(M, k * k)) return false;
  std::copy(w.M.begin(), w.M.end(), w.A.begin());
  if (!jacobi_singular_values(w.A.data(), k, k, w.s.data())) return false;   // 2.
  if (small_angle_count(w.s.data(), k) == 0) {
    d = principal_angle_norm(w.s.data(), nullptr, k);   // 3-4.
    return true;
  }
  double* R = w.R.data();
  for (uword j = 0; j < k; ++j) {            //    R = Y - X M
    for (uword i = 0; i < p; ++i) {
      double r = y[i + j * p];
      for (uword m = 0; m < k; ++m) r -= x[i + m * p] * M[m + j * k];
      R[i + j * p] = r;
    }
  }
  if (!moderate(R, p * k) || !jacobi_singular_values(R, p, k, w.sines.data())) return false;
  d = principal_angle_norm(w.s.data(), w.sines.data(), k);
  return true;
}

inline double grassmann_dist(const arma::mat& x, const arma::mat& y)
{
  if (x.n_rows == y.n_rows && x.n_cols == y.n_cols) {
    grassmann_scratch w(x.n_rows, x.n_cols);
    double d;
    if (grassmann_dist_jacobi(x.memptr(), y.memptr(), x.n_rows, x.n_cols, w, d)) return d;
  }
  return grassmann_dist_general(x, y);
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
  const uword k = x.n_cols;
  const arma::mat A = y.t() * x;             // 1. A = Y'X
  const arma::mat C = y.t() - A * x.t();     // 2. C = Y'(I - X X')
  const arma::mat B = arma::solve(A, C);     // 3. A B = C
  if (B.n_elem == 0) {
    // A point without rows: the SVD of an empty matrix has no columns to
    // take in step 5 (Armadillo's own error there, without its empty views).
    arma::arma_stop_bounds_error("Mat::cols(): indices out of bounds or incorrectly used");
  }
  arma::mat U, V;
  arma::vec s;
  arma::svd_econ(U, s, V, B.t());            // 4. B' = U diag(s) V'
  const arma::mat Uk = U.cols(0, k - 1);     // 5.
  const arma::mat Vk = V.cols(0, k - 1);
  const arma::mat Theta = arma::diagmat(arma::atan(s));   // 6.
  return Uk * Theta * Vk.t();                // 7.
}

// The projector X X' of a p x k point read in place, into out (p x p): its
// lower triangle computed and mirrored, so it is exactly symmetric.
inline void grassmann_projector(const double* x, uword p, uword k, double* out)
{
  for (uword b = 0; b < p; ++b) {
    for (uword a = b; a < p; ++a) {
      double v = 0;
      for (uword c = 0; c < k; ++c) v += x[a + c * p] * x[b + c * p];
      out[a + b * p] = v;
      out[b + a * p] = v;
    }
  }
}

// vec(X X'): p*p entries. nrow and ncol are not used.
inline arma::vec grassmann_equiv(const arma::mat& x, int, int)
{
  arma::vec out(x.n_rows * x.n_rows);
  grassmann_projector(x.memptr(), x.n_rows, x.n_cols, out.memptr());
  return out;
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

} // namespace varnex

#endif
