// The sample procedures behind the registered routines. A sample is read in
// place as a sample_view: p x k x N values whose slice i is point i; a
// point is a p x k matrix. Each procedure resolves the manifold name once,
// allocates its result in R's memory, and runs its kernel calls through
// work.h.
#ifndef VARNEX_PROCEDURES_H
#define VARNEX_PROCEDURES_H

#include "r_values.h"

#include <string>

namespace varnex {

// The points of a sample, read in place: n_slices points of n_rows x n_cols
// values each, stored one after the other, column by column. Unlike an
// Armadillo cube it keeps no table of per-slice matrices, whose size would
// grow with the sample.
struct sample_view {
  const double* mem;
  arma::uword n_rows, n_cols, n_slices, n_elem_slice;

  sample_view(const double* values, arma::uword rows, arma::uword cols, arma::uword slices)
    : mem(values), n_rows(rows), n_cols(cols), n_slices(slices), n_elem_slice(rows * cols) {}

  const double* memptr() const { return mem; }
  const double* slice_memptr(arma::uword i) const { return mem + i * n_elem_slice; }
};

// Distance tables (distance_tables.cpp).
r_matrix pdist_intrinsic(const sample_view& sample, const std::string& type);
r_matrix pdist_extrinsic(const sample_view& sample, const std::string& type);
r_matrix cpp_distint(const sample_view& sample, const std::string& type);
r_matrix cpp_distext(const sample_view& sample, const std::string& type);
r_matrix cpp_dist2int(const sample_view& first, const sample_view& second,
                      const std::string& type);
r_matrix cpp_dist2ext(const sample_view& first, const sample_view& second,
                      const std::string& type);
// d(x, point i) for every point, as an N x 1 matrix.
r_matrix frechet_intrinsic(const arma::mat& x, const sample_view& sample,
                           const std::string& type);

// Embedded samples (embeddings.cpp).
r_matrix convert_3toM(const sample_view& sample, const std::string& type);
r_matrix cpp_equivariant(const sample_view& sample, const std::string& type);
// E(point i) in column i (L x N) or, as_rows, in row i (N x L).
struct embedded_rows {
  r_matrix values;
  arma::uword length;
};
embedded_rows embed_points(const sample_view& sample, const std::string& type,
                           bool as_rows);

// Means and tangent data (means_tangents.cpp).
r_object frechet_extrinsic(const sample_view& sample, const std::string& type);
r_matrix cpp_dispersion(const sample_view& sample, const arma::mat& x,
                        const std::string& type);

// Point i of a sample as a p x k matrix over the sample's storage (no copy;
// the caller only reads it). Points without elements are empty matrices of
// their shape.
inline arma::mat point_of(const sample_view& sample, arma::uword i)
{
  if (sample.n_elem_slice == 0) return arma::mat(sample.n_rows, sample.n_cols);
  return arma::mat(const_cast<double*>(sample.slice_memptr(i)), sample.n_rows,
                   sample.n_cols, false, true);
}

// A single point seen as a one-point sample over its storage.
inline sample_view as_sample(const arma::mat& x)
{
  return sample_view(x.memptr(), x.n_rows, x.n_cols, 1);
}

} // namespace varnex

#endif
