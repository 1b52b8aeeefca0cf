// Means and tangent data: the extrinsic mean with its variation, and the
// tangent vectors of a sample at a reference point. (The intrinsic distances
// from a point to a sample, the terms of its Frechet function, are the
// one-row distance table of distance_tables.cpp.)
#include "procedures.h"
#include "manifolds.h"
#include "work.h"

namespace varnex {

namespace {

// The mean mu = (1/N) sum_i m_i of the columns of an L x N matrix M and
// their spread (1/N) sum_i ||m_i - mu||^2, in one pass over M: by fixed
// blocks of points, each block's sum and its sum of squares about its own
// mean are found while the block is in cache (on the team for large
// samples), and the blocks are combined in block order (Chan, Golub &
// LeVeque 1983): sum_i ||m_i - mu||^2 = sum_b (S_b + n_b ||mean_b - mu||^2).
// The blocks do not depend on the number of threads, so neither do the
// results. Sums that overflow are redone as a running mean,
// mu <- mu + (m_i - mu) / (i + 1), and a direct second pass.
class column_moments {
public:
  column_moments(const double* M, uword L, uword n) : M_(M), L_(L), n_(n)
  {
    const uword n_blocks = (n + block - 1) / block;
    sums_.assign(n_blocks * L, 0.0);
    squares_.assign(n_blocks, 0.0);
    for_each_block(n_blocks, block * L, [this](uword b) {
      switch (L_) {   // the short embeddings of unit vectors, unrolled
      case 2: summarise<2>(b); break;
      case 3: summarise<3>(b); break;
      case 4: summarise<4>(b); break;
      default: summarise<0>(b); break;
      }
    });
  }

  arma::vec mean() const
  {
    arma::vec mu(L_, arma::fill::zeros);
    const uword n_blocks = squares_.size();
    for (uword b = 0; b < n_blocks; ++b) {
      for (uword r = 0; r < L_; ++r) mu[r] += sums_[b * L_ + r];
    }
    for (uword r = 0; r < L_; ++r) {
      mu[r] /= n_;
      if (std::isfinite(mu[r])) continue;
      double running = 0;
      for (uword i = 0; i < n_; ++i) running += (M_[r + i * L_] - running) / (i + 1);
      mu[r] = running;
    }
    return mu;
  }

  double spread(const arma::vec& mu) const
  {
    const uword n_blocks = squares_.size();
    std::vector<double> centre(L_);
    double s = 0;
    for (uword b = 0; b < n_blocks; ++b) {
      const double nb = static_cast<double>(block_end(b) - b * block);
      for (uword r = 0; r < L_; ++r) centre[r] = sums_[b * L_ + r] / nb;
      double d2 = 0;
      for (uword r = 0; r < L_; ++r) {
        const double d = centre[r] - mu[r];
        d2 += d * d;
      }
      s += squares_[b] + nb * d2;
    }
    if (!std::isfinite(s)) {   // huge values: the direct pass, norm by norm
      s = 0;
      for (uword i = 0; i < n_; ++i) {
        const double d = norm_of_difference(mu.memptr(), M_ + i * L_, L_);
        s += d * d;
      }
    }
    return s / n_;
  }

private:
  static constexpr uword block = 4096;              // points

  uword block_end(uword b) const { return std::min(n_, (b + 1) * block); }

  // Block b's sum and its sum of squares about its mean, with L_ = Fixed
  // known to the compiler (Fixed = 0: any L_). Four interleaved partial
  // sums (points i, i + 1, i + 2, i + 3) keep the adds from waiting on one
  // another; they are combined in a fixed order.
  template <uword Fixed>
  void summarise(uword b)
  {
    const uword L = Fixed ? Fixed : L_;
    const uword i0 = b * block, i1 = block_end(b);
    constexpr uword ways = 4;
    std::vector<double> any(Fixed ? 0 : ways * L, 0.0);
    double fixed[ways * (Fixed ? Fixed : 1)] = {};   // registers, for Fixed > 0
    double* acc = Fixed ? fixed : any.data();
    uword i = i0;
    for (; i + ways <= i1; i += ways) {
      const double* c = M_ + i * L;
      for (uword w = 0; w < ways; ++w) {
        for (uword r = 0; r < L; ++r) acc[w * L + r] += c[w * L + r];
      }
    }
    for (; i < i1; ++i) {
      const double* c = M_ + i * L;
      for (uword r = 0; r < L; ++r) acc[r] += c[r];
    }
    double mean[Fixed ? Fixed : 1];
    std::vector<double> any_mean(Fixed ? 0 : L);
    double* a = Fixed ? mean : any_mean.data();
    const double nb = static_cast<double>(i1 - i0);
    for (uword r = 0; r < L; ++r) {
      const double sum = (acc[r] + acc[L + r]) + (acc[2 * L + r] + acc[3 * L + r]);
      sums_[b * L + r] = sum;
      a[r] = sum / nb;                                // the block's mean
    }
    double total[ways] = {};
    for (i = i0; i + ways <= i1; i += ways) {
      const double* c = M_ + i * L;
      for (uword w = 0; w < ways; ++w) total[w] += squared_distance(c + w * L, a, L);
    }
    for (; i < i1; ++i) total[0] += squared_distance(M_ + i * L, a, L);
    squares_[b] = (total[0] + total[1]) + (total[2] + total[3]);
  }

  static double squared_distance(const double* c, const double* a, uword L)
  {
    double d2 = 0;
    for (uword r = 0; r < L; ++r) {
      const double d = c[r] - a[r];
      d2 += d * d;
    }
    return d2;
  }

  const double* M_;
  uword L_, n_;
  std::vector<double> sums_, squares_;
};

} // namespace

// Extrinsic mean: mu = (1/N) sum_i E(x_i), xbar = E^-1(mu), e = E(xbar), and
//   variation = ||mu - e||^2 + (1/N) sum_i ||E(x_i) - mu||^2,
// which, as the E(x_i) - mu sum to zero, is (1/N) sum_i ||E(x_i) - e||^2.
// For "euclidean", "sphere" and "stiefel" the embedded points are the
// sample's own storage, read in place.
r_object frechet_extrinsic(const sample_view& sample, const std::string& type)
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
  const column_moments moments(M, L, n);
  const arma::vec mu = moments.mean();                      // 4. row means
  const arma::mat xbar = manifunc_invequiv(mu, p, k, type); // 5.
  const arma::vec e = manifunc_equiv(xbar, p, k, type);     // 6.
  const double s = moments.spread(mu);                      // 7.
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
r_matrix cpp_dispersion(const sample_view& sample, const arma::mat& x,
                        const std::string& type)
{
  const uword n = sample.n_slices, r = x.n_elem;
  r_matrix out = result_matrix(r, n);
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
    work_run().run(items, [p](stop_check) { return spd_scratch(p); },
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
    work_run().run(items, [k](stop_check stop) { return stiefel_scratch(k, stop); },
                   [&](uword, uword i0, uword i1, work_thread& t, stiefel_scratch& s) {
      for (uword i = i0; i < i1; ++i) {
        t.at(i);
        general(i, stiefel_log(x, point_of(sample, i), s));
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
