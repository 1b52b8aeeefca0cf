## The sample type: N points of one shape on one manifold, stored as a
## double p x k x N array (slice i is point i) together with the manifold's
## name and the tolerance its points were checked with. Everything the
## native routines are given comes from here, so the name, the shape and
## (with check = TRUE) the values are validated once, when the sample is
## made. The names of the third dimension are the point names; those of the
## first two (the variables) label means, tangent vectors and embeddings.

## stop() without the call, used for every error a user can provoke.
.fail <- function(...) stop(..., call. = FALSE)

.quote <- function(x) paste0("\"", x, "\"", collapse = ", ")

.default_tol <- 1e-6

.shape_text <- function(d) paste(d[1L], "x", d[2L])

## The shape rule a p x k point of `manifold` breaks, as text, or NULL.
.shape_broken <- function(d, manifold) {
  p <- d[1L]
  k <- d[2L]
  if (p < 1L || k < 1L) {
    return("at least one row and one column")
  }
  .manifold(manifold)$shape_rule(p, k)
}

## Fails unless the p x k points of shape d follow the manifold's shape rule.
## `what` (e.g. "point is not a point: ") and `hint` frame the message.
.check_shape <- function(d, manifold, what = "", hint = NULL) {
  if (is.null(.shape_broken(d, manifold))) {
    return(invisible(d))
  }
  .fail(what, .shape_message(d, manifold), hint)
}

## The sentence for points of shape d that break the shape rule.
.shape_message <- function(d, manifold) {
  rule <- .shape_broken(d, manifold)
  if (d[1L] < 1L || d[2L] < 1L) {
    paste0("points must have ", rule, ", not ", .shape_text(d))
  } else {
    paste0("points on ", .quote(manifold), " are ", rule, ", not ",
           .shape_text(d))
  }
}

## Whether every value of x is finite: one pass of a sum, which is finite
## only when every value is (a NaN or an infinity makes it NaN or
## infinite), with the full test where the sum is not finite (finite values
## whose sum overflows). For the large samples of the statistics, where a
## logical copy of the sample would cost more than the sum.
.all_finite <- function(x) is.finite(sum(x)) || all(is.finite(x))

## The Euclidean (Frobenius) norm without overflow or underflow on the way.
## (NaN or Inf when x has such values.)
.norm2 <- function(x) {
  s <- max(abs(x))
  if (!is.finite(s) || s == 0) s else s * sqrt(sum((x / s)^2))
}

## x / ||x||, a unit vector; where ||x|| is not a normal number (entries
## near 1e-320, whose length rounds to a few units of the smallest double,
## or a length beyond double range), (x / s) / ||x / s|| with s = max |x|.
## (NaN for the zero vector and for non-finite values.)
.unit <- function(x) {
  len <- .norm2(x)
  if (is.finite(len) && len >= .Machine$double.xmin) {
    return(x / len)
  }
  y <- x / max(abs(x))
  y / sqrt(sum(y^2))
}

## A value that differs from its target by `off`, with enough significant
## digits to see the difference (at least 3).
.show_near <- function(value, off) {
  digits <- if (off > 0) floor(-log10(off)) + 2 else 15
  digits <- min(15, max(3, digits))
  format(signif(value, digits), digits = digits)
}

.show <- function(v) format(signif(v, 3))

## What is wrong with one point X (a p x k matrix) on `manifold`, or NULL.
.point_problem <- function(X, manifold, tol) {
  if (!all(is.finite(X))) {
    return("has non-finite values")
  }
  .manifold(manifold)$point_problem(X, tol)
}

.point_label <- function(i, nm) {
  if (!is.null(nm) && !is.na(nm[i]) && nzchar(nm[i])) {
    paste0("point ", i, " (", .quote(nm[i]), ")")
  } else {
    paste("point", i)
  }
}

## Point i of a p x k x N array as a p x k matrix (dimnames dropped).
.slice <- function(arr, i) matrix(arr[, , i], dim(arr)[1L], dim(arr)[2L])

## The first point that .point_problem() refuses, among those that the
## vectorised screen (point_checks.R) flags, in order. `hint` is a function
## of the reason that gives what the error adds (see .refusal_hint()).
.check_points <- function(arr, manifold, tol, hint = function(why) NULL) {
  nm <- .point_names(arr)
  for (i in .screen_points(arr, manifold, tol)) {
    why <- .point_problem(.slice(arr, i), manifold, tol)
    if (!is.null(why)) {
      .fail(.point_label(i, nm), " ", why, hint(why))
    }
  }
  invisible(arr)
}

