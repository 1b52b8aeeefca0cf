// Embedded samples: the equivariant embedding E of every point, as the
// columns (convert_3toM, L x N) or the rows (cpp_equivariant, N x L) of one
// real matrix. L is the length of E(point 0); the shape integers handed to
// the embedding are the rows and columns of point 0, read once.
#include "procedures.h"
#include "manifolds.h"

namespace {

// Point 0 is embedded first to learn L, then again in the loop, like every
// point; the result is allocated once, L x N or (as_rows) N x L.
arma::mat embed_sample(const arma::cube& sample, const std::string& type,
                       bool as_rows)
{
  const arma::mat& x0 = sample.slice(0);     // fails on an empty sample
  const int p = x0.n_rows;
  const int k = x0.n_cols;
  const arma::uword n = sample.n_slices;
  const arma::uword L = manifunc_equiv(x0, p, k, type).n_elem;
  arma::mat out = as_rows ? arma::mat(n, L, arma::fill::zeros)
                          : arma::mat(L, n, arma::fill::zeros);
  for (arma::uword i = 0; i < n; ++i) {
    const arma::vec w = manifunc_equiv(sample.slice(i), p, k, type);
    if (as_rows) out.row(i) = w.t();
    else out.col(i) = w;
  }
  return out;
}

} // namespace

arma::mat convert_3toM(const arma::cube& sample, const std::string& type)
{
  return embed_sample(sample, type, false);
}

arma::mat cpp_equivariant(const arma::cube& sample, const std::string& type)
{
  return embed_sample(sample, type, true);
}
