// The shapes of distance tables, shared by the intrinsic and the extrinsic
// tables: all pairs within one sample, every point of one sample against
// every point of another, and one point against a sample.
//
// Within a sample the kernel is called for the pairs i < j in row order,
// (0,1), (0,2), ..., (N-2,N-1), with the lower index first; each value is
// written to (i,j) and (j,i), so the table is exactly symmetric with a zero
// diagonal. Between samples, entry (i,j) is kernel(first_i, second_j), row by
// row.
#ifndef VARNEX_TABLES_H
#define VARNEX_TABLES_H

#include "procedures.h"
#include "work.h"

namespace varnex {

// How a table's kernel calls behave. Quiet ones cannot write to the
// console or fail (a quiet policy's route on prepared points, distances of
// embedded points), so they need no order keys; noisy ones may, and are
// tracked call by call; serial ones (a name outside the catalogue) write to
// R's console themselves, so they run on the calling thread.
enum class calls { quiet, noisy, serial };

// The calls of M's general route, on points whose shapes do not fit.
template <class M>
constexpr calls general_calls()
{
  return M::serial ? calls::serial : calls::noisy;
}

// Within one sample of n points: the pair (i, j), i < j, goes to entry
// (j, i), down column i, so that each thread writes memory of its own; the
// upper triangle is then filled from the lower one.
template <calls kind, class MakeScratch, class Dist>
r_matrix within_table(uword n, MakeScratch make_scratch, Dist dist)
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
    if constexpr (kind == calls::quiet) {
      for (uword j = j0; j < j1; ++j) column[j] = dist(i, j, scratch);
      (void)t;
    } else {
      for (uword j = j0; j < j1; ++j) {
        t.at(i * n + j);
        column[j] = dist(i, j, scratch);
      }
    }
  }, kind == calls::serial);
  mirror_lower(o, n);
  return out;
}

// Between m and k points: the pair (i, j) goes to entry i + j m of the
// column-major result (for m = 1 also the layout of a k x 1 column).
template <calls kind, class MakeScratch, class Dist>
r_matrix between_table(uword m, uword k, bool as_column, MakeScratch make_scratch, Dist dist)
{
  r_matrix out = as_column ? result_matrix(k, 1) : result_matrix(m, k);
  double* o = out.data();
  work_run().run(between_lines{m, k}, make_scratch,
                 [&](uword i, uword j0, uword j1, work_thread& t, auto& scratch) {
    if constexpr (kind == calls::quiet) {
      for (uword j = j0; j < j1; ++j) o[i + j * m] = dist(i, j, scratch);
      (void)t;
    } else {
      for (uword j = j0; j < j1; ++j) {
        t.at(i * k + j);
        o[i + j * m] = dist(i, j, scratch);
      }
    }
  }, kind == calls::serial);
  return out;
}

// The table of `a` against itself (within) or against `b`, with a kernel
// dist(i, j, scratch) whose calls are of the given kind, and its per-thread
// workspace.
struct table_shape {
  const sample_view& a;
  const sample_view& b;
  bool within;
  bool as_column;

  template <calls kind, class MakeScratch, class Dist>
  r_matrix run(MakeScratch make_scratch, Dist dist) const
  {
    if (within) return within_table<kind>(a.n_slices, make_scratch, dist);
    return between_table<kind>(a.n_slices, b.n_slices, as_column, make_scratch, dist);
  }

  // What computing once per point wrote and how it failed, shown at the
  // table's pairs in pair order.
  void replay(const kept_calls& first, const kept_calls& second) const
  {
    if (within) replay_pairs(within_lines{a.n_slices}, first, second);
    else replay_pairs(between_lines{a.n_slices, b.n_slices}, first, second);
  }
};

} // namespace varnex

#endif
