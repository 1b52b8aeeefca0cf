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
// input: Z = X^-1 Y via solve, L = RL(Z), the real part of logm(Z) (a
// complex Schur form), d = sqrt(trace(L L)), log_X(Y) = sym(X L). The
// Cholesky route is faster and more accurate: with X = C C' (C lower
// triangular) and W = C^-1 Y C^-T, which is symmetric with the eigenvalues
// lambda_j of X^-1 Y, d = sqrt(sum_j log^2 lambda_j) and
// log_X(Y) = C U diag(log lambda) U' C' for W = U diag(lambda) U'.
//
// Which route: the Cholesky route is taken exactly when X and Y are square
// of one size with at least one row (fits), X is exactly symmetric and has a
// Cholesky factor (what X prepares as the first point of a pair), Y is
// exactly symmetric (what Y prepares as the second), and every lambda_j is
// positive and finite. Everything else (non-symmetric, indefinite or
// singular matrices, non-finite entries, other shapes) takes the general
// route, with its values, warnings and errors.
//
// The embedding has the same two routes: for an exactly symmetric X whose
// eigenvalues are all positive and finite, log X = U diag(log lambda) U';
// otherwise RL(X).
#ifndef VARNEX_SPD_H
#define VARNEX_SPD_H

#include "linalg.h"

namespace varnex {

struct spd {
  // Its routes may warn and fail.
  static constexpr bool quiet = false;
  static constexpr bool serial = false;
  static constexpr bool embedding_is_point = false;

  // Workspace of the Cholesky route and of the symmetric logarithm for p x p
  // points.
  struct scratch {
    scratch(uword p, uword, stop_check = stop_check())
      : p(p), T(p * p), W(p * p), G(p * p), eigen(p) {}
    uword p;
    std::vector<double> T, W, G;
    symmetric_eigen eigen;
  };

  // What X prepares as the first point of pairs: its Cholesky factor C,
  // when X is exactly symmetric and has one.
  struct first {
    bool factored = false;
    std::vector<double> C;
  };
  // What Y prepares as the second: whether it is exactly symmetric.
  struct second {
    bool symmetric = false;
  };

  static first as_first(const double* X, shape s)
  {
    first f;
    f.C.resize(s.rows * s.rows);
    f.factored = exactly_symmetric(X, s.rows) && cholesky_lower(X, s.rows, f.C.data());
    return f;
  }

  static second as_second(const double* Y, shape s)
  {
    return {exactly_symmetric(Y, s.rows)};
  }

  // Square of one size with at least one row.
  static bool fits(shape x, shape y)
  {
    return x.rows > 0 && x.rows == x.cols && same_shape(x, y);
  }

  // ---- d(X, Y) -----------------------------------------------------------------

  // The Cholesky route where it applies: d = sqrt(sum_j log^2 lambda_j).
  static double dist(const double* X, const first& fx, const double* Y, const second& fy,
                     scratch& s)
  {
    if (fx.factored && fy.symmetric) {
      double* logs = s.G.data();
      if (whitened_logs(fx.C.data(), Y, s, false, logs)) {
        double t = 0;
        for (uword j = 0; j < s.p; ++j) t += logs[j] * logs[j];
        return std::sqrt(t);
      }
    }
    return general_dist(point_view(X, {s.p, s.p}), point_view(Y, {s.p, s.p}));
  }

  static double dist(const arma::mat& X, const arma::mat& Y, scratch& s)
  {
    if (!fits(shape_of(X), shape_of(Y))) return general_dist(X, Y);
    return dist(X.memptr(), as_first(X.memptr(), shape_of(X)), Y.memptr(),
                as_second(Y.memptr(), shape_of(Y)), s);
  }

  // ---- ||vec(log X) - vec(log Y)||, the log-Euclidean distance ---------------

  static double extdist(const arma::mat& X, const arma::mat& Y)
  {
    const arma::vec a = embed(X);
    const arma::vec b = embed(Y);
    return embedded_distance(a, b);
  }

  // ---- log_X(Y) ----------------------------------------------------------------

  // Into out (p x p). The Cholesky route where it applies: G = C U, then
  // out = G diag(log lambda) G', its lower triangle computed and mirrored.
  static void log(const double* X, const first& fx, const double* Y, const second& fy,
                  scratch& s, double* out)
  {
    if (fx.factored && fy.symmetric && cholesky_log(fx.C.data(), Y, s, out)) return;
    const arma::mat L = general_log(point_view(X, {s.p, s.p}), point_view(Y, {s.p, s.p}));
    copy_into(L, out, s.p * s.p);
  }