## Fails when points of arr have non-finite values (possible in samples made
## with check = FALSE): the statistics computed in R cannot start from them.
## `what` names the function, the points are named as points of x.
.check_finite_points <- function(arr, what) {
  if (.all_finite(arr)) {
    return(invisible(arr))
  }
  bad <- which(colSums(!is.finite(matrix(arr, ncol = dim(arr)[3L]))) > 0L)
  if (length(bad) > 0L) {
    .fail(what, ": ", .which_points(bad, .point_names(arr)), " of x ",
          if (length(bad) > 1L) "have" else "has", " non-finite values")
  }
  invisible(arr)
}

## The nearest point of `manifold` to a finite p x k matrix X, or the reason
## there is none, as list(point =, problem =) (see the manifold's file).
.project_point <- function(X, manifold) .manifold(manifold)$project(X)

## Projects every point of arr; the message reports the largest move.
.project_points <- function(arr, manifold) {
  nm <- .point_names(arr)
  n <- dim(arr)[3L]
  moves <- numeric(n)
  for (i in seq_len(n)) {
    X <- .slice(arr, i)
    if (!all(is.finite(X))) {
      .fail(.point_label(i, nm), " has non-finite values")
    }
    r <- .project_point(X, manifold)
    if (is.null(r$point)) {
      .fail(.point_label(i, nm), " cannot be projected onto ",
            .quote(manifold), ": ", r$problem)
    }
    moves[i] <- .norm2(X - r$point)
    arr[, , i] <- r$point
  }
  if (n > 0L) {
    far <- which.max(moves)
    message(if (moves[far] == 0) {
      paste0("project = TRUE: every point was already on ", .quote(manifold),
             "; none moved")
    } else {
      paste0("project = TRUE: the largest move onto ", .quote(manifold),
             " was ", sprintf("%.1e", moves[far]), ", of ",
             .point_label(far, nm), " (Frobenius norm of the change)")
    })
  }
  arr
}

## A plain numeric matrix (or vector) from the containers users hold data
## in: a data frame with numeric columns, a nearPD() result (its $mat), or an
## S4 matrix such as those of the Matrix package, through as.matrix(), so
## that Matrix is not needed to accept them.
.as_plain <- function(X, what) {
  if (inherits(X, "nearPD") && !is.null(X$mat)) {
    X <- X$mat
  }
  if (is.data.frame(X)) {
    if (!all(vapply(X, is.numeric, logical(1L)))) {
      .fail("every column of ", what, " must be numeric")
    }
    return(as.matrix(X))
  }
  if (isS4(X)) {
    X <- tryCatch(as.matrix(X), error = function(e) {
      .fail(what, " is an object of class ", .quote(class(X)[1L]),
            " that as.matrix() cannot convert")
    })
  }
  X
}

## dimnames for an array, NULL when no dimension has names.
.tidy_dimnames <- function(dn) {
  if (is.null(dn) || all(vapply(dn, is.null, logical(1L)))) NULL else dn
}

## The forms a sample can take, as the messages name them.
.forms <- function() {
  paste0("a p x k x N array, a list of p x k matrices, or (for ",
         .row_manifolds(), ") a matrix with one point per row")
}

## The hint for an array whose points lie along its first dimension.
.points_first_hint <- function(d, manifold) {
  shape <- .manifold(manifold)$shape_name
  if (any(d[1:2] < 1L) || is.null(.shape_broken(d[1:2], manifold)) ||
        !is.null(.shape_broken(d[2:3], manifold))) {
    return(NULL)
  }
  paste0("; if the array holds the points along its first dimension (N x ",
         shape, "), give points_first = TRUE or use aperm(data, c(2, 3, 1))")
}

