## Tangent data in an orthonormal basis of the tangent space: coordinates
## whose Euclidean lengths are the lengths of the tangent vectors under the
## manifold's metric, so that Euclidean statistics (PCA, covariances) on them
## mean what they mean on the manifold.

## What the coordinates at X need, computed once (the manifold's basis():
## for SPD the symmetric square roots of X, for the frames and the sphere an
## orthonormal basis X_perp of the orthogonal complement of the columns of
## X). A point that is not on the manifold, given with check = FALSE, may
## make them NaN: non-finite values, or eigenvalues of X that are not
## positive; .checked_basis() makes that an error.
.tangent_basis <- function(X, manifold) .manifold(manifold)$basis(X)

## The largest power of two at most max |X| (1 for a zero X): dividing by it
## is exact, and brings the largest entry into [1, 2).
.power_of_two <- function(X) {
  s <- max(abs(X))
  if (!is.finite(s) || s == 0) 1 else 2^floor(log2(s))
}

## The eigendecomposition of a finite symmetric matrix S / scale (eigen(),
## symmetric = TRUE), with `scale` in the list: the eigenvalues of S are
## scale times `values`. The scale is 1, unless LAPACK's result is not
## finite (its eigenvectors of a matrix with entries near 1e300 and others
## near 1 can be NaN): then it is .power_of_two(S), by which S is divided
## exactly, and products of the eigenvalues with it are left to the caller,
## so that they need not overflow.
.sym_eigen <- function(S) {
  e <- eigen(S, symmetric = TRUE)
  if (all(is.finite(e$vectors)) && all(is.finite(e$values))) {
    return(c(e, list(scale = 1)))
  }
  scale <- .power_of_two(S)
  c(eigen(S / scale, symmetric = TRUE), list(scale = scale))
}

## The number of coordinates: the dimension of the manifold.
.coordinate_count <- function(d, manifold) .manifold(manifold)$dimension(d)

## The coordinate map at X and its inverse, for one tangent vector (a vec()
## of length p k) and one coordinate vector, as list(to, from); see the
## manifold's coordinate_maps().
.coordinate_maps <- function(X, manifold, basis = .tangent_basis(X, manifold)) {
  .manifold(manifold)$coordinate_maps(X, basis)
}

## f applied to each row of M, giving a matrix of `width` columns.
.map_rows <- function(M, f, width) {
  out <- matrix(0, nrow(M), width)
  rownames(out) <- rownames(M)
  for (i in seq_len(nrow(M))) {
    out[i, ] <- f(M[i, ])
  }
  out
}

## Ambient tangent vectors (rows) at X to coordinates (rows), and back. Rows
## with non-finite entries are mapped one by one (R's matrix product takes
## another route for them), the others together.
.to_coordinates <- function(V, X, manifold, basis = .tangent_basis(X, manifold)) {
  M <- .manifold(manifold)
  width <- M$dimension(dim(X))
  if (nrow(V) > 0L && .all_finite(V)) {
    out <- t(.column_coordinates(t(V), X, manifold, basis))
    rownames(out) <- rownames(V)
    return(out)
  }
  finite <- rowSums(!is.finite(V)) == 0L
  out <- matrix(0, nrow(V), width)
  rownames(out) <- rownames(V)
  if (any(finite)) {
    out[finite, ] <- t(.column_coordinates(t(V[finite, , drop = FALSE]), X,
                                           manifold, basis))
  }
  if (!all(finite)) {
    out[!finite, ] <- .map_rows(V[!finite, , drop = FALSE],
                                M$coordinate_maps(X, basis)$to, width)
  }
  out
}

## Finite tangent vectors at X in the columns of L (the layout of the native
## logarithms) to coordinates in columns, one per vector: the statistics
## work in this layout, which needs no transposes.
.column_coordinates <- function(L, X, manifold, basis = .tangent_basis(X, manifold)) {
  M <- .manifold(manifold)
  C <- M$coordinates(L, X, basis)
  dim(C) <- c(M$dimension(dim(X)), ncol(L))
  C
}

.from_coordinates <- function(C, X, manifold, basis = .tangent_basis(X, manifold)) {
  .map_rows(C, .coordinate_maps(X, manifold, basis)$from, length(X))
}

