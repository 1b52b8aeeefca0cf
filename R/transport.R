## Moving data between reference points: re-centring a sample so that its
## mean becomes the manifold's origin, and the parallel transport of tangent
## vectors along a geodesic.

## The power S^a of a symmetric positive-definite matrix, from its eigen
## decomposition; `what` names the function in the error on overflow.
.spd_power <- function(S, a, what) {
  if (!all(is.finite(S))) {
    .fail(what, ": the matrices overflow in double precision (points of ",
          "extreme scale or far apart)")
  }
  e <- eigen(S, symmetric = TRUE)
  M <- e$vectors %*% (e$values^a * t(e$vectors))
  (M + t(M)) / 2
}

## Each manifold's list gives, as its member `transport`, what re-centring
## and transport need (NULL where it has neither):
##   gap(X, V)        how far V is from the tangent space at X, relative to
##                    max(1, |V|);
##   project(X, V)    V moved onto that tangent space;
##   length(X, V)     the length of V in the metric at X;
##   transport(V, X, Y)  V at X moved along the geodesic from X to Y;
##   recenter(arr, M) the points of arr under the isometry that takes M to
##                    the origin (NULL where there is none here).

## The facts of `manifold` for `what` ("transport" or "recenter"), or an
## error that names the manifolds that have them.
.facts_for <- function(manifold, what, fun) {
  f <- .manifold(manifold)$transport
  if (is.null(f) || is.null(f[[what]])) {
    have <- Filter(function(m) !is.null(.manifold(m)$transport[[what]]), .manifolds)
    .fail(fun, " is defined on ", .quote(have), ", not on ", .quote(manifold))
  }
  f
}

## A point given as an argument: a one-point manifold_sample, or a matrix
## (a data frame will do; a vector for p x 1 points) of shape d (any shape
## when d is NULL), checked against `manifold` with manifold_sample().
## Returns the point as a plain matrix and its manifold.
.given_point <- function(point, manifold, what, d = NULL, check = TRUE,
                         tol = 1e-6) {
  if (inherits(point, "manifold_sample")) {
    arr <- .sample_array(point, what)
    own <- .sample_manifold(point, what)
    if (dim(arr)[3L] != 1L) {
      .fail(what, " must be one point; it is a sample of ", dim(arr)[3L],
            " points")
    }
    if (!is.null(manifold) && own != manifold) {
      .fail(what, " lies on ", .quote(own), ", not on ", .quote(manifold))
    }
    manifold <- own
    X <- matrix(arr, dim(arr)[1L], dim(arr)[2L])
  } else {
    if (is.data.frame(point)) point <- as.matrix(point)
    if (!.numeric(point) || length(point) == 0L || length(dim(point)) > 2L) {
      .fail(what, " must be a numeric matrix (a vector for p x 1 points) ",
            "or a manifold_sample of one point")
    }
    X <- if (is.null(dim(point))) matrix(point, ncol = 1L) else
      matrix(point, nrow(point), ncol(point))
    storage.mode(X) <- "double"
    if (is.null(manifold)) {
      .fail("manifold must be given when ", what, " is not a manifold_sample")
    }
  }
  if (!is.null(d) && !identical(as.integer(dim(X)), as.integer(d))) {
    .fail(what, " must be a ", d[1L], " x ", d[2L], " point; it is ",
          nrow(X), " x ", ncol(X))
  }
  tryCatch(manifold_sample(array(X, c(dim(X), 1L)), manifold, check = check,
                           tol = tol),
           error = function(e) {
             .fail(what, " is not a point on ", .quote(manifold), ": ",
                   conditionMessage(e))
           })
  if (!all(is.finite(X))) {
    .fail(what, " has non-finite values")
  }
  list(point = X, manifold = manifold)
}