## Turn any accepted input form into a double p x k x N array with the point
## names (if any) as the names of the third dimension and the variable names
## (if any) as those of the first two.
.as_sample_array <- function(data, manifold, points_first = FALSE) {
  if (is.list(data) && !is.data.frame(data) && !inherits(data, "nearPD")) {
    if (points_first) {
      .fail("points_first = TRUE is for an N x p x k array, not for a list")
    }
    return(.list_to_array(data))
  }
  data <- .as_plain(data, "a data frame sample")
  if (!is.numeric(data)) {
    .fail("data must be numeric: ", .forms())
  }
  d <- dim(data)
  if (points_first && length(d) != 3L) {
    .fail("points_first = TRUE is for an N x p x k array, not for data with ",
          length(d), " dimensions")
  }
  if (length(d) == 3L) {
    if (points_first) {
      data <- aperm(data, c(2L, 3L, 1L))
      d <- dim(data)
    } else {
      .check_shape(d, manifold, hint = .points_first_hint(d, manifold))
    }
    return(array(as.double(data), d, .tidy_dimnames(dimnames(data))))
  }
  if (length(d) == 2L) {
    if (!.manifold(manifold)$rows_are_points) {
      .fail("a matrix is a sample only on ", .row_manifolds(), " ",
            "(one point per row); for ", .quote(manifold), " give a p x k x N ",
            "array or a list of matrices")
    }
    return(array(as.double(t(data)), c(d[2L], 1L, d[1L]),
                 .tidy_dimnames(list(colnames(data), NULL, rownames(data)))))
  }
  if (is.null(d) && .manifold(manifold)$vector_is_point) {
    # one point: a unit vector given as a plain vector
    return(array(as.double(data), c(length(data), 1L, 1L),
                 .tidy_dimnames(list(names(data), NULL, NULL))))
  }
  if (is.null(d)) {
    .fail("data is a vector without dimensions; give ", .forms())
  }
  .fail("an array sample must have 3 dimensions (p x k x N), not ", length(d))
}

## A list of points: matrices, vectors (p x 1 columns), data frames, Matrix
## objects. The first element's row and column names name the variables.
.list_to_array <- function(data) {
  n <- length(data)
  if (n == 0L) {
    .fail("an empty list does not tell the shape of the points; ",
          "give a p x k x 0 array for an empty sample")
  }
  mats <- lapply(seq_len(n), function(i) {
    X <- .as_plain(data[[i]], paste("element", i, "of the list"))
    if (!is.numeric(X) || (!is.null(dim(X)) && length(dim(X)) != 2L)) {
      .fail("element ", i, " of the list is not a numeric matrix or vector")
    }
    if (is.null(dim(X))) {
      X <- matrix(X, ncol = 1L, dimnames = list(names(X), NULL))
    }
    X
  })
  d <- dim(mats[[1L]])
  for (i in seq_len(n)) {
    if (!identical(dim(mats[[i]]), d)) {
      .fail("element ", i, " of the list is ", .shape_text(dim(mats[[i]])),
            " but element 1 is ", .shape_text(d),
            "; all points must have one shape")
    }
  }
  vars <- dimnames(mats[[1L]])
  if (is.null(vars)) vars <- list(NULL, NULL)
  array(as.double(unlist(mats, use.names = FALSE)), c(d, n),
        .tidy_dimnames(c(vars, list(names(data)))))
}

## The object itself, from a validated p x k x N double array `arr` (dimnames:
## variables and point names). `tol` is the tolerance the points were checked
## with; means and points given later are judged by it (see .sample_tol()).
.new_sample <- function(arr, manifold, tol = .default_tol) {
  structure(list(data = arr, manifold = manifold, tol = tol),
            class = "manifold_sample")
}

