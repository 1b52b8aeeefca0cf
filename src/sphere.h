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
// Route:     atan2 where x'y > 1 - sqrt(eps)/8 (angles below about 6e-5),
//            acos everywhere else.
// Embedding: the inclusion in R^p, so the extrinsic distance is the chord
//            ||x - y||; the way back normalises, A / ||A||.
// Reference: Mardia & Jupp (2000), Directional Statistics, ch. 9.
#ifndef VARNEX_SPHERE_H
#define VARNEX_SPHERE_H

#include "linalg.h"

namespace varnex {

// v = (y - x) - s x with s = x'(y - x), the part of y orthogonal to x,
// into v (p entries; not stored when v is null); returns ||v||^2. Steps 1-3
// of the logarithm: y - x is exact for nearby points, so v keeps its
// relative accuracy at small angles.
inline double sphere_normal_part(const double* x, const double* y, uword p,
                                 double* v = nullptr)
{
  double s = 0;                                   // 1-2. s = x.(y - x)
  for (uword i = 0; i < p; ++i) s += x[i] * (y[i] - x[i]);
  double vv = 0;
  for (uword i = 0; i < p; ++i) {                 // 3. v = d - s x
    const double vi = (y[i] - x[i]) - s * x[i];
    if (v != nullptr) v[i] = vi;
    vv += vi * vi;
  }
  return vv;
}

// The angle with cosine c = x'y and ||v||^2 = vv: atan2(||v||, c) on the
// small-angle route, else acos(c), the cosine clamped to [-1, 1] (rounding
// can put the product of nearly opposite unit vectors just below -1); NaN
// stays NaN.
inline double sphere_angle(double c, double vv)
{
  if (c > small_angle_cosine) return std::atan2(std::sqrt(vv), c);
  if (c < -1) c = -1;
  return std::acos(c);
}

// d(x, y) of two unit vectors of length p read in place.
inline double sphere_dist(const double* x, const double* y, uword p)
{
  const double c = dot(x, y, p);
  if (!(c > small_angle_cosine)) return sphere_angle(c, 0);
  return sphere_angle(c, sphere_normal_part(x, y, p));
}

// True when x and y are single columns of one length, the shape for which
// x'y is a number.
inline bool sphere_pair(const arma::mat& x, const arma::mat& y)
{
  return x.n_cols == 1 && y.n_cols == 1 && x.n_rows == y.n_rows;
}

inline double sphere_dist(const arma::mat& x, const arma::mat& y)
{
  if (!sphere_pair(x, y)) arma::arma_stop_logic_error("as_scalar(): incompatible dimensions");
  return sphere_dist(x.memptr(), y.memptr(), x.n_rows);
}

// The chord ||vec(x) - vec(y)||.
inline double sphere_extdist(const arma::mat& x, const arma::mat& y)
{
  return inclusion_distance(x, y);
}

// log_x(y) into v (p entries): v = d - (x.d) x with d = y - x, scaled by
// theta / ||v|| when theta = d(x, y) > 1e-6; at smaller angles (and for
// NaN) v is returned unscaled, its length sin(theta) then within 2e-13 of
// theta. Reads x and y in place; builds no temporaries.
inline void sphere_log(const double* x, const double* y, uword p, double* v)
{
  const double scale_above = 1e-6;
  const double vv = sphere_normal_part(x, y, p, v);          // 1-3.
  const double theta = sphere_angle(dot(x, y, p), vv);      // 4.
  if (theta > scale_above) {                      // 5. false for NaN
    const double f = theta / std::sqrt(vv);
    for (uword i = 0; i < p; ++i) v[i] *= f;
  }
}                                                 // 6.

// Points of other shapes take the Armadillo expressions of the same steps,
// which raise their size errors ("subtraction", "as_scalar").
inline arma::mat sphere_log(const arma::mat& x, const arma::mat& y)
{
  if (!sphere_pair(x, y)) {
    const arma::mat d = y - x;
    const double s = arma::dot(x, d);
    arma::mat v = d - s * x;
    sphere_dist(x, y);
    return v;
  }
  arma::mat v(x.n_rows, 1);
  sphere_log(x.memptr(), y.memptr(), x.n_rows, v.memptr());
  return v;
}

// vec(x); for a p x 1 point the point itself. nrow and ncol are not used.
inline arma::vec sphere_equiv(const arma::mat& x, int, int)
{
  return arma::vectorise(x);
}

// A / ||A||_F with A = reshape(v, nrow, ncol); NaN for a zero vector.
inline arma::mat sphere_invequiv(const arma::vec& v, int nrow, int ncol)
{
  const arma::mat A = arma::reshape(v, nrow, ncol);
  const double n = arma::norm(A, "fro");
  return A / n;
}

} // namespace varnex

#endif
