## The embedding of a sample in a Euclidean space, as a data matrix.

## Length of the embedded vector of one p x k point.
.embedded_length <- function(d, manifold) .manifold(manifold)$embedded_length(d)

## Names of the columns of the embedded sample, from the point labels (see
## the manifold's embedded_names(): vec(log X) for "spd" and vec(X X') for
## "grassmann" have the row variables on both sides).
.embedded_names <- function(arr, manifold) {
  .manifold(manifold)$embedded_names(.point_labels(arr, manifold),
                                      dim(arr)[1L], dim(arr)[2L])
}

#' A Manifold Sample as a Real Data Matrix
#'
#' Maps every point of a sample into a Euclidean space by the manifold's
#' equivariant embedding, giving an ordinary data matrix with one row per
#' point, ready for Euclidean methods ([prcomp()], [kmeans()], [lm()], ...).
#' `as.matrix()` of a sample gives the same.
#'
#' A point X is embedded as the vector \eqn{\mathrm{vec}(E(X))}{vec(E(X))},
#' the matrix \eqn{E(X)}{E(X)} read column by column, where
#'
#' | manifold | \eqn{E(X)}{E(X)} | length |
#' |---|---|---|
#' | `"euclidean"`, `"sphere"`, `"stiefel"` | \eqn{X} | p k |
#' | `"spd"` | \eqn{\log X}{log X}, the matrix logarithm, all p^2 entries | p^2 |
#' | `"grassmann"` | \eqn{X X^T}{X X'}, the projector onto the subspace | p^2 |
#'
#' The extrinsic distance of [dist_extrinsic()] is the Euclidean distance of
#' these rows.
#'
#' @param x a [manifold_sample()] of N points.
#' @return A numeric N x L matrix, L the length given above, whose row i is
#'   the embedded point i. Rows are named by the point names. When the
#'   points' rows or columns have names (the variables), column `"a:b"` is
#'   entry (a, b) of \eqn{E(X)}{E(X)}, with a position standing in for a
#'   missing name; p x 1 points give just the row names. An empty sample
#'   gives a 0 x L matrix. Points accepted with `check = FALSE` whose
#'   embeddings are not finite (frames with entries near 1e200, whose
#'   \eqn{X X^T}{X X'} overflows) give rows with non-finite values and a
#'   warning that names them.
#' @examples
#' covs <- lapply(split(iris[1:4], iris$Species), cov)
#' e <- embed_sample(manifold_sample(covs, "spd"))
#' dim(e)
#' colnames(e)[1:5]
#' prcomp(e)$sdev
#' @keywords multivariate
#' @export
embed_sample <- function(x) {
  .check_given("x")
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  if (dim(arr)[3L] == 0L) {
    m <- matrix(numeric(0), 0L, .embedded_length(dim(arr), manifold))
  } else {
    m <- .native("embed_sample", `_Varnex_cpp_equivariant`, x = arr, manifold)
  }
  # points accepted with check = FALSE may embed to values beyond double
  # range (X X' of frames with entries near 1e200): said, as for tangent
  # vectors, with the first point that is off the manifold
  bad <- if (.all_finite(m)) integer(0) else which(rowSums(!is.finite(m)) > 0L)
  if (length(bad) > 0L) {
    several <- length(bad) > 1L
    warning("embed_sample: the embedding", if (several) "s", " of ",
            .which_points(bad, .point_names(arr)), " of x",
            if (several) " have" else " has", " non-finite values; ",
            .off_manifold_reason(list(x = arr), manifold), call. = FALSE)
  }
  .label(m, .point_names(arr), .embedded_names(arr, manifold))
}
