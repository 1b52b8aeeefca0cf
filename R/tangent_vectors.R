## The logarithms at a point: tangent_vectors() and the one function that
## computes them for every caller, with the cut locus handled one way.

#' Tangent Vectors of a Sample at a Reference Point
#'
#' Carries a sample into the tangent space at a reference point P by the
#' logarithmic map: the tangent vector at P that points towards each sample
#' point, in ambient coordinates (a p x k matrix like the points, read
#' column by column).
#'
#' Row i is \eqn{\mathrm{vec}(\log_P X_i)}{vec(log_P(X_i))}, computed as
#'
#' | manifold | \eqn{\log_P(X)}{log_P(X)} | its Frobenius norm |
#' |---|---|---|
#' | `"euclidean"` | \eqn{X - P} | the distance |
#' | `"sphere"` | \eqn{v = (x - p) - (p^T (x - p))\, p}{v = (x - p) - (p'(x - p)) p}, scaled to length \eqn{\theta}{theta}, the distance of [dist_intrinsic()], when \eqn{\theta > 10^{-6}}{theta > 1e-6} (left unscaled below) | the distance |
#' | `"spd"` | \eqn{P \log(P^{-1} X)}{P log(P^-1 X)}, symmetrised; it equals \eqn{P^{1/2} \log(P^{-1/2} X P^{-1/2}) P^{1/2}}{P^1/2 log(P^-1/2 X P^-1/2) P^1/2} | not the distance |
#' | `"grassmann"` | \eqn{U \arctan(S) V^T}{U atan(S) V'} from the thin SVD \eqn{(I - P P^T) X (P^T X)^{-1} = U S V^T}{(I - P P') X (P'X)^-1 = U S V'} | the distance |
#' | `"stiefel"` | \eqn{\Delta}{Delta} of Zimmermann's iteration (canonical metric; see [dist_intrinsic()]) | the Stiefel distance |
#'
#' These are ambient vectors, not coordinates in a basis of the tangent
#' space. On `"spd"` the affine-invariant length of V is
#' \eqn{\|P^{-1/2} V P^{-1/2}\|_F}{||P^-1/2 V P^-1/2||_F}, which is the
#' distance, while \eqn{\|V\|_F}{||V||_F} is not and changes with the units
#' of the data; for coordinates whose Euclidean lengths are the distances,
#' see [tangent_coordinates()]. On `"stiefel"` the canonical length is
#' \eqn{\sqrt{\|\Delta\|_F^2 - \frac12 \|P^T\Delta\|_F^2}}{sqrt(||Delta||_F^2 - ||P'Delta||_F^2 / 2)}
#' (see the example).
#'
#' The logarithm is not defined on the cut locus of P: at the antipode of P
#' on the sphere, on Grassmann at a subspace with a principal angle of
#' pi/2 from P (\eqn{P^T X}{P'X} singular, to within an angle of about
#' 1.5e-8), and on Stiefel with square frames (k = p) at a frame in the other
#' component of the orthogonal group (\eqn{\det(P^T X) < 0}{det(P'X) < 0}).
#' The rows of such points are `NaN` and a warning names the points. A
#' warning also names the points whose tangent vectors have non-finite
#' values for other reasons (points off the manifold, accepted with
#' `check = FALSE`).
#'
#' @param x a [manifold_sample()] of N points.
#' @param at the reference point P: a p x k matrix of the shape of the points
#'   of `x` (a data frame or a Matrix object will do), a `manifold_sample`
#'   of one point, or, when the points are p x 1, a numeric vector of
#'   length p. The mean of [extrinsic_mean()] is a natural choice.
#' @param check if `TRUE`, `at` is tested against the manifold as in
#'   [manifold_sample()].
#' @param tol the tolerance of that test; `NULL` (the default) for the
#'   tolerance of `x`.
#' @return A numeric N x (p k) matrix whose row i is the tangent vector
#'   towards point i; rows are named by the point names, and columns as in
#'   [embed_sample()] (`"a:b"` for entry (a, b) of the p x k logarithm) when
#'   the points' rows or columns have names. An empty sample gives a
#'   0 x (p k) matrix.
#' @seealso [tangent_coordinates()] for the same tangent data in an
#'   orthonormal basis, [exp_map()] for the inverse map.
#' @examples
#' s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
#' at <- extrinsic_mean(s)$mean
#' v <- tangent_vectors(s, at)
#' v
#' rowSums(v^2)            # squared geodesic distances to the mean
#' dist_to_point(s, at)^2
#'
#' ## Stiefel: the canonical length beside the distance
#' f <- manifold_sample(list(diag(3)[, 1:2],
#'                           qr.Q(qr(diag(3)[, 1:2] + 0.2))), "stiefel")
#' at <- f[[1]]
#' delta <- matrix(tangent_vectors(f, at)[2, ], 3, 2)
#' canonical <- sqrt(sum(delta^2) - sum(crossprod(at, delta)^2) / 2)
#' c(canonical = canonical, distance = dist_to_point(f, at)[2])
#' @keywords multivariate
#' @export
tangent_vectors <- function(x, at, check = TRUE, tol = NULL) {
  .check_given(c("x", "at"))
  at <- .as_point(at, x, "at", check, tol)
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  logs <- .logarithms(arr, at, manifold, "tangent_vectors")
  v <- logs$V
  cut <- logs$cut
  nm <- .point_names(arr)
  if (length(cut) > 0L) {
    warning("the logarithm at `at` is not defined for ", .which_points(cut, nm),
            ": ", .cut_reason(manifold, length(cut), "`at`"), " (on its cut ",
            "locus); ", if (length(cut) > 1L) "their rows are" else "its row is",
            " NaN", call. = FALSE)
  }
  other <- setdiff(logs$not_finite, cut)
  if (length(other) > 0L) {
    several <- length(other) > 1L
    warning("the tangent vector", if (several) "s", " of ",
            .which_points(other, nm), if (several) " have" else " has",
            " non-finite values; ",
            .off_manifold_reason(list(x = arr, at = at), manifold),
            call. = FALSE)
  }
  lab <- .point_labels(arr, manifold)
  .tangent_at(.label(v, nm, .entry_names(lab[[1L]], lab[[2L]], dim(arr)[1L],
                                         dim(arr)[2L])), at, manifold)
}