#' A Sample of Points on a Manifold
#'
#' Makes a sample of N points of one shape on one of the five manifolds,
#' checking (by default) that every point lies on the manifold, or (with
#' `project = TRUE`) moving each point to the nearest point of the manifold.
#' All other functions of the package work on such samples; see
#' [manifold_sample-methods] for what a sample does as an R object.
#'
#' @section Checks:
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
#' wrong, with enough digits to see how far it is off: a row rounded to
#' three decimals is refused with, say, "point 2 is not a unit vector: its
#' length is 1.0004 (off by 4.0e-04; tolerance 1e-06)".
#'
#' The tolerance is kept with the sample: points given later to
#' [dist_to_point()] and [tangent_vectors()] are tested against it, and
#' [extrinsic_mean()] judges its mean by it.
#'
#' Points accepted with `check = FALSE` that are not on the manifold can
#' make a computation fail. The error (of class `"varnex_native_error"`
#' when the compiled code fails) says which step could not be computed and
#' names the first point that has non-finite values or is off the
#' manifold, as in "embed_sample: the matrix logarithm of a point could not
#' be computed; point 2 of x has non-finite values"; the compiled code's
#' own text is kept in the condition's `native_message`.
#'
#' @section Projection:
#' With `project = TRUE` every point is replaced by the nearest point of
#' its manifold before the checks:
#' \describe{
#'   \item{`"sphere"`}{\eqn{x / \|x\|}{x / ||x||};}
#'   \item{`"spd"`}{the symmetric part \eqn{S = (X + X^T)/2}{S = (X + X')/2},
#'     with every eigenvalue below \eqn{10^{-8}}{1e-8} times the largest one
#'     raised to that value (S itself when none is below);}
#'   \item{`"grassmann"`, `"stiefel"`}{the polar factor \eqn{U V^T}{U V'} of
#'     the thin singular value decomposition \eqn{X = U D V^T}{X = U D V'},
#'     the orthonormal frame nearest to X in Frobenius norm; it spans the
#'     same subspace as X;}
#'   \item{`"euclidean"`}{X itself.}
#' }
#' A point with no nearest point (the zero vector on the sphere, a matrix
#' whose symmetric part has no positive eigenvalue, linearly dependent
#' columns) or with non-finite values is refused with an error that names
#' it. The largest move, the Frobenius norm \eqn{\|X - P(X)\|_F}{||X - P(X)||_F}
#' over the points, is reported by a [message()] that names the point it
#' belongs to; [suppressMessages()] silences it.
#'
#' @section Empty samples:
#' An empty sample (N = 0) can be made from a p x k x 0 array or a 0 x p row
#' matrix, or by indexing; an empty list is refused, since it does not tell
#' the shape of the points.
#'
#' @param data the points, in one of these forms:
#'   * a numeric p x k x N array whose slice `data[, , i]` is point i (or,
#'     with `points_first = TRUE`, an N x p x k array whose `data[i, , ]` is
#'     point i, the order of NumPy and many files);
#'   * a list of N points, each a numeric p x k matrix, a data frame with
#'     numeric columns, a matrix of the Matrix package (such as the `mat` of
#'     `Matrix::nearPD()`, or the result of `nearPD()` itself) or a plain
#'     vector, taken as a p x 1 column;
#'   * for `"sphere"` and `"euclidean"` only, a numeric N x p matrix or data
#'     frame whose rows are the points (R's data matrix convention);
#'   * for `"sphere"` only, a numeric vector: one point;
#'   * a `manifold_sample`, whose points are taken again.
#'
#'   Names of the list, row names of the row matrix or names of the third
#'   dimension of the array become the names of the points, and label the
#'   rows (and columns) of the results. The row and column names of the
#'   points (the variables: `dimnames(data)[1:2]` of an array, the dimnames
#'   of the first matrix of a list, the column names of a row matrix) are
#'   kept and label means, tangent vectors and embeddings.
#' @param manifold the name of the manifold, exactly one of `"euclidean"`,
#'   `"sphere"`, `"spd"`, `"grassmann"`, `"stiefel"`.
#' @param check if `TRUE`, every point is tested against the manifold (see
#'   Checks); if `FALSE` only the shape is tested.
#' @param tol the tolerance of the tests, a number >= 0.
#' @param project if `TRUE`, every point is first moved to the nearest point
#'   of the manifold (see Projection).
#' @param points_first if `TRUE`, `data` is an N x p x k array with the
#'   points along its first dimension; it is read as
#'   `aperm(data, c(2, 3, 1))`. When an array breaks the shape rule read the
#'   usual way but would follow it read this way, the error says so.
#' @return An object of class `"manifold_sample"`: a list holding `data`,
#'   the points as a double p x k x N array, `manifold`, the name, and `tol`,
#'   the tolerance.
#' @seealso [manifold_sample-methods], [sphere_from_latlon()],
#'   [dist_intrinsic()], [embed_sample()], [extrinsic_mean()],
#'   [tangent_vectors()].
#' @examples
#' ## directions in R^3, one per row
#' u <- rbind(a = c(1, 0, 0), b = c(0, 0.6, 0.8), c = c(0, 1, 0))
#' s <- manifold_sample(u, "sphere")
#' s
#'
#' ## the same sample from a list of vectors
#' identical(manifold_sample(list(a = u[1, ], b = u[2, ], c = u[3, ]), "sphere"), s)
#'
#' ## covariance matrices keep their variable names
#' covs <- lapply(split(iris[1:4], iris$Species), cov)
#' spd <- manifold_sample(covs, "spd")
#' extrinsic_mean(spd)$mean
#'
#' ## an N x p x p array, points first
#' a <- aperm(simplify2array(covs), c(3, 1, 2))
#' dim(a)
#' manifold_sample(a, "spd", points_first = TRUE)
#'
#' ## subspaces of R^4 spanned by two orthonormal columns
#' frames <- replicate(3, qr.Q(qr(matrix(rnorm(8), 4, 2))), simplify = FALSE)
#' manifold_sample(frames, "grassmann")
#'
#' ## a point off the manifold is named, with how far it is off
#' try(manifold_sample(round(u / sqrt(3) + 0.4, 3), "sphere"))
#' ## ... or moved onto it
#' manifold_sample(round(u / sqrt(3) + 0.4, 3), "sphere", project = TRUE)
#' try(manifold_sample(list(diag(2), matrix(c(1, 2, 2, 1), 2)), "spd"))
#' @keywords classes
#' @export
manifold_sample <- function(data, manifold, check = TRUE, tol = 1e-6,
                            project = FALSE, points_first = FALSE) {
  .check_given(c("data", "manifold"))
  manifold <- .check_manifold(manifold)
  check <- .check_flag(check, "check")
  tol <- .check_tol(tol)
  project <- .check_flag(project, "project")
  points_first <- .check_flag(points_first, "points_first")
  if (inherits(data, "manifold_sample")) {
    data <- .sample_array(data, "data")
  }
  arr <- .as_sample_array(data, manifold, points_first)
  .check_shape(dim(arr), manifold)
  if (project) {
    arr <- .project_points(arr, manifold)
  }
  if (check) {
    .check_points(arr, manifold, tol, .refusal_hint(data, manifold))
  }
  .new_sample(arr, manifold, tol)
}

