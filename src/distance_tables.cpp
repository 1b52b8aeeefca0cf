// Distance tables: all pairs within one sample, every point of one sample
// against every point of another, and one point against a sample.
//
// Within a sample the kernel is called for the pairs i < j in row order,
// (0,1), (0,2), ..., (N-2,N-1), with the lower index first; each value is
// written to (i,j) and (j,i), so the table is exactly symmetric with a zero
// diagonal. Between samples, entry (i,j) is kernel(first_i, second_j), row by
// row. A name outside the catalogue yields NA entries, one console line each.
//
// Every entry equals, bit for bit, the kernel called on that pair alone: the
// tables call the same routes as the kernels, and share with them only what
// does not depend on the other point (an SPD point's Cholesky factor, a
// point's embedding), computed once per point instead of once per pair.
#include "procedures.h"
#include "manifolds.h"
#include "work.h"

namespace varnex {
namespace {

// ---- Table shapes ----------------------------------------------------------

// How a table's kernel calls behave. Quiet ones cannot write to the
// console or fail (the sphere and Euclidean formulas, distances of embedded
// points), so they need no order keys; noisy ones may, and are tracked call
// by call; serial ones (a name outside the catalogue) write to R's console
// themselves, so they run on the calling thread.
enum class calls { quiet, noisy, serial };

// Within one sample of n points: the pair (i, j), i < j, goes to entry
// (j, i), down column i, so that each thread writes memory of its own; the
// upper triangle is then filled from the lower one.
template <class MakeScratch, class Dist>
r_matrix within_table(uword n, MakeScratch make_scratch, Dist dist, calls kind)
{
  r_matrix out = result_matrix(n, n);
  double* o = out.data();
  // The diagonal is written with the first piece of each column, so that
  // the pages of a large table are first touched on the team.
  if (n > 0) o[n * n - 1] = 0;
  work_run().run(within_lines{n}, make_scratch,
                 [&](uword i, uword j0, uword j1, work_thread& t, auto& scratch) {
    double* column = o + i * n;
    if (j0 == i + 1) column[i] = 0;
    if (kind == calls::quiet) {
      for (uword j = j0; j < j1; ++j) column[j] = dist(i, j, scratch);
      return;
    }
    for (uword j = j0; j < j1; ++j) {
      t.at(i * n + j);
      column[j] = dist(i, j, scratch);
    }
  }, kind == calls::serial);
  mirror_lower(o, n);
  return out;
}

// Between m and k points: the pair (i, j) goes to entry i + j m of the
// column-major result (for m = 1 also the layout of a k x 1 column).
template <class MakeScratch, class Dist>
r_matrix between_table(uword m, uword k, bool as_column, MakeScratch make_scratch,
                       Dist dist, calls kind)
{
  r_matrix out = as_column ? result_matrix(k, 1) : result_matrix(m, k);
  double* o = out.data();
  work_run().run(between_lines{m, k}, make_scratch,
                 [&](uword i, uword j0, uword j1, work_thread& t, auto& scratch) {
    if (kind == calls::quiet) {
      for (uword j = j0; j < j1; ++j) o[i + j * m] = dist(i, j, scratch);
      return;
    }
    for (uword j = j0; j < j1; ++j) {
      t.at(i * k + j);
      o[i + j * m] = dist(i, j, scratch);
    }
  }, kind == calls::serial);
  return out;
}

// The table of `a` against itself (within) or against `b`, with a kernel
// dist(i, j, scratch) and its per-thread workspace.
struct table_shape {
  const sample_view& a;
  const sample_view& b;
  bool within;
  bool as_column;

  template <class MakeScratch, class Dist>
  r_matrix operator()(MakeScratch make_scratch, Dist dist, calls kind) const
  {
    if (within) return within_table(a.n_slices, make_scratch, dist, kind);
    return between_table(a.n_slices, b.n_slices, as_column, make_scratch, dist, kind);
  }

