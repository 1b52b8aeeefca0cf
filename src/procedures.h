// The sample procedures behind the registered routines. A sample is a
// p x k x N cube whose slice i is point i, read in place; a point is a
// p x k matrix; the manifold name goes to the kernel with every call.
#ifndef VARNEX_PROCEDURES_H
#define VARNEX_PROCEDURES_H

#include <RcppArmadillo.h>
#include <string>

// Distance tables (distance_tables.cpp).
arma::mat pdist_intrinsic(const arma::cube& sample, const std::string& type);
arma::mat pdist_extrinsic(const arma::cube& sample, const std::string& type);
arma::mat cpp_distint(const arma::cube& sample, const std::string& type);
arma::mat cpp_distext(const arma::cube& sample, const std::string& type);
arma::mat cpp_dist2int(const arma::cube& first, const arma::cube& second,
                       const std::string& type);
arma::mat cpp_dist2ext(const arma::cube& first, const arma::cube& second,
                       const std::string& type);

// Embedded samples (embeddings.cpp).
arma::mat convert_3toM(const arma::cube& sample, const std::string& type);
arma::mat cpp_equivariant(const arma::cube& sample, const std::string& type);

// Means and tangent data (means_tangents.cpp).
Rcpp::List frechet_extrinsic(const arma::cube& sample, const std::string& type);
arma::vec frechet_intrinsic(const arma::mat& x, const arma::cube& sample,
                            const std::string& type);
arma::mat cpp_dispersion(const arma::cube& sample, const arma::mat& x,
                         const std::string& type);

#endif
