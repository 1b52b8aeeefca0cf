## What a sample does as an R object: length, indexing, combining, printing
## and summarising, conversion to an array or a data matrix, and a map.

#' Manifold Samples as R Objects
#'
#' A [manifold_sample()] has a length, can be indexed, combined, printed,
#' summarised, turned into an array or a data matrix, and plotted.
#'
#' `[` takes a sub-sample and `[[` one point, by position (positive or
#' negative), by a logical vector, or by point name, as vector indexing does;
#' a factor selects by its labels (point names), not by its codes.
#' An index that names a point the sample does not have, has an `NA`, or
#' goes beyond the last point is refused with an error that says which name
#' or position is wrong.
#'
#' `c()` joins samples on one manifold whose points have one shape; their
#' points follow one another, with their names (unnamed points get `""` when
#' others have names). The variable names are those of the first sample,
#' and the tolerance is the largest of theirs. Names given to the arguments
#' of `c()` are not used.
#'
#' `predict()` needs a fitted model, such as one of [tangent_pca()] or
#' [mdm()]: given a sample first, it says so.
#'
#' `plot()` draws the classical multidimensional scaling map
#' ([cmdscale()], two dimensions) of the intrinsic distance table
#' [dist_intrinsic()], with equal scales on both axes. Each point is marked
#' by its name when `labels` is `TRUE`, else by a symbol; by default names
#' are used when the points have names and there are at most 30 of them.
#' Arguments in `...` go to [plot()] and override the titles, `asp`,
#' `pch` and so on. `col` may be colours, as for [plot()], or a grouping of
#' the points: a factor (or a character vector of group names, not
#' colours) of one value per point, each group drawn in a colour of its own
#' (the Okabe-Ito palette of [grDevices::palette.colors()] for up to eight
#' groups), with a legend in the right margin, outside the map.
#'
#' @param x,object a `manifold_sample`.
#' @param i an index of points: positive or negative positions, a logical
#'   vector or point names. `[[` takes exactly one point.
#' @param labels `TRUE` to mark the points by their names (their positions
#'   when they have none), `FALSE` for symbols, `NULL` (the default) for
#'   names when there are names and at most 30 points.
#' @param col colours of the points, or a grouping of them (see Details).
#' @param ... for `c()`, `manifold_sample`s; for `plot()`, graphical
#'   arguments; for `[` and `[[`, nothing (a sample has one index);
#'   otherwise ignored.
#' @return `length()` gives N. `[` gives a `manifold_sample` on the same
#'   manifold, with the same tolerance; `[[` one point as a p x k matrix,
#'   with the variable names as its dimnames; `c()` a `manifold_sample`.
#'   `as.array()` gives the p x k x N array (variable and point names as its
#'   dimnames); `as.matrix()` the embedded data matrix of [embed_sample()],
#'   one row per point.
#'
#'   `format()` gives one line: the number of points, the manifold and the
#'   point shape; `print()` writes it with the first point names and
#'   returns `x` invisibly; `str()` writes it on one line, as [utils::str()]
#'   does for other objects. `summary()` gives an object of class
#'   `"summary.manifold_sample"` with `manifold`, `n`, `shape` (p and k),
#'   `dimension` (that of the manifold: p k, p - 1, p (p + 1) / 2,
#'   k (p - k) or p k - k (k + 1) / 2), `embedded_length` (the columns of
#'   [embed_sample()]), `tol`, `point_names` and `variable_names`; it
#'   prints as a short table.
#'
#'   `plot()` returns the N x 2 matrix of map coordinates invisibly, rows
#'   named by the point names.
#' @seealso [manifold_sample()]
#' @name manifold_sample-methods
#' @examples
#' s <- manifold_sample(rbind(a = c(1, 0, 0), b = c(0, 0.6, 0.8),
#'                            c = c(0, 1, 0), d = c(0.6, 0, 0.8)), "sphere")
#' length(s)
#' s[c("a", "c")]
#' s[-1]
#' s[["b"]]
#' try(s["e"])
#' c(s[1:2], s[4])
#' format(s)
#' str(list(directions = s))
#' summary(s)
#' as.matrix(s)
#' dim(as.array(s))
#' plot(s)
#' plot(s, col = factor(c("pole", "pole", "equator", "equator")))
#' @keywords classes
NULL

