// The manifold catalogue and the five dispatch operations, with the Euclidean
// and sphere formulas.
//
//   name         point                          embedded vector (length)
//   "euclidean"  p x k real matrix              vec(X)            (p k)
//   "sphere"     p x 1 unit vector              x                 (p)
//   "spd"        p x p symmetric pos. definite  vec(log X)        (p p)   spd.h
//   "grassmann"  p x k, orthonormal columns     vec(X X')         (p p)   grassmann.h
//   "stiefel"    p x k, orthonormal columns     vec(X)            (p k)   stiefel.h
//
// vec() reads a matrix column by column. A manifold name matches only when it
// equals one of the five exactly; they are compared in the order above. For
// any other name each operation writes one line on R's output console; the
// two distances then return NA and the three other operations fail with an
// empty message. No operation tests that a point lies on its manifold.
//
// Every operation reads its arguments only and returns a new value.
#ifndef VARNEX_MANIFOLDS_H
#define VARNEX_MANIFOLDS_H

#include "linalg.h"
#include "spd.h"
#include "grassmann.h"
#include "stiefel.h"

#include <string>

// ---- Euclidean space, "euclidean": p x k real matrices ----------------------
// Point and tangent vector: any p x k matrix; the flat metric, d = ||X - Y||_F;
// the embedding is vec(X).

inline double euclidean_dist(const arma::mat& x, const arma::mat& y)
{
  return arma::norm(x - y, "fro");   // 0 for matrices with no elements
}

inline arma::vec euclidean_equiv(const arma::mat& x, int nrow, int ncol);
// Only the element counts must agree: a 2 x 3 and a 3 x 2 matrix compare
// element by element in column order.
inline double euclidean_extdist(const arma::mat& x, const arma::mat& y)
{
  return extrinsic_distance(euclidean_equiv, x, y);
}

inline arma::mat euclidean_log(const arma::mat& x, const arma::mat& y)
{
  return y - x;
}

inline arma::vec euclidean_equiv(const arma::mat& x, int, int)
{
  return arma::vectorise(x);
}

// reshape() fills column by column, drops surplus elements and pads with 0.
inline arma::mat euclidean_invequiv(const arma::vec& v, int nrow, int ncol)
{
  return arma::reshape(v, nrow, ncol);
}

// ---- Unit sphere, "sphere": unit vectors of R^p ----------------------------
// Point: a p x 1 column with x'x = 1. Tangent vector at x: v with x'v = 0.
// Geometry: great circles, d(x, y) = acos(x'y); log_x(y) is the projection
// of y - x orthogonal to x, scaled to length d(x, y). The embedding is the
// inclusion in R^p, so the extrinsic distance is the chord ||x - y||.

// acos(x'y), the cosine clamped to [-1, 1]: rounding can put the product of
// (nearly) equal or opposite unit vectors just outside, where acos is NaN.
inline double sphere_dist(const arma::mat& x, const arma::mat& y)
{
  double c = arma::as_scalar(x.t() * y);   // single columns of equal length
  if (c > 1) c = 1;
  else if (c < -1) c = -1;
  return std::acos(c);
}

inline arma::vec sphere_equiv(const arma::mat& x, int nrow, int ncol);
inline double sphere_extdist(const arma::mat& x, const arma::mat& y)
{
  return extrinsic_distance(sphere_equiv, x, y);
}

// v = d - (x.d) x with d = y - x, scaled by theta / ||v|| when
// theta = d(x, y) > 1e-6; for smaller angles v is returned unscaled.
inline arma::mat sphere_log(const arma::mat& x, const arma::mat& y)
{
  const double scale_above = 1e-6;
  const arma::mat d = y - x;                   // 1.
  const double s = arma::dot(x, d);            // 2.
  arma::mat v = d - s * x;                     // 3. tangent at x
  const double theta = sphere_dist(x, y);      // 4.
  if (theta > scale_above) {                   // 5. false for NaN
    v *= theta / arma::norm(v, "fro");
  }
  return v;                                    // 6.
}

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