## Internal accessors. They also make sure that an object of the class has
## not been built or altered into something the package cannot take, before
## any of its parts is used: see .sample_problem(). (The values of a
## hand-built object are not checked, as with check = FALSE.)

## What makes x, an object of class "manifold_sample", unusable as one, or
## NULL: it must be a list whose `data` is a double p x k x N array, whose
## `manifold` is one of the five names, whose points follow that manifold's
## shape rule, and whose `tol`, if present, is one finite number >= 0.
.sample_problem <- function(x) {
  o <- unclass(x)
  if (!is.list(o)) {
    return(paste0("it is an object of type ", .quote(typeof(o)),
                  ", not a list holding data, manifold and tol"))
  }
  arr <- o[["data"]]
  if (is.null(arr)) {
    return("it has no data")
  }
  if (!is.double(arr) || length(dim(arr)) != 3L) {
    return("its data is not a p x k x N double array")
  }
  manifold <- o[["manifold"]]
  if (is.null(manifold)) {
    return("it has no manifold")
  }
  if (!is.character(manifold) || length(manifold) != 1L || is.na(manifold)) {
    return("its manifold is not one character string")
  }
  if (!manifold %in% .manifolds) {
    return(paste0("its manifold ", .quote(manifold), " is not one of ",
                  .quote(.manifolds)))
  }
  if (!is.null(.shape_broken(dim(arr), manifold))) {
    return(.shape_message(dim(arr), manifold))
  }
  tol <- o[["tol"]]
  # (a plain number: an object's length() may be its class's, which for a
  # manifold_sample would judge the tolerance as a sample)
  if (!is.null(tol) && !(is.numeric(tol) && !is.object(tol) &&
                           length(tol) == 1L && is.finite(tol) && tol >= 0)) {
    return("its tolerance is not one finite number >= 0")
  }
  NULL
}

## .sample_array(x, what): the validated p x k x N double array of sample x;
## `what` names x in the errors.
.sample_array <- function(x, what = "x") {
  if (!inherits(x, "manifold_sample")) {
    .fail(what, " must be a manifold_sample; make one with manifold_sample()")
  }
  why <- .sample_problem(x)
  if (!is.null(why)) {
    .fail(what, " is not a valid manifold_sample: ", why)
  }
  unclass(x)[["data"]]
}

## The manifold's name of a sample.
.sample_manifold <- function(x, what = "x") {
  .sample_array(x, what)
  unclass(x)[["manifold"]]
}

## The tolerance the sample's points were checked with (1e-6 for objects
## made before it was kept, or by hand without it).
.sample_tol <- function(x, what = "x") {
  .sample_array(x, what)
  tol <- unclass(x)[["tol"]]
  if (is.null(tol)) .default_tol else as.double(tol)
}

## The point names of a sample's array (NULL when the points have none).
.point_names <- function(arr) dimnames(arr)[[3L]]

## The names of the rows and columns of the points (the variables), as a
## list of two (NULL where a dimension has none).
.variable_names <- function(arr) {
  dn <- dimnames(arr)
  if (is.null(dn)) list(NULL, NULL) else dn[1:2]
}
