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
  off <- switch(manifold,
    euclidean = 0,
    sphere = ,
    grassmann = max(abs(crossprod(X, V))),
    spd = max(abs(V - t(V))),
    stiefel = max(abs(crossprod(X, V) + crossprod(V, X))))
  if (!is.finite(off)) {
    return("has entries too large for the test to be computed")
  }
  if (off <= bound) {
    return(NULL)
  }
  rule <- switch(manifold,
    sphere = "orthogonal to `at`: |at'v| is ",
    grassmann = "horizontal at `at`: the largest entry of |at'V| is ",
    spd = "symmetric: the largest |V[i,j] - V[j,i]| is ",
    stiefel = "tangent at `at`: the largest entry of |at'V + V'at| is ")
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

## Retractions: a p x k matrix Y near a manifold taken onto it.  Every
## exponential map ends with its manifold's retraction, so that rounding
## cannot carry its points off the manifold over iterations or for very long
## tangent vectors; on a point that is already on the manifold, each moves
## it by rounding only.
##   sphere             y / |y|
##   spd                Y / 2 + Y' / 2, exactly symmetric (halved first, so
##                      that entries near the largest double cannot overflow)
##   grassmann/stiefel  the polar factor U W' of the thin SVD Y = U S W', the
##                      nearest matrix with orthonormal columns (Higham 1986);
##                      on Grassmann it spans the subspace of Y
## Non-finite input gives NaN.
.retract_euclidean <- function(Y) Y

.retract_sphere <- function(Y) .unit(Y)

.retract_spd <- function(Y) Y / 2 + t(Y) / 2

.retract_frame <- function(Y) {
  if (!all(is.finite(Y))) {
    return(Y * NaN)
  }
  s <- svd(Y)
  s$u %*% t(s$v)
}
.retract_grassmann <- .retract_frame
.retract_stiefel <- .retract_frame

.retract <- function(Y, manifold) {
  switch(manifold,
    euclidean = .retract_euclidean(Y),
    sphere = .retract_sphere(Y),
    spd = .retract_spd(Y),
    grassmann = .retract_grassmann(Y),
    stiefel = .retract_stiefel(Y))
}

## exp(B) for a real skew-symmetric matrix B.  iB is Hermitian, iB = U L U*
## with U unitary and L real, so exp(B) = U exp(-iL) U*: a product of unitary
## factors whose middle one has entries of modulus 1 exactly, orthogonal to
## rounding however large B is, and finite for any finite B.
.expm_skew <- function(B) {
  e <- eigen(1i * B, symmetric = TRUE)
  U <- e$vectors
  Re(U %*% (exp(-1i * e$values) * Conj(t(U))))
}

## The exponential maps at a point X on the manifold (retracted) of one
## finite p x k tangent vector V, each ending with its manifold's
## retraction.  Each returns the point, or why it cannot be represented
## (completed by .exp_rows() into an error): NaN entries mean an overflow.
##   sphere     cos(|v|) x + sin(|v|) v / |v|
##   spd        X^1/2 exp(X^-1/2 V X^-1/2) X^1/2      (affine-invariant;
##              Pennec, Fillard & Ayache 2006), `frame` the roots of X
##   grassmann  X W cos(S) W' + U sin(S) W',  H = U S W' the thin SVD of the
##              horizontal part H = V - X X'V  (Edelman, Arias & Smith 1998)
##   stiefel    [X Q] exp([A -R'; R 0]) [I; 0],  A the skew part of X'V,
##              Q R = V - X X'V  (canonical metric; Edelman, Arias & Smith
##              1998)
.exp_euclidean <- function(X, V, frame) X + V

.exp_sphere <- function(X, V, frame) {
  len <- sqrt(sum(V^2))
  if (!is.finite(len)) {
    len <- .norm2(V)     # the sum of squares overflows
  }
  if (len == 0) {
    return(X)
  }
  .retract_sphere(cos(len) * X + (sin(len) / len) * V)
}

.exp_spd <- function(X, V, frame) {
  W <- frame$iroot %*% V %*% frame$iroot
  if (!all(is.finite(W + t(W)))) {
    return(X * NaN)
  }
  e <- eigen((W + t(W)) / 2, symmetric = TRUE)
  # exp() of an eigenvalue below log(double.xmin) is not a normal positive
  # number: the result would be singular in double precision
  if (min(e$values) < log(.Machine$double.xmin)) {
    return("is not positive definite in double precision")
  }
  E <- e$vectors %*% (exp(e$values) * t(e$vectors))
  Y <- .retract_spd(frame$root %*% ((E + t(E)) / 2) %*% frame$root)
  if (!all(is.finite(Y))) {
    return(Y)
  }
  if (inherits(try(chol(Y), silent = TRUE), "try-error")) {
    return("is not positive definite in double precision")
  }
  Y
}

