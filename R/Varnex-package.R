#' Distances, Embeddings, Means and Tangent Data on Riemannian Manifolds
#'
#' Varnex computes with samples of points on five Riemannian manifolds. A
#' sample is made once with [manifold_sample()], which checks that every
#' point lies on its manifold; the functions below then work on it, with the
#' numerical work done in compiled code.
#'
#' | function | what it gives |
#' |---|---|
#' | [manifold_sample()] | a sample of N points on one manifold, checked or projected |
#' | [manifold_sample-methods] | `c()`, `[`, `summary()`, `as.matrix()`, `plot()`, ... of samples |
#' | [sphere_from_latlon()] | directions from latitude and longitude, and back |
#' | [dist_intrinsic()] | intrinsic distance tables |
#' | [dist_extrinsic()] | distance tables in the embedding space |
#' | [dist_to_point()] | intrinsic distances from one point to a sample |
#' | [manifold_dist()] | the distance of two points |
#' | [principal_angles()] | the angles between two subspaces |
#' | [embed_sample()] | the sample as a real data matrix, one row per point |
#' | [extrinsic_mean()] | the extrinsic mean and its variation |
#' | [tangent_vectors()] | the sample in the tangent space at a point |
#'
#' The statistics built on them:
#'
#' | function | what it gives |
#' |---|---|
#' | [exp_map()], [geodesic()] | the exponential map, the inverse of [tangent_vectors()], and geodesics between two points |
#' | [intrinsic_mean()] | the Frechet (Karcher) mean and the variance about it |
#' | [tangent_coordinates()], [coordinates_to_tangent()] | tangent data in an orthonormal basis, whose lengths are intrinsic distances, and back |
#' | [tangent_pca()] | principal components in the tangent space, with the principal geodesic modes |
#' | [mdm()] | the minimum distance to mean classifier |
#' | [manifold_kmeans()] | k-means clustering in the intrinsic geometry |
#' | [runif_manifold()], [rwishart_spd()], [rvmf()] | uniform, Wishart and von Mises-Fisher random samples |
#'
#' A sample comes first wherever a function takes one, a point or a second
#' sample after it. `vignette("statistics", package = "Varnex")` works
#' through the statistics on covariance matrices, directions and subspaces.
#'
#' @section Manifolds:
#' Each manifold is named by one string, and a point is a p x k matrix:
#' \describe{
#'   \item{`"euclidean"`}{any real p x k matrix (vectors are p x 1).}
#'   \item{`"sphere"`}{a unit vector of length p, stored as p x 1.}
#'   \item{`"spd"`}{a symmetric positive-definite p x p matrix, such as a
#'     covariance matrix.}
#'   \item{`"grassmann"`}{a p x k matrix with orthonormal columns (k <= p),
#'     standing for the k-dimensional subspace they span.}
#'   \item{`"stiefel"`}{a p x k matrix with orthonormal columns (k <= p), an
#'     orthonormal k-frame of R^p.}
#' }
#' The help page of each function gives its formula on each manifold, as
#' the code computes it: [dist_intrinsic()] the distances (with how the
#' Stiefel distance relates to the canonical length), [embed_sample()] the
#' embeddings, [extrinsic_mean()] the means, [tangent_vectors()] the
#' logarithms.
#'
#' @section Demo:
#' `demo("varnex", package = "Varnex", ask = FALSE)` simulates samples of
#' covariance matrices, directions and subspaces, computes distance tables
#' and means, and writes a classical multidimensional scaling map of the
#' covariance matrices as a PNG file.
#'
#' @examples
#' covs <- replicate(5, crossprod(matrix(rnorm(12), 4, 3)) / 4,
#'                   simplify = FALSE)
#' s <- manifold_sample(covs, "spd")
#' s
#' d <- dist_intrinsic(s)
#' hclust(as.dist(d))
#' extrinsic_mean(s)$variation
#' @keywords package
#' @useDynLib Varnex, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom cli cli_progress_bar
"_PACKAGE"
