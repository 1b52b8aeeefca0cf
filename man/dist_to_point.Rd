\name{dist_to_point}
\alias{dist_to_point}
\title{Geodesic Distances from a Point to a Sample}
\description{
  The intrinsic (geodesic) distance from one point to every point of a
  sample: the values from which the Frechet function of the sample at that
  point, \eqn{F(P) = \frac{1}{N}\sum_i d(P, X_i)^2}{F(P) = (1/N) sum_i d(P, X_i)^2},
  is built.
}
\usage{
dist_to_point(x, point, check = TRUE, tol = 1e-6)
}
\arguments{
  \item{x}{a \code{\link{manifold_sample}}.}
  \item{point}{the point P: a p x k matrix of the shape of the points of
    \code{x}, a \code{manifold_sample} of one point, or, when the
    points are p x 1, a numeric vector of length p.}
  \item{check}{if \code{TRUE}, \code{point} is tested against the manifold
    as in \code{\link{manifold_sample}}.}
  \item{tol}{the tolerance of that test.}
}
\details{
  Entry i is \eqn{d(P, X_i)}, the intrinsic distance of
  \code{\link{dist_intrinsic}}, with P as the first point.
}
\value{
  A numeric vector of length N, named by the point names of \code{x};
  \code{numeric(0)} for an empty sample.
}
\examples{
s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
d <- dist_to_point(s, c(0, 0, 1))
d
mean(d^2)    # the Frechet function at the north pole
}
\keyword{multivariate}
