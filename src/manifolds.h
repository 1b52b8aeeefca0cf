// The manifold catalogue, the one dispatch on a manifold name, and the five
// operations by name.
//
//   name         point                          embedded vector (length)
//   "euclidean"  p x k real matrix              vec(X)            (p k)   euclidean.h
//   "sphere"     p x 1 unit vector              x                 (p)     sphere.h
//   "spd"        p x p symmetric pos. definite  vec(log X)        (p p)   spd.h
//   "grassmann"  p x k, orthonormal columns     vec(X X')         (p p)   grassmann.h
//   "stiefel"    p x k, orthonormal columns     vec(X)            (p k)   stiefel.h
//
// vec() reads a matrix column by column. A manifold name matches only when it
// equals one of the five exactly; they are compared in the order above. No
// operation tests that a point lies on its manifold.
//
// Each manifold is one policy type in its header, with the same members:
//
//   quiet, serial, embedding_is_point
//       whether the route on prepared points can neither write on the
//       console nor fail (then a run needs no order keys), whether its calls
//       write on R's console themselves (then they run on the calling
//       thread), and whether the embedding is the point itself (then
//       procedures read embedded points in place);
//   scratch(p, k, stop)
//       the per-thread workspace for points of shape p x k, with the stop
//       callable of long kernels; a scratch serves points of the shape it
//       was made for;
//   first, second, as_first(x, shape), as_second(y, shape)
//       what a point prepares once as the first or the second point of pairs
//       (an SPD point's Cholesky factor, its symmetry flag; empty elsewhere);
//   fits(shape of x, shape of y)
//       whether points of these shapes take the route on prepared points;
//   dist, extdist, log
//       on prepared points of fitting shapes, read in place (dist, log), and
//       on any two points (the general route where the shapes do not fit,
//       with Armadillo's size errors);
//   embeds(shape), embedded_length(shape), embed, invembed
//       whether points of a shape embed through the route on points read in
//       place, into embedded_length entries (not needed where the embedding
//       is the point itself), the embedding of any point, and the way back
//       from a vector of the embedding space to a point of nrow x ncol.
//
// The choice between a fast route and the general one, and its condition,
// live inside the policy, once: every entry of a table equals the policy's
// dist on that pair alone.
#ifndef VARNEX_MANIFOLDS_H
#define VARNEX_MANIFOLDS_H

#include "euclidean.h"
#include "sphere.h"
#include "spd.h"
#include "grassmann.h"
#include "stiefel.h"

#include <string>

namespace varnex {

// A name outside the catalogue. Every operation writes one line on R's
// output console, flushed at once, that begins with unknown_name_prefix and
// names the operation (manifunc_dist, manifunc_extdist, manifunc_log,
// manifunc_equiv, manifunc_invequiv) and the name; the two distances then
// return NA, the other operations fail with an empty message. These lines
// reach R themselves, so the calls run on the calling thread.
struct unknown_manifold {
  // The fixed prefix of these lines. Callers see and match the lines as
  // they are, so the prefix is kept exactly.
  static constexpr const char* unknown_name_prefix = "Qorvel::";

  const std::string& name;

  static constexpr bool quiet = false;
  static constexpr bool serial = true;
  static constexpr bool embedding_is_point = false;

  struct scratch {
    scratch(uword, uword, stop_check = stop_check()) {}
  };

  struct first {};
  struct second {};
  static first as_first(const double*, shape) { return {}; }
  static second as_second(const double*, shape) { return {}; }

  static bool fits(shape, shape) { return false; }

  double dist(const double*, const first&, const double*, const second&, scratch&) const
  {
    say("manifunc_dist");
    return NA_REAL;
  }
  double dist(const arma::mat&, const arma::mat&, scratch&) const
  {
    say("manifunc_dist");
    return NA_REAL;
  }

  double extdist(const arma::mat&, const arma::mat&) const
  {
    say("manifunc_extdist");
    return NA_REAL;
  }

  void log(const double*, const first&, const double*, const second&, scratch&, double*) const
  {
    say("manifunc_log");
    Rcpp::stop("");
  }
  arma::mat log(const arma::mat&, const arma::mat&, scratch&) const
  {
    say("manifunc_log");
    Rcpp::stop("");
  }

  static bool embeds(shape) { return false; }
  static uword embedded_length(shape) { return 0; }
  void embed(const double*, scratch&, double*) const
  {
    say("manifunc_equiv");
    Rcpp::stop("");
  }
  arma::vec embed(const arma::mat&) const
  {
    say("manifunc_equiv");
    Rcpp::stop("");
  }
  arma::mat invembed(const arma::vec&, int, int) const
  {
    say("manifunc_invequiv");
    Rcpp::stop("");
  }

private:
  void say(const char* operation) const
  {
    Rcpp::Rcout << unknown_name_prefix << operation << " : " << name
                << " is not yet implemented." << std::endl;
  }
};

// f(policy) for the manifold named `name`, f(unknown_manifold) for any other
// name: the only place that tells the manifolds apart. A new manifold takes
// one line here, in catalogue order.
template <class F>
auto with_manifold(const std::string& name, F&& f)
{
  if (name == "euclidean") return f(euclidean());
  if (name == "sphere") return f(sphere());
  if (name == "spd") return f(spd());
  if (name == "grassmann") return f(grassmann());
  if (name == "stiefel") return f(stiefel());
  return f(unknown_manifold{name});
}

// ---- The five operations by name, on one pair or one point ------------------
//
// Each reads its arguments only and returns a new value; for a name outside
// the catalogue it writes its line. The sample procedures resolve the name
// once per call instead and reach the policy directly.

inline double manifunc_dist(const arma::mat& x, const arma::mat& y, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    typename std::decay_t<decltype(m)>::scratch s(x.n_rows, x.n_cols);
    return m.dist(x, y, s);
  });
}

inline double manifunc_extdist(const arma::mat& x, const arma::mat& y, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) { return m.extdist(x, y); });
}

inline arma::mat manifunc_log(const arma::mat& x, const arma::mat& y, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    typename std::decay_t<decltype(m)>::scratch s(x.n_rows, x.n_cols);
    return m.log(x, y, s);
  });
}

inline arma::vec manifunc_equiv(const arma::mat& x, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) { return m.embed(x); });
}

// A point of nrow rows and ncol columns from a vector of the embedding space.
inline arma::mat manifunc_invequiv(const arma::vec& v, int nrow, int ncol,
                                   const std::string& name)
{
  return with_manifold(name, [&](const auto& m) { return m.invembed(v, nrow, ncol); });
}

} // namespace varnex

#endif