#' Re-Centring a Sample
#'
#' Moves a sample by an isometry of its manifold that takes its intrinsic
#' mean (or a given point) to the manifold's origin: the identity matrix on
#' `"spd"`, the north pole on `"sphere"` and 0 on `"euclidean"`. Samples of
#' different sessions or subjects, re-centred each at its own mean, share
#' one reference point (Zanini et al. 2018).
#'
#' @param x a [manifold_sample()] on `"spd"`, `"sphere"` or `"euclidean"`.
#' @param at the point taken to the origin: `NULL` for the intrinsic mean
#'   of `x` ([intrinsic_mean()]), or a point of the shape of the points of
#'   `x` (a matrix, a vector for p x 1 points, or a one-point sample).
#' @return A `manifold_sample` of the moved points, with the names of `x`.
#' @details
#' \describe{
#'   \item{`"spd"`}{\eqn{X \mapsto M^{-1/2} X M^{-1/2}}{X -> M^-1/2 X M^-1/2},
#'     a congruence, which keeps every affine-invariant distance;}
#'   \item{`"sphere"`}{the rotation along the geodesic from M to the north
#'     pole \eqn{e_p = (0, \dots, 0, 1)}{e_p = (0, ..., 0, 1)}, the last
#'     coordinate axis: the rotation by the angle between them in the
#'     plane they span, which fixes the orthogonal complement of that
#'     plane. The south pole has no unique such geodesic and is an error;}
#'   \item{`"euclidean"`}{the translation \eqn{X \mapsto X - M}{X -> X - M}.}
#' }
#' All three are isometries: the distances within the sample are kept (to
#' rounding), and the mean of the result is the origin when M is the mean.
#' On SPD the congruence is computed as \eqn{B^T B}{B'B}, with
#' \eqn{B = R M^{-1/2}}{B = R M^-1/2} for the Cholesky factor
#' \eqn{X = R^T R}{X = R'R}, so that the result is symmetric and
#' positive semi-definite whatever the rounding; a point whose result is
#' still not positive definite in double precision (eigenvalues relative to
#' M beyond its range) is an error.
#' @references
#' Zanini, P., Congedo, M., Jutten, C., Said, S. and Berthoumieu, Y.
#' (2018). Transfer learning: a Riemannian geometry framework with
#' applications to brain-computer interfaces. *IEEE Transactions on
#' Biomedical Engineering*, 65(5), 1107--1116.
#' @seealso [parallel_transport()], [covariances()], [mdm()].
#' @examples
#' set.seed(1)
#' s <- rwishart_spd(10, diag(c(4, 1, 1)), df = 8)
#' r <- recenter(s)
#' round(intrinsic_mean(r)$mean, 6)                 # the identity
#' max(abs(dist_intrinsic(r) - dist_intrinsic(s)))  # distances kept
#' @export
recenter <- function(x, at = NULL) {
  .check_given("x")
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  facts <- .facts_for(manifold, "recenter", "recenter")
  if (!all(is.finite(arr))) {
    .fail("recenter: x has points with non-finite values")
  }
  M <- if (is.null(at)) {
    if (dim(arr)[3L] == 0L) {
      .fail("recenter: the mean of an empty sample is undefined; give at")
    }
    intrinsic_mean(x)$mean
  } else {
    .given_point(at, manifold, "at", dim(arr)[1:2], tol = .sample_tol(x))$point
  }
  out <- facts$recenter(arr, M)
  if (!all(is.finite(out))) {
    .fail("recenter: the moved points overflow in double precision")
  }
  dimnames(out) <- dimnames(arr)
  .new_sample(out, manifold, .sample_tol(x))
}

