\name{dist_intrinsic}
\alias{dist_intrinsic}
\alias{dist_extrinsic}
\title{Distance Tables of Manifold Samples}
\description{
  All pairwise distances within one sample, or all distances between the
  points of two samples: intrinsic (the length of the shortest path on the
  manifold) or extrinsic (the Euclidean distance of the points' images in
  the embedding space of \code{\link{embed_sample}}).
}
\usage{
dist_intrinsic(x, y = NULL)
dist_extrinsic(x, y = NULL)
}
\arguments{
  \item{x}{a \code{\link{manifold_sample}} of N points.}
  \item{y}{\code{NULL}, or a second \code{manifold_sample} of K points on
    the same manifold with points of the same shape.}
}
\details{
  For points X and Y the distances are:
  \tabular{lll}{
    manifold \tab intrinsic \tab extrinsic \cr
    \code{"euclidean"} \tab \eqn{\|X - Y\|_F}{||X - Y||_F} \tab the same \cr
    \code{"sphere"} \tab the arc length \eqn{\arccos(x^T y)}{arccos(x'y)} \tab the chord \eqn{\|x - y\|}{||x - y||} \cr
    \code{"spd"} \tab affine-invariant: \eqn{\|\log(X^{-1/2} Y X^{-1/2})\|_F}{||logm(X^(-1/2) Y X^(-1/2))||_F} \tab log-Euclidean: \eqn{\|\log X - \log Y\|_F}{||logm X - logm Y||_F} \cr
    \code{"grassmann"} \tab \eqn{\sqrt{\sum_i \theta_i^2}}{sqrt(sum theta_i^2)}, the principal angles \eqn{\theta_i} with \eqn{\cos\theta_i} the singular values of \eqn{X^T Y}{X'Y} \tab \eqn{\|XX^T - YY^T\|_F}{||XX' - YY'||_F} \cr
    \code{"stiefel"} \tab the Frobenius norm of the logarithm of Y at X, computed iteratively \tab \eqn{\|X - Y\|_F}{||X - Y||_F} \cr
  }
  Here \eqn{\|\cdot\|_F}{||.||_F} is the Frobenius norm and \eqn{\log}{logm}
  the matrix logarithm.

  Within one sample each unordered pair is computed once, so the table is
  exactly symmetric with a zero diagonal. Between two samples every entry
  is computed, the point of \code{x} first.
}
\value{
  A numeric matrix: N x N if \code{y} is \code{NULL}, else N x K, with
  entry (i, j) the distance of point i of \code{x} and point j of \code{y}
  (or of \code{x}). Point names label rows and columns. The N x N table can
  be given to \code{\link{as.dist}} (and so to \code{\link{hclust}}) and to
  \code{\link{cmdscale}} directly. Empty samples give tables with no rows
  or no columns.
}
\seealso{
  \code{\link{dist_to_point}} for the distances from one point.
}
\examples{
s <- manifold_sample(rbind(a = c(1, 0, 0), b = c(0, 1, 0),
                           c = c(0, 0.6, 0.8)), "sphere")
dist_intrinsic(s)            # arc lengths
dist_extrinsic(s)            # chords
dist_intrinsic(s, s["a"])    # every point against a

covs <- replicate(6, crossprod(matrix(rnorm(20), 5, 4)) / 5, simplify = FALSE)
d <- dist_intrinsic(manifold_sample(covs, "spd"))
plot(hclust(as.dist(d)))
cmdscale(d, k = 2)
}
\keyword{multivariate}