#' @rdname manifold_sample-methods
#' @export
length.manifold_sample <- function(x) {
  dim(.sample_array(x))[3L]
}

## Positions selected by an index, as R's vector indexing reads it (positive,
## negative, logical or by point name). Names that no point has, NA and
## positions beyond the last point are refused, each by what is wrong. A
## factor selects by its labels, not by its integer codes.
.select <- function(arr, i) {
  n <- dim(arr)[3L]
  nm <- .point_names(arr)
  if (is.factor(i)) {
    i <- as.character(i)
  }
  if (!is.null(i) && !is.numeric(i) && !is.logical(i) && !is.character(i)) {
    .fail("an index of points must be positions, point names or TRUE/FALSE ",
          "values, not an object of type ", .quote(typeof(i)))
  }
  if (anyNA(i)) {
    .fail("the index has NA at position ", which(is.na(i))[1L],
          "; give positions, point names or TRUE/FALSE without NA")
  }
  if (is.character(i)) {
    if (is.null(nm)) {
      .fail("the points of the sample have no names, so ", .quote(i[1L]),
            " selects nothing; index them by position")
    }
    missing_names <- unique(i[!i %in% nm])
    if (length(missing_names) > 0L) {
      shown <- missing_names[seq_len(min(5L, length(missing_names)))]
      .fail("the sample has no point", if (length(missing_names) > 1L) "s",
            " named ", .quote(shown),
            if (length(missing_names) > length(shown)) ", ...")
    }
    return(match(i, nm))
  }
  if (is.logical(i) && length(i) > n) {
    .fail("the logical index has ", length(i), " values but the sample has ",
          n, " points")
  }
  if (is.numeric(i) && any(i >= n + 1)) {
    .fail("index ", i[i >= n + 1][1L], " is beyond the last point (the ",
          "sample has ", n, ")")
  }
  sel <- tryCatch(seq_len(n)[i], error = function(e) {
    .fail("invalid index: ", conditionMessage(e))
  })
  if (anyNA(sel)) {
    .fail("index selects points that the sample does not have ",
          "(it has ", n, ")")
  }
  sel
}

## A sample is indexed by its points only: x[i], x[[i]].
.one_index <- function(...) {
  if (...length() > 0L) {
    .fail("a sample has one index, its points: give x[i] or x[[i]], ",
          "with no further indices or arguments")
  }
}

#' @rdname manifold_sample-methods
#' @export
`[.manifold_sample` <- function(x, i, ...) {
  arr <- .sample_array(x)
  .one_index(...)
  if (missing(i)) {
    return(x)
  }
  .new_sample(arr[, , .select(arr, i), drop = FALSE], .sample_manifold(x),
              .sample_tol(x))
}

#' @rdname manifold_sample-methods
#' @export
`[[.manifold_sample` <- function(x, i, ...) {
  arr <- .sample_array(x)
  .one_index(...)
  if (missing(i)) {
    .fail("[[ selects one point: give its position or name")
  }
  sel <- .select(arr, i)
  if (length(sel) != 1L) {
    .fail("[[ selects exactly one point; use [ for a sub-sample")
  }
  point <- .slice(arr, sel)
  dimnames(point) <- .tidy_dimnames(.variable_names(arr))
  point
}