// ---- Catalogue and dispatch ------------------------------------------------

enum manifold_id { EUCLIDEAN, SPHERE, SPD, GRASSMANN, STIEFEL, UNKNOWN_MANIFOLD };

// The exact-match chain: whole string, case-sensitive, in catalogue order.
inline manifold_id manifold_of(const std::string& name)
{
  if (name == "euclidean") return EUCLIDEAN;
  if (name == "sphere") return SPHERE;
  if (name == "spd") return SPD;
  if (name == "grassmann") return GRASSMANN;
  if (name == "stiefel") return STIEFEL;
  return UNKNOWN_MANIFOLD;
}

// The console line for a name outside the catalogue, on R's output console,
// flushed at once.
inline void say_not_implemented(const char* prefix, const std::string& name)
{
  Rcpp::Rcout << prefix << name << " is not yet implemented." << std::endl;
}

inline double manifunc_dist(const arma::mat& x, const arma::mat& y,
                            const std::string& name)
{
  switch (manifold_of(name)) {
  case EUCLIDEAN: return euclidean_dist(x, y);
  case SPHERE:    return sphere_dist(x, y);
  case SPD:       return spd_dist(x, y);
  case GRASSMANN: return grassmann_dist(x, y);
  case STIEFEL:   return stiefel_dist(x, y);
  default:        break;
  }
  say_not_implemented("Qorvel::manifunc_dist : ", name);
  return NA_REAL;
}

inline double manifunc_extdist(const arma::mat& x, const arma::mat& y,
                               const std::string& name)
{
  switch (manifold_of(name)) {
  case EUCLIDEAN: return euclidean_extdist(x, y);
  case SPHERE:    return sphere_extdist(x, y);
  case SPD:       return spd_extdist(x, y);
  case GRASSMANN: return grassmann_extdist(x, y);
  case STIEFEL:   return stiefel_extdist(x, y);
  default:        break;
  }
  say_not_implemented("Qorvel::manifunc_extdist : ", name);
  return NA_REAL;
}

inline arma::mat manifunc_log(const arma::mat& x, const arma::mat& y,
                              const std::string& name)
{
  switch (manifold_of(name)) {
  case EUCLIDEAN: return euclidean_log(x, y);
  case SPHERE:    return sphere_log(x, y);
  case SPD:       return spd_log(x, y);
  case GRASSMANN: return grassmann_log(x, y);
  case STIEFEL:   return stiefel_log(x, y);
  default:        break;
  }
  say_not_implemented("Qorvel::manifunc_log : ", name);
  Rcpp::stop("");
}

// nrow and ncol are the rows and columns of a point of the sample.
inline arma::vec manifunc_equiv(const arma::mat& x, int nrow, int ncol,
                                const std::string& name)
{
  switch (manifold_of(name)) {
  case EUCLIDEAN: return euclidean_equiv(x, nrow, ncol);
  case SPHERE:    return sphere_equiv(x, nrow, ncol);
  case SPD:       return spd_equiv(x, nrow, ncol);
  case GRASSMANN: return grassmann_equiv(x, nrow, ncol);
  case STIEFEL:   return stiefel_equiv(x, nrow, ncol);
  default:        break;
  }
  say_not_implemented("Qorvel::manifunc_equiv : ", name);
  Rcpp::stop("");
}

// Builds a point of nrow rows and ncol columns from a vector of the
// embedding space.
inline arma::mat manifunc_invequiv(const arma::vec& v, int nrow, int ncol,
                                   const std::string& name)
{
  switch (manifold_of(name)) {
  case EUCLIDEAN: return euclidean_invequiv(v, nrow, ncol);
  case SPHERE:    return sphere_invequiv(v, nrow, ncol);
  case SPD:       return spd_invequiv(v, nrow, ncol);
  case GRASSMANN: return grassmann_invequiv(v, nrow, ncol);
  case STIEFEL:   return stiefel_invequiv(v, nrow, ncol);
  default:        break;
  }
  say_not_implemented("Qorvel::manifunc_invequiv : ", name);
  Rcpp::stop("");
}

#endif