## The logarithms at X of the points of arr, one vec() per row, by the
## native routine (`what` names the caller in its errors, `names` the
## sample and X there), with the cut locus of X, where the logarithm is not
## defined, handled one way for every caller. Its points are found by the
## manifold's cut_locus(): before the native call where they can be told
## from the points (Grassmann, square Stiefel frames), and then handed over
## as X itself, so that the native code meets no singular system; else
## after it, from the logarithms (the sphere's antipodes, where the native
## formula gives NaN). Their rows are NaN. Returns list(V = , cut = the
## positions of the points on the cut locus, not_finite = the positions of
## the rows of V that are not all finite, those of cut among them). The
## rows that are not finite are found by one pass over the logarithms:
## their sum is finite when every entry is, and else the sum of a column is
## not finite when one of its entries is not (or when finite entries
## overflow, which the test of those columns sorts out), so that only
## those points are looked at. `refuse`, when given, is
## called with those positions as soon as they are known, for a caller
## that stops there (.logs()). With `columns`, V is the native p k x N
## matrix itself, one logarithm per column (NaN columns on the cut locus).
.logarithms <- function(arr, X, manifold, what, names = c("x", "at"),
                        refuse = NULL, columns = FALSE) {
  M <- .manifold(manifold)
  cut <- integer(0)
  given <- arr
  if (!is.null(M$cut_locus) && !M$cut_from_logs) {
    cut <- M$cut_locus(arr, X, NULL)
    if (length(cut) > 0L) {
      if (!is.null(refuse)) refuse(cut)
      given[, , cut] <- X
    }
  }
  # column i is vec(log_X(point i))
  logs <- .native(what, `_Varnex_cpp_dispersion`, given, X, manifold,
                  .names = names)
  not_finite <- if (is.finite(sum(logs))) integer(0) else
    which(!is.finite(colSums(logs)))
  if (length(not_finite) > 0L) {
    not_finite <- not_finite[colSums(!is.finite(logs[, not_finite, drop = FALSE])) > 0L]
  }
  if (!is.null(M$cut_locus) && M$cut_from_logs) {
    cut <- M$cut_locus(arr, X, not_finite)
    if (length(cut) > 0L && !is.null(refuse)) refuse(cut)
  }
  V <- if (columns) logs else t(logs)
  if (length(cut) > 0L) {
    if (columns) V[, cut] <- NaN else V[cut, ] <- NaN
    not_finite <- sort(union(not_finite, cut))
  }
  list(V = V, cut = cut, not_finite = not_finite)
}

## The logarithms at X of the points of arr, as the statistics need them:
## every one defined and finite. The points of the cut locus of X (see
## .logarithms()) are refused, instead of returning what the formula gives
## there, and so are the points whose logarithms are not finite. X is
## taken onto the manifold by its retraction, so that the logarithm is
## tangent at it whatever the rounding in X, and an iteration on X cannot
## drift off the manifold. `what` names the function, `ref` names X,
## `label` the only point of arr (else "point 3"), `points` the sample in
## messages about its points ("point 2 of x"). With `columns`, the
## logarithms are the columns of the result (see .logarithms()).
.logs <- function(arr, X, manifold, what, ref = "the reference point",
                  label = NULL, points = "x", columns = FALSE) {
  # evaluated here, so that an error in making them is not taken for a
  # failure of the native routine
  force(X)
  if (all(is.finite(X))) X <- .retract(X, manifold)
  name_of <- function(bad) {
    if (is.null(label)) .which_points(bad, .point_names(arr)) else label
  }
  undefined <- function(cut) {
    .fail(what, ": the logarithm is not defined for ", name_of(cut), ": ",
          .cut_reason(manifold, length(cut), ref, points))
  }
  logs <- .logarithms(arr, X, manifold, what, c(points, ref), undefined,
                      columns)
  V <- logs$V
  bad <- logs$not_finite
  if (length(bad) > 0L) {
    given <- stats::setNames(list(arr, X), c(points, ref))
    .fail(what, ": the logarithm", if (length(bad) > 1L) "s", " at ", ref,
          " of ", name_of(bad), if (length(bad) > 1L) " are" else " is",
          " not finite; ", .off_manifold_reason(given, manifold))
  }
  V
}

## Why the logarithm at `ref` is not defined for n points of its cut locus,
## `points` naming the points ("x", "y"): the manifold's reason.
.cut_reason <- function(manifold, n, ref, points = "x") {
  paste0(if (n > 1L) "each " else "it ",
         .manifold(manifold)$cut_reason(ref, points))
}