#' @rdname manifold_sample-methods
#' @export
c.manifold_sample <- function(...) {
  parts <- Filter(Negate(is.null), list(...))
  what <- paste("argument", seq_along(parts), "of c()")
  arrs <- lapply(seq_along(parts), function(j) {
    .sample_array(parts[[j]], what[j])
  })
  manifold <- .sample_manifold(parts[[1L]])
  d <- dim(arrs[[1L]])[1:2]
  for (j in seq_along(parts)[-1L]) {
    mj <- .sample_manifold(parts[[j]])
    if (mj != manifold) {
      .fail(what[j], " lies on ", .quote(mj), ", not on ", .quote(manifold),
            " like argument 1")
    }
    if (!identical(dim(arrs[[j]])[1:2], d)) {
      .fail(what[j], " has points of shape ", .shape_text(dim(arrs[[j]])),
            ", not ", .shape_text(d), " like argument 1")
    }
  }
  counts <- vapply(arrs, function(a) dim(a)[3L], integer(1L))
  names <- unlist(lapply(seq_along(arrs), function(j) {
    nm <- .point_names(arrs[[j]])
    if (is.null(nm)) character(counts[j]) else nm
  }))
  if (all(names == "")) names <- NULL
  arr <- array(unlist(arrs, use.names = FALSE), c(d, sum(counts)),
               .tidy_dimnames(c(.variable_names(arrs[[1L]]), list(names))))
  tol <- max(vapply(parts, .sample_tol, numeric(1L)))
  .new_sample(arr, manifold, tol)
}

#' @rdname manifold_sample-methods
#' @method as.array manifold_sample
#' @export
as.array.manifold_sample <- function(x, ...) {
  .sample_array(x)
}

#' @rdname manifold_sample-methods
#' @method as.matrix manifold_sample
#' @export
as.matrix.manifold_sample <- function(x, ...) {
  embed_sample(x)
}

#' @rdname manifold_sample-methods
#' @method format manifold_sample
#' @export
format.manifold_sample <- function(x, ...) {
  d <- dim(.sample_array(x))
  paste0("<manifold_sample> ", d[3L], if (d[3L] == 1L) " point" else " points",
         " on ", .quote(.sample_manifold(x)), ", each ", .shape_text(d))
}

## The first point names, space-separated, with " ..." when there are more.
.some_names <- function(nm, most = 6L) {
  shown <- nm[seq_len(min(most, length(nm)))]
  paste0(paste(shown, collapse = " "), if (length(nm) > length(shown)) " ...")
}

#' @rdname manifold_sample-methods
#' @method print manifold_sample
#' @export
print.manifold_sample <- function(x, ...) {
  cat(format(x), "\n", sep = "")
  nm <- .point_names(.sample_array(x))
  if (length(nm) > 0L) {
    cat("points: ", .some_names(nm), "\n", sep = "")
  }
  invisible(x)
}

#' @rdname manifold_sample-methods
#' @importFrom utils str
#' @export
str.manifold_sample <- function(object, ...) {
  nm <- .point_names(.sample_array(object, "object"))
  cat(" ", format(object), if (length(nm) > 0L) "; points: ",
      if (length(nm) > 0L) .some_names(nm), "\n", sep = "")
  invisible()
}

#' @rdname manifold_sample-methods
#' @method summary manifold_sample
#' @export
summary.manifold_sample <- function(object, ...) {
  arr <- .sample_array(object, "object")
  d <- dim(arr)
  manifold <- .sample_manifold(object, "object")
  structure(list(
    manifold = manifold,
    n = d[3L],
    shape = c(p = d[1L], k = d[2L]),
    dimension = as.numeric(.coordinate_count(d, manifold)),
    embedded_length = as.numeric(.embedded_length(d, manifold)),
    tol = .sample_tol(object, "object"),
    point_names = .point_names(arr),
    variable_names = .variable_names(arr)
  ), class = "summary.manifold_sample")
}

