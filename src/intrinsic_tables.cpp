// Intrinsic distance tables: within one sample, between two, and from one
// point to every point of a sample. A name outside the catalogue yields NA
// entries, one console line each.
//
// Every entry equals, bit for bit, the policy's distance of that pair alone:
// the tables call the same routes, and share with them only what does not
// depend on the other point (what a point prepares), computed once per point
// instead of once per pair.
#include "tables.h"
#include "manifolds.h"

#include <type_traits>

namespace varnex {
namespace {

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

} // namespace

r_matrix intrinsic_table_within(const sample_view& sample, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return intrinsic_table(m, {sample, sample, true, false});
  });
}

r_matrix intrinsic_table_between(const sample_view& first, const sample_view& second,
                                 const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return intrinsic_table(m, {first, second, false, false});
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
