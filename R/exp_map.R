## The exponential map, geodesics, and the logarithms they invert.
##
## A tangent vector at a p x k point is held as a p x k matrix; a set of them
## as an N x (p k) matrix with one vec() per row, the layout of
## tangent_vectors().

## A reference point given on its own: a one-point manifold_sample (which
## carries its manifold), or a p x k matrix (a vector for p x 1 points)
## together with the name of its manifold.  Returns the point as a p x k
## matrix, its manifold, and an empty sample of its shape that .as_point()
## and the native routines can take.
.point_on <- function(point, manifold, what, check, tol) {
  if (inherits(point, "manifold_sample")) {
    own <- .sample_manifold(point, what)
    if (!is.null(manifold) && .check_manifold(manifold) != own) {
      .fail(what, " lies on ", .quote(own), ", not on ", .quote(manifold))
    }
    manifold <- own
    d <- dim(.sample_array(point, what))[1:2]
  } else {
    if (is.null(manifold)) {
      .fail("manifold must be given when ", what, " is not a manifold_sample ",
            "(or give ", what, " as a one-point manifold_sample)")
    }
    manifold <- .check_manifold(manifold)
    if (!is.numeric(point)) {
      .fail(what, " must be a numeric matrix or a one-point manifold_sample")
    }
    d <- if (is.null(dim(point))) c(length(point), 1L) else dim(point)
    if (length(d) != 2L) {
      .fail(what, " must be a matrix, not an array with ", length(d),
            " dimensions")
    }
  }
  .check_shape(d, manifold, what = paste0(what, " is not a point: "))
  template <- .new_sample(array(numeric(0), c(d, 0L)), manifold)
  point <- .as_point(point, template, what, check, tol)
  # the computations at the point are done in R, which cannot start from
  # non-finite values even when the values are not checked
  if (!all(is.finite(point))) {
    .fail(what, " has non-finite values")
  }
  list(point = point, manifold = manifold, template = template)
}

## Tangent vectors given as an N x (p k) matrix with one vec() per row, a
## single p x k matrix, or a single vector of length p k; returned as rows.
.tangent_rows <- function(v, d, what = "v") {
  len <- d[1L] * d[2L]
  if (!.numeric(v)) {
    .fail(what, " must be numeric: a matrix with one tangent vector per row ",
          "or a single ", .shape_text(d), " tangent vector")
  }
  vd <- dim(v)
  if (is.null(vd) && length(v) == len) {
    return(matrix(as.double(v), 1L))
  }
  if (length(vd) == 2L && vd[2L] == len) {
    out <- matrix(as.double(v), vd[1L], len)
    rownames(out) <- rownames(v)
    return(out)
  }
  if (length(vd) == 2L && all(vd == d)) {
    return(matrix(as.double(v), 1L))
  }
  got <- if (is.null(vd)) {
    paste("a vector of length", length(v))
  } else {
    paste(vd, collapse = " x ")
  }
  .fail(what, " must have one tangent vector of ", len, " entries per row ",
        "(or be one ", .shape_text(d), " matrix), not ", got)
}

## What makes the p x k matrix V no tangent vector at X, or NULL.  Each test
## is relative to the size of V, so that it means the same for any scale.
.tangent_problem <- function(X, V, manifold, tol) {
  if (!all(is.finite(V))) {
    return("has non-finite values")
  }
  scale <- sqrt(sum(V^2))
  if (!is.finite(scale)) {
    scale <- .norm2(V)     # the sum of squares overflows
  }
  bound <- if (tol == 0) 0 else tol * max(1, scale)
  M <- .manifold(manifold)
  off <- M$tangent_off(X, V)
  if (!is.finite(off)) {
    return("has entries too large for the test to be computed")
  }
  if (off <= bound) {
    return(NULL)
  }
  rule <- M$tangent_rule
  paste0("is not ", rule, format(signif(off, 3)), " (tolerance ", tol,
         " times max(1, ||V||))")
}

.check_tangent_rows <- function(X, V, manifold, tol, what = "v") {
  for (i in seq_len(nrow(V))) {
    why <- .tangent_problem(X, matrix(V[i, ], nrow(X)), manifold, tol)
    if (!is.null(why)) {
      which <- if (nrow(V) == 1L) what else paste0("row ", i, " of ", what)
      .fail(which, " ", why)
    }
  }
  invisible(V)
}

