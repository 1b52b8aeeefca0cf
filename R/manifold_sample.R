## The sample type: N points of one shape on one manifold, stored as a
## double p x k x N array (slice i is point i) together with the manifold's
## name.  Everything the native routines are given comes from here, so the
## name, the shape and (with check = TRUE) the values are validated once,
## when the sample is made.

.manifolds <- c("euclidean", "sphere", "spd", "grassmann", "stiefel")

## stop() without the call, used for every error a user can provoke.
.fail <- function(...) stop(..., call. = FALSE)

.quote <- function(x) paste0("\"", x, "\"", collapse = ", ")

.check_manifold <- function(manifold) {
  if (!is.character(manifold) || length(manifold) != 1L || is.na(manifold)) {
    .fail("manifold must be one character string: one of ",
          .quote(.manifolds))
  }
  if (!manifold %in% .manifolds) {
    .fail("unknown manifold ", .quote(manifold), "; use one of ",
          .quote(.manifolds))
  }
  manifold
}

.check_flag <- function(x, what) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    .fail(what, " must be TRUE or FALSE")
  }
  x
}

.check_tol <- function(tol) {
  if (!is.numeric(tol) || length(tol) != 1L || !is.finite(tol) || tol < 0) {
    .fail("tol must be one finite number >= 0")
  }
  as.double(tol)
}

.shape_text <- function(d) paste(d[1L], "x", d[2L])

## Shape rule of each manifold for a p x k point.
.check_shape <- function(d, manifold) {
  p <- d[1L]
  k <- d[2L]
  if (p < 1L || k < 1L) {
    .fail("points must have at least one row and one column, not ",
          .shape_text(d))
  }
  bad <- switch(manifold,
    euclidean = FALSE,
    sphere = k != 1L,
    spd = p != k,
    grassmann = ,
    stiefel = k > p)
  if (bad) {
    rule <- switch(manifold,
      sphere = "p x 1 column vectors",
      spd = "square p x p matrices",
      "p x k matrices with k <= p")
    .fail("points on ", .quote(manifold), " are ", rule, ", not ",
          .shape_text(d))
  }
  invisible(d)
}

## What is wrong with one point X (a p x k matrix) on `manifold`, or NULL.
.point_problem <- function(X, manifold, tol) {
  if (!all(is.finite(X))) {
    return("has non-finite values")
  }
  fmt <- function(v) paste0(format(signif(v, 3)), " (tolerance ", tol, ")")
  switch(manifold,
    euclidean = NULL,
    sphere = {
      len <- sqrt(sum(X^2))
      if (abs(len - 1) > tol) paste0("is not a unit vector: its length is ",
                                     fmt(len))
    },
    spd = {
      asym <- max(abs(X - t(X)))
      if (asym > tol * max(1, max(abs(X)))) {
        paste0("is not symmetric: the largest |X[i,j] - X[j,i]| is ",
               fmt(asym))
      } else if (inherits(try(chol(X), silent = TRUE), "try-error")) {
        "is not positive definite: its Cholesky factorisation fails"
      }
    },
    grassmann = ,
    stiefel = {
      dev <- max(abs(crossprod(X) - diag(ncol(X))))
      if (dev > tol) {
        paste0("does not have orthonormal columns: the largest entry of ",
               "|X'X - I| is ", fmt(dev))
      }
    })
}

.point_label <- function(i, nm) {
  if (!is.null(nm) && !is.na(nm[i]) && nzchar(nm[i])) {
    paste0("point ", i, " (", .quote(nm[i]), ")")
  } else {
    paste("point", i)
  }
}

.check_points <- function(arr, manifold, tol) {
  nm <- dimnames(arr)[[3L]]
  for (i in seq_len(dim(arr)[3L])) {
    why <- .point_problem(matrix(arr[, , i], dim(arr)[1L], dim(arr)[2L]),
                          manifold, tol)
    if (!is.null(why)) {
      .fail(.point_label(i, nm), " ", why)
    }
  }
  invisible(arr)
}

.forms <- paste0("a p x k x N array, a list of p x k matrices, or (for ",
                 "\"sphere\" and \"euclidean\") a matrix with one point per row")

