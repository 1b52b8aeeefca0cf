// The sample procedures behind the registered routines. A sample is a
// p x k x N cube whose slice i is point i, read in place; a point is a
// p x k matrix. Each procedure resolves the manifold name once, allocates its
// result in R's memory, and runs its kernel calls through work.h.
#ifndef VARNEX_PROCEDURES_H
#define VARNEX_PROCEDURES_H

#include "r_values.h"

#include <string>

namespace varnex {

// Distance tables (distance_tables.cpp).
r_matrix pdist_intrinsic(const arma::cube& sample, const std::string& type);
r_matrix pdist_extrinsic(const arma::cube& sample, const std::string& type);
r_matrix cpp_distint(const arma::cube& sample, const std::string& type);
r_matrix cpp_distext(const arma::cube& sample, const std::string& type);
r_matrix cpp_dist2int(const arma::cube& first, const arma::cube& second,
                      const std::string& type);
r_matrix cpp_dist2ext(const arma::cube& first, const arma::cube& second,
                      const std::string& type);
// d(x, point i) for every point, as an N x 1 matrix.
r_matrix frechet_intrinsic(const arma::mat& x, const arma::cube& sample,
                           const std::string& type);

// Embedded samples (embeddings.cpp).
r_matrix convert_3toM(const arma::cube& sample, const std::string& type);
r_matrix cpp_equivariant(const arma::cube& sample, const std::string& type);
// E(point i) in column i (L x N) or, as_rows, in row i (N x L).
struct embedded_rows {
  r_matrix values;
  arma::uword length;
};
embedded_rows embed_points(const arma::cube& sample, const std::string& type,
                           bool as_rows);

// Means and tangent data (means_tangents.cpp).
r_object frechet_extrinsic(const arma::cube& sample, const std::string& type);
r_matrix cpp_dispersion(const arma::cube& sample, const arma::mat& x,
                        const std::string& type);

// Point i of a sample as a p x k matrix over the sample's storage (no copy;
// the caller only reads it). Points without elements are empty matrices of
// their shape.
inline arma::mat point_of(const arma::cube& sample, arma::uword i)
{
  if (sample.n_elem_slice == 0) return arma::mat(sample.n_rows, sample.n_cols);
  return arma::mat(const_cast<double*>(sample.slice_memptr(i)), sample.n_rows,
                   sample.n_cols, false, true);
}

// A single point seen as a one-point sample over its storage.
inline arma::cube as_sample(const arma::mat& x)
{
  if (x.n_elem == 0) return arma::cube(x.n_rows, x.n_cols, 1);
  return arma::cube(const_cast<double*>(x.memptr()), x.n_rows, x.n_cols, 1, false, true);
}

// No per-thread workspace.
struct no_scratch {};
inline no_scratch make_no_scratch() { return {}; }

} // namespace varnex

#endif
