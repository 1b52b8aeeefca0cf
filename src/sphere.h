// Unit sphere, "sphere": unit vectors of R^p.
//
// Point:     a p x 1 column x with x'x = 1.
// Tangent:   v at x with x'v = 0.
// Geometry:  great circles, d(x, y) = acos(x'y); log_x(y) is the part of
//            y - x orthogonal to x, scaled to length d(x, y). Near 0 the
//            arc cosine loses its accuracy (an error of eps / theta in an
//            angle theta), so there the angle is
//            theta = atan2(||v||, x'y), v = (y - x) - (x'(y - x)) x, whose
//            terms are exact to rounding.
// Embedding: the inclusion in R^p, the point itself, so the extrinsic
//            distance is the chord ||x - y||; the way back normalises,
//            A / ||A||.
// Reference: Mardia & Jupp (2000), Directional Statistics, ch. 9.
//
// Routes:    single columns of one length are read in place; the angle is
//            atan2 where x'y > small_angle_cosine (1 - sqrt(eps)/8, angles
//            below about 6e-5), acos everywhere else. Points of other shapes
//            take the Armadillo expressions of the same steps, which raise
//            their size errors.
#ifndef VARNEX_SPHERE_H
#define VARNEX_SPHERE_H

#include "linalg.h"

namespace varnex {

struct sphere {
  // Its route on single columns of one length neither writes nor fails.
  static constexpr bool quiet = true;
  static constexpr bool serial = false;
  static constexpr bool embedding_is_point = true;

  struct scratch {
    scratch(uword p, uword, stop_check = stop_check()) : p(p) {}
    uword p;   // length of a point
  };

  // Nothing is prepared.
  struct first {};
  struct second {};
  static first as_first(const double*, shape) { return {}; }
  static second as_second(const double*, shape) { return {}; }

  // Single columns of one length: the shape for which x'y is a number.
  static bool fits(shape x, shape y) { return x.cols == 1 && y.cols == 1 && x.rows == y.rows; }

  // ---- d(x, y) ----------------------------------------------------------------

  static double dist(const double* x, const first&, const double* y, const second&,
                     scratch& s)
  {
    const double c = dot(x, y, s.p);
    if (!(c > small_angle_cosine)) return angle(c, 0);
    return angle(c, normal_part(x, y, s.p));
  }

  static double dist(const arma::mat& x, const arma::mat& y, scratch& s)
  {
    if (!fits(shape_of(x), shape_of(y))) {
      arma::arma_stop_logic_error("as_scalar(): incompatible dimensions");
    }
    return dist(x.memptr(), first(), y.memptr(), second(), s);
  }

  // ---- the chord ||vec(x) - vec(y)|| -------------------------------------------

  static double extdist(const arma::mat& x, const arma::mat& y)
  {
    return inclusion_distance(x, y);
  }

  // ---- log_x(y) ----------------------------------------------------------------

  // Into out (p entries): the normal part v = d - (x'd) x of d = y - x,
  // scaled by theta / ||v|| when theta = d(x, y) > 1e-6; at smaller angles
  // (and for NaN) v is returned unscaled, its length sin(theta) then within
  // 2e-13 of theta. Builds no temporaries.
  static void log(const double* x, const first&, const double* y, const second&,
                  scratch& s, double* out)
  {
    const double scale_above = 1e-6;
    const double vv = normal_part(x, y, s.p, out);
    const double theta = angle(dot(x, y, s.p), vv);
    if (theta > scale_above) {                    // false for NaN
      const double f = theta / std::sqrt(vv);
      for (uword i = 0; i < s.p; ++i) out[i] *= f;
    }
  }

  static arma::mat log(const arma::mat& x, const arma::mat& y, scratch& s)
  {
    if (!fits(shape_of(x), shape_of(y))) {
      const arma::mat d = y - x;                  // the difference
      const double t = arma::dot(x, d);           // its part along x
      arma::mat v = d - t * x;                    // the normal part
      dist(x, y, s);                              // the angle: its size error
      return v;
    }
    arma::mat v(x.n_rows, 1);
    log(x.memptr(), first(), y.memptr(), second(), s, v.memptr());
    return v;
  }

  // ---- the inclusion x and its inverse -----------------------------------------

  // Every point embeds as itself, read in place.
  static bool embeds(shape) { return true; }
  static uword embedded_length(shape s) { return s.rows * s.cols; }

  static arma::vec embed(const arma::mat& x) { return arma::vectorise(x); }

  // A / ||A||_F with A = reshape(v, nrow, ncol); NaN for a zero vector.
  static arma::mat invembed(const arma::vec& v, int nrow, int ncol)
  {
    const arma::mat A = arma::reshape(v, nrow, ncol);
    const double n = arma::norm(A, "fro");
    return A / n;
  }

private:
  // The normal part v = d - t x of d = y - x, t = x'd, into v (p entries;
  // not stored when v is null); returns ||v||^2. d is exact for nearby
  // points, so v keeps its relative accuracy at small angles.
  static double normal_part(const double* x, const double* y, uword p, double* v = nullptr)
  {
    double t = 0;                                   // t = x'd
    for (uword i = 0; i < p; ++i) t += x[i] * (y[i] - x[i]);
    double vv = 0;
    for (uword i = 0; i < p; ++i) {                 // v = d - t x
      const double vi = (y[i] - x[i]) - t * x[i];
      if (v != nullptr) v[i] = vi;
      vv += vi * vi;
    }
    return vv;
  }

  // The angle with cosine c = x'y and ||v||^2 = vv: atan2(||v||, c) above
  // small_angle_cosine, else acos(c), the cosine clamped to [-1, 1]
  // (rounding can put the product of nearly opposite unit vectors just below
  // -1); NaN stays NaN.
  static double angle(double c, double vv)
  {
    if (c > small_angle_cosine) return std::atan2(std::sqrt(vv), c);
    if (c < -1) c = -1;
    return std::acos(c);
  }
};

} // namespace varnex

#endif
