// Means and tangent data: the extrinsic mean with its variation, and the
// tangent vectors of a sample at a reference point. (The intrinsic distances
// from a point to a sample, the terms of its Frechet function, are the
// one-row distance table of distance_tables.cpp.)
#include "procedures.h"
#include "manifolds.h"
#include "work.h"

namespace varnex {

namespace {

// mu = (1/N) sum_i column i of the L x N matrix M: the columns summed in
// order, then divided by N. A row whose sum overflows is recomputed as a
// running mean, mu <- mu + (m_i - mu) / (i + 1), which stays finite.
arma::vec column_mean(const double* M, uword L, uword n)
{
  arma::vec mu(L, arma::fill::zeros);
  for (uword i = 0; i < n; ++i) {
    const double* c = M + i * L;
    for (uword r = 0; r < L; ++r) mu[r] += c[r];
  }
  for (uword r = 0; r < L; ++r) {
    mu[r] /= n;
    if (std::isfinite(mu[r])) continue;
    double running = 0;
    for (uword i = 0; i < n; ++i) running += (M[r + i * L] - running) / (i + 1);
    mu[r] = running;
  }
  return mu;
}

} // namespace

// Extrinsic mean: mu = (1/N) sum_i E(x_i), xbar = E^-1(mu), e = E(xbar), and
//   variation = ||mu - e||^2 + (1/N) sum_i ||E(x_i) - mu||^2,
// which, as the E(x_i) - mu sum to zero, is (1/N) sum_i ||E(x_i) - e||^2.
// For "euclidean", "sphere" and "stiefel" the embedded points are the
// sample's own storage, read in place.
r_object frechet_extrinsic(const arma::cube& sample, const std::string& type)
{
  const uword n = sample.n_slices;                          // 1.
  const manifold_id m = manifold_of(type);
  const bool in_place = (m == EUCLIDEAN || m == SPHERE || m == STIEFEL) && n > 0;
  embedded_rows embedded = in_place ? embedded_rows{r_matrix(0, 0), 0}
                                    : embed_points(sample, type, false);   // 2.
  const double* M = in_place ? sample.memptr() : embedded.values.data();   // L x N
  const uword L = in_place ? sample.n_elem_slice : embedded.length;
  const int p = sample.n_rows;                              // 3.
  const int k = sample.n_cols;
  const arma::vec mu = column_mean(M, L, n);                // 4. row means
  const arma::mat xbar = manifunc_invequiv(mu, p, k, type); // 5.
  const arma::vec e = manifunc_equiv(xbar, p, k, type);     // 6.
  double s = 0;                                             // 7.
  for (uword i = 0; i < n; ++i) {
    const double d = norm_of_difference(mu.memptr(), M + i * L, L);
    s += d * d;
  }
  s /= n;
  const double f = embedded_distance(mu, e);                // 8.
  const double variation = f * f + s;
  return r_object::made_by([&] {                            // 9.
    SEXP x = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(xbar.n_rows),
                                     static_cast<int>(xbar.n_cols)));
    if (xbar.n_elem > 0) std::copy(xbar.begin(), xbar.end(), REAL(x));
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, x);
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(variation));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("x"));
    SET_STRING_ELT(names, 1, Rf_mkChar("variation"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(3);
    return out;
  });
}

// Column i: vec(log_x(point i)). The number of rows, r = rows(x) cols(x), is
// taken from the reference point, so an empty sample gives r x 0 whatever
// the name.
r_matrix cpp_dispersion(const arma::cube& sample, const arma::mat& x,
                        const std::string& type)
{
  const uword n = sample.n_slices, r = x.n_elem;
  r_matrix out(r, n);
  if (n == 0) return out;
  double* o = out.data();
  const uword p = x.n_rows, k = x.n_cols;
  const bool same = sample.n_rows == p && sample.n_cols == k && r > 0;
  const manifold_id m = manifold_of(type);
  const point_lines items{n};

  // The logarithm itself, with Armadillo's size check on the write (made
  // without a view of the empty result when r is 0).
  auto general = [&](uword i, const arma::mat& v) {
    if (r == 0) {
      arma::arma_assert_same_size(r, uword(1), v.n_elem, uword(1), "copy into submatrix");
      return;
    }
    out.mat().col(i) = arma::vectorise(v);
  };
  switch (m) {
  case EUCLIDEAN:
    if (!same) break;
    work_run().run(items, make_no_scratch,
                   [&](uword, uword i0, uword i1, work_thread&, no_scratch&) {
      for (uword i = i0; i < i1; ++i) {
        const double* y = sample.slice_memptr(i);
        for (uword c = 0; c < r; ++c) o[c + i * r] = y[c] - x[c];
      }
    });
    return out;
  case SPHERE:
    if (!same || k != 1) break;
    work_run().run(items, make_no_scratch,
                   [&](uword, uword i0, uword i1, work_thread&, no_scratch&) {
      for (uword i = i0; i < i1; ++i) {
        sphere_log(x.memptr(), sample.slice_memptr(i), p, o + i * r);
      }
    });
    return out;
  case SPD: {
    if (!same || p != k) break;
    std::vector<double> factor(p * p);
    const bool factored = spd_first_factor(x.memptr(), p, factor.data());
    work_run().run(items, [p] { return spd_scratch(p); },
                   [&](uword, uword i0, uword i1, work_thread& t, spd_scratch& s) {
      for (uword i = i0; i < i1; ++i) {
        t.at(i);
        const double* y = sample.slice_memptr(i);
        if (factored && exactly_symmetric(y, p) &&
            spd_log_cholesky(factor.data(), y, s, o + i * r)) {
          continue;
        }
        general(i, spd_log_general(x, point_of(sample, i)));
      }
    });
    return out;
  }
  case GRASSMANN:
    work_run().run(items, make_no_scratch,
                   [&](uword, uword i0, uword i1, work_thread& t, no_scratch&) {
      for (uword i = i0; i < i1; ++i) {
        t.at(i);
        general(i, grassmann_log(x, point_of(sample, i)));
      }
    });
    return out;
  case STIEFEL:
    work_run().run(items, [k] { return orthogonal_log(2 * k); },
                   [&](uword, uword i0, uword i1, work_thread& t, orthogonal_log& schur_log) {
      for (uword i = i0; i < i1; ++i) {
        t.at(i);
        general(i, stiefel_log(x, point_of(sample, i), schur_log));
      }
    });
    return out;
  case UNKNOWN_MANIFOLD:
    break;
  }
  // Points of other shapes: the kernel itself; an unknown name: its console
  // line and failure at the first point, on the calling thread.
  work_run().run(items, make_no_scratch,
                 [&](uword, uword i0, uword i1, work_thread& t, no_scratch&) {
    for (uword i = i0; i < i1; ++i) {
      t.at(i);
      general(i, manifunc_log(x, point_of(sample, i), type));
    }
  }, m == UNKNOWN_MANIFOLD);
  return out;
}

} // namespace varnex
