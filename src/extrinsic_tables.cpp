// Extrinsic distance tables, within one sample and between two: the
// distances ||E(x) - E(y)|| of the embedded points. A name outside the
// catalogue yields NA entries, one console line each.
//
// Every entry equals, bit for bit, the policy's extrinsic distance of that
// pair alone: each point is embedded once instead of once per pair, and what
// its embedding wrote and its failure are shown at the pairs where the
// pairwise loop would show them.
#include "tables.h"
#include "manifolds.h"

namespace varnex {
namespace {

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

r_matrix extrinsic_table_within(const sample_view& sample, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return extrinsic_table(m, {sample, sample, true, false});
  });
}

r_matrix extrinsic_table_between(const sample_view& first, const sample_view& second,
                                 const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return extrinsic_table(m, {first, second, false, false});
  });
}

} // namespace varnex
