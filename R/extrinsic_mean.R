## The extrinsic mean: the embedded points averaged and mapped back.

## Why the extrinsic mean of arr is not a (unique) point, from the average
## of the embedded points, or NULL (the manifold's extrinsic_problem(): the
## sphere's average may have no direction, the Grassmann eigenvalues k and
## k + 1 of the average projector may tie, the average Stiefel frame may
## have rank < k).
.mean_reason <- function(arr, manifold, tol) {
  .manifold(manifold)$extrinsic_problem(arr, tol)
}

## Whether the bound b, that the variation V of an extrinsic mean puts on
## what extrinsic_problem() measures, shows that it finds nothing. For
## points on the manifold (xbar, Xbar, Pbar the averages of the points,
## frames and projectors; V = (1/N) sum_i ||e_i - E(mean)||^2):
##   sphere     V = 2 (1 - |xbar|), so |xbar| = 1 - V/2;
##   stiefel    V = 2 (k - the sum of the singular values of Xbar), each at
##              most 1, so the smallest is at least 1 - V/2;
##   grassmann  V = 2 (k - the sum of the k largest eigenvalues of Pbar),
##              which lie in [0, 1] and sum to k, so eigenvalue k is at
##              least 1 - V/2, eigenvalue k + 1 at most V/2, their gap at
##              least 1 - V.
## Points within tol of the manifold move these by less than
## (3 k^2 + 2 k) tol; the margin covers that, the rounding of V (1e-6) and
## tol itself, the threshold the problems are judged by. A V that is not
## finite never clears.
.variation_clears <- function(b, k, tol) {
  is.finite(b) && b > tol + (3 * k^2 + 2 * k + 4) * tol + 1e-6
}

## The extrinsic mean of arr by the native routine, list(x = the mean as a
## vector, variation = ); `what` names the caller in its errors.
.native_extrinsic_mean <- function(arr, manifold, what) {
  .native(what, `_Varnex_frechet_extrinsic`, x = arr, manifold)
}

## The mean cbar of the columns c_i of the m x N matrix C and their spread
## (1/N) sum_i |c_i - cbar|^2, by the extrinsic mean of the columns as
## points of Euclidean space: the native column moments of an m x 1 x N
## copy of C, in blocks on the thread team, with the same values at any
## number of threads. list(mean, spread), or NULL where they are not finite
## or the routine fails (the caller then sums in R).
.column_moments <- function(C) {
  d <- dim(C)
  r <- tryCatch(.Call(`_Varnex_frechet_extrinsic`,
                      array(C, c(d[1L], 1L, d[2L])), "euclidean"),
                error = function(e) NULL)
  if (is.null(r) || !is.finite(r$variation) || !all(is.finite(r$x))) {
    return(NULL)
  }
  list(mean = as.vector(r$x), spread = r$variation)
}