  // What computing once per point wrote and how it failed, shown at the
  // table's pairs in pair order.
  void replay(const kept_calls& first, const kept_calls& second) const
  {
    if (within) replay_pairs(within_lines{a.n_slices}, first, second);
    else replay_pairs(between_lines{a.n_slices, b.n_slices}, first, second);
  }
};

bool same_shape(const sample_view& a, const sample_view& b)
{
  return a.n_rows == b.n_rows && a.n_cols == b.n_cols;
}

// ---- Intrinsic distances ---------------------------------------------------

// Per point of the first sample: its Cholesky factor when the Cholesky route
// may start from it; per point of the second (within a sample, the same
// points): whether it is exactly symmetric.
struct spd_prepared {
  std::vector<double> factor;
  std::vector<char> first_ok, second_symmetric;
};

spd_prepared prepare_spd(const sample_view& a, const sample_view& b)
{
  const uword p = a.n_rows, pp = p * p;
  spd_prepared prep;
  prep.factor.resize(pp * a.n_slices);
  prep.first_ok.assign(a.n_slices, 0);
  prep.second_symmetric.assign(b.n_slices, 0);
  work_run().run(point_lines{a.n_slices}, make_no_scratch,
                 [&](uword, uword i0, uword i1, work_thread&, no_scratch&) {
    for (uword i = i0; i < i1; ++i) {
      prep.first_ok[i] = spd_first_factor(a.slice_memptr(i), p, &prep.factor[i * pp]);
    }
  });
  for (uword j = 0; j < b.n_slices; ++j) {
    prep.second_symmetric[j] = exactly_symmetric(b.slice_memptr(j), p);
  }
  return prep;
}

r_matrix intrinsic_table(const table_shape& table, const std::string& type)
{
  const sample_view& a = table.a;
  const sample_view& b = table.b;
  const uword p = a.n_rows, k = a.n_cols;
  const bool fast = same_shape(a, b) && a.n_elem_slice > 0;
  const manifold_id m = manifold_of(type);
  switch (m) {
  case EUCLIDEAN:
    if (!fast) break;
    return table(make_no_scratch, [&](uword i, uword j, no_scratch&) {
      return norm_of_difference(a.slice_memptr(i), b.slice_memptr(j), p * k);
    }, calls::quiet);
  case SPHERE:
    if (!fast || k != 1) break;
    return table(make_no_scratch, [&](uword i, uword j, no_scratch&) {
      return sphere_dist(a.slice_memptr(i), b.slice_memptr(j), p);
    }, calls::quiet);
  case SPD: {
    if (!fast || p != k) break;
    const spd_prepared prep = prepare_spd(a, b);
    return table([p](stop_check) { return spd_scratch(p); },
                 [&](uword i, uword j, spd_scratch& s) {
      double d;
      if (prep.first_ok[i] && prep.second_symmetric[j] &&
          spd_dist_cholesky(&prep.factor[i * p * p], b.slice_memptr(j), s, d)) {
        return d;
      }
      return spd_dist_general(point_of(a, i), point_of(b, j));
    }, calls::noisy);
  }
  case GRASSMANN:
    if (!fast) break;
    return table([p, k](stop_check) { return grassmann_scratch(p, k); },
                 [&](uword i, uword j, grassmann_scratch& w) {
      double d;
      if (grassmann_dist_jacobi(a.slice_memptr(i), b.slice_memptr(j), p, k, w, d)) {
        return d;
      }
      return grassmann_dist_general(point_of(a, i), point_of(b, j));
    }, calls::noisy);
  case STIEFEL:
    return table([k](stop_check stop) { return stiefel_scratch(k, stop); },
                 [&](uword i, uword j, stiefel_scratch& s) {
      return arma::norm(stiefel_log(point_of(a, i), point_of(b, j), s), "fro");
    }, calls::noisy);
  case UNKNOWN_MANIFOLD:
    break;
  }
  // Points of other shapes, or without elements: the kernel itself, which
  // raises its size error at the first pair; for an unknown name, its
  // console line and NA at every pair, on the calling thread.
  return table(make_no_scratch, [&](uword i, uword j, no_scratch&) {
    return manifunc_dist(point_of(a, i), point_of(b, j), type);
  }, m == UNKNOWN_MANIFOLD ? calls::serial : calls::noisy);
}

// ---- Extrinsic distances ---------------------------------------------------

// Sample `a` embedded: column i of E is E(point i), each point embedded once,
// with what its embedding wrote on the console and its failure kept.
struct embedded_sample {
  arma::mat E;
  kept_calls kept;
};

embedded_sample embed_all(const sample_view& a, manifold_id m)
{
  const uword n = a.n_slices, p = a.n_rows, k = a.n_cols;
  embedded_sample e;
  e.E.set_size(p * p, n);
  e.kept = kept_calls(n, [p](stop_check) { return spd_scratch(p); },
                      [&](uword i, spd_scratch& s) {
    if (m == SPD) spd_embed(point_of(a, i), s, e.E.colptr(i));
    else grassmann_projector(a.slice_memptr(i), p, k, e.E.colptr(i));
  });
  return e;
}

r_matrix extrinsic_table(const table_shape& table, const std::string& type)
{
  const sample_view& a = table.a;
  const sample_view& b = table.b;
  const uword n_elem = a.n_elem_slice;
  const bool fast = a.n_elem_slice == b.n_elem_slice && n_elem > 0;
  const manifold_id m = manifold_of(type);
  switch (m) {
  case EUCLIDEAN:
  case SPHERE:
  case STIEFEL:   // the embedding is the point itself, read in place
    if (!fast) break;
    return table(make_no_scratch, [&](uword i, uword j, no_scratch&) {
      return norm_of_difference(a.slice_memptr(i), b.slice_memptr(j), n_elem);
    }, calls::quiet);
  case SPD:
  case GRASSMANN: {
    if (!(m == SPD ? fast && a.n_rows == a.n_cols && same_shape(a, b)
                   : same_shape(a, b) && a.n_rows > 0)) break;
    const embedded_sample ea = embed_all(a, m);
    const embedded_sample eb = table.within ? embedded_sample() : embed_all(b, m);
    const embedded_sample& second = table.within ? ea : eb;
    table.replay(ea.kept, second.kept);
    const uword length = ea.E.n_rows;
    return table(make_no_scratch, [&](uword i, uword j, no_scratch&) {
      return norm_of_difference(ea.E.colptr(i), second.E.colptr(j), length);
    }, calls::quiet);
  }
  case UNKNOWN_MANIFOLD:
    break;
  }
  // As for intrinsic tables: the kernel itself.
  return table(make_no_scratch, [&](uword i, uword j, no_scratch&) {
    return manifunc_extdist(point_of(a, i), point_of(b, j), type);
  }, m == UNKNOWN_MANIFOLD ? calls::serial : calls::noisy);
}

} // namespace

r_matrix pdist_intrinsic(const sample_view& sample, const std::string& type)
{
  return intrinsic_table({sample, sample, true, false}, type);
}

r_matrix pdist_extrinsic(const sample_view& sample, const std::string& type)
{
  return extrinsic_table({sample, sample, true, false}, type);
}

r_matrix cpp_distint(const sample_view& sample, const std::string& type)
{
  return pdist_intrinsic(sample, type);
}

r_matrix cpp_distext(const sample_view& sample, const std::string& type)
{
  return pdist_extrinsic(sample, type);
}

r_matrix cpp_dist2int(const sample_view& first, const sample_view& second,
                      const std::string& type)
{
  return intrinsic_table({first, second, false, false}, type);
}

r_matrix cpp_dist2ext(const sample_view& first, const sample_view& second,
                      const std::string& type)
{
  return extrinsic_table({first, second, false, false}, type);
}

// The distances from x (first) to every point: the one-row table of x
// against the sample, laid out as an N x 1 column.
r_matrix frechet_intrinsic(const arma::mat& x, const sample_view& sample,
                           const std::string& type)
{
  const sample_view one = as_sample(x);
  return intrinsic_table({one, sample, false, true}, type);
}

} // namespace varnex