## The retraction of `manifold`: a p x k matrix Y near the manifold taken
## onto it.  Every exponential map ends with its manifold's retraction, so
## that rounding cannot carry its points off the manifold over iterations
## or for very long tangent vectors; on a point that is already on the
## manifold, each moves it by rounding only. Non-finite input gives NaN.
.retract <- function(Y, manifold) .manifold(manifold)$retract(Y)

## The exponential map at X of each row of V: a p x k x N array of points on
## the manifold.  X is first taken onto the manifold by its retraction, as
## .logs() does.  `labels` name the rows in the error for one that cannot be
## represented ("tangent vector 2"); with `unchecked`, the error adds that X
## may not be a point of the manifold (exp_map(check = FALSE)). `basis`,
## when given, is the manifold's basis() of X, made by the caller (the
## iteration of intrinsic_mean() has it from the coordinates at X); it is
## used where the retraction leaves X unchanged to the bit.
.exp_rows <- function(X, V, manifold, labels = NULL, unchecked = FALSE,
                      basis = NULL) {
  d <- dim(X)
  n <- nrow(V)
  out <- array(0, c(d, n))
  if (all(is.finite(X))) {
    retracted <- .retract(X, manifold)
    # a basis made of X serves only if the retraction leaves X as it is
    if (!identical(retracted, X, num.eq = FALSE)) basis <- NULL
    X <- retracted
  } else {
    basis <- NULL
  }
  M <- .manifold(manifold)
  if (M$exp_uses_basis && is.null(basis)) basis <- M$basis(X)
  if (!M$exp_uses_basis) basis <- NULL
  for (i in seq_len(n)) {
    Vi <- matrix(V[i, ], d[1L], d[2L])
    # a step whose input is not finite (an overflow, a point that is not on
    # the manifold) gives NaN
    Y <- if (all(is.finite(Vi)) && all(is.finite(X))) M$exp(X, Vi, basis) else NaN
    if (!is.character(Y) && !all(is.finite(Y))) Y <- "has non-finite values"
    if (is.character(Y)) {
      .fail("the exponential map of ", if (is.null(labels))
        paste("tangent vector", i) else labels[i], " ", Y, ": the vector is ",
        "too long", if (unchecked) paste0(" (or, with check = FALSE, the ",
                                          "point is not on the manifold)"))
    }
    out[, , i] <- Y
  }
  out
}

