## Points and pairs of samples given to the operations: checked in R (the
## manifold, the shapes, with check = TRUE the values) before any native
## routine sees them, and the names that label the results.

## Two samples that are to be compared must lie on one manifold and have
## points of one shape.
.check_pair <- function(x, y) {
  ax <- .sample_array(x, "x")
  ay <- .sample_array(y, "y")
  mx <- .sample_manifold(x)
  my <- .sample_manifold(y)
  if (mx != my) {
    .fail("x and y lie on different manifolds (", .quote(mx), " and ",
          .quote(my), ")")
  }
  if (!identical(dim(ax)[1:2], dim(ay)[1:2])) {
    .fail("x and y have points of different shapes (",
          .shape_text(dim(ax)), " and ", .shape_text(dim(ay)), ")")
  }
  list(x = ax, y = ay, manifold = mx)
}

## One point as a plain double matrix: a p x k matrix (or data frame, or
## Matrix object), a one-point manifold_sample on `manifold`, or a vector
## taken as a p x 1 column. With `d`, the point must have that shape, like
## `like` ("the points of x"); without, it must follow the manifold's shape
## rule. The values are not checked here.
.point_matrix <- function(point, manifold, what, d = NULL,
                          like = "the points of x") {
  if (inherits(point, "manifold_sample")) {
    pa <- .sample_array(point, what)
    if (.sample_manifold(point, what) != manifold) {
      .fail(what, " lies on ", .quote(.sample_manifold(point, what)),
            ", not on ", .quote(manifold), if (!is.null(d)) paste0(" like ", sub(
              "^the points of ", "", like)))
    }
    if (dim(pa)[3L] != 1L) {
      .fail(what, " must be one point, not a sample of ", dim(pa)[3L])
    }
    point <- .slice(pa, 1L)
  }
  point <- .as_plain(point, what)
  if (!is.numeric(point)) {
    .fail(what, " must be a numeric ",
          if (!is.null(d)) paste0(.shape_text(d), " "), "matrix")
  }
  if (is.null(dim(point)) && (is.null(d) || (d[2L] == 1L &&
                                               length(point) == d[1L]))) {
    point <- matrix(point, ncol = 1L)
  }
  pd <- dim(point)
  if (is.null(d)) {
    if (length(pd) != 2L) {
      .fail(what, " must be a matrix, not an array with ", length(pd),
            " dimensions")
    }
    .check_shape(pd, manifold, what = paste0(what, " is not a point: "))
  } else if (length(pd) != 2L ||
               !identical(as.integer(pd), as.integer(d))) {
    got <- if (length(pd) == 2L) {
      .shape_text(pd)
    } else if (is.null(pd)) {
      paste("a vector of length", length(point))
    } else {
      paste("an array with", length(pd), "dimensions")
    }
    .fail(what, " must be a ", .shape_text(d), " matrix like ", like,
          ", not ", got)
  }
  matrix(as.double(point), pd[1L], pd[2L])
}

## Fails unless the matrix X is a point of `manifold` within tol.
.check_point <- function(X, manifold, what, tol) {
  why <- .point_problem(X, manifold, tol)
  if (!is.null(why)) {
    .fail(what, " ", why)
  }
  X
}

## A single point given to an operation on sample x: a p x k matrix, a one-point
## manifold_sample, or, for p x 1 points, a numeric vector of length p (also a
## data frame or Matrix object). With check = TRUE its values are tested
## against the manifold within tol; tol = NULL means the sample's tolerance.
.as_point <- function(point, x, what, check, tol = NULL,
                      like = "the points of x") {
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  point <- .point_matrix(point, manifold, what, dim(arr)[1:2], like)
  check <- .check_flag(check, "check")
  tol <- if (is.null(tol)) .sample_tol(x) else .check_tol(tol)
  if (check) {
    .check_point(point, manifold, what, tol)
  }
  point
}

.label <- function(m, rows, cols = rows) {
  if (!is.null(rows) || !is.null(cols)) {
    dimnames(m) <- list(rows, cols)
  }
  m
}

## The row and column names that label a point's entries: those kept with
## the sample, as the manifold reads them (an SPD point with names on one
## side only takes them for both: it is symmetric).
.point_labels <- function(arr, manifold) {
  .manifold(manifold)$labels(.variable_names(arr))
}

## Names of the entries of vec(M), M a p x k matrix with row names `rows`
## and column names `cols`: "a:b" for entry (a, b), read column by column,
## with the position standing in for a missing name. A single column without
## a name gives just the row names. NULL when there are no names at all.
.entry_names <- function(rows, cols, p, k) {
  if (is.null(rows) && is.null(cols)) {
    return(NULL)
  }
  if (k == 1L && is.null(cols)) {
    return(rows)
  }
  if (is.null(rows)) rows <- seq_len(p)
  if (is.null(cols)) cols <- seq_len(k)
  paste(rep(rows, times = k), rep(cols, each = p), sep = ":")
}