#' Extrinsic Mean of a Manifold Sample
#'
#' The extrinsic mean of a sample: the points are embedded in a Euclidean
#' space (see [embed_sample()]), averaged there, and the average is mapped
#' back to the manifold. Its variation measures the spread of the sample
#' about it.
#'
#' With \eqn{e_i}{e_i} the embedded point i and
#' \eqn{\bar e = \frac{1}{N}\sum_i e_i}{ebar = (1/N) sum_i e_i}, the mean
#' \eqn{\hat\mu}{mu} is computed as
#'
#' | manifold | mean |
#' |---|---|
#' | `"euclidean"` | the element-wise mean of the points |
#' | `"sphere"` | \eqn{\bar x / \|\bar x\|}{xbar / ||xbar||}, \eqn{\bar x}{xbar} the average of the points |
#' | `"spd"` | the log-Euclidean mean \eqn{\exp(\frac{1}{N}\sum_i \log X_i)}{exp((1/N) sum_i log X_i)} (the exponential of the symmetric part of the average) |
#' | `"grassmann"` | the k eigenvectors of the largest eigenvalues of the average projector \eqn{\bar P = \frac{1}{N}\sum_i X_i X_i^T}{Pbar = (1/N) sum_i X_i X_i'}, the largest first |
#' | `"stiefel"` | the polar factor \eqn{\bar X (\bar X^T \bar X)^{-1/2}}{Xbar (Xbar' Xbar)^-1/2} of the average frame \eqn{\bar X = \frac{1}{N}\sum_i X_i}{Xbar = (1/N) sum_i X_i} (with a pseudo-inverse) |
#'
#' The variation is the mean squared distance, in the embedding space,
#' between the sample and the embedded mean:
#' \eqn{V = \frac{1}{N}\sum_i \|e_i - E(\hat\mu)\|^2}{V = (1/N) sum_i ||e_i - E(mu)||^2}.
#' For `"euclidean"` it is the mean squared Frobenius distance from the mean
#' (divided by N, not N - 1). On the sphere it is the mean squared chord,
#' \eqn{V = 2(1 - \bar R)}{V = 2 (1 - Rbar)}, with
#' \eqn{\bar R = \|\bar x\|}{Rbar = ||xbar||} the length of the mean
#' resultant vector; the circular (spherical) variance is
#' \eqn{1 - \bar R = V / 2}{1 - Rbar = V / 2}.
#'
#' @section Warnings:
#' The mean is judged within the tolerance `tol` of the sample (see
#' [manifold_sample()]). A warning says why whenever the result is not a
#' valid point of the manifold, or not the only candidate:
#' * `"sphere"`: the points average to the zero vector (or to a vector of
#'   length at most `tol`), which has no direction; the mean then has
#'   non-finite values (or is a direction set by rounding);
#' * `"grassmann"`: eigenvalues k and k + 1 of \eqn{\bar P}{Pbar} differ by
#'   at most `tol`, so the mean subspace is not unique (two lines at right
#'   angles, say); the result is one of the candidates;
#' * `"stiefel"`: \eqn{\bar X}{Xbar} has a singular value at most `tol`
#'   (rank deficient: \{F, -F\} averages to zero; a frame with one column's
#'   sign flipped averages to a matrix of rank k - 1), so the result does
#'   not have orthonormal columns;
#' * any manifold: the result fails the check of [manifold_sample()] (for
#'   example non-finite values).
#'
#' The first three are read off the variation V where it settles them (on
#' the sphere \eqn{\bar R = 1 - V/2}{Rbar = 1 - V/2} for unit vectors), so
#' that the sample is read a second time only when V leaves room for a
#' reason. That bound holds for points within `tol` of the manifold: for
#' points accepted with `check = FALSE` that are far off it, a reason is
#' given only when the result shows it.
#'
#' The mean of an empty sample is undefined and gives an error.
#'
#' @param x a [manifold_sample()] of N >= 1 points.
#' @return A list with
#'   \item{mean}{the mean, a p x k matrix of the shape of the points, with
#'     the points' row and column names (row names only on `"grassmann"`,
#'     whose mean's columns are eigenvectors); it can be given as a point
#'     to [dist_to_point()] and [tangent_vectors()].}
#'   \item{variation}{the variation V, one number >= 0.}
#' @examples
#' s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
#' m <- extrinsic_mean(s)
#' m$mean
#' m$variation
#' 1 - m$variation / 2          # Rbar, the mean resultant length
#'
#' covs <- lapply(split(iris[1:4], iris$Species), cov)
#' extrinsic_mean(manifold_sample(covs, "spd"))
#'
#' ## a frame and its negative have no extrinsic mean
#' f <- diag(3)[, 1:2]
#' m <- extrinsic_mean(manifold_sample(list(f, -f), "stiefel"))
#' @keywords multivariate
#' @export
extrinsic_mean <- function(x) {
  .check_given("x")
  arr <- .sample_array(x)
  if (dim(arr)[3L] == 0L) {
    .fail("the extrinsic mean of an empty sample is undefined")
  }
  manifold <- .sample_manifold(x)
  r <- .native_extrinsic_mean(arr, manifold, "extrinsic_mean")
  mean <- matrix(as.double(r$x), dim(arr)[1L], dim(arr)[2L])
  tol <- .sample_tol(x)
  invalid <- .point_problem(mean, manifold, tol)
  # the reason reads the whole sample: only when the result leaves room
  reason <- if (!is.null(invalid) ||
                  !.manifold(manifold)$extrinsic_clear(dim(arr)[2L], r$variation, tol)) {
    .mean_reason(arr, manifold, tol)
  }
  if (!is.null(reason) || !is.null(invalid)) {
    warning("the extrinsic mean on ", .quote(manifold), " is ",
            if (!is.null(invalid)) "not a valid point: " else
              .manifold(manifold)$extrinsic_unsettled,
            reason, if (!is.null(reason) && !is.null(invalid)) "; ",
            if (!is.null(invalid)) paste("the result", invalid),
            call. = FALSE)
  }
  v <- .manifold(manifold)$mean_labels(.point_labels(arr, manifold))
  dimnames(mean) <- .tidy_dimnames(v)
  list(mean = mean, variation = as.vector(r$variation))
}