## Turn any accepted input form into a double p x k x N array with the point
## names (if any) as the names of the third dimension.
.as_sample_array <- function(data, manifold) {
  if (is.data.frame(data)) {
    if (!all(vapply(data, is.numeric, logical(1L)))) {
      .fail("every column of a data frame sample must be numeric")
    }
    data <- as.matrix(data)
  }
  if (is.list(data)) {
    return(.list_to_array(data))
  }
  if (!is.numeric(data)) {
    .fail("data must be numeric: ", .forms)
  }
  d <- dim(data)
  if (length(d) == 3L) {
    arr <- array(as.double(data), d)
    if (!is.null(dimnames(data)[[3L]])) {
      dimnames(arr) <- list(NULL, NULL, dimnames(data)[[3L]])
    }
    return(arr)
  }
  if (length(d) == 2L) {
    if (!manifold %in% c("sphere", "euclidean")) {
      .fail("a matrix is a sample only on \"sphere\" and \"euclidean\" ",
            "(one point per row); for ", .quote(manifold), " give a p x k x N ",
            "array or a list of matrices")
    }
    arr <- array(as.double(t(data)), c(d[2L], 1L, d[1L]))
    if (!is.null(rownames(data))) {
      dimnames(arr) <- list(NULL, NULL, rownames(data))
    }
    return(arr)
  }
  if (is.null(d)) {
    .fail("data is a vector without dimensions; give ", .forms)
  }
  .fail("an array sample must have 3 dimensions (p x k x N), not ", length(d))
}

.list_to_array <- function(data) {
  n <- length(data)
  if (n == 0L) {
    .fail("an empty list does not tell the shape of the points; ",
          "give a p x k x 0 array for an empty sample")
  }
  mats <- lapply(seq_len(n), function(i) {
    X <- data[[i]]
    if (!is.numeric(X) || (!is.null(dim(X)) && length(dim(X)) != 2L)) {
      .fail("element ", i, " of the list is not a numeric matrix or vector")
    }
    if (is.null(dim(X))) matrix(as.double(X), ncol = 1L) else X
  })
  d <- dim(mats[[1L]])
  for (i in seq_len(n)) {
    if (!identical(dim(mats[[i]]), d)) {
      .fail("element ", i, " of the list is ", .shape_text(dim(mats[[i]])),
            " but element 1 is ", .shape_text(d),
            "; all points must have one shape")
    }
  }
  arr <- array(as.double(unlist(mats, use.names = FALSE)), c(d, n))
  if (!is.null(names(data))) {
    dimnames(arr) <- list(NULL, NULL, names(data))
  }
  arr
}

.new_sample <- function(arr, manifold) {
  structure(list(data = arr, manifold = manifold), class = "manifold_sample")
}

#' A Sample of Points on a Manifold
#'
#' Makes a sample of N points of one shape on one of the five manifolds,
#' checking (by default) that every point lies on the manifold. All other
#' functions of the package work on such samples.
#'
#' The shape of the points is always tested: p x 1 for `"sphere"`, square
#' for `"spd"`, k <= p for `"grassmann"` and `"stiefel"`, and at least one
#' row and column for all. With `check = TRUE` each point X must also have
#' finite values and
#' \describe{
#'   \item{`"sphere"`}{unit length:
#'     \eqn{|\,\|x\| - 1| \le tol}{| ||x|| - 1 | <= tol};}
#'   \item{`"spd"`}{symmetry, \eqn{\max_{ij} |X_{ij} - X_{ji}| \le
#'     tol \cdot \max(1, \max_{ij} |X_{ij}|)}{max |X[i,j] - X[j,i]| <= tol * max(1, max |X[i,j]|)},
#'     and positive definiteness: the Cholesky factorisation [chol()]`(X)`
#'     must succeed;}
#'   \item{`"grassmann"`, `"stiefel"`}{orthonormal columns: every entry of
#'     \eqn{|X^T X - I|}{|X'X - I|} is at most `tol`.}
#' }
#' The first point that fails stops the construction with an error that
#' names the point (by position, and by name if it has one) and says what is
#' wrong.
#'
#' An empty sample (N = 0) can be made from a p x k x 0 array or a 0 x p row
#' matrix, or by indexing; an empty list is refused, since it does not tell
#' the shape of the points.
#'
#' @param data the points, in one of these forms:
#'   * a numeric p x k x N array whose slice `data[, , i]` is point i;
#'   * a list of N numeric p x k matrices (a plain vector in the list is
#'     taken as a p x 1 column);
#'   * for `"sphere"` and `"euclidean"` only, a numeric N x p matrix or data
#'     frame whose rows are the points (R's data matrix convention);
#'   * a `manifold_sample`, whose points are taken again.
#'
#'   Names of the list, row names of the matrix or names of the third
#'   dimension of the array become the names of the points, and label the
#'   rows and columns of the results.
#' @param manifold the name of the manifold, exactly one of `"euclidean"`,
#'   `"sphere"`, `"spd"`, `"grassmann"`, `"stiefel"`.
#' @param check if `TRUE`, every point is tested against the manifold (see
#'   Details); if `FALSE` only the shape is tested.
#' @param tol the tolerance of the tests, a number >= 0.
#' @param x a `manifold_sample`.
#' @param i an index of points: positive or negative positions, a logical
#'   vector or point names, as in vector indexing. `[[` takes one point.
#' @param ... ignored.
#' @return `manifold_sample` returns an object of class `"manifold_sample"`:
#'   a list holding `data`, the points as a double p x k x N array, and
#'   `manifold`, the name.
#'
#'   `length` gives N; `[` a sub-sample on the same manifold; `[[` one point
#'   as a p x k matrix; `as.array` the p x k x N array, with the point names
#'   as names of its third dimension. `print` shows N, the manifold, the
#'   point shape and the first point names, and returns `x` invisibly.
#' @seealso [dist_intrinsic()], [embed_sample()], [extrinsic_mean()],
#'   [tangent_vectors()].
#' @examples
#' ## directions in R^3, one per row
#' u <- rbind(a = c(1, 0, 0), b = c(0, 0.6, 0.8), c = c(0, 1, 0))
#' s <- manifold_sample(u, "sphere")
#' s
#' length(s)
#' s[c("a", "c")]
#' s[[2]]
#' dim(as.array(s))
#'
#' ## the same sample from a list of vectors
#' identical(manifold_sample(list(a = u[1, ], b = u[2, ], c = u[3, ]), "sphere"), s)
#'
#' ## subspaces of R^4 spanned by two orthonormal columns
#' frames <- replicate(3, qr.Q(qr(matrix(rnorm(8), 4, 2))), simplify = FALSE)
#' manifold_sample(frames, "grassmann")
#'
#' ## a point off the manifold is named
#' try(manifold_sample(list(diag(2), matrix(c(1, 2, 2, 1), 2)), "spd"))
#' @keywords classes
#' @export
manifold_sample <- function(data, manifold, check = TRUE, tol = 1e-6) {
  manifold <- .check_manifold(manifold)
  check <- .check_flag(check, "check")
  tol <- .check_tol(tol)
  if (inherits(data, "manifold_sample")) {
    data <- .sample_array(data, "data")
  }
  arr <- .as_sample_array(data, manifold)
  .check_shape(dim(arr), manifold)
  if (check) {
    .check_points(arr, manifold, tol)
  }
  .new_sample(arr, manifold)
}

