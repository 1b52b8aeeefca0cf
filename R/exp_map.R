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

## f(S) for a symmetric matrix S, through its eigen-decomposition.
.sym_fun <- function(S, f) {
  e <- eigen((S + t(S)) / 2, symmetric = TRUE)
  M <- e$vectors %*% (f(e$values) * t(e$vectors))
  (M + t(M)) / 2
}

## The exponential map at X of each row of V: a p x k x N array. `labels`
## name the rows in the error for one that overflows ("tangent vector 2").
##   euclidean  X + V
##   sphere     cos(|v|) x + sin(|v|) v / |v|
##   spd        X^1/2 exp(X^-1/2 V X^-1/2) X^1/2      (affine-invariant)
##   grassmann  X W cos(S) W' + U sin(S) W',  V = U S W' the thin SVD
##              (Edelman, Arias & Smith 1998)
##   stiefel    [X Q] exp([A -R'; R 0]) [I; 0],  A = X'V,  Q R = V - X A
##              (canonical metric; Edelman, Arias & Smith 1998)
.exp_rows <- function(X, V, manifold, labels = NULL) {
  d <- dim(X)
  n <- nrow(V)
  out <- array(0, c(d, n))
  if (manifold == "spd") {
    frame <- .frame_at(X, "spd")
  }
  k <- d[2L]
  # a step whose input is not finite (an overflow, a point that is not on
  # the manifold) gives NaN, refused below
  for (i in seq_len(n)) {
    Vi <- matrix(V[i, ], d[1L], d[2L])
    out[, , i] <- if (!all(is.finite(Vi))) NaN else switch(manifold,
      euclidean = X + Vi,
      sphere = {
        len <- sqrt(sum(Vi^2))
        if (!is.finite(len)) NaN else
          if (len == 0) X else {
            # normalised, so that rounding in |y| cannot build up over steps
            Y <- cos(len) * X + (sin(len) / len) * Vi
            Y / .norm2(Y)
          }
      },
      spd = {
        W <- frame$iroot %*% Vi %*% frame$iroot
        if (!all(is.finite(W + t(W)))) NaN else {
          Y <- frame$root %*% .sym_fun(W, exp) %*% frame$root
          (Y + t(Y)) / 2
        }
      },
      grassmann = {
        s <- svd(Vi)
        if (!all(is.finite(s$d))) NaN else
          (X %*% s$v) %*% (cos(s$d) * t(s$v)) + s$u %*% (sin(s$d) * t(s$v))
      },
      stiefel = {
        A <- crossprod(X, Vi)
        A <- (A - t(A)) / 2
        H <- Vi - X %*% A
        if (!all(is.finite(H))) NaN else {
          q <- qr(H)
          R <- qr.R(q)[, order(q$pivot), drop = FALSE]
          block <- rbind(cbind(A, -t(R)), cbind(R, matrix(0, k, k)))
          E <- tryCatch(expm::expm(block), error = function(e) NaN)
          if (!all(is.finite(E))) NaN else
            cbind(X, qr.Q(q)) %*% E[, seq_len(k), drop = FALSE]
        }
      })
  }
  bad <- which(apply(out, 3L, function(Y) !all(is.finite(Y))))
  if (length(bad) > 0L) {
    .fail("the exponential map of ", if (is.null(labels))
      paste("tangent vector", bad[1L]) else labels[bad[1L]], " has non-finite ",
          "values: the vector is too long (or, with check = FALSE, the point ",
          "is not on the manifold)")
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
  # failure of the native routine; a unit vector is taken at unit length, so
  # that the logarithm is tangent at it whatever the rounding in X
  force(X)
  if (manifold == "sphere" && all(is.finite(X))) X <- X / .norm2(X)
  name_of <- function(bad) {
    if (is.null(label)) .which_points(bad, .point_names(arr)) else label
  }
  undefined <- function(cut) {
    .fail(what, ": the logarithm is not defined for ", name_of(cut), ": ",
          .cut_reason(manifold, length(cut), ref))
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
#'     with \eqn{V = U S W^T}{V = U S W'} the thin singular value decomposition
#'     (Edelman, Arias and Smith 1998);
#'   \item `"stiefel"`: the exponential of the canonical metric,
#'     \eqn{[X\; Q] \exp\begin{pmatrix} A & -R^T \\ R & 0 \end{pmatrix} [I; 0]}{[X Q] expm([A, -R'; R, 0]) [I; 0]}
#'     with \eqn{A = X^T V}{A = X'V} and \eqn{Q R = V - X A}{Q R = V - XA} a QR
#'     decomposition (Edelman, Arias and Smith 1998); the matrix
#'     exponential is [expm::expm()].
#' }
#' With `check = TRUE` a tangent vector must be symmetric (SPD), orthogonal to
#' x (sphere), horizontal, \eqn{X^T V = 0}{X'V = 0} (Grassmann), or have
#' \eqn{X^T V}{X'V} skew-symmetric (Stiefel), each within
#' `tol * max(1, ||V||_F)`.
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
  .check_given(c("at", "v"))
  ref <- .point_on(at, manifold, "at", check, tol)
  X <- ref$point
  V <- .tangent_rows(v, dim(X))
  if (.check_flag(check, "check")) {
    .check_tangent_rows(X, V, ref$manifold, .check_tol(tol))
  }
  arr <- .exp_rows(X, V, ref$manifold)
  if (!is.null(rownames(V))) {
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
  .new_sample(.exp_rows(ref$point, outer(as.double(t), V[1L, ]), ref$manifold,
                        paste("the tangent vector for t =", t)),
              ref$manifold)
}
