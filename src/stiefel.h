// Stiefel manifold, "stiefel": orthonormal k-frames in R^p.
//
// Point:    a p x k matrix X (k <= p) with X'X = I.
// Tangent:  a p x k matrix Delta at X (X'Delta skew-symmetric), in ambient
//           coordinates.
// Geometry: canonical metric; the logarithm is Zimmermann's iteration
//           (R. Zimmermann 2017, "A matrix-algebraic algorithm for the
//           Riemannian logarithm on the Stiefel manifold under the canonical
//           metric", SIAM J. Matrix Anal. Appl. 38(2)), which
//           rotates an orthogonal completion of [M; N] until the lower-right
//           block of its logarithm vanishes. The distance is ||log_X(Y)||_F.
// Embedding: the frame itself, vec(X); its inverse is the orthonormal polar
//           factor A (A'A)^-1/2.
//
// Nothing checks orthonormality: the formulas assume it.
#ifndef VARNEX_STIEFEL_H
#define VARNEX_STIEFEL_H

#include "linalg.h"

inline arma::mat stiefel_log(const arma::mat& x, const arma::mat& y);

// ||log_X(Y)||_F: the plain Frobenius norm, taken at X, so it need not be
// symmetric in X and Y.
inline double stiefel_dist(const arma::mat& x, const arma::mat& y)
{
  return arma::norm(stiefel_log(x, y), "fro");
}

inline arma::vec stiefel_equiv(const arma::mat& x, int nrow, int ncol);
// ||vec(X) - vec(Y)|| = ||X - Y||_F.
inline double stiefel_extdist(const arma::mat& x, const arma::mat& y)
{
  return extrinsic_distance(stiefel_equiv, x, y);
}

// Zimmermann's iteration, in numbered steps. Stops when the spectral
// norm of the lower-right block falls below the tolerance, or after the pass
// limit; it returns the last computed logarithm either way.
inline arma::mat stiefel_log(const arma::mat& x, const arma::mat& y)
{
  const double tolerance = 1e-6;
  const int max_passes = 12345;
  const arma::uword k = x.n_cols;

  const arma::mat M = x.t() * y;                       // 1. M = X'Y
  arma::mat Q, N;
  arma::qr_econ(Q, N, y - x * M);                      // 2. Q N = Y - X M
  const arma::mat S = arma::join_cols(M, N);           // 3. complete [M; N]
  arma::mat V, R;                                      //    to an orthogonal
  arma::qr(V, R, S);                                   //    2k x 2k matrix V
  arma::mat D, E;                                      // 4. align: the lower
  arma::vec sv;                                        //    block is D s E'
  arma::svd(D, sv, E, V.submat(k, k, 2 * k - 1, 2 * k - 1));
  V.cols(k, 2 * k - 1) = V.cols(k, 2 * k - 1) * (E * D.t());
  V = arma::join_rows(S, V.cols(k, 2 * k - 1));       // 5. V = [M X0; N Y0]

  arma::mat L;
  for (int pass = 0; pass < max_passes; ++pass) {      // 6.
    L = arma::real(arma::logmat(V));                   // 6.1 L = log V
    const arma::mat C = L.submat(k, k, 2 * k - 1, 2 * k - 1);   // 6.2
    const double c = arma::norm(C, 2);                 // 6.3 (|C| for k = 1)
    if (c < tolerance) break;                          // 6.4 NaN goes on
    const arma::mat Phi = arma::expmat(-C);            // 6.5
    V.cols(k, 2 * k - 1) = V.cols(k, 2 * k - 1) * Phi; // 6.6
  }
  // 7. log V = [A -B'; B C] with C ~ 0: Delta = X A + Q B.
  return x * L.submat(0, 0, k - 1, k - 1) + Q * L.submat(k, 0, 2 * k - 1, k - 1);
}

// vec(X): p*k entries. nrow and ncol are not used.
inline arma::vec stiefel_equiv(const arma::mat& x, int, int)
{
  return arma::vectorise(x);
}

// The polar factor A P, P = pinv(real(sqrtm(A'A))), A = reshape(v, nrow, ncol);
// for full-rank A that is A (A'A)^-1/2.
inline arma::mat stiefel_invequiv(const arma::vec& v, int nrow, int ncol)
{
  const arma::mat A = arma::reshape(v, nrow, ncol);          // 1.
  const arma::mat G = A.t() * A;                             // 2.
  const arma::mat P = arma::pinv(arma::real(arma::sqrtmat(G)));   // 3.
  return A * P;                                              // 4.
}

#endif
