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
// Routes:    points of one shape take the principal angles from one-sided
//            Jacobi rotations on the k x k and p x k products, read in place,
//            where their entries are finite and moderate and the rotations
//            converge; everything else takes Armadillo's svd, with its
//            errors. Nothing checks orthonormality: the formulas assume it.
#ifndef VARNEX_GRASSMANN_H
#define VARNEX_GRASSMANN_H

#include "linalg.h"

namespace varnex {

struct grassmann {
  // Its routes may warn and fail.
  static constexpr bool quiet = false;
  static constexpr bool serial = false;
  static constexpr bool embedding_is_point = false;

  // Workspace of the distance for p x k points.
  struct scratch {
    scratch(uword p, uword k, stop_check = stop_check())
      : p(p), k(k), M(k * k), A(k * k), R(p * k), s(k), sines(k) {}
    uword p, k;
    std::vector<double> M, A, R, s, sines;
  };

  // Nothing is prepared.
  struct first {};
  struct second {};
  static first as_first(const double*, shape) { return {}; }
  static second as_second(const double*, shape) { return {}; }

  static bool fits(shape x, shape y) { return same_shape(x, y); }

  // ---- d(X, Y) -----------------------------------------------------------------

  // The Jacobi route where it applies, else the general route.
  static double dist(const double* x, const first&, const double* y, const second&,
                     scratch& w)
  {
    double d;
    if (jacobi_dist(x, y, w, d)) return d;
    return general_dist(point_view(x, {w.p, w.k}), point_view(y, {w.p, w.k}));
  }

  static double dist(const arma::mat& x, const arma::mat& y, scratch& w)
  {
    if (!fits(shape_of(x), shape_of(y))) return general_dist(x, y);
    return dist(x.memptr(), first(), y.memptr(), second(), w);
  }

  // ---- ||X X' - Y Y'||_F, no scaling factor -------------------------------------

  static double extdist(const arma::mat& x, const arma::mat& y)
  {
    const arma::vec a = embed(x);
    const arma::vec b = embed(y);
    return embedded_distance(a, b);
  }

  // ---- log_X(Y) ----------------------------------------------------------------

  // Into out (p x k entries).
  static void log(const double* x, const first&, const double* y, const second&,
                  scratch& w, double* out)
  {
    copy_into(log(point_view(x, {w.p, w.k}), point_view(y, {w.p, w.k}), w), out, w.p * w.k);
  }

  // log_X(Y) = U atan(S) V' from the thin SVD (I - X X') Y (X'Y)^-1 = U S V'
  // of the geodesic above: form A = Y'X and
  // C = Y'(I - X X'), solve A B = C (so B' = (I - X X') Y (X'Y)^-1), take
  // the thin SVD B' = U diag(s) V' and its first k columns, and return
  // U diag(atan s) V'.
  static arma::mat log(const arma::mat& x, const arma::mat& y, scratch&)
  {
    const uword k = x.n_cols;
    const arma::mat A = y.t() * x;
    const arma::mat C = y.t() - A * x.t();
    const arma::mat B = arma::solve(A, C);
    if (B.n_elem == 0) {
      // A point without rows: the SVD of an empty matrix has no columns to
      // take (Armadillo's own error there, without its empty views).
      arma::arma_stop_bounds_error("Mat::cols(): indices out of bounds or incorrectly used");
    }
    arma::mat U, V;
    arma::vec s;
    arma::svd_econ(U, s, V, B.t());
    const arma::mat Uk = U.cols(0, k - 1);
    const arma::mat Vk = V.cols(0, k - 1);
    const arma::mat Theta = arma::diagmat(arma::atan(s));
    return Uk * Theta * Vk.t();
  }

  // ---- the embedding vec(X X') and its inverse -------------------------------

  // Every point embeds through its projector.
  static bool embeds(shape) { return true; }
  static uword embedded_length(shape s) { return s.rows * s.rows; }

  // vec(X X') of a p x k point read in place, into out (p*p entries).
  static void embed(const double* x, scratch& w, double* out) { projector(x, w.p, w.k, out); }

  static arma::vec embed(const arma::mat& x)
  {
    arma::vec out(x.n_rows * x.n_rows);
    projector(x.memptr(), x.n_rows, x.n_cols, out.memptr());
    return out;
  }

