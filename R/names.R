## The names that label results: the variable names of the points on the
## points computed from them (means, points of geodesics, modes), and the
## names of tangent coordinates.

## The names of the basis elements e1, ..., em, where the basis of a tangent
## space (that of a complement of the columns of the point) has no meaning
## of its own in the variables.
.basis_names <- function(m) sprintf("e%d", seq_len(m))

## The names of the tangent coordinates of points of the p x k x N array arr.
.coordinate_names <- function(arr, manifold) {
  .manifold(manifold)$coordinate_names(.point_labels(arr, manifold),
                                       dim(arr)[1L], dim(arr)[2L])
}

## The row and column names of a point computed from the points of arr (a
## mean, a point of a geodesic, a mode), as extrinsic_mean() gives them.
.result_labels <- function(arr, manifold) {
  .manifold(manifold)$mean_labels(.point_labels(arr, manifold))
}

## The p x k matrix M (a point computed from arr) with those names.
.labelled_point <- function(M, arr, manifold) {
  dimnames(M) <- .tidy_dimnames(.result_labels(arr, manifold))
  M
}

## The p x k x N array `out` of such points, with those names and the point
## names `points`.
.labelled_points <- function(out, arr, manifold, points = .point_names(out)) {
  dimnames(out) <- .tidy_dimnames(c(.result_labels(arr, manifold),
                                    list(points)))
  out
}

## A point as given (a one-point sample, a matrix or a named vector) as a
## p x k x 1 array that keeps its variable names, for .labelled_points();
## NULL for anything else.
.given_array <- function(point) {
  if (inherits(point, "manifold_sample")) {
    return(.sample_array(point))
  }
  if (!is.numeric(point) || length(dim(point)) > 2L) {
    return(NULL)
  }
  dn <- if (is.null(dim(point))) list(names(point), NULL) else dimnames(point)
  d <- if (is.null(dim(point))) c(length(point), 1L) else dim(point)
  array(0, c(d, 1L), .tidy_dimnames(c(if (is.null(dn)) list(NULL, NULL) else dn,
                                      list(NULL))))
}

## The variable names of the first of the given points that has any, as a
## p x k x 1 array (.given_array()), NULL when none has.
.named_array <- function(...) {
  for (point in list(...)) {
    a <- .given_array(point)
    if (!is.null(a) && !is.null(dimnames(a))) return(a)
  }
  NULL
}

## Tangent vectors (one per row) at the point `at` of `manifold`, with the
## two as attributes, so that exp_map() needs neither again.
.tangent_at <- function(V, at, manifold) {
  attr(V, "manifold") <- manifold
  attr(V, "at") <- at
  V
}

## The manifold of a computation on points given as `points` (a named list
## of arguments): `manifold` when given, else that of the first point given
## as a manifold_sample; an error that says how to give it when neither is.
.manifold_of <- function(manifold, points) {
  if (!is.null(manifold)) {
    return(.check_manifold(manifold))
  }
  for (nm in names(points)) {
    if (inherits(points[[nm]], "manifold_sample")) {
      return(.sample_manifold(points[[nm]], nm))
    }
  }
  .fail("manifold must be given when neither ",
        paste(names(points), collapse = " nor "), " is a manifold_sample")
}

## Points given where a sample on `manifold` with p x k points (d = c(p, k))
## is wanted, as that sample: a manifold_sample as it is; a single p x k
## matrix (a vector of length p for p x 1 points) as a one-point sample;
## anything else as manifold_sample() reads it (rows of a matrix on the
## sphere, an array, a list of matrices). The points are checked at the
## default tolerance; `what` names them in the errors.
.points_given <- function(data, d, manifold, what) {
  if (inherits(data, "manifold_sample")) {
    return(data)
  }
  X <- .as_plain(data, what)
  one <- .numeric(X) && (identical(as.integer(dim(X)), as.integer(d)) ||
                           is.null(dim(X)) && d[2L] == 1L && length(X) == d[1L])
  tryCatch({
    if (one) {
      arr <- .given_array(X)
      arr[] <- as.double(X)
      manifold_sample(arr, manifold)
    } else {
      manifold_sample(data, manifold)
    }
  }, error = function(e) {
    .fail(what, " must be a manifold_sample on ", .quote(manifold), ", one ",
          .shape_text(d), " point or points manifold_sample() takes: ",
          conditionMessage(e))
  })
}