  static arma::mat log(const arma::mat& X, const arma::mat& Y, scratch& s)
  {
    if (!fits(shape_of(X), shape_of(Y))) return general_log(X, Y);
    arma::mat out(s.p, s.p);
    log(X.memptr(), as_first(X.memptr(), shape_of(X)), Y.memptr(),
        as_second(Y.memptr(), shape_of(Y)), s, out.memptr());
    return out;
  }

  // ---- the embedding vec(log X) and its inverse --------------------------------

  // Square points embed through the symmetric logarithm where it applies.
  static bool embeds(shape s) { return s.rows == s.cols; }
  static uword embedded_length(shape s) { return s.rows * s.cols; }

  // vec(log X) of a p x p point into out (p*p entries, both triangles): the
  // symmetric route where it applies, RL(X) otherwise.
  static void embed(const double* X, scratch& s, double* out)
  {
    if (symmetric_logm(X, s, out)) return;
    const arma::mat L = real_logm(point_view(X, {s.p, s.p}));
    std::copy(L.begin(), L.end(), out);
  }

  // vec(log X) of any point; RL(X) fails for a non-square X before anything
  // is written.
  static arma::vec embed(const arma::mat& X)
  {
    scratch s(X.n_rows, X.n_cols);
    arma::vec out(X.n_elem);
    if (!embeds(shape_of(X))) {
      const arma::mat L = real_logm(X);
      std::copy(L.begin(), L.end(), out.begin());
      return out;
    }
    embed(X.memptr(), s, out.memptr());
    return out;
  }

  // exp(S), S = (A + A')/2 the symmetric part of A = reshape(v, nrow, ncol).
  static arma::mat invembed(const arma::vec& v, int nrow, int ncol)
  {
    const arma::mat A = arma::reshape(v, nrow, ncol);
    const arma::mat S = (A + A.t()) / 2.0;
    return arma::expmat(S);
  }

private:
  // The general route of the distance: solve X Z = Y, take the real
  // logarithm L = RL(Z), and d = sqrt(trace(L L)), the trace summing
  // L(i,k) L(k,i).
  static double general_dist(const arma::mat& X, const arma::mat& Y)
  {
    const arma::mat Z = arma::solve(X, Y);
    const arma::mat L = real_logm(Z);
    double t = arma::trace(L * L);
    // t = sum_j (log lambda_j)^2 >= 0; only rounding makes it negative, for
    // X and Y (nearly) equal.
    if (t < 0) t = 0;
    return std::sqrt(t);
  }

  // The general route of the logarithm: solve X Z = Y, take L = RL(Z) and
  // the symmetric part of M = X L. In exact arithmetic X L equals
  // X^1/2 log(X^-1/2 Y X^-1/2) X^1/2, which is symmetric; the symmetric part
  // removes what rounding leaves.
  static arma::mat general_log(const arma::mat& X, const arma::mat& Y)
  {
    const arma::mat Z = arma::solve(X, Y);
    const arma::mat L = real_logm(Z);
    const arma::mat M = X * L;
    return (M + M.t()) * 0.5;
  }

  // Logarithms of the eigenvalues of W = C^-1 Y C^-T into log_lambda; the
  // eigenvectors replace s.W when asked for. False when an eigenvalue is not
  // positive and finite.
  static bool whitened_logs(const double* C, const double* Y, scratch& s, bool vectors,
                            double* log_lambda)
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

  // The Cholesky route of the logarithm, into out: false when it does not
  // apply.
  static bool cholesky_log(const double* C, const double* Y, scratch& s, double* out)
  {
    const uword p = s.p;
    std::vector<double>& logs = s.T;   // free once W is formed
    if (!whitened_logs(C, Y, s, true, s.G.data())) return false;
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

  // log X into out for an exactly symmetric p x p X (p > 0) with positive,
  // finite eigenvalues: U diag(log lambda) U', lower triangle mirrored.
  // False when that route does not apply. Uses s.W and s.G.
  static bool symmetric_logm(const double* X, scratch& s, double* out)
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
};

} // namespace varnex

#endif