#' @rdname manifold_sample-methods
#' @method print summary.manifold_sample
#' @export
print.summary.manifold_sample <- function(x, ...) {
  o <- .check_object(x, "summary.manifold_sample", "x", list(
    manifold = .part_manifold,
    n = .part_numbers(1L, 0, whole = TRUE),
    shape = .part_numbers(2L, 1, whole = TRUE),
    dimension = .part_numbers(1L, 0),
    embedded_length = .part_numbers(1L, 0),
    tol = .part_numbers(1L, 0),
    point_names = function(v, o) {
      if (!is.null(v) && !is.character(v)) "is not NULL or a character vector"
    },
    variable_names = function(v, o) {
      names_or_null <- function(e) is.null(e) || is.character(e)
      if (!is.list(v) || length(v) != 2L || !all(vapply(v, names_or_null, NA))) {
        "is not a list of two character vectors or NULLs"
      }
    }), optional = "point_names")
  vars <- o$variable_names
  rows <- c(
    "manifold" = .quote(o$manifold),
    "points" = o$n,
    "point shape" = .shape_text(o$shape),
    "manifold dimension" = o$dimension,
    "embedded length" = o$embedded_length,
    "tolerance" = format(o$tol),
    "point names" = if (length(o$point_names) > 0L) .some_names(o$point_names),
    "row names" = if (length(vars[[1L]]) > 0L) .some_names(vars[[1L]]),
    "column names" = if (length(vars[[2L]]) > 0L) .some_names(vars[[2L]]))
  cat("Summary of a manifold_sample\n")
  cat(sprintf("  %-19s %s\n", paste0(names(rows), ":"), rows), sep = "")
  invisible(x)
}

#' @rdname manifold_sample-methods
#' @importFrom stats cmdscale
#' @importFrom graphics text
#' @export
plot.manifold_sample <- function(x, labels = NULL, col = NULL, ...) {
  arr <- .sample_array(x)
  n <- dim(arr)[3L]
  if (n < 3L) {
    .fail("plot() draws a two-dimensional map and needs at least 3 points; ",
          "x has ", n)
  }
  nm <- .point_names(arr)
  if (is.null(labels)) {
    labels <- !is.null(nm) && n <= 30L
  }
  labels <- .check_flag(labels, "labels")
  d <- dist_intrinsic(x)
  if (!all(is.finite(d))) {
    .fail("plot() needs finite intrinsic distances, and some are not; ",
          .off_manifold_reason(list(x = arr), .sample_manifold(x)))
  }
  # cmdscale() sums squared distances: distances too large for that are
  # mapped in units of the largest (the map scales with them)
  unit <- max(d)
  if (unit > sqrt(.Machine$double.xmax / n)) {
    map <- suppressWarnings(cmdscale(d / unit, k = 2L)) * unit
  } else {
    map <- suppressWarnings(cmdscale(d, k = 2L))
  }
  if (ncol(map) < 2L) {
    # all distances explained by fewer dimensions: pad the map with zeros
    map <- cbind(map, matrix(0, n, 2L - ncol(map)))
  }
  dimnames(map) <- list(nm, c("mds1", "mds2"))
  groups <- .group_colours(col, n)
  args <- utils::modifyList(list(
    x = map[, 1L], y = map[, 2L], asp = 1,
    type = if (labels) "n" else "p",
    xlab = "MDS coordinate 1", ylab = "MDS coordinate 2",
    main = paste0("Intrinsic distances on ", .quote(.sample_manifold(x)),
                  ", classical MDS")),
    c(if (!is.null(groups)) list(col = groups$col, pch = 19) else
      if (!is.null(col)) list(col = col), list(...)))
  if (is.null(groups)) {
    .draw(plot, args)
  } else {
    .draw_with_legend(plot, args, groups, if (is.null(args$pch)) 1 else args$pch)
  }
  if (labels) {
    .draw(text, list(map[, 1L], map[, 2L], if (is.null(nm)) seq_len(n) else nm,
                     cex = 0.8, col = if (is.null(groups)) args$col else groups$col))
  }
  invisible(map)
}

#' @rdname manifold_sample-methods
#' @method predict manifold_sample
#' @export
predict.manifold_sample <- function(object, ...) {
  .fail("predict() takes a fitted model, such as one of tangent_pca() or ",
        "mdm(), not a manifold_sample; give the sample as newdata")
}

## Calls the graphics function f with the list of arguments args, which hold
## those the user gave in `...`; their errors come back without the call.
.draw <- function(f, args) {
  tryCatch(do.call(f, args), error = function(e) {
    .fail("the plot could not be drawn: ", conditionMessage(e))
  })
}
