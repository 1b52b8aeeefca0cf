\name{embed_sample}
\alias{embed_sample}
\title{A Manifold Sample as a Real Data Matrix}
\description{
  Maps every point of a sample into a Euclidean space by the manifold's
  equivariant embedding, giving an ordinary data matrix with one row per
  point, ready for Euclidean methods (\code{\link{prcomp}},
  \code{\link{kmeans}}, \code{\link{lm}}, ...).
}
\usage{
embed_sample(x)
}
\arguments{
  \item{x}{a \code{\link{manifold_sample}} of N points.}
}
\details{
  A point X is embedded as the vector \eqn{\mathrm{vec}(E(X))}{vec(E(X))},
  the matrix \eqn{E(X)} read column by column, where
  \tabular{ll}{
    \code{"euclidean"}, \code{"sphere"}, \code{"stiefel"} \tab \eqn{E(X) = X}, length p k \cr
    \code{"spd"} \tab \eqn{E(X) = \log X}{E(X) = logm X}, the matrix logarithm, length p^2 \cr
    \code{"grassmann"} \tab \eqn{E(X) = X X^T}{E(X) = XX'}, the projection onto the subspace, length p^2 \cr
  }
  The extrinsic distance of \code{\link{dist_extrinsic}} is the Euclidean
  distance of these rows.
}
\value{
  A numeric N x L matrix, L the length given above, whose row i is the
  embedded point i; rows are named by the point names. An empty sample
  gives a 0 x L matrix.
}
\examples{
covs <- replicate(4, crossprod(matrix(rnorm(9), 3, 3)), simplify = FALSE)
e <- embed_sample(manifold_sample(covs, "spd"))
dim(e)
prcomp(e)$sdev
}
\keyword{multivariate}