#' Exponential map and geodesics
#'
#' `exp_map()` follows tangent vectors from a point along the geodesics of the
#' manifold: it is the inverse of [tangent_vectors()], which gives the
#' logarithms.  `geodesic()` gives the points of the shortest geodesic from
#' `x` to `y` at chosen times.
#'
#' @param at the point the tangent vectors start from: a one-point
#'   [manifold_sample()], or a p x k matrix (a numeric vector for p x 1
#'   points) together with `manifold`.
#' @param v the tangent vectors at `at`: a matrix with one tangent vector per
#'   row, each the p x k vector read column by column (the layout of
#'   [tangent_vectors()] and [coordinates_to_tangent()]), or a single
#'   p x k matrix, or a single vector of length p k.  Row names become the
#'   point names.
#' @param manifold the name of the manifold, needed when the point (`at`, or
#'   both `x` and `y`) is not a `manifold_sample`.
#' @param check if `TRUE`, the points are tested against the manifold as in
#'   [manifold_sample()], and each tangent vector is tested to be tangent at
#'   `at` (see Details).
#' @param tol the tolerance of those tests.
#' @return `exp_map()`: a `manifold_sample` with one point per tangent vector,
#'   named by the row names of `v`.  `geodesic()`: a `manifold_sample` of
#'   `length(t)` points, the point at time `t[i]` being point i.
#' @details
#' For a point X and a tangent vector V at X, `exp_map()` computes
#' \itemize{
#'   \item `"euclidean"`: \eqn{X + V};
#'   \item `"sphere"`: \eqn{\cos(\|v\|)\, x + \sin(\|v\|)\, v / \|v\|}{cos(|v|) x + sin(|v|) v / |v|},
#'     along the great circle; the point itself for v = 0;
#'   \item `"spd"`: \eqn{X^{1/2} \exp(X^{-1/2} V X^{-1/2}) X^{1/2}}{X^1/2 expm(X^-1/2 V X^-1/2) X^1/2},
#'     the affine-invariant exponential, with the symmetric square roots and the
#'     exponential taken through eigen-decompositions;
#'   \item `"grassmann"`: \eqn{X W \cos(S) W^T + U \sin(S) W^T}{X W cos(S) W' + U sin(S) W'}
#'     with \eqn{H = U S W^T}{H = U S W'} the thin singular value decomposition
#'     of the horizontal part \eqn{H = V - X X^T V}{H = V - X X'V} of V
#'     (Edelman, Arias and Smith 1998);
#'   \item `"stiefel"`: the exponential of the canonical metric,
#'     \eqn{[X\; Q] \exp\begin{pmatrix} A & -R^T \\ R & 0 \end{pmatrix} [I; 0]}{[X Q] expm([A, -R'; R, 0]) [I; 0]}
#'     with A the skew-symmetric part of \eqn{X^T V}{X'V} and
#'     \eqn{Q R = V - X X^T V}{Q R = V - X X'V} a QR decomposition of the normal
#'     part (Edelman, Arias and Smith 1998).  The exponential of that
#'     skew-symmetric block B is taken from the eigen-decomposition of the
#'     Hermitian matrix iB, so that it is orthogonal to rounding for any size
#'     of B.  Where the normal part is below the rounding of V
#'     (\eqn{\|V - X X^T V\| \le \epsilon \|V\|}{||V - X X'V|| <= eps ||V||}, as
#'     for \eqn{V = X A}{V = XA}), it is taken as zero and the result is
#'     \eqn{X \exp(A)}{X expm(A)}.
#' }
#' With `check = TRUE` a tangent vector must be symmetric (SPD), orthogonal to
#' x (sphere), horizontal, \eqn{X^T V = 0}{X'V = 0} (Grassmann), or have
#' \eqn{X^T V}{X'V} skew-symmetric (Stiefel), each within
#' `tol * max(1, ||V||_F)`.  On Grassmann and Stiefel what is left of V
#' outside the tangent space at X (within `tol`, or with `check = FALSE`) is
#' dropped, as the formulas above say.
#'
#' Every point returned lies on the manifold to rounding.  The base point is
#' first taken onto the manifold, and every result ends with the manifold's
#' retraction: it is divided by its length on the sphere, replaced by its
#' symmetric part \eqn{(Y + Y^T)/2}{(Y + Y')/2} on SPD (so that it is exactly
#' symmetric), and replaced by its polar factor \eqn{U W^T}{U W'}, where
#' \eqn{Y = U S W^T}{Y = U S W'} is the thin singular value decomposition, on
#' Grassmann and Stiefel: the nearest matrix with orthonormal columns (Higham
#' 1986), spanning the subspace of Y.  On a point that the formula already
#' puts on the manifold, the retraction changes nothing beyond rounding.
#'
#' Very short tangent vectors and times, down to the smallest doubles, give
#' the base point to rounding.  Very long ones follow the geodesic as far
#' as they go: on the sphere, Grassmann and Stiefel, which are compact, the
#' result is a point of the manifold for any finite length, though beyond a
#' length of about 1e8 the rounding of the length (\eqn{\epsilon \|V\|}{eps ||V||},
#' an angle) makes its place on the geodesic uncertain by more than 1e-8.  On
#' SPD the eigenvalues of the result grow like \eqn{e^{\pm\|V\|}}{exp(+-||V||)}:
#' where an eigenvalue of \eqn{X^{-1/2} V X^{-1/2}}{X^-1/2 V X^-1/2} lies
#' beyond what `exp()` represents (about -708 to 709), or the result is not
#' positive definite in double precision, it is an error that names the
#' tangent vector and says it is too long; so is a Euclidean result that
#' overflows.
#'
#' `exp_map(at, tangent_vectors(x, at))` gives back `x` wherever the logarithm
#' is defined: to rounding on the sphere, SPD and Grassmann, and to about 1e-6
#' on Stiefel, the tolerance of the iterative Stiefel logarithm.  On Grassmann
#' the result spans the same subspaces as `x`, in the basis the exponential
#' gives, which need not be the basis of the points of `x`.
#'
#' `geodesic(x, y, t)` is \eqn{\exp_x(t \log_x y)}{exp_x(t log_x(y))}: `x` at
#' t = 0, `y` (on Grassmann, its subspace) at t = 1, points between them for
#' t in (0, 1) and beyond them outside.  It is an error where the logarithm
#' is not defined: antipodal points on the sphere, and subspaces with a
#' principal angle of pi/2 on Grassmann.
#' @references
#' Edelman, A., Arias, T. A. and Smith, S. T. (1998). The geometry of
#' algorithms with orthogonality constraints. *SIAM Journal on Matrix
#' Analysis and Applications*, 20(2), 303--353.
#'
#' Higham, N. J. (1986). Computing the polar decomposition -- with
#' applications. *SIAM Journal on Scientific and Statistical Computing*,
#' 7(4), 1160--1174.
#'
#' Pennec, X., Fillard, P. and Ayache, N. (2006). A Riemannian framework for
#' tensor computing. *International Journal of Computer Vision*, 66(1),
#' 41--66.
#' @seealso [tangent_vectors()] for the logarithm, [tangent_coordinates()]
#'   for tangent data in an orthonormal basis, [intrinsic_mean()].
#' @examples
#' s <- manifold_sample(rbind(a = c(1, 0, 0), b = c(0, 0.6, 0.8)), "sphere")
#' north <- c(0, 0, 1)
#' v <- tangent_vectors(s, north)
#' back <- exp_map(north, v, manifold = "sphere")
#' as.array(back)[, 1, ]                      # the points of s again
#'
#' # half-way between two covariance matrices, affine-invariant geometry
#' A <- manifold_sample(list(diag(2)), "spd")
#' B <- matrix(c(4, 1, 1, 2), 2)
#' mid <- geodesic(A, B, t = 0.5)
#' mid[[1]]
#' dist_intrinsic(mid, A)                     # half the distance from A to B
#' @export
exp_map <- function(at, v, manifold = NULL, check = TRUE, tol = 1e-6) {
  .check_given("v")
  # tangent vectors of tangent_vectors() and coordinates_to_tangent() carry
  # their manifold and base point
  if (is.null(manifold) && .numeric(v)) manifold <- attr(v, "manifold")
  if (missing(at)) {
    if (is.null(attr(v, "at"))) .check_given("at")
    at <- attr(v, "at")
  }
  ref <- .point_on(at, manifold, "at", check, tol)
  X <- ref$point
  V <- .tangent_rows(v, dim(X))
  check <- .check_flag(check, "check")
  if (check) {
    .check_tangent_rows(X, V, ref$manifold, .check_tol(tol))
  }
  arr <- .exp_rows(X, V, ref$manifold, unchecked = !check)
  named <- .named_array(at)
  if (!is.null(named)) {
    arr <- .labelled_points(arr, named, ref$manifold, rownames(V))
  } else if (!is.null(rownames(V))) {
    dimnames(arr) <- list(NULL, NULL, rownames(V))
  }
  .new_sample(arr, ref$manifold)
}

