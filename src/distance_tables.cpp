// Distance tables: all pairs within one sample, every point of one sample
// against every point of another, and one point against a sample.
//
// Within a sample the kernel is called for the pairs i < j in row order,
// (0,1), (0,2), ..., (N-2,N-1), with the lower index first; each value is
// written to (i,j) and (j,i), so the table is exactly symmetric with a zero
// diagonal. Between samples, entry (i,j) is kernel(first_i, second_j), row by
// row. A name outside the catalogue yields NA entries, one console line each.
//
// Every entry equals, bit for bit, the policy's distance of that pair alone:
// the tables call the same routes, and share with them only what does not
// depend on the other point (what a point prepares, a point's embedding),
// computed once per point instead of once per pair.
#include "procedures.h"
#include "manifolds.h"
#include "work.h"

#include <type_traits>

namespace varnex {
namespace {

// ---- Table shapes ----------------------------------------------------------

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

// ---- Intrinsic distances ---------------------------------------------------

// What the points of a table prepare once: the rows' points as first points
// of pairs, the columns' points as second ones (within a sample, the same
// points in both roles), made on the team. Nothing when M prepares nothing.
template <class M>
class prepared_pairs {
  using first = typename M::first;
  using second = typename M::second;
  static constexpr bool nothing = std::is_empty<first>::value && std::is_empty<second>::value;

public:
  prepared_pairs(const M& m, const sample_view& a, const sample_view& b)
  {
    if constexpr (!nothing) {
      first_.resize(a.n_slices);
      second_.resize(b.n_slices);
      const shape sa = a.point_shape(), sb = b.point_shape();
      work_run().run(point_lines{std::max(a.n_slices, b.n_slices)}, make_no_scratch,
                     [&](uword, uword i0, uword i1, work_thread&, no_scratch&) {
        for (uword i = i0; i < i1; ++i) {
          if (i < a.n_slices) first_[i] = m.as_first(a.slice_memptr(i), sa);
          if (i < b.n_slices) second_[i] = m.as_second(b.slice_memptr(i), sb);
        }
      });
    }
  }

  const first& first_of(uword i) const
  {
    if constexpr (nothing) return none_first_;
    else return first_[i];
  }

  const second& second_of(uword j) const
  {
    if constexpr (nothing) return none_second_;
    else return second_[j];
  }

private:
  std::vector<first> first_;
  std::vector<second> second_;
  first none_first_{};
  second none_second_{};
};

template <class M>
r_matrix intrinsic_table(const M& m, const table_shape& table)
{
  const sample_view& a = table.a;
  const sample_view& b = table.b;
  const shape sa = a.point_shape(), sb = b.point_shape();
  const auto make_scratch = scratch_maker(m, sa);
  if (!m.fits(sa, sb)) {
    // Points of other shapes: the general route, which raises its size
    // error at the first pair; for an unknown name, its console line and NA
    // at every pair, on the calling thread.
    return table.run<general_calls<M>()>(make_scratch, [&](uword i, uword j, auto& s) {
      return m.dist(point_of(a, i), point_of(b, j), s);
    });
  }
  const prepared_pairs<M> prepared(m, a, b);
  return table.run<M::quiet ? calls::quiet : calls::noisy>(make_scratch,
                                                          [&](uword i, uword j, auto& s) {
    return m.dist(a.slice_memptr(i), prepared.first_of(i), b.slice_memptr(j),
                  prepared.second_of(j), s);
  });
}

// ---- Extrinsic distances ---------------------------------------------------

// A sample embedded: column i of E is E(point i), each point embedded once,
// with what its embedding wrote on the console and its failure kept.
template <class M>
struct embedded_points {
  arma::mat E;
  kept_calls kept;

  embedded_points() = default;
  embedded_points(const M& m, const sample_view& a)
    : E(m.embedded_length(a.point_shape()), a.n_slices),
      kept(a.n_slices, scratch_maker(m, a.point_shape()), [&](uword i, auto& s) {
        m.embed(a.slice_memptr(i), s, E.colptr(i));
      }) {}
};

template <class M>
r_matrix extrinsic_table(const M& m, const table_shape& table)
{
  const sample_view& a = table.a;
  const sample_view& b = table.b;
  const shape sa = a.point_shape(), sb = b.point_shape();
  // Points of one shape with rows, which embeds: each embedded once (read
  // in place where the embedding is the point itself), then the distances
  // of the embedded vectors.
  if (same_shape(sa, sb) && sa.rows > 0 && m.embeds(sa)) {
    if constexpr (M::embedding_is_point) {
      const uword length = a.n_elem_slice;
      return table.run<calls::quiet>(make_no_scratch, [&](uword i, uword j, no_scratch&) {
        return norm_of_difference(a.slice_memptr(i), b.slice_memptr(j), length);
      });
    } else {
      const embedded_points<M> ea(m, a);
      const embedded_points<M> eb = table.within ? embedded_points<M>() : embedded_points<M>(m, b);
      const embedded_points<M>& second = table.within ? ea : eb;
      table.replay(ea.kept, second.kept);
      const uword length = ea.E.n_rows;
      return table.run<calls::quiet>(make_no_scratch, [&](uword i, uword j, no_scratch&) {
        return norm_of_difference(ea.E.colptr(i), second.E.colptr(j), length);
      });
    }
  }
  // Anything else: the extrinsic distance of each pair, as for intrinsic
  // tables.
  return table.run<general_calls<M>()>(make_no_scratch, [&](uword i, uword j, no_scratch&) {
    return m.extdist(point_of(a, i), point_of(b, j));
  });
}

} // namespace

r_matrix intrinsic_table_within(const sample_view& sample, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return intrinsic_table(m, {sample, sample, true, false});
  });
}

r_matrix extrinsic_table_within(const sample_view& sample, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return extrinsic_table(m, {sample, sample, true, false});
  });
}

r_matrix intrinsic_table_between(const sample_view& first, const sample_view& second,
                                 const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return intrinsic_table(m, {first, second, false, false});
  });
}

r_matrix extrinsic_table_between(const sample_view& first, const sample_view& second,
                                 const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return extrinsic_table(m, {first, second, false, false});
  });
}

// The distances from x (first) to every point: the one-row table of x
// against the sample, laid out as an N x 1 column.
r_matrix intrinsic_distances_from(const arma::mat& x, const sample_view& sample,
                                  const std::string& name)
{
  const sample_view one = as_sample(x);
  return with_manifold(name, [&](const auto& m) {
    return intrinsic_table(m, {one, sample, false, true});
  });
}

} // namespace varnex
