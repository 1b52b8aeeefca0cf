## A sample as a vector of points: its names are the point names, and the
## functions R users apply to vectors (rep, unique, rev, head, tail, split,
## as.list and with it lapply and sapply, as.data.frame) run over the points.
## Every one of them is built on `[` and `[[`, so that the manifold, the
## variable names and the tolerance go with the points. The parts of the
## object stay where they were: internals read them as unclass(x)$data.

#' Manifold Samples as Vectors of Points
#'
#' A [manifold_sample()] behaves as a vector whose elements are its points:
#' `names()` are the point names, and [rep()], [unique()], [rev()],
#' [head()], [tail()] and [split()] give samples on the same manifold, with
#' the same variable names and tolerance. `as.list()` gives the points as
#' matrices (those of `x[[i]]`), so that [lapply()] and [sapply()] run over
#' the points; `as.data.frame()` gives one row per point.
#'
#' `names(x) <- value` sets the point names: `value` is `NULL` (no names) or
#' one name per point. `unique()` keeps the first of the points that are
#' equal in every entry (with its name). `split(x, f)` splits by a factor
#' (or what [split()] takes), one sample per level.
#'
#' `as.data.frame()` has a column `name`, the point name (the position
#' where the points have none), and one column per entry of the embedded
#' point of [embed_sample()], named as its columns (`"e1"`, `"e2"`, ...
#' where the variables have no names): the form that `ggplot2` and
#' `lm()` take. `ggplot2::fortify()` gives the same.
#'
#' Arithmetic on a sample (`x / 19`, `x + y`, `-x`, comparisons) is an
#' error: a sample is a set of points of a manifold, and sums or multiples of
#' points are in general no points of it. The message says what to use
#' instead: `as.array(x)` for the numbers, [exp_map()] and
#' [tangent_vectors()] for moves on the manifold, and
#' `rwishart_spd(covariance = TRUE)` for Wishart draws scaled to covariances.
#'
#' @param x a `manifold_sample`.
#' @param value `NULL`, or a character vector (or what [as.character()]
#'   turns into one) with one name per point.
#' @param n for `head()` and `tail()`, the number of points (negative: all
#'   but that many), as for vectors.
#' @param f,drop for `split()`: the grouping, as for [split()], of one value
#'   per point, and whether levels without points are dropped.
#' @param incomparables,fromLast for `unique()`, as for [unique()]
#'   (`incomparables` must be `FALSE`).
#' @param row.names,optional ignored: the rows are numbered, and the column
#'   names are those given above.
#' @param model,data for `fortify()`: the sample, and nothing.
#' @param e1,e2 the operands of arithmetic.
#' @param ... for `rep()`, `times`, `each` or `length.out` as for [rep()];
#'   otherwise ignored (also by `split()`).
#' @return `names()`: the point names, or `NULL`. `rep()`, `unique()`,
#'   `rev()`, `head()`, `tail()`: a `manifold_sample`; `split()`: a named
#'   list of them. `as.list()`: a list of p x k matrices named by the point
#'   names. `as.data.frame()`: a data frame of N rows.
#' @seealso [manifold_sample-methods] for indexing, `c()`, `as.array()` and
#'   `as.matrix()`.
#' @name manifold_sample-vector
#' @examples
#' s <- sphere_from_latlon(c(a = 0, b = 45, c = 90), c(0, 90, 0))
#' names(s)
#' names(s) <- c("x", "y", "z")
#' rev(s)
#' rep(s[1], 2)
#' unique(c(s, s))
#' head(s, 2)
#' split(s, c("one", "two", "one"))
#' sapply(s, function(p) p[3])           # the z coordinate of each point
#' as.data.frame(s)
#' try(s / 2)
#' @keywords classes
NULL

## The positions 1..N of the points of x.
.positions <- function(x) seq_len(length(x))

#' @rdname manifold_sample-vector
#' @export
names.manifold_sample <- function(x) {
  .point_names(.sample_array(x))
}

#' @rdname manifold_sample-vector
#' @export
`names<-.manifold_sample` <- function(x, value) {
  arr <- .sample_array(x)
  n <- dim(arr)[3L]
  if (!is.null(value)) {
    if (!is.atomic(value) || is.object(value) && !is.factor(value) ||
        length(value) != n) {
      .fail("value must be NULL or one name per point (", n, "), not ",
            if (is.atomic(value)) paste(length(value), "values") else
              paste("an object of type", .quote(typeof(value))))
    }
    value <- as.character(value)
  }
  dn <- dimnames(arr)
  if (is.null(dn)) dn <- list(NULL, NULL, NULL)
  dn[3L] <- list(value)
  dimnames(arr) <- .tidy_dimnames(dn)
  .new_sample(arr, .sample_manifold(x), .sample_tol(x))
}

#' @rdname manifold_sample-vector
#' @export
rep.manifold_sample <- function(x, ...) {
  positions <- tryCatch(rep(.positions(x), ...), error = function(e) {
    .fail("rep() of a sample takes times, each and length.out as for ",
          "vectors: whole numbers >= 0 (times one in all or one per point)")
  })
  x[positions]
}