.exp_grassmann <- function(X, V, frame) {
  H <- V - X %*% crossprod(X, V)
  if (!all(is.finite(H))) {
    return(X * NaN)      # X'V overflows: entries near the largest double
  }
  s <- svd(H)
  if (!all(is.finite(s$d))) {
    return(X * NaN)      # so do the principal angles
  }
  .retract_grassmann((X %*% s$v) %*% (cos(s$d) * t(s$v)) +
                       s$u %*% (sin(s$d) * t(s$v)))
}

## On Stiefel the normal part H is taken twice from V, so that it is
## orthogonal to X to rounding in its own size; where it is below the
## rounding of V (|H| <= eps |V|: a vector X A, or one so short that H is
## made of rounding), its QR decomposition would be noise, and the
## exponential is X exp(A).  The QR is taken of H / |H|, so that entries
## near the underflow threshold cannot make it NaN.
.exp_stiefel <- function(X, V, frame) {
  k <- ncol(X)
  size <- .norm2(V)
  if (size == 0) {
    return(X)
  }
  A <- crossprod(X, V)
  A <- (A - t(A)) / 2
  H <- V - X %*% crossprod(X, V)
  H <- H - X %*% crossprod(X, H)
  normal <- .norm2(H)
  if (!is.finite(normal) || !all(is.finite(A))) {
    return(X * NaN)      # X'V overflows: entries near the largest double
  }
  Y <- if (normal <= .Machine$double.eps * size) {
    X %*% .expm_skew(A)
  } else {
    q <- qr(H / normal)
    R <- normal * qr.R(q)[, order(q$pivot), drop = FALSE]
    E <- .expm_skew(rbind(cbind(A, -t(R)), cbind(R, matrix(0, k, k))))
    cbind(X, qr.Q(q)) %*% E[, seq_len(k), drop = FALSE]
  }
  .retract_stiefel(Y)
}

## The exponential map at X of each row of V: a p x k x N array of points on
## the manifold.  X is first taken onto the manifold by its retraction, as
## .logs() does.  `labels` name the rows in the error for one that cannot be
## represented ("tangent vector 2"); with `unchecked`, the error adds that X
## may not be a point of the manifold (exp_map(check = FALSE)).
.exp_rows <- function(X, V, manifold, labels = NULL, unchecked = FALSE) {
  d <- dim(X)
  n <- nrow(V)
  out <- array(0, c(d, n))
  if (all(is.finite(X))) {
    X <- .retract(X, manifold)
  }
  frame <- if (manifold == "spd") .frame_at(X, "spd")
  exp_at <- switch(manifold, euclidean = .exp_euclidean, sphere = .exp_sphere,
                   spd = .exp_spd, grassmann = .exp_grassmann,
                   stiefel = .exp_stiefel)
  for (i in seq_len(n)) {
    Vi <- matrix(V[i, ], d[1L], d[2L])
    # a step whose input is not finite (an overflow, a point that is not on
    # the manifold) gives NaN
    Y <- if (all(is.finite(Vi)) && all(is.finite(X))) exp_at(X, Vi, frame) else NaN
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

## The logarithms at X of the points of arr, one vec() per row, by the native
## routine; refuses the points of the cut locus of X, where the logarithm is
## not defined (see .grassmann_cut(), .stiefel_cut()), instead of returning what the formula
## gives there, and the points whose logarithms are not finite. `label`
## names the only point of arr (else "point 3"), `points` the sample in
## messages about its points ("point 2 of x").
.logs <- function(arr, X, manifold, what, ref = "the reference point",
                  label = NULL, points = "x") {
  # evaluated here, so that an error in making them is not taken for a
  # failure of the native routine; X is taken onto the manifold by its
  # retraction, so that the logarithm is tangent at it whatever the rounding
  # in X, and an iteration on X cannot drift off the manifold
  force(X)
  if (all(is.finite(X))) X <- .retract(X, manifold)
  name_of <- function(bad) {
    if (is.null(label)) .which_points(bad, .point_names(arr)) else label
  }
  undefined <- function(cut) {
    .fail(what, ": the logarithm is not defined for ", name_of(cut), ": ",
          .cut_reason(manifold, length(cut), ref, points))
  }
  cut <- switch(manifold, grassmann = .grassmann_cut(arr, X),
                stiefel = .stiefel_cut(arr, X), integer(0))
  if (length(cut) > 0L) undefined(cut)
  given <- stats::setNames(list(arr, X), c(points, ref))
  V <- t(do.call(.native, c(list(what, `_Varnex_cpp_dispersion`), given,
                            list(manifold))))
  bad <- which(rowSums(!is.finite(V)) > 0L)
  if (length(bad) > 0L) {
    cut <- if (manifold == "sphere") .sphere_cut(arr, X, V) else integer(0)
    if (length(cut) > 0L) undefined(cut)
    .fail(what, ": the logarithm", if (length(bad) > 1L) "s", " at ", ref,
          " of ", name_of(bad), if (length(bad) > 1L) " are" else " is",
          " not finite; ", .off_manifold_reason(given, manifold))
  }
  V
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
