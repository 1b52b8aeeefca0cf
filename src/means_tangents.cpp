// Means and tangent data: the extrinsic mean with its variation, the
// intrinsic distances from a point to a sample (the terms of its Frechet
// function), and the tangent vectors of a sample at a reference point.
#include "procedures.h"
#include "manifolds.h"

// Extrinsic mean: mu = (1/N) sum_i E(x_i), xbar = E^-1(mu), e = E(xbar), and
//   variation = ||mu - e||^2 + (1/N) sum_i ||E(x_i) - mu||^2,
// which, as the E(x_i) - mu sum to zero, is (1/N) sum_i ||E(x_i) - e||^2.
Rcpp::List frechet_extrinsic(const arma::cube& sample, const std::string& type)
{
  const arma::uword n = sample.n_slices;                   // 1.
  const arma::mat M = convert_3toM(sample, type);          // 2. L x N
  const int p = sample.slice(0).n_rows;                    // 3.
  const int k = sample.slice(0).n_cols;
  const arma::vec mu = arma::mean(M, 1);                   // 4. row means
  const arma::mat xbar = manifunc_invequiv(mu, p, k, type);   // 5.
  const arma::vec e = manifunc_equiv(xbar, p, k, type);    // 6.
  double s = 0;                                            // 7.
  for (arma::uword i = 0; i < n; ++i) {
    const double d = arma::norm(mu - M.col(i), 2);
    s += d * d;
  }
  s /= n;
  const double f = arma::norm(mu - e, "fro");              // 8.
  const double variation = f * f + s;
  return Rcpp::List::create(Rcpp::Named("x") = xbar,       // 9.
                            Rcpp::Named("variation") = variation);
}

// d(x, point i) for every sample point, the given point first.
arma::vec frechet_intrinsic(const arma::mat& x, const arma::cube& sample,
                            const std::string& type)
{
  arma::vec out(sample.n_slices, arma::fill::zeros);
  for (arma::uword i = 0; i < sample.n_slices; ++i) {
    out[i] = manifunc_dist(x, sample.slice(i), type);
  }
  return out;
}

// Column i: vec(log_x(point i)). The number of rows, r = rows(x) cols(x), is
// taken from the reference point, so an empty sample gives r x 0.
arma::mat cpp_dispersion(const arma::cube& sample, const arma::mat& x,
                         const std::string& type)
{
  arma::mat out(x.n_elem, sample.n_slices, arma::fill::zeros);
  for (arma::uword i = 0; i < sample.n_slices; ++i) {
    out.col(i) = arma::vectorise(manifunc_log(x, sample.slice(i), type));
  }
  return out;
}