#' @rdname manifold_sample-vector
#' @export
unique.manifold_sample <- function(x, incomparables = FALSE, fromLast = FALSE,
                                   ...) {
  if (!identical(incomparables, FALSE)) {
    .fail("unique() of a manifold_sample takes no incomparables")
  }
  arr <- .sample_array(x)
  entries <- matrix(arr, ncol = dim(arr)[3L])
  x[which(!duplicated(t(entries), fromLast = .check_flag(fromLast, "fromLast")))]
}

#' @rdname manifold_sample-vector
#' @export
rev.manifold_sample <- function(x) {
  x[rev(.positions(x))]
}

#' @rdname manifold_sample-vector
#' @importFrom utils head tail
#' @export
head.manifold_sample <- function(x, n = 6L, ...) {
  x[utils::head(.positions(x), .check_number(n, "n"))]
}

#' @rdname manifold_sample-vector
#' @export
tail.manifold_sample <- function(x, n = 6L, ...) {
  x[utils::tail(.positions(x), .check_number(n, "n"))]
}

#' @rdname manifold_sample-vector
#' @export
split.manifold_sample <- function(x, f, drop = FALSE, ...) {
  .check_given("f")
  n <- length(x)
  one_per_point <- function(g) is.atomic(g) && length(g) == n
  if (!(one_per_point(f) || is.list(f) && !is.object(f) && length(f) > 0L &&
        all(vapply(f, one_per_point, NA)))) {
    .fail("f must give one group per point (", n, "): a factor, a vector or ",
          "a list of them")
  }
  groups <- tryCatch(split(.positions(x), f, drop = .check_flag(drop, "drop")),
                     error = function(e) {
                       .fail("f must give one group per point (", n, "): a ",
                             "factor, a vector or a list of them")
                     })
  lapply(groups, function(i) x[i])
}

#' @rdname manifold_sample-vector
#' @export
as.list.manifold_sample <- function(x, ...) {
  points <- lapply(.positions(x), function(i) x[[i]])
  names(points) <- names(x)
  points
}

#' @rdname manifold_sample-vector
#' @export
as.data.frame.manifold_sample <- function(x, row.names = NULL,
                                          optional = FALSE, ...) {
  e <- embed_sample(x)
  if (is.null(colnames(e))) {
    colnames(e) <- paste0("e", seq_len(ncol(e)))
  }
  nm <- names(x)
  if (is.null(nm)) nm <- as.character(.positions(x))
  out <- data.frame(name = nm, stringsAsFactors = FALSE)
  out[colnames(e)] <- as.data.frame(unname(e))
  out
}

## ggplot2::fortify() of a sample, registered when ggplot2 is loaded.
#' @rdname manifold_sample-vector
#' @exportS3Method ggplot2::fortify
fortify.manifold_sample <- function(model, data, ...) {
  .sample_array(model, "model")
  as.data.frame.manifold_sample(model)
}

#' @rdname manifold_sample-vector
#' @export
Ops.manifold_sample <- function(e1, e2) {
  .fail("arithmetic on a manifold_sample (", .Generic, ") is not defined: ",
        "sums and multiples of points are not points of the manifold; use ",
        "as.array() for the numbers, exp_map() and tangent_vectors() to ",
        "move on the manifold, or rwishart_spd(covariance = TRUE) for ",
        "Wishart draws divided by df")
}

#' @rdname manifold_sample-vector
#' @export
Math.manifold_sample <- function(x, ...) {
  .fail("arithmetic on a manifold_sample (", .Generic, "()) is not defined: ",
        "functions of the entries of points are not points of the manifold; ",
        "use as.array() for the numbers")
}

## all.equal() compares the parts of two samples, as for other lists (the
## default method would take the points for the parts).
#' @rdname manifold_sample-vector
#' @param target,current for `all.equal()`, two samples: their points,
#'   manifolds and tolerances are compared.
#' @method all.equal manifold_sample
#' @export
all.equal.manifold_sample <- function(target, current, ...) {
  .check_given("current")
  if (!inherits(current, "manifold_sample")) {
    return("current is not a manifold_sample")
  }
  a <- .sample_array(target, "target")
  b <- .sample_array(current, "current")
  out <- c(
    if (!identical(.sample_manifold(target), .sample_manifold(current))) {
      paste0("the manifolds differ: ", .quote(.sample_manifold(target)),
             " and ", .quote(.sample_manifold(current)))
    },
    if (!identical(dim(a), dim(b))) {
      paste0("the samples differ in size: ", dim(a)[3L], " points of ",
             .shape_text(dim(a)), " and ", dim(b)[3L], " of ", .shape_text(dim(b)))
    } else {
      points <- tryCatch(all.equal(a, b, ...), error = function(e) {
        .fail("all.equal() of two samples takes the further arguments of ",
              "all.equal() for numbers (tolerance, scale, ...)")
      })
      if (!isTRUE(points)) paste("points:", points)
    },
    if (!identical(.sample_tol(target), .sample_tol(current))) {
      paste0("the tolerances differ: ", format(.sample_tol(target)), " and ",
             format(.sample_tol(current)))
    })
  if (length(out) == 0L) TRUE else out
}