## Internal accessors.  They also make sure that an object of the class has
## not been altered into something the native routines cannot take.
.sample_array <- function(x, what = "x") {
  if (!inherits(x, "manifold_sample")) {
    .fail(what, " must be a manifold_sample; make one with manifold_sample()")
  }
  arr <- unclass(x)$data
  if (!is.double(arr) || length(dim(arr)) != 3L) {
    .fail(what, " is a damaged manifold_sample: its data is not a ",
          "p x k x N double array")
  }
  .check_manifold(unclass(x)$manifold)
  arr
}

.sample_manifold <- function(x) unclass(x)$manifold

.point_names <- function(arr) dimnames(arr)[[3L]]

#' @rdname manifold_sample
#' @export
length.manifold_sample <- function(x) {
  dim(.sample_array(x))[3L]
}

#' @rdname manifold_sample
#' @export
print.manifold_sample <- function(x, ...) {
  arr <- .sample_array(x)
  d <- dim(arr)
  cat("<manifold_sample> ", d[3L], if (d[3L] == 1L) " point" else " points",
      " on ", .quote(.sample_manifold(x)), ", each ", .shape_text(d), "\n",
      sep = "")
  nm <- .point_names(arr)
  if (!is.null(nm) && length(nm) > 0L) {
    shown <- nm[seq_len(min(6L, length(nm)))]
    cat("points: ", paste(shown, collapse = " "),
        if (length(nm) > length(shown)) " ...", "\n", sep = "")
  }
  invisible(x)
}

## Positions selected by an index, as R's vector indexing reads it (positive,
## negative, logical or by point name); NA marks a selection outside the sample.
.select <- function(arr, i) {
  n <- dim(arr)[3L]
  pos <- seq_len(n)
  names(pos) <- .point_names(arr)
  sel <- tryCatch(pos[i], error = function(e) {
    .fail("invalid index: ", conditionMessage(e))
  })
  if (anyNA(sel)) {
    .fail("index selects points that the sample does not have ",
          "(it has ", n, ")")
  }
  unname(sel)
}

#' @rdname manifold_sample
#' @export
`[.manifold_sample` <- function(x, i) {
  arr <- .sample_array(x)
  if (missing(i)) {
    return(x)
  }
  .new_sample(arr[, , .select(arr, i), drop = FALSE], .sample_manifold(x))
}

#' @rdname manifold_sample
#' @export
`[[.manifold_sample` <- function(x, i) {
  arr <- .sample_array(x)
  sel <- .select(arr, i)
  if (length(sel) != 1L) {
    .fail("[[ selects exactly one point; use [ for a sub-sample")
  }
  matrix(arr[, , sel], dim(arr)[1L], dim(arr)[2L])
}

#' @rdname manifold_sample
#' @export
as.array.manifold_sample <- function(x, ...) {
  .sample_array(x)
}
