## Checks of the plain arguments (flags, tolerances, numbers, counts, choices)
## and the text helpers of messages about them.  Each check returns the
## value in the type the code uses, or stops with a sentence that names the
## argument.

## Numbers given as an argument: a numeric vector, not an object of the
## sample class (whose length() and indexing are the sample's).
.numeric <- function(x) is.numeric(x) && !inherits(x, "manifold_sample")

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
  ok <- .numeric(x) && length(x) == 1L && is.finite(x) &&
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

## One whole number >= lower, returned as an integer (so at most
## .Machine$integer.max).
.check_count <- function(x, what, lower = 1L) {
  if (!.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x) ||
      x < lower) {
    .fail(what, " must be one whole number >= ", lower)
  }
  if (x > .Machine$integer.max) {
    .fail(what, " must be at most ", .Machine$integer.max, ", not ", format(x))
  }
  as.integer(x)
}

## The significant digits of a print() method: what print.default() takes.
.check_digits <- function(digits) {
  if (!.numeric(digits) || length(digits) != 1L || !is.finite(digits) ||
      digits != round(digits) || digits < 1 || digits > 22) {
    .fail("digits must be one whole number from 1 to 22")
  }
  as.integer(digits)
}

## Fails unless N points of shape d fit in one array of points: at most
## 2^31 - 1 values, what R's array() and the native routines take.
.check_size <- function(d, n) {
  if (prod(as.double(d)) * n > .Machine$integer.max) {
    .fail(n, " points of shape ", .shape_text(d), " are ",
          format(prod(as.double(d)) * n), " values, more than one array ",
          "of points holds (2^31 - 1)")
  }
  invisible(d)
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
## (those of a fitted model); plain points are taken as .points_given() says.
.same_space <- function(newdata, d, manifold) {
  newdata <- .points_given(newdata, d, manifold, "newdata")
  arr <- .sample_array(newdata, "newdata")
  own <- .sample_manifold(newdata, "newdata")
  if (own != manifold || !identical(dim(arr)[1:2], d)) {
    .fail("newdata must be a sample on ", .quote(manifold), " with ",
          .shape_text(d), " points; it has ", .shape_text(dim(arr)[1:2]),
          " points on ", .quote(own))
  }
  arr
}

## Fails unless x, an object of class `cls` given to one of its methods, is a
## list with every part named in `parts`, each passing its test: `parts` is
## a named list of functions of the part and of the whole list, which give
## NULL for a good part and what is wrong with it otherwise ("is not a
## character vector"). The parts in `optional` may be left out. Returns the
## object as a plain list.
.check_object <- function(x, cls, what, parts, optional = character(0)) {
  o <- unclass(x)
  why <- if (!is.list(o)) {
    paste0("it is an object of type ", .quote(typeof(o)), ", not a list")
  } else {
    absent <- setdiff(names(parts), c(names(o), optional))
    if (length(absent) > 0L) paste("it has no", absent[1L])
  }
  for (part in names(parts)) {
    if (!is.null(why)) break
    wrong <- parts[[part]](o[[part]], o)
    if (!is.null(wrong)) why <- paste("its", part, wrong)
  }
  if (!is.null(why)) {
    .fail(what, " is not a valid ", cls, " object: ", why)
  }
  o
}

## Tests of parts for .check_object(), each NULL for a good part:
## a manifold's name;
.part_manifold <- function(v, o) {
  if (!is.character(v) || length(v) != 1L || is.na(v) || !v %in% .manifolds) {
    paste("is not one of", .quote(.manifolds))
  }
}

## `n` (any number when NULL; a function of the list gives it) finite
## numbers >= lower, whole when `whole`;
.part_numbers <- function(n = NULL, lower = -Inf, whole = FALSE) {
  function(v, o) {
    n <- if (is.function(n)) n(o) else n
    ok <- .numeric(v) && is.null(dim(v)) && (is.null(n) || length(v) == n) &&
      all(is.finite(v)) && all(v >= lower) && (!whole || all(v == round(v)))
    if (!ok) {
      paste0("is not ", if (is.null(n)) "a vector of" else n, " finite",
             if (whole) " whole", " numbers",
             if (is.finite(lower)) paste0(" >= ", lower))
    }
  }
}

## a numeric matrix (finite unless `finite = FALSE`) of `rows` rows and
## `cols` columns (any number when NULL; functions of the list give them);
.part_matrix <- function(rows = NULL, cols = NULL, finite = TRUE) {
  function(v, o) {
    rows <- if (is.function(rows)) rows(o) else rows
    cols <- if (is.function(cols)) cols(o) else cols
    ok <- .numeric(v) && length(dim(v)) == 2L &&
      (is.null(rows) || nrow(v) == rows) && (is.null(cols) || ncol(v) == cols) &&
      (!finite || all(is.finite(v)))
    if (!ok) {
      paste0("is not a ", if (finite) "finite ", "numeric matrix",
             if (!is.null(rows) || !is.null(cols)) " of ",
             if (!is.null(rows)) paste(rows, "rows"),
             if (!is.null(rows) && !is.null(cols)) " and ",
             if (!is.null(cols)) paste(cols, "columns"))
    }
  }
}

## a manifold_sample with `n` points, on the list's manifold if it has one.
.part_sample <- function(n) {
  function(v, o) {
    n <- if (is.function(n)) n(o) else n
    if (!inherits(v, "manifold_sample")) {
      return("is not a manifold_sample")
    }
    why <- .sample_problem(v)
    if (!is.null(why)) {
      return(paste("is not a valid manifold_sample:", why))
    }
    own <- unclass(v)[["manifold"]]
    if (!is.null(o[["manifold"]]) && !identical(own, o[["manifold"]])) {
      return(paste0("lie on ", .quote(own), ", not on ",
                    .quote(o[["manifold"]])))
    }
    if (dim(unclass(v)[["data"]])[3L] != n) {
      paste("is not a sample of", n, "points")
    }
  }
}

## Fails when an argument without a default was not given; `names` are
## those of the calling function's arguments.
.check_given <- function(names, env = parent.frame()) {
  for (name in names) {
    if (eval(call("missing", as.name(name)), env)) {
      .fail("argument ", name, " is missing, with no default")
    }
  }
}