#' Parallel Transport of Tangent Vectors
#'
#' Moves tangent vectors at one point along the geodesic to another point,
#' keeping their lengths and the angles between them.
#'
#' @param v the tangent vectors at `from`: a matrix with one vector
#'   \eqn{\mathrm{vec}(V)}{vec(V)} in each row, as [tangent_vectors()] gives
#'   them, or one vector as a p x k matrix or a vector of length p k.
#' @param from,to the two points: p x k matrices (vectors for p x 1 points)
#'   or one-point samples, on `"euclidean"`, `"sphere"`, `"spd"` or
#'   `"grassmann"`.
#' @param manifold the manifold's name; `NULL` takes it from `from` or `to`
#'   when one is a `manifold_sample`.
#' @param check if `TRUE`, `from` and `to` are tested against the manifold
#'   as in [manifold_sample()], and `v` must be tangent at `from` to within
#'   `tol` (relative to its length, where that exceeds 1).
#' @param tol the tolerance of these tests.
#' @return A matrix of the transported vectors, one in each row as in `v`
#'   (with its row names), tangent at `to`.
#' @details
#' The vectors are first moved onto the tangent space at `from` (which only
#' removes rounding when they pass the check). Then
#' \describe{
#'   \item{`"euclidean"`}{the identity;}
#'   \item{`"sphere"`}{the closed form along the minimal geodesic,
#'     \eqn{v - \frac{y^T v}{1 + x^T y}(x + y)}{v - (y'v) / (1 + x'y) (x + y)}
#'     (antipodal points are an error);}
#'   \item{`"spd"`}{\eqn{E V E^T}{E V E'} with
#'     \eqn{E = (Y X^{-1})^{1/2} = X^{1/2} (X^{-1/2} Y X^{-1/2})^{1/2} X^{-1/2}}{E = (Y X^-1)^1/2 = X^1/2 (X^-1/2 Y X^-1/2)^1/2 X^-1/2},
#'     for the affine-invariant metric, in which the length of V at X is
#'     \eqn{\|X^{-1/2} V X^{-1/2}\|_F}{||X^-1/2 V X^-1/2||_F};}
#'   \item{`"grassmann"`}{Edelman, Arias and Smith's (1998, eq. 2.68)
#'     transport along the geodesic with
#'     \eqn{\dot Y(0) = H = \log_X(Y) = U \Sigma W^T}{Y'(0) = H = log_X(Y) = U S W'}:
#'     \eqn{\tau V = (-X W \sin\Sigma\, U^T + U \cos\Sigma\, U^T + I - U U^T) V}{tau V = (-X W sin(S) U' + U cos(S) U' + I - U U') V},
#'     tangent at the basis \eqn{X W \cos\Sigma\, W^T + U \sin\Sigma\, W^T}{X W cos(S) W' + U sin(S) W'}
#'     of the subspace of Y, and then written in the basis `to` (times the
#'     orthogonal \eqn{Q}{Q} that relates the two bases). Subspaces with a
#'     principal angle of pi/2 are an error.}
#' }
#' The transport is an isometry of the tangent spaces: lengths in the
#' metric and inner products are kept, to rounding.
#' @references
#' Edelman, A., Arias, T. A. and Smith, S. T. (1998). The geometry of
#' algorithms with orthogonality constraints. *SIAM Journal on Matrix
#' Analysis and Applications*, 20(2), 303--353.
#'
#' Sra, S. and Hosseini, R. (2015). Conic geometric optimization on the
#' manifold of positive definite matrices. *SIAM Journal on Optimization*,
#' 25(1), 713--739.
#' @seealso [tangent_vectors()], [exp_map()], [recenter()].
#' @examples
#' x <- c(1, 0, 0)
#' y <- c(0, 1, 0)
#' parallel_transport(c(0, 0, 1), x, y, "sphere")   # normal to the path: kept
#' parallel_transport(c(0, 1, 0), x, y, "sphere")   # along it: (-1, 0, 0)
#'
#' X <- diag(2)
#' Y <- matrix(c(4, 1, 1, 2), 2)
#' parallel_transport(matrix(c(0, 1, 1, 0), 2), X, Y, "spd")
#' @export
parallel_transport <- function(v, from, to, manifold = NULL, check = TRUE,
                               tol = 1e-6) {
  .check_given(c("v", "from", "to"))
  check <- .check_flag(check, "check")
  tol <- .check_tol(tol)
  if (is.null(manifold)) {
    if (inherits(from, "manifold_sample")) {
      manifold <- .sample_manifold(from, "from")
    } else if (inherits(to, "manifold_sample")) {
      manifold <- .sample_manifold(to, "to")
    }
  } else if (!is.character(manifold) || length(manifold) != 1L ||
             is.na(manifold)) {
    .fail("manifold must be one character string or NULL")
  }
  if (is.null(manifold) && !inherits(from, "manifold_sample")) {
    .fail("manifold must be given when neither from nor to is a ",
          "manifold_sample")
  }
  facts <- .facts_for(manifold, "transport", "parallel_transport")
  X <- .given_point(from, manifold, "from", check = check, tol = tol)$point
  Y <- .given_point(to, manifold, "to", dim(X), check = check, tol = tol)$point
  len <- length(X)
  if (is.data.frame(v)) v <- as.matrix(v)
  if (!.numeric(v) || length(dim(v)) > 2L) {
    .fail("v must be a numeric matrix of tangent vectors, one in each row")
  }
  V <- if (is.matrix(v) && ncol(v) == len) {
    v
  } else if (length(v) == len) {
    matrix(v, 1L)
  } else {
    .fail("v must have ", len, " columns (one tangent vector of a ",
          nrow(X), " x ", ncol(X), " point in each row)")
  }
  storage.mode(V) <- "double"
  if (!all(is.finite(V))) {
    .fail("v has non-finite values")
  }
  out <- V
  for (i in seq_len(nrow(V))) {
    Vi <- matrix(V[i, ], nrow(X), ncol(X))
    if (check && facts$gap(X, Vi) > tol) {
      .fail("row ", i, " of v is not tangent at from (off by ",
            format(signif(facts$gap(X, Vi), 3)), ", more than tol = ", tol,
            ")")
    }
    W <- facts$transport(facts$project(X, Vi), X, Y)
    out[i, ] <- as.vector(facts$project(Y, W))
  }
  if (!all(is.finite(out))) {
    .fail("parallel_transport: the transported vectors overflow in double ",
          "precision")
  }
  # (a plain matrix: not the base point that vectors of tangent_vectors()
  # carry, which is `from`)
  out <- matrix(out, nrow(V), ncol(V), dimnames = list(rownames(V), NULL))
  out
}