#' @rdname exp_map
#' @param x,y the end points of the geodesic, each a one-point
#'   `manifold_sample` or a p x k matrix (a vector for p x 1 points); when
#'   neither is a `manifold_sample`, `manifold` names their manifold.
#' @param t the times, a numeric vector of finite numbers.
#' @export
geodesic <- function(x, y, t = seq(0, 1, by = 0.1), manifold = NULL,
                     check = TRUE, tol = 1e-6) {
  .check_given(c("x", "y"))
  if (is.null(manifold) && inherits(y, "manifold_sample")) {
    manifold <- .sample_manifold(y, "y")
  }
  ref <- .point_on(x, manifold, "x", check, tol)
  Y <- .as_point(y, ref$template, "y", check, tol)
  if (!.numeric(t) || length(t) == 0L || !all(is.finite(t))) {
    .fail("t must be a numeric vector of finite times")
  }
  V <- .logs(array(Y, c(dim(Y), 1L)), ref$point, ref$manifold, "geodesic",
             ref = "x", label = "y", points = "y")
  arr <- .exp_rows(ref$point, outer(as.double(t), V[1L, ]), ref$manifold,
                   paste("the tangent vector for t =", t),
                   unchecked = !.check_flag(check, "check"))
  named <- .named_array(x, y)
  if (!is.null(named)) arr <- .labelled_points(arr, named, ref$manifold, NULL)
  .new_sample(arr, ref$manifold)
}