  // The k eigenvectors of the largest eigenvalues of S = (A + A')/2,
  // A = reshape(v, p, p), the largest first: eig_sym gives them ascending,
  // so the last k columns are taken in reverse (p-1, p-2, ...).
  static arma::mat invembed(const arma::vec& v, int p, int k)
  {
    const arma::mat A = arma::reshape(v, p, p);
    const arma::mat S = (A + A.t()) * 0.5;
    arma::vec lambda;
    arma::mat W;
    arma::eig_sym(lambda, W, S);
    return arma::fliplr(W.tail_cols(k));
  }


private:
  // The projector X X' of a p x k point read in place, into out (p x p): its
  // lower triangle computed and mirrored, so it is exactly symmetric.
  static void projector(const double* x, uword p, uword k, double* out)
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

  // The number of cosines (descending) above small_angle_cosine: the angles
  // that are taken from their sines.
  static uword small_angle_count(const double* c, uword n)
  {
    uword m = 0;
    while (m < n && c[m] > small_angle_cosine) ++m;
    return m;
  }

  // sqrt(sum_i theta_i^2) from the n cosines c_i (descending) and the q
  // sines s_j (descending) of the principal angles; for two points of one
  // shape q = n, and the i-th largest cosine belongs to the i-th smallest
  // sine, s_(n-1-i). For the angles whose cosine is above
  // small_angle_cosine, theta_i = asin(s_(n-1-i)) (the arc cosine would
  // lose all but about eps / theta of the angle, and is 1.5e-8 for a cosine
  // one ulp below 1); for the others theta_i = acos(c_i), a cosine above 1
  // clamped. No sines (q = 0) when no angle needs them. A p x k matrix with
  // k > p, which is no point, has only q = p sines: where s_(n-1-i) is
  // missing, the angle takes the arc cosine too.
  static double principal_angle_norm(const double* c, uword n, const double* sines, uword q)
  {
    const uword m = q == 0 ? 0 : small_angle_count(c, n);
    double sum = 0;
    for (uword i = 0; i < n; ++i) {
      double theta;
      if (i < m && n - 1 - i < q) {
        theta = std::asin(std::min(sines[n - 1 - i], 1.0));
      } else {
        theta = std::acos(c[i] > 1 ? 1.0 : c[i]);
      }
      sum += theta * theta;
    }
    return std::sqrt(sum);
  }

  // The general route: the cosines are the singular values of M = X'Y and
  // the sines those of Y - X M, both by Armadillo's svd (an error when it
  // fails, as for non-finite M); the sines only when a cosine needs them.
  static double general_dist(const arma::mat& x, const arma::mat& y)
  {
    const arma::mat M = x.t() * y;
    const arma::vec c = arma::svd(M);          // cosines, descending
    if (small_angle_count(c.memptr(), c.n_elem) == 0) {
      return principal_angle_norm(c.memptr(), c.n_elem, nullptr, 0);
    }
    const arma::vec s = arma::svd(y - x * M);  // sines, descending
    return principal_angle_norm(c.memptr(), c.n_elem, s.memptr(), s.n_elem);
  }

  // The same numbers for p x k points read in place: M = X'Y formed directly
  // and its singular values found by one-sided Jacobi rotations, and where a
  // cosine needs them the singular values of R = Y - X M likewise. False
  // when M or R is not finite and moderate, or the rotations do not
  // converge; then the general route is taken.
  static bool jacobi_dist(const double* x, const double* y, scratch& w, double& d)
  {
    const uword p = w.p, k = w.k;
    double* M = w.M.data();
    for (uword j = 0; j < k; ++j) {            // M(i, j) = x_i' y_j
      for (uword i = 0; i < k; ++i) M[i + j * k] = dot(x + i * p, y + j * p, p);
    }
    if (!moderate(M, k * k)) return false;
    std::copy(w.M.begin(), w.M.end(), w.A.begin());
    if (!jacobi_singular_values(w.A.data(), k, k, w.s.data())) return false;   // cosines
    const double* sines = nullptr;             // only when a cosine needs them
    if (small_angle_count(w.s.data(), k) > 0) {
      double* R = w.R.data();
      for (uword j = 0; j < k; ++j) {          // R = Y - X M
        for (uword i = 0; i < p; ++i) {
          double r = y[i + j * p];
          for (uword m = 0; m < k; ++m) r -= x[i + m * p] * M[m + j * k];
          R[i + j * p] = r;
        }
      }
      if (!moderate(R, p * k) || !jacobi_singular_values(R, p, k, w.sines.data())) return false;
      sines = w.sines.data();
    }
    d = principal_angle_norm(w.s.data(), k, sines, sines == nullptr ? 0 : k);
    return true;
  }
};

} // namespace varnex

#endif
