// The manifold catalogue and the five dispatch operations.
//
//   name         point                          embedded vector (length)
//   "euclidean"  p x k real matrix              vec(X)            (p k)   euclidean.h
//   "sphere"     p x 1 unit vector              x                 (p)     sphere.h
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
// Every operation reads its arguments only and returns a new value. The
// sample procedures resolve the name once per call (manifold_of) and reach
// the formulas directly; these dispatch operations serve the unknown names
// and single calls.
#ifndef VARNEX_MANIFOLDS_H
#define VARNEX_MANIFOLDS_H

#include "euclidean.h"
#include "sphere.h"
#include "spd.h"
#include "grassmann.h"
#include "stiefel.h"

#include <string>

namespace varnex {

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

} // namespace varnex

#endif
