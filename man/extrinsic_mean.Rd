\name{extrinsic_mean}
\alias{extrinsic_mean}
\title{Extrinsic Mean of a Manifold Sample}
\description{
  The extrinsic mean of a sample: the points are embedded in a Euclidean
  space (see \code{\link{embed_sample}}), averaged there, and the average
  is mapped back to the manifold. Its variation measures the spread of the
  sample about it.
}
\usage{
extrinsic_mean(x)
}
\arguments{
  \item{x}{a \code{\link{manifold_sample}} of N >= 1 points.}
}
\details{
  With \eqn{e_i}{e_i} the embedded point i and \eqn{\bar e = \frac{1}{N}\sum_i e_i}{ebar = (1/N) sum_i e_i},
  the mean \eqn{\hat\mu}{mu} is the point whose embedding is (close to)
  \eqn{\bar e}{ebar}:
  \tabular{ll}{
    \code{"euclidean"} \tab the element-wise mean of the points \cr
    \code{"sphere"} \tab \eqn{\bar e / \|\bar e\|}{ebar / ||ebar||} \cr
    \code{"spd"} \tab the log-Euclidean mean \eqn{\exp(\frac{1}{N}\sum_i \log X_i)}{expm((1/N) sum_i logm X_i)} \cr
    \code{"grassmann"} \tab the span of the k leading eigenvectors of the mean projection \eqn{\frac{1}{N}\sum_i X_i X_i^T}{(1/N) sum_i X_i X_i'} \cr
    \code{"stiefel"} \tab the orthonormal polar factor of the mean frame \eqn{\frac{1}{N}\sum_i X_i}{(1/N) sum_i X_i} \cr
  }
  The variation is the mean squared distance, in the embedding space,
  between the sample and the embedded mean:
  \eqn{V = \frac{1}{N}\sum_i \|e_i - E(\hat\mu)\|^2}{V = (1/N) sum_i ||e_i - E(mu)||^2}.
  For \code{"euclidean"} it is the mean squared Frobenius distance from the
  mean (divided by N, not N - 1).

  Where the average has no unique nearest point on the manifold (for
  example directions that average to the origin) the mean has non-finite
  values and a warning says so. The mean of an empty sample is undefined
  and gives an error.
}
\value{
  A list with
  \item{mean}{the mean, a p x k matrix of the shape of the points; it can
    be given as a point to \code{\link{dist_to_point}} and
    \code{\link{tangent_vectors}}.}
  \item{variation}{the variation V, one number >= 0.}
}
\examples{
s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
m <- extrinsic_mean(s)
m$mean
m$variation

covs <- replicate(10, crossprod(matrix(rnorm(30), 10, 3)) / 10, simplify = FALSE)
extrinsic_mean(manifold_sample(covs, "spd"))
}
\keyword{multivariate}
