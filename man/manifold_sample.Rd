\name{manifold_sample}
\alias{manifold_sample}
\alias{print.manifold_sample}
\alias{length.manifold_sample}
\alias{[.manifold_sample}
\alias{[[.manifold_sample}
\alias{as.array.manifold_sample}
\title{A Sample of Points on a Manifold}
\description{
  Makes a sample of N points of one shape on one of the five manifolds,
  checking (by default) that every point lies on the manifold. All other
  functions of the package work on such samples.
}
\usage{
manifold_sample(data, manifold, check = TRUE, tol = 1e-6)

\method{print}{manifold_sample}(x, \dots)
\method{length}{manifold_sample}(x)
\method{[}{manifold_sample}(x, i)
\method{[[}{manifold_sample}(x, i)
\method{as.array}{manifold_sample}(x, \dots)
}
\arguments{
  \item{data}{the points, in one of these forms:
    \itemize{
      \item a numeric p x k x N array whose slice \code{data[, , i]} is
        point i;
      \item a list of N numeric p x k matrices (a plain vector in the list
        is taken as a p x 1 column);
      \item for \code{"sphere"} and \code{"euclidean"} only, a numeric
        N x p matrix or data frame whose rows are the points (R's data
        matrix convention);
      \item a \code{manifold_sample}, whose points are taken again.
    }
    Names of the list, row names of the matrix or names of the third
    dimension of the array become the names of the points, and label the
    rows and columns of the results.}
  \item{manifold}{the name of the manifold, exactly one of
    \code{"euclidean"}, \code{"sphere"}, \code{"spd"}, \code{"grassmann"},
    \code{"stiefel"}.}
  \item{check}{if \code{TRUE}, every point is tested against the manifold
    (see Details); if \code{FALSE} only the shape is tested.}
  \item{tol}{the tolerance of the tests, a number >= 0.}
  \item{x}{a \code{manifold_sample}.}
  \item{i}{an index of points: positive or negative positions, a logical
    vector or point names, as in vector indexing. \code{[[} takes one
    point.}
  \item{\dots}{ignored.}
}
\details{
  The shape of the points is always tested: p x 1 for \code{"sphere"},
  square for \code{"spd"}, k <= p for \code{"grassmann"} and
  \code{"stiefel"}, and at least one row and column for all. With
  \code{check = TRUE} each point X must also have finite values and
  \describe{
    \item{\code{"sphere"}}{unit length: \eqn{|\,\|x\| - 1| \le tol}{| ||x|| - 1 | <= tol};}
    \item{\code{"spd"}}{symmetry, \eqn{\max_{ij} |X_{ij} - X_{ji}| \le
      tol \cdot \max(1, \max_{ij} |X_{ij}|)}{max |X[i,j] - X[j,i]| <= tol * max(1, max |X[i,j]|)},
      and positive definiteness: the Cholesky factorisation
      \code{\link{chol}(X)} must succeed;}
    \item{\code{"grassmann"}, \code{"stiefel"}}{orthonormal columns:
      every entry of \eqn{|X^T X - I|}{|X'X - I|} is at most \code{tol}.}
  }
  The first point that fails stops the construction with an error that
  names the point (by position, and by name if it has one) and says what
  is wrong.

  An empty sample (N = 0) can be made from a p x k x 0 array or a 0 x p
  row matrix, or by indexing; an empty list is refused, since it does not
  tell the shape of the points.
}
\value{
  \code{manifold_sample} returns an object of class
  \code{"manifold_sample"}: a list holding \code{data}, the points as a
  double p x k x N array, and \code{manifold}, the name.

  \code{length} gives N; \code{[} a sub-sample on the same manifold;
  \code{[[} one point as a p x k matrix; \code{as.array} the p x k x N
  array, with the point names as names of its third dimension.
  \code{print} shows N, the manifold, the point shape and the first point
  names, and returns \code{x} invisibly.
}
\seealso{
  \code{\link{dist_intrinsic}}, \code{\link{embed_sample}},
  \code{\link{extrinsic_mean}}, \code{\link{tangent_vectors}}.
}
\examples{
## directions in R^3, one per row
u <- rbind(a = c(1, 0, 0), b = c(0, 0.6, 0.8), c = c(0, 1, 0))
s <- manifold_sample(u, "sphere")
s
length(s)
s[c("a", "c")]
s[[2]]
dim(as.array(s))

## the same sample from a list of vectors
identical(manifold_sample(list(a = u[1, ], b = u[2, ], c = u[3, ]), "sphere"), s)

## subspaces of R^4 spanned by two orthonormal columns
frames <- replicate(3, qr.Q(qr(matrix(rnorm(8), 4, 2))), simplify = FALSE)
manifold_sample(frames, "grassmann")

## a point off the manifold is named
try(manifold_sample(list(diag(2), matrix(c(1, 2, 2, 1), 2)), "spd"))
}
\keyword{classes}
