\name{tangent_vectors}
\alias{tangent_vectors}
\title{Tangent Vectors of a Sample at a Reference Point}
\description{
  Carries a sample into the tangent space at a reference point P by the
  logarithmic map: the tangent vector at P that points towards each sample
  point, with the geodesic distance as its length. The rows are the data
  from which the dispersion of the sample about P is measured, for example
  by their covariance matrix.
}
\usage{
tangent_vectors(x, at, check = TRUE, tol = 1e-6)
}
\arguments{
  \item{x}{a \code{\link{manifold_sample}} of N points.}
  \item{at}{the reference point P: a p x k matrix of the shape of the
    points of \code{x}, a \code{manifold_sample} of one point, or, when
    the points are p x 1, a numeric vector of length p. The mean of
    \code{\link{extrinsic_mean}} is a natural choice.}
  \item{check}{if \code{TRUE}, \code{at} is tested against the manifold as
    in \code{\link{manifold_sample}}.}
  \item{tol}{the tolerance of that test.}
}
\details{
  Row i is \eqn{\mathrm{vec}(\log_P X_i)}{vec(log_P(X_i))}, the logarithm
  of point i at P read column by column. For \code{"euclidean"} it is
  \eqn{X_i - P}; for \code{"sphere"} it is
  \eqn{\theta\, v / \|v\|}{theta v / ||v||} with
  \eqn{\theta = \arccos(p^T x)}{theta = arccos(p'x)} and
  \eqn{v = x - (p^T x)\, p}{v = x - (p'x) p}; for \code{"spd"},
  \code{"grassmann"} and \code{"stiefel"} it is the logarithmic map of the
  same geometry as \code{\link{dist_intrinsic}}, a p x k matrix (p x p for
  \code{"spd"}).

  Where the logarithm is not defined (a point opposite to P on the
  sphere) its row has non-finite values and a warning names the points.
}
\value{
  A numeric N x (p k) matrix whose row i is the tangent vector towards
  point i, rows named by the point names; an empty sample gives a
  0 x (p k) matrix.
}
\examples{
s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
at <- extrinsic_mean(s)$mean
v <- tangent_vectors(s, at)
v
rowSums(v^2)            # squared geodesic distances to the mean
dist_to_point(s, at)^2
}
\keyword{multivariate}
