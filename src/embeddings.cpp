// Embedded samples and their mean: the equivariant embedding E of every
// point, as the columns (L x N) or the rows (N x L) of one real matrix, and
// the extrinsic mean with its variation. L is the length of E(point 0); the
// way back to a point takes the rows and columns of the sample's points.
#include "procedures.h"
#include "manifolds.h"
#include "work.h"

#include <cstring>

namespace varnex {

namespace {

// E(point i) as an embedded sample: the values (L x N, or N x L as_rows)
// and L.
struct embedded_sample {
  r_matrix values;
  uword length;
};

// E(point i) into column i (as_rows false) or row i, for every point. Point
// 0 is embedded first, on its own, to learn L, and again with the others,
// as the plain loop does; so an unknown name fails before anything is
// allocated. Embeddings that are the points themselves are copied; the
// others are embedded on a team, with console text and failures in point
// order.
template <class M>
embedded_sample embed_points(const M& m, const sample_view& sample, bool as_rows)
{
  if (sample.n_slices == 0) arma::arma_stop_bounds_error("Cube::slice(): index out of bounds");
  const uword n = sample.n_slices;
  const shape s = sample.point_shape();
  const uword L = m.embed(point_of(sample, 0)).n_elem;

  embedded_sample out{result_matrix(as_rows ? n : L, as_rows ? L : n), L};
  double* o = out.values.data();
  auto place = [&](uword i, const double* w) {   // E(point i), L entries
    if (!as_rows) {
      std::memcpy(o + i * L, w, L * sizeof(double));
    } else {
      for (uword r = 0; r < L; ++r) o[i + r * n] = w[r];
    }
  };

  if (m.embeds(s)) {
    if constexpr (M::embedding_is_point) {
      work_run().run(point_lines{n}, make_no_scratch,
                     [&](uword, uword i0, uword i1, work_thread&, no_scratch&) {
        if (L == 0) return;
        if (!as_rows) {   // the columns are the sample's storage, copied at once
          std::memcpy(o + i0 * L, sample.slice_memptr(i0), (i1 - i0) * L * sizeof(double));
          return;
        }
        for (uword i = i0; i < i1; ++i) place(i, sample.slice_memptr(i));
      });
    } else {
      struct scratch {
        typename M::scratch embedding;
        std::vector<double> w;   // E(point i) on its way to row i
      };
      work_run().run(point_lines{n},
                     [&](stop_check stop) {
                       return scratch{typename M::scratch(s.rows, s.cols, stop),
                                      std::vector<double>(L)};
                     },
                     [&](uword, uword i0, uword i1, work_thread& t, scratch& w) {
        for (uword i = i0; i < i1; ++i) {
          t.at(i);
          double* e = as_rows ? w.w.data() : o + i * L;
          m.embed(sample.slice_memptr(i), w.embedding, e);
          if (as_rows) place(i, e);
        }
      });
    }
    return out;
  }
  // Anything else: the embedding of each point, with Armadillo's size check
  // on the write.
  work_run().run(point_lines{n}, make_no_scratch,
                 [&](uword, uword i0, uword i1, work_thread& t, no_scratch&) {
    for (uword i = i0; i < i1; ++i) {
      t.at(i);
      const arma::vec w = m.embed(point_of(sample, i));
      if (as_rows) out.values.mat().row(i) = w.t();
      else out.values.mat().col(i) = w;
    }
  }, M::serial);
  return out;
}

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

// The result list(x = xbar, variation = v).
r_object mean_and_variation(const arma::mat& xbar, double variation)
{
  return r_object::made_by([&] {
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

// The extrinsic mean: the embedded points m_i = E(x_i), their mean mu and
// spread, the point xbar = E^-1(mu) and its embedding e = E(xbar), and
//   variation = ||mu - e||^2 + (1/N) sum_i ||E(x_i) - mu||^2,
// which, as the E(x_i) - mu sum to zero, is (1/N) sum_i ||E(x_i) - e||^2.
// Where the embedding is the point itself, the embedded points are the
// sample's own storage, read in place.
template <class M>
r_object extrinsic_mean_of(const M& m, const sample_view& sample)
{
  const uword n = sample.n_slices;
  const bool in_place = M::embedding_is_point && n > 0;
  embedded_sample embedded = in_place ? embedded_sample{r_matrix(0, 0), 0}
                                      : embed_points(m, sample, false);
  const double* E = in_place ? sample.memptr() : embedded.values.data();   // L x N
  const uword L = in_place ? sample.n_elem_slice : embedded.length;
  const int p = sample.n_rows;
  const int k = sample.n_cols;
  const column_moments moments(E, L, n);
  const arma::vec mu = moments.mean();
  const arma::mat xbar = m.invembed(mu, p, k);
  const arma::vec e = m.embed(xbar);
  const double s = moments.spread(mu);
  const double f = embedded_distance(mu, e);
  return mean_and_variation(xbar, f * f + s);
}

} // namespace

r_matrix embedded_columns(const sample_view& sample, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return std::move(embed_points(m, sample, false).values);
  });
}

r_matrix embedded_rows(const sample_view& sample, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) {
    return std::move(embed_points(m, sample, true).values);
  });
}

r_object extrinsic_mean(const sample_view& sample, const std::string& name)
{
  return with_manifold(name, [&](const auto& m) { return extrinsic_mean_of(m, sample); });
}

} // namespace varnex