#' Tangent coordinates of a sample
#'
#' Carries a sample into the tangent space at a point and expresses each
#' tangent vector in an orthonormal basis of that space.  The coordinates are
#' ordinary multivariate data, one row per point, whose Euclidean lengths are
#' the intrinsic distances to the point, so that their means, covariances and
#' principal components are those of the manifold's metric.
#' `coordinates_to_tangent()` maps coordinates back to the tangent vectors
#' that [exp_map()] takes.
#'
#' @param x a [manifold_sample()] of N points.
#' @param at the point of tangency: a p x k matrix of the shape of the points
#'   of `x` (a numeric vector for p x 1 points), or a one-point
#'   `manifold_sample`; for `coordinates_to_tangent()` also a matrix with
#'   `manifold` given.  The mean of [intrinsic_mean()] is the natural choice.
#' @param check if `TRUE`, `at` is tested against the manifold as in
#'   [manifold_sample()].
#' @param tol the tolerance of that test.
#' @return `tangent_coordinates()`: a numeric N x m matrix, m the dimension of
#'   the manifold (see Details), rows named by the point names.
#'   `coordinates_to_tangent()`: a numeric matrix with one tangent vector per
#'   row, each a p x k matrix read column by column, the layout of
#'   [tangent_vectors()].
#' @details
#' Row i holds the coordinates of \eqn{V_i = \log_P X_i}{V_i = log_P(X_i)},
#' the tangent vector of [tangent_vectors()], at the point P:
#' \itemize{
#'   \item `"euclidean"`: \eqn{\mathrm{vec}(X_i - P)}{vec(X_i - P)}, p k
#'     coordinates;
#'   \item `"sphere"`: \eqn{B^T v_i}{B'v_i}, p - 1 coordinates;
#'   \item `"spd"`: the entries of
#'     \eqn{W_i = P^{-1/2} V_i P^{-1/2} = \log(P^{-1/2} X_i P^{-1/2})}{W_i = P^-1/2 V_i P^-1/2 = logm(P^-1/2 X_i P^-1/2)}
#'     on and above the diagonal, column by column
#'     (\eqn{W_{11}, W_{12}, W_{22}, W_{13}, \ldots}{W11, W12, W22, W13, ...}),
#'     the off-diagonal ones multiplied by \eqn{\sqrt 2}{sqrt(2)}: p(p + 1)/2
#'     coordinates, \eqn{P^{-1/2}}{P^-1/2} the symmetric inverse square root;
#'   \item `"grassmann"`: \eqn{\mathrm{vec}(B^T V_i)}{vec(B'V_i)}, (p - k) k
#'     coordinates;
#'   \item `"stiefel"`: the entries above the diagonal of the skew-symmetric
#'     \eqn{A_i = P^T V_i}{A_i = P'V_i}, column by column, followed by
#'     \eqn{\mathrm{vec}(B^T V_i)}{vec(B'V_i)}: k(k - 1)/2 + (p - k) k
#'     coordinates.
#' }
#' Here B is the p x (p - k) matrix of the last p - k columns of the complete
#' Q factor of the QR decomposition of P ([qr.Q()] with `complete = TRUE`), an
#' orthonormal basis of the orthogonal complement of the columns of P.
#'
#' The length of row i is the intrinsic distance \eqn{d(P, X_i)}{d(P, X_i)}
#' of [dist_intrinsic()] on `"euclidean"`, `"sphere"`, `"spd"` (the
#' affine-invariant distance \eqn{\|W_i\|_F}{||W_i||_F}, which, unlike the
#' Frobenius norm of \eqn{V_i}, does not change with the units of the data)
#' and `"grassmann"`.  On `"stiefel"` it is the length of \eqn{V_i} under the
#' canonical metric,
#' \deqn{\|c_i\|^2 = \|V_i\|_F^2 - \tfrac12 \|P^T V_i\|_F^2,}{|c_i|^2 = ||V_i||_F^2 - ||P'V_i||_F^2 / 2,}
#' while Varnex's Stiefel distance is \eqn{\|V_i\|_F}{||V_i||_F}: the
#' distance lies between the length and \eqn{\sqrt 2}{sqrt(2)} times it, and
#' equals it when \eqn{P^T V_i = 0}{P'V_i = 0}.
#'
#' The basis depends on P as a matrix: on Grassmann another basis P O of the
#' same subspace gives coordinates of the same lengths in another basis.
#'
#' The logarithm must be defined at P for every point: the antipode of P on
#' the sphere, or a subspace at a principal angle of pi/2 from P on
#' Grassmann, is an error.
#'
#' `coordinates_to_tangent()` inverts the map: for coordinates c it gives the
#' tangent vector V at P, so that `exp_map(at, coordinates_to_tangent(c, at))`
#' is the point whose coordinates are c.  A tangent vector too large for
#' double precision (coordinates of 1e10 at an SPD point with an entry of
#' 1e300) has non-finite values, and a warning names its row.  A point `at`
#' given with `check = FALSE` at which the basis cannot be computed (an SPD
#' matrix that is not positive definite) is an error that says what is wrong
#' with it.
#' @seealso [tangent_vectors()] for the ambient tangent vectors,
#'   [tangent_pca()], [exp_map()], [intrinsic_mean()].
#' @examples
#' covs <- lapply(split(iris[1:4], iris$Species), cov)
#' s <- manifold_sample(covs, "spd")
#' P <- intrinsic_mean(s)$mean
#' co <- tangent_coordinates(s, P)
#' round(co, 3)
#' sqrt(rowSums(co^2))                    # the affine-invariant distances to P
#' drop(dist_intrinsic(manifold_sample(list(P), "spd"), s))
#'
#' # back to the manifold: the points themselves
#' back <- exp_map(P, coordinates_to_tangent(co, P, "spd"), "spd")
#' all.equal(as.array(back), as.array(s), check.attributes = FALSE)
#' @export
tangent_coordinates <- function(x, at, check = TRUE, tol = 1e-6) {
  .check_given(c("x", "at"))
  at <- .as_point(at, x, "at", check, tol)
  .tangent_coordinates(.sample_array(x), at, .sample_manifold(x),
                       "tangent_coordinates")
}

