// Embedded samples: the equivariant embedding E of every point, as the
// columns (convert_3toM, L x N) or the rows (cpp_equivariant, N x L) of one
// real matrix. L is the length of E(point 0); the shape integers handed to
// the embedding are the rows and columns of point 0, read once.
#include "procedures.h"
#include "manifolds.h"
#include "work.h"

#include <cstring>

namespace varnex {

// E(point i) into out, column i (L x N, as_rows false) or row i (N x L),
// for every point. Point 0 is embedded first, on its own, to learn L, and
// again with the others, as the plain loop does; so an unknown name fails
// before anything is allocated. The "euclidean", "sphere" and "stiefel"
// embeddings are the points themselves, copied; "spd" and "grassmann" points
// are embedded on a team, with console text and failures in point order.
embedded_rows embed_points(const sample_view& sample, const std::string& type,
                           bool as_rows)
{
  if (sample.n_slices == 0) arma::arma_stop_bounds_error("Cube::slice(): index out of bounds");
  const uword n = sample.n_slices;
  const int p = sample.n_rows, k = sample.n_cols;
  const manifold_id m = manifold_of(type);
  const uword L = manifunc_equiv(point_of(sample, 0), p, k, type).n_elem;

  embedded_rows out{result_matrix(as_rows ? n : L, as_rows ? L : n), L};
  double* o = out.values.data();
  const uword slice = sample.n_elem_slice;
  auto place = [&](uword i, const double* w) {   // E(point i), L entries
    if (!as_rows) {
      std::memcpy(o + i * L, w, L * sizeof(double));
    } else {
      for (uword r = 0; r < L; ++r) o[i + r * n] = w[r];
    }
  };

  switch (m) {
  case EUCLIDEAN:
  case SPHERE:
  case STIEFEL:
    if (L != slice) break;
    work_run().run(point_lines{n}, make_no_scratch,
                   [&](uword, uword i0, uword i1, work_thread&, no_scratch&) {
      if (L == 0) return;
      if (!as_rows) {   // the columns are the sample's storage, copied at once
        std::memcpy(o + i0 * L, sample.slice_memptr(i0), (i1 - i0) * L * sizeof(double));
        return;
      }
      for (uword i = i0; i < i1; ++i) place(i, sample.slice_memptr(i));
    });
    return out;
  case SPD:
  case GRASSMANN: {
    if (L != uword(p) * uword(p)) break;
    struct scratch {
      spd_scratch spd;
      std::vector<double> w;
    };
    work_run().run(point_lines{n},
                   [&](stop_check) { return scratch{spd_scratch(p), std::vector<double>(L)}; },
                   [&](uword, uword i0, uword i1, work_thread& t, scratch& s) {
      for (uword i = i0; i < i1; ++i) {
        t.at(i);
        double* w = as_rows ? s.w.data() : o + i * L;
        if (m == SPD) spd_embed(point_of(sample, i), s.spd, w);
        else grassmann_projector(sample.slice_memptr(i), p, k, w);
        if (as_rows) place(i, w);
      }
    });
    return out;
  }
  case UNKNOWN_MANIFOLD:
    break;
  }
  // Anything else: the embedding itself, point by point, with Armadillo's
  // size check on the write.
  work_run().run(point_lines{n}, make_no_scratch,
                 [&](uword, uword i0, uword i1, work_thread& t, no_scratch&) {
    for (uword i = i0; i < i1; ++i) {
      t.at(i);
      const arma::vec w = manifunc_equiv(point_of(sample, i), p, k, type);
      if (as_rows) out.values.mat().row(i) = w.t();
      else out.values.mat().col(i) = w;
    }
  }, m == UNKNOWN_MANIFOLD);
  return out;
}

r_matrix convert_3toM(const sample_view& sample, const std::string& type)
{
  return std::move(embed_points(sample, type, false).values);
}

r_matrix cpp_equivariant(const sample_view& sample, const std::string& type)
{
  return std::move(embed_points(sample, type, true).values);
}

} // namespace varnex
