// The sample procedures behind the registered routines, and what they share.
//
// The native code stands in floors; each file includes and calls only what
// lies below it (the code a floor hands down to be run, a kernel body or a
// dispatch callback, is that floor's own):
//
//   entry_points.cpp        the routine table; converts the arguments and
//                           calls one procedure
//   intrinsic_tables.cpp,   the procedures: each resolves the manifold name
//   extrinsic_tables.cpp,   once (with_manifold) and runs a template over
//   embeddings.cpp,         its policy, describing its kernel calls as
//   tangent_vectors.cpp     lines; the tables share their shapes (tables.h)
//   manifolds.h             the catalogue, with_manifold(), the operations
//                           by name
//   euclidean.h, sphere.h,  one policy per manifold: its formulas, routes
//   spd.h, grassmann.h,     and what its points prepare
//   stiefel.h
//   linalg.h                kernels and what every kernel shares
//
// and beside them the infrastructure the procedures use: work.h (threads,
// interrupts, console replay; progress.cpp draws its progress bars),
// r_values.h (results in R's memory) and console.h (where Armadillo's text
// goes). A table call walks down one floor at a time: the entry point reads
// the sample in place (sample_view); the table procedure resolves the name
// to a policy, lets the points prepare once, and hands its lines to work.h;
// the run calls the policy's dist on each pair, which computes with the
// kernels of linalg.h.
//
// A sample is read in place as a sample_view: p x k x N values whose slice i
// is point i; a point is a p x k matrix. Each procedure allocates its result
// in R's memory and runs its kernel calls through work.h.
#ifndef VARNEX_PROCEDURES_H
#define VARNEX_PROCEDURES_H

#include "linalg.h"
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
  shape point_shape() const { return {n_rows, n_cols}; }
};

// Distance tables (intrinsic_tables.cpp, extrinsic_tables.cpp): within one
// sample, between two, and d(x, point i) for every point as an N x 1 matrix.
r_matrix intrinsic_table_within(const sample_view& sample, const std::string& name);
r_matrix extrinsic_table_within(const sample_view& sample, const std::string& name);
r_matrix intrinsic_table_between(const sample_view& first, const sample_view& second,
                                 const std::string& name);
r_matrix extrinsic_table_between(const sample_view& first, const sample_view& second,
                                 const std::string& name);
r_matrix intrinsic_distances_from(const arma::mat& x, const sample_view& sample,
                                  const std::string& name);

// Embedded samples and the extrinsic mean (embeddings.cpp): E(point i) in
// column i (L x N) or in row i (N x L); the mean and its variation.
r_matrix embedded_columns(const sample_view& sample, const std::string& name);
r_matrix embedded_rows(const sample_view& sample, const std::string& name);
r_object extrinsic_mean(const sample_view& sample, const std::string& name);

// Tangent data (tangent_vectors.cpp): vec(log_x(point i)) in column i.
r_matrix tangent_vectors(const sample_view& sample, const arma::mat& x,
                         const std::string& name);

// Point i of a sample as a p x k matrix over the sample's storage (no copy;
// the caller only reads it). Points without elements are empty matrices of
// their shape.
inline arma::mat point_of(const sample_view& sample, arma::uword i)
{
  return point_view(sample.slice_memptr(i), sample.point_shape());
}

// A single point seen as a one-point sample over its storage.
inline sample_view as_sample(const arma::mat& x)
{
  return sample_view(x.memptr(), x.n_rows, x.n_cols, 1);
}

// The maker of M's scratch for points of shape s, for work_run::run().
template <class M>
auto scratch_maker(const M&, shape s)
{
  return [s](stop_check stop) { return typename M::scratch(s.rows, s.cols, stop); };
}

} // namespace varnex

#endif