## The tangent coordinates at `at` of the points of arr, rows named by the
## point names; `what` and `points` name the function and the sample in the
## errors.
## `ref` names `at` in the error for a point at which no basis can be made.
.tangent_coordinates <- function(arr, at, manifold, what, points = "x",
                                 ref = "at") {
  V <- .logs(arr, at, manifold, what, points = points)
  rownames(V) <- .point_names(arr)
  C <- .to_coordinates(V, at, manifold, .checked_basis(at, manifold, what, ref))
  colnames(C) <- .coordinate_names(arr, manifold)
  C
}

## .tangent_basis(X), or an error naming X as `ref` (in the function `what`) with
## the reason, where the basis cannot be made: where X, accepted with
## check = FALSE, is not a point (an SPD matrix that is not positive
## definite has no square roots).
.checked_basis <- function(X, manifold, what, ref = "at") {
  basis <- .tangent_basis(X, manifold)
  if (!all(is.finite(unlist(basis, use.names = FALSE)))) {
    .fail(what, ": no orthonormal basis of the tangent space at ",
          if (ref == "at") "`at`" else ref, " can be computed; ",
          .off_manifold_reason(
            stats::setNames(list(X), ref), manifold))
  }
  basis
}

## A warning that names the rows of M (tangent vectors, one per row) with
## non-finite values, from finite input: values too large to be
## represented. `rows` says what the rows are ("row 2 of coords"): a
## function of the positions.
.warn_overflow <- function(M, what, rows) {
  bad <- which(rowSums(!is.finite(M)) > 0L)
  if (length(bad) > 0L) {
    warning(what, ": the result for ", rows(bad), " has non-finite values: ",
            "it is too large to be represented in double precision",
            call. = FALSE)
  }
  M
}

#' @rdname tangent_coordinates
#' @param coords coordinates at `at`: a matrix with one row of m coordinates
#'   per tangent vector (as `tangent_coordinates()` returns them), or one
#'   vector of m coordinates.
#' @param manifold the name of the manifold, needed when `at` is not a
#'   `manifold_sample`.
#' @export
coordinates_to_tangent <- function(coords, at, manifold = NULL, check = TRUE,
                                   tol = 1e-6) {
  .check_given(c("coords", "at"))
  ref <- .point_on(at, manifold, "at", check, tol)
  m <- .coordinate_count(dim(ref$point), ref$manifold)
  if (!.numeric(coords)) {
    .fail("coords must be a numeric matrix with ", m, " columns")
  }
  if (is.null(dim(coords)) && length(coords) == m) {
    coords <- matrix(coords, 1L)
  }
  if (length(dim(coords)) != 2L || ncol(coords) != m) {
    got <- if (is.null(dim(coords))) {
      paste("a vector of length", length(coords))
    } else if (length(dim(coords)) == 2L) {
      paste(ncol(coords), "columns")
    } else {
      paste("an array with", length(dim(coords)), "dimensions")
    }
    .fail("coords must have ", m, " columns (the dimension of ",
          .quote(ref$manifold), " at ", .shape_text(dim(ref$point)),
          " points), not ", got)
  }
  if (!all(is.finite(coords))) {
    .fail("coords has non-finite values")
  }
  storage.mode(coords) <- "double"
  basis <- .checked_basis(ref$point, ref$manifold, "coordinates_to_tangent")
  V <- .from_coordinates(coords, ref$point, ref$manifold, basis)
  V <- .warn_overflow(V, "coordinates_to_tangent", function(i) {
    .which_rows(i, nrow(coords), "coords")
  })
  .tangent_at(V, ref$point, ref$manifold)
}

## "coords" (a single row), "row 2 of coords", "rows 2, 5 of coords" (at
## most five shown).
.which_rows <- function(i, n, what) {
  if (n == 1L) {
    return(what)
  }
  shown <- paste(utils::head(i, 5L), collapse = ", ")
  paste0(if (length(i) > 1L) "rows " else "row ", shown,
         if (length(i) > 5L) ", ...", " of ", what)
}
