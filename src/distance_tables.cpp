// Distance tables: all pairs within one sample, or every point of one sample
// against every point of another.
//
// Within a sample the kernel is called for the pairs i < j in row order,
// (0,1), (0,2), ..., (N-2,N-1), with the lower index first; each value is
// written to (i,j) and (j,i), so the table is exactly symmetric with a zero
// diagonal. Between samples, entry (i,j) is kernel(first_i, second_j), row by
// row. A name outside the catalogue yields NA entries, one console line each.
#include "procedures.h"
#include "manifolds.h"

#include <sstream>
#include <vector>

namespace {

template <class Dist>
arma::mat within_table(arma::uword n, Dist dist)
{
  arma::mat out(n, n, arma::fill::zeros);
  for (arma::uword i = 0; i + 1 < n; ++i) {
    for (arma::uword j = i + 1; j < n; ++j) {
      const double d = dist(i, j);
      out(i, j) = d;
      out(j, i) = d;
    }
  }
  return out;
}

template <class Dist>
arma::mat between_table(arma::uword m, arma::uword k, Dist dist)
{
  arma::mat out(m, k, arma::fill::zeros);
  for (arma::uword i = 0; i < m; ++i) {
    for (arma::uword j = 0; j < k; ++j) out(i, j) = dist(i, j);
  }
  return out;
}

// The embedded points of a sample as a function i -> E(point i), each point
// embedded when a table first needs it. Every extrinsic distance is
// ||E(x) - E(y)|| (linalg.h), so embedding each point once gives the pairwise
// values bit for bit, and embedding on first use keeps the order in which
// failures arise. What Armadillo writes on the error console while embedding
// a point (a convergence warning of logmat, say) is kept and written again at
// each later use, as embedding the point anew would write it.
auto embed_lazily(const arma::cube& sample, const std::string& type)
{
  const arma::uword n = sample.n_slices;
  return [&sample, &type, value = std::vector<arma::vec>(n),
          console = std::vector<std::string>(n),
          done = std::vector<char>(n, 0)](arma::uword i) mutable
         -> const arma::vec& {
    std::ostream& err = arma::get_cerr_stream();
    if (done[i]) {
      if (!console[i].empty()) err << console[i] << std::flush;
      return value[i];
    }
    const arma::mat& x = sample.slice(i);
    std::stringbuf said;
    std::streambuf* screen = err.rdbuf(&said);
    try {
      value[i] = manifunc_equiv(x, x.n_rows, x.n_cols, type);
    } catch (...) {
      err.rdbuf(screen);
      err << said.str() << std::flush;
      throw;
    }
    err.rdbuf(screen);
    console[i] = said.str();
    if (!console[i].empty()) err << console[i] << std::flush;
    done[i] = 1;
    return value[i];
  };
}

} // namespace

arma::mat pdist_intrinsic(const arma::cube& sample, const std::string& type)
{
  return within_table(sample.n_slices, [&](arma::uword i, arma::uword j) {
    return manifunc_dist(sample.slice(i), sample.slice(j), type);
  });
}

arma::mat pdist_extrinsic(const arma::cube& sample, const std::string& type)
{
  if (manifold_of(type) == UNKNOWN_MANIFOLD) {
    return within_table(sample.n_slices, [&](arma::uword i, arma::uword j) {
      return manifunc_extdist(sample.slice(i), sample.slice(j), type);
    });
  }
  auto embedded = embed_lazily(sample, type);
  return within_table(sample.n_slices, [&](arma::uword i, arma::uword j) {
    const arma::vec& a = embedded(i);
    const arma::vec& b = embedded(j);
    return embedded_distance(a, b);
  });
}

arma::mat cpp_distint(const arma::cube& sample, const std::string& type)
{
  return pdist_intrinsic(sample, type);
}

arma::mat cpp_distext(const arma::cube& sample, const std::string& type)
{
  return pdist_extrinsic(sample, type);
}

arma::mat cpp_dist2int(const arma::cube& first, const arma::cube& second,
                       const std::string& type)
{
  return between_table(first.n_slices, second.n_slices,
                       [&](arma::uword i, arma::uword j) {
    return manifunc_dist(first.slice(i), second.slice(j), type);
  });
}

arma::mat cpp_dist2ext(const arma::cube& first, const arma::cube& second,
                       const std::string& type)
{
  if (manifold_of(type) == UNKNOWN_MANIFOLD) {
    return between_table(first.n_slices, second.n_slices,
                         [&](arma::uword i, arma::uword j) {
      return manifunc_extdist(first.slice(i), second.slice(j), type);
    });
  }
  auto embedded_first = embed_lazily(first, type);
  auto embedded_second = embed_lazily(second, type);
  return between_table(first.n_slices, second.n_slices,
                       [&](arma::uword i, arma::uword j) {
    const arma::vec& u = embedded_first(i);
    const arma::vec& v = embedded_second(j);
    return embedded_distance(u, v);
  });
}
