// Euclidean space, "euclidean": p x k real matrices.
//
// Point:     any p x k real matrix; a vector of R^p is p x 1.
// Tangent:   any p x k matrix; log_X(Y) = Y - X.
// Geometry:  the flat metric, d(X, Y) = ||X - Y||_F.
// Embedding: vec(X), the entries column by column (length p k), which is
//            the point itself; its inverse reshapes a vector back to p x k.
//
// Route:     points of one shape are read in place (norm_of_difference);
//            points of different shapes take Armadillo's subtraction, which
//            raises its size error.
#ifndef VARNEX_EUCLIDEAN_H
#define VARNEX_EUCLIDEAN_H

#include "linalg.h"

namespace varnex {

struct euclidean {
  // Its route on points of one shape neither writes nor fails.
  static constexpr bool quiet = true;
  static constexpr bool serial = false;
  static constexpr bool embedding_is_point = true;

  struct scratch {
    scratch(uword p, uword k, stop_check = stop_check()) : n(p * k) {}
    uword n;   // entries of a point
  };

  // Nothing is prepared.
  struct first {};
  struct second {};
  static first as_first(const double*, shape) { return {}; }
  static second as_second(const double*, shape) { return {}; }

  static bool fits(shape x, shape y) { return same_shape(x, y); }

  // ---- d(X, Y) = ||X - Y||_F, 0 for matrices with no elements ---------------

  static double dist(const double* x, const first&, const double* y, const second&,
                     scratch& s)
  {
    return norm_of_difference(x, y, s.n);
  }

  static double dist(const arma::mat& x, const arma::mat& y, scratch& s)
  {
    if (!fits(shape_of(x), shape_of(y))) return arma::norm(x - y, "fro");   // size error
    return dist(x.memptr(), first(), y.memptr(), second(), s);
  }

  // ---- ||vec(X) - vec(Y)|| ----------------------------------------------------

  static double extdist(const arma::mat& x, const arma::mat& y)
  {
    return inclusion_distance(x, y);
  }

  // ---- log_X(Y) = Y - X -------------------------------------------------------

  static void log(const double* x, const first&, const double* y, const second&,
                  scratch& s, double* out)
  {
    for (uword c = 0; c < s.n; ++c) out[c] = y[c] - x[c];
  }

  static arma::mat log(const arma::mat& x, const arma::mat& y, scratch&)
  {
    return y - x;
  }

  // ---- the embedding vec(X) and its inverse ------------------------------------

  // Every point embeds as itself, read in place.
  static bool embeds(shape) { return true; }
  static uword embedded_length(shape s) { return s.rows * s.cols; }

  static arma::vec embed(const arma::mat& x) { return arma::vectorise(x); }

  // reshape(v, nrow, ncol): column by column; surplus elements are dropped,
  // missing ones are 0.
  static arma::mat invembed(const arma::vec& v, int nrow, int ncol)
  {
    return arma::reshape(v, nrow, ncol);
  }
};

} // namespace varnex

#endif
