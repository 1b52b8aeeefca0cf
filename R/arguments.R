## Checks of the plain arguments (flags, tolerances, numbers, counts, choices)
## and the text helpers of messages about them.  Each check returns the
## value in the type the code uses, or stops with a sentence that names the
## argument.

.check_flag <- function(x, what) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    .fail(what, " must be TRUE or FALSE")
  }
  x
}

.check_tol <- function(tol) .check_number(tol, "tol", 0, or_equal = TRUE)

## One finite number; `lower` is a bound it must exceed (or, with
## `or_equal = TRUE`, at least reach).
.check_number <- function(x, what, lower = -Inf, or_equal = FALSE) {
  ok <- is.numeric(x) && length(x) == 1L && is.finite(x) &&
    (if (or_equal) x >= lower else x > lower)
  if (!ok) {
    bound <- if (is.finite(lower)) {
      paste0(if (or_equal) " >= " else " > ", format(lower))
    } else {
      ""
    }
    .fail(what, " must be one finite number", bound)
  }
  as.double(x)
}

## One whole number >= lower.
.check_count <- function(x, what, lower = 1L) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x) ||
      x < lower) {
    .fail(what, " must be one whole number >= ", lower)
  }
  as.integer(x)
}

## One of `choices`; the first when x is the whole vector of choices (a
## function's default).
.check_choice <- function(x, choices, what) {
  if (identical(x, choices)) {
    return(choices[1L])
  }
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    .fail(what, " must be one of ", .quote(choices))
  }
  x
}

## "point 3", "points 3, 5, 8", "points 3, 5, 8, 9, 11, ..." (at most five).
.which_points <- function(i, nm) {
  shown <- vapply(utils::head(i, 5L), .point_label, "", nm = nm)
  if (length(i) > 1L) {
    shown[1L] <- sub("^point", "points", shown[1L])
    shown[-1L] <- sub("^point ", "", shown[-1L])
  }
  paste0(paste(shown, collapse = ", "), if (length(i) > 5L) ", ...")
}

## The array of newdata, which must hold points of shape d on `manifold`
## (those of a fitted model).
.same_space <- function(newdata, d, manifold) {
  arr <- .sample_array(newdata, "newdata")
  if (.sample_manifold(newdata, "newdata") != manifold || !identical(dim(arr)[1:2], d)) {
    .fail("newdata must be a sample on ", .quote(manifold), " with ",
          .shape_text(d), " points; it has ", .shape_text(dim(arr)[1:2]),
          " points on ", .quote(.sample_manifold(newdata, "newdata")))
  }
  arr
}
