## The operations over samples.  Each validates in R what it hands over
## (sample, manifold, shapes) and then calls one native routine.

## Calls a native routine.  Failures the geometry can still meet on valid
## input (e.g. a matrix logarithm that does not converge) come back as R
## errors that name the R function; an empty native message is replaced.
.native <- function(what, routine, ...) {
  tryCatch(.Call(routine, ...), error = function(e) {
    msg <- conditionMessage(e)
    if (!nzchar(trimws(msg))) {
      msg <- "the computation failed in the native library"
    }
    .fail(what, ": ", trimws(msg))
  })
}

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

## A single point given to an operation on sample x: a p x k matrix, a one-point
## manifold_sample, or, for p x 1 points, a numeric vector of length p.
.as_point <- function(point, x, what, check, tol) {
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  d <- dim(arr)[1:2]
  if (inherits(point, "manifold_sample")) {
    pa <- .sample_array(point, what)
    if (.sample_manifold(point) != manifold) {
      .fail(what, " lies on ", .quote(.sample_manifold(point)), ", not on ",
            .quote(manifold), " like x")
    }
    if (dim(pa)[3L] != 1L) {
      .fail(what, " must be one point, not a sample of ", dim(pa)[3L])
    }
    point <- pa[, , 1L]
    dim(point) <- dim(pa)[1:2]
  }
  if (!is.numeric(point)) {
    .fail(what, " must be a numeric ", .shape_text(d), " matrix")
  }
  if (is.null(dim(point)) && d[2L] == 1L && length(point) == d[1L]) {
    point <- matrix(point, ncol = 1L)
  }
  pd <- dim(point)
  if (length(pd) != 2L || !identical(as.integer(pd), as.integer(d))) {
    got <- if (length(pd) == 2L) {
      .shape_text(pd)
    } else if (is.null(pd)) {
      paste("a vector of length", length(point))
    } else {
      paste("an array with", length(pd), "dimensions")
    }
    .fail(what, " must be a ", .shape_text(d),
          " matrix like the points of x, not ", got)
  }
  point <- matrix(as.double(point), d[1L], d[2L])
  if (.check_flag(check, "check")) {
    why <- .point_problem(point, manifold, .check_tol(tol))
    if (!is.null(why)) {
      .fail(what, " ", why)
    }
  }
  point
}

.label <- function(m, rows, cols = rows) {
  if (!is.null(rows) || !is.null(cols)) {
    dimnames(m) <- list(rows, cols)
  }
  m
}

.dist_table <- function(x, y, within, between, what) {
  if (is.null(y)) {
    arr <- .sample_array(x, "x")
    d <- .native(what, within, arr, .sample_manifold(x))
    return(.label(d, .point_names(arr)))
  }
  s <- .check_pair(x, y)
  d <- .native(what, between, s$x, s$y, s$manifold)
  .label(d, .point_names(s$x), .point_names(s$y))
}

dist_intrinsic <- function(x, y = NULL) {
  .dist_table(x, y, `_Varnex_pdist_intrinsic`, `_Varnex_cpp_dist2int`,
              "dist_intrinsic")
}

dist_extrinsic <- function(x, y = NULL) {
  .dist_table(x, y, `_Varnex_pdist_extrinsic`, `_Varnex_cpp_dist2ext`,
              "dist_extrinsic")
}

dist_to_point <- function(x, point, check = TRUE, tol = 1e-6) {
  point <- .as_point(point, x, "point", check, tol)
  arr <- .sample_array(x)
  d <- .native("dist_to_point", `_Varnex_frechet_intrinsic`, point, arr,
               .sample_manifold(x))
  d <- as.vector(d)
  names(d) <- .point_names(arr)
  d
}

## Length of the embedded vector of one p x k point.
.embedded_length <- function(d, manifold) {
  if (manifold %in% c("spd", "grassmann")) d[1L] * d[1L] else d[1L] * d[2L]
}

embed_sample <- function(x) {
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  if (dim(arr)[3L] == 0L) {
    m <- matrix(numeric(0), 0L, .embedded_length(dim(arr), manifold))
  } else {
    m <- .native("embed_sample", `_Varnex_cpp_equivariant`, arr, manifold)
  }
  .label(m, .point_names(arr), NULL)
}

extrinsic_mean <- function(x) {
  arr <- .sample_array(x)
  if (dim(arr)[3L] == 0L) {
    .fail("the extrinsic mean of an empty sample is undefined")
  }
  r <- .native("extrinsic_mean", `_Varnex_frechet_extrinsic`, arr,
               .sample_manifold(x))
  mean <- matrix(as.double(r$x), dim(arr)[1L], dim(arr)[2L])
  if (!all(is.finite(mean))) {
    warning("the extrinsic mean has non-finite values: the average of the ",
            "embedded points has no unique nearest point on the manifold",
            call. = FALSE)
  }
  list(mean = mean, variation = as.vector(r$variation))
}

tangent_vectors <- function(x, at, check = TRUE, tol = 1e-6) {
  at <- .as_point(at, x, "at", check, tol)
  arr <- .sample_array(x)
  v <- .native("tangent_vectors", `_Varnex_cpp_dispersion`, arr, at,
               .sample_manifold(x))
  v <- t(v)
  bad <- which(rowSums(!is.finite(v)) > 0)
  if (length(bad) > 0L) {
    warning("the tangent vectors of points ", paste(bad, collapse = ", "),
            " have non-finite values: the logarithm at `at` is not defined ",
            "for them", call. = FALSE)
  }
  .label(v, .point_names(arr), NULL)
}
