\name{Varnex-package}
\alias{Varnex-package}
\alias{Varnex}
\docType{package}
\title{Distances, Embeddings, Means and Tangent Data on Riemannian Manifolds}
\description{
  Varnex computes with samples of points on five Riemannian manifolds. A
  sample is made once with \code{\link{manifold_sample}}, which checks that
  every point lies on its manifold; the functions below then work on it,
  with the numerical work done in compiled code.

  \tabular{ll}{
    \code{\link{manifold_sample}} \tab a sample of N points on one manifold \cr
    \code{\link{dist_intrinsic}} \tab geodesic distance tables \cr
    \code{\link{dist_extrinsic}} \tab distance tables in the embedding space \cr
    \code{\link{dist_to_point}} \tab geodesic distances from one point to a sample \cr
    \code{\link{embed_sample}} \tab the sample as a real data matrix, one row per point \cr
    \code{\link{extrinsic_mean}} \tab the extrinsic mean and its variation \cr
    \code{\link{tangent_vectors}} \tab the sample in the tangent space at a point \cr
  }
}
\section{Manifolds}{
  Each manifold is named by one string, and a point is a p x k matrix:
  \describe{
    \item{\code{"euclidean"}}{any real p x k matrix (vectors are p x 1).}
    \item{\code{"sphere"}}{a unit vector of length p, stored as p x 1.}
    \item{\code{"spd"}}{a symmetric positive-definite p x p matrix, such as
      a covariance matrix.}
    \item{\code{"grassmann"}}{a p x k matrix with orthonormal columns
      (k <= p), standing for the k-dimensional subspace they span.}
    \item{\code{"stiefel"}}{a p x k matrix with orthonormal columns
      (k <= p), an orthonormal k-frame of R^p.}
  }
  The help page of each function gives its formula on each manifold.
}
\section{Demo}{
  \code{demo("varnex", package = "Varnex", ask = FALSE)} simulates samples
  of covariance matrices, directions and subspaces, computes distance
  tables and means, and writes a classical multidimensional scaling map of
  the covariance matrices as a PNG file.
}
\examples{
covs <- replicate(5, crossprod(matrix(rnorm(12), 4, 3)) / 4,
                  simplify = FALSE)
s <- manifold_sample(covs, "spd")
s
d <- dist_intrinsic(s)
hclust(as.dist(d))
extrinsic_mean(s)$variation
}
\keyword{package}
