// Tangent data: the logarithms of a sample's points at a reference point x,
// log_x(point i), in ambient coordinates.
#include "procedures.h"
#include "manifolds.h"
#include "work.h"

namespace varnex {

namespace {

// Column i: vec(log_x(point i)). The number of rows, r = rows(x) cols(x), is
// taken from the reference point, so an empty sample gives r x 0 whatever
// the name.
template <class M>
r_matrix tangent_vectors_of(const M& m, const sample_view& sample, const arma::mat& x)
{
  const uword n = sample.n_slices, r = x.n_elem;
  r_matrix out = result_matrix(r, n);
  if (n == 0) return out;
  double* o = out.data();
  const shape sx = shape_of(x), sy = sample.point_shape();
  const auto make_scratch = scratch_maker(m, sx);

  if (m.fits(sx, sy) && r > 0) {
    // x prepares once as the first point of every pair, each point as the
    // second of its own.
    const typename M::first fx = m.as_first(x.memptr(), sx);
    work_run().run(point_lines{n}, make_scratch,
                   [&](uword, uword i0, uword i1, work_thread& t, auto& s) {
      for (uword i = i0; i < i1; ++i) {
        if (!M::quiet) t.at(i);
        const double* y = sample.slice_memptr(i);
        m.log(x.memptr(), fx, y, m.as_second(y, sy), s, o + i * r);
      }
    });
    return out;
  }
  // Points of other shapes, or a result without rows: the logarithm itself,
  // with Armadillo's size check on the write; an unknown name: its console
  // line and failure at the first point, on the calling thread.
  work_run().run(point_lines{n}, make_scratch,
                 [&](uword, uword i0, uword i1, work_thread& t, auto& s) {
    for (uword i = i0; i < i1; ++i) {
      t.at(i);
      copy_into(m.log(x, point_of(sample, i), s), o + i * r, r);
    }
  }, M::serial);
  return out;
}

} // namespace

r_matrix tangent_vectors(const sample_view& sample, const arma::mat& x, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) { return tangent_vectors_of(m, sample, x); });
}

} // namespace varnex
