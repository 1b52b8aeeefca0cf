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

#' Distance Tables of Manifold Samples
#'
#' All pairwise distances within one sample, or all distances between the
#' points of two samples: intrinsic (the length of the shortest path on the
#' manifold) or extrinsic (the Euclidean distance of the points' images in
#' the embedding space of [embed_sample()]).
#'
#' For points X and Y the distances are:
#'
#' | manifold | intrinsic | extrinsic |
#' |---|---|---|
#' | `"euclidean"` | \eqn{\|X - Y\|_F}{||X - Y||_F} | the same |
#' | `"sphere"` | the arc length \eqn{\arccos(x^T y)}{arccos(x'y)} | the chord \eqn{\|x - y\|}{||x - y||} |
#' | `"spd"` | affine-invariant: \eqn{\|\log(X^{-1/2} Y X^{-1/2})\|_F}{||logm(X^(-1/2) Y X^(-1/2))||_F} | log-Euclidean: \eqn{\|\log X - \log Y\|_F}{||logm X - logm Y||_F} |
#' | `"grassmann"` | \eqn{\sqrt{\sum_i \theta_i^2}}{sqrt(sum theta_i^2)}, the principal angles \eqn{\theta_i} with \eqn{\cos\theta_i} the singular values of \eqn{X^T Y}{X'Y} | \eqn{\|XX^T - YY^T\|_F}{||XX' - YY'||_F} |
#' | `"stiefel"` | the Frobenius norm of the logarithm of Y at X, computed iteratively | \eqn{\|X - Y\|_F}{||X - Y||_F} |
#'
#' Here \eqn{\|\cdot\|_F}{||.||_F} is the Frobenius norm and
#' \eqn{\log}{logm} the matrix logarithm.
#'
#' Within one sample each unordered pair is computed once, so the table is
#' exactly symmetric with a zero diagonal. Between two samples every entry
#' is computed, the point of `x` first.
#'
#' @param x a [manifold_sample()] of N points.
#' @param y `NULL`, or a second `manifold_sample` of K points on the same
#'   manifold with points of the same shape.
#' @return A numeric matrix: N x N if `y` is `NULL`, else N x K, with entry
#'   (i, j) the distance of point i of `x` and point j of `y` (or of `x`).
#'   Point names label rows and columns. The N x N table can be given to
#'   [as.dist()] (and so to [hclust()]) and to [cmdscale()] directly. Empty
#'   samples give tables with no rows or no columns.
#' @seealso [dist_to_point()] for the distances from one point.
#' @examples
#' s <- manifold_sample(rbind(a = c(1, 0, 0), b = c(0, 1, 0),
#'                            c = c(0, 0.6, 0.8)), "sphere")
#' dist_intrinsic(s)            # arc lengths
#' dist_extrinsic(s)            # chords
#' dist_intrinsic(s, s["a"])    # every point against a
#'
#' covs <- replicate(6, crossprod(matrix(rnorm(20), 5, 4)) / 5, simplify = FALSE)
#' d <- dist_intrinsic(manifold_sample(covs, "spd"))
#' plot(hclust(as.dist(d)))
#' cmdscale(d, k = 2)
#' @keywords multivariate
#' @export
dist_intrinsic <- function(x, y = NULL) {
  .dist_table(x, y, `_Varnex_pdist_intrinsic`, `_Varnex_cpp_dist2int`,
              "dist_intrinsic")
}

#' @rdname dist_intrinsic
#' @export
dist_extrinsic <- function(x, y = NULL) {
  .dist_table(x, y, `_Varnex_pdist_extrinsic`, `_Varnex_cpp_dist2ext`,
              "dist_extrinsic")
}

#' Geodesic Distances from a Point to a Sample
#'
#' The intrinsic (geodesic) distance from one point to every point of a
#' sample: the values from which the Frechet function of the sample at that
#' point, \eqn{F(P) = \frac{1}{N}\sum_i d(P, X_i)^2}{F(P) = (1/N) sum_i d(P, X_i)^2},
#' is built.
#'
#' Entry i is \eqn{d(P, X_i)}, the intrinsic distance of [dist_intrinsic()],
#' with P as the first point.
#'
#' @param x a [manifold_sample()].
#' @param point the point P: a p x k matrix of the shape of the points of
#'   `x`, a `manifold_sample` of one point, or, when the points are p x 1, a
#'   numeric vector of length p.
#' @param check if `TRUE`, `point` is tested against the manifold as in
#'   [manifold_sample()].
#' @param tol the tolerance of that test.
#' @return A numeric vector of length N, named by the point names of `x`;
#'   `numeric(0)` for an empty sample.
#' @examples
#' s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
#' d <- dist_to_point(s, c(0, 0, 1))
#' d
#' mean(d^2)    # the Frechet function at the north pole
#' @keywords multivariate
#' @export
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

#' A Manifold Sample as a Real Data Matrix
#'
#' Maps every point of a sample into a Euclidean space by the manifold's
#' equivariant embedding, giving an ordinary data matrix with one row per
#' point, ready for Euclidean methods ([prcomp()], [kmeans()], [lm()], ...).
#'
#' A point X is embedded as the vector \eqn{\mathrm{vec}(E(X))}{vec(E(X))},
#' the matrix \eqn{E(X)} read column by column, where
#'
#' | manifold | \eqn{E(X)} | length |
#' |---|---|---|
#' | `"euclidean"`, `"sphere"`, `"stiefel"` | \eqn{X} | p k |
#' | `"spd"` | \eqn{\log X}{logm X}, the matrix logarithm | p^2 |
#' | `"grassmann"` | \eqn{X X^T}{XX'}, the projection onto the subspace | p^2 |
#'
#' The extrinsic distance of [dist_extrinsic()] is the Euclidean distance of
#' these rows.
#'
#' @param x a [manifold_sample()] of N points.
#' @return A numeric N x L matrix, L the length given above, whose row i is
#'   the embedded point i; rows are named by the point names. An empty
#'   sample gives a 0 x L matrix.
#' @examples
#' covs <- replicate(4, crossprod(matrix(rnorm(9), 3, 3)), simplify = FALSE)
#' e <- embed_sample(manifold_sample(covs, "spd"))
#' dim(e)
#' prcomp(e)$sdev
#' @keywords multivariate
#' @export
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

#' Extrinsic Mean of a Manifold Sample
#'
#' The extrinsic mean of a sample: the points are embedded in a Euclidean
#' space (see [embed_sample()]), averaged there, and the average is mapped
#' back to the manifold. Its variation measures the spread of the sample
#' about it.
#'
#' With \eqn{e_i}{e_i} the embedded point i and
#' \eqn{\bar e = \frac{1}{N}\sum_i e_i}{ebar = (1/N) sum_i e_i}, the mean
#' \eqn{\hat\mu}{mu} is the point whose embedding is (close to)
#' \eqn{\bar e}{ebar}:
#'
#' | manifold | mean |
#' |---|---|
#' | `"euclidean"` | the element-wise mean of the points |
#' | `"sphere"` | \eqn{\bar e / \|\bar e\|}{ebar / ||ebar||} |
#' | `"spd"` | the log-Euclidean mean \eqn{\exp(\frac{1}{N}\sum_i \log X_i)}{expm((1/N) sum_i logm X_i)} |
#' | `"grassmann"` | the span of the k leading eigenvectors of the mean projection \eqn{\frac{1}{N}\sum_i X_i X_i^T}{(1/N) sum_i X_i X_i'} |
#' | `"stiefel"` | the orthonormal polar factor of the mean frame \eqn{\frac{1}{N}\sum_i X_i}{(1/N) sum_i X_i} |
#'
#' The variation is the mean squared distance, in the embedding space,
#' between the sample and the embedded mean:
#' \eqn{V = \frac{1}{N}\sum_i \|e_i - E(\hat\mu)\|^2}{V = (1/N) sum_i ||e_i - E(mu)||^2}.
#' For `"euclidean"` it is the mean squared Frobenius distance from the mean
#' (divided by N, not N - 1).
#'
#' Where the average has no unique nearest point on the manifold (for
#' example directions that average to the origin) the mean has non-finite
#' values and a warning says so. The mean of an empty sample is undefined
#' and gives an error.
#'
#' @param x a [manifold_sample()] of N >= 1 points.
#' @return A list with
#'   \item{mean}{the mean, a p x k matrix of the shape of the points; it can
#'     be given as a point to [dist_to_point()] and [tangent_vectors()].}
#'   \item{variation}{the variation V, one number >= 0.}
#' @examples
#' s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
#' m <- extrinsic_mean(s)
#' m$mean
#' m$variation
#'
#' covs <- replicate(10, crossprod(matrix(rnorm(30), 10, 3)) / 10, simplify = FALSE)
#' extrinsic_mean(manifold_sample(covs, "spd"))
#' @keywords multivariate
#' @export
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

#' Tangent Vectors of a Sample at a Reference Point
#'
#' Carries a sample into the tangent space at a reference point P by the
#' logarithmic map: the tangent vector at P that points towards each sample
#' point, with the geodesic distance as its length. The rows are the data
#' from which the dispersion of the sample about P is measured, for example
#' by their covariance matrix.
#'
#' Row i is \eqn{\mathrm{vec}(\log_P X_i)}{vec(log_P(X_i))}, the logarithm of
#' point i at P read column by column. For `"euclidean"` it is
#' \eqn{X_i - P}; for `"sphere"` it is
#' \eqn{\theta\, v / \|v\|}{theta v / ||v||} with
#' \eqn{\theta = \arccos(p^T x)}{theta = arccos(p'x)} and
#' \eqn{v = x - (p^T x)\, p}{v = x - (p'x) p}; for `"spd"`, `"grassmann"` and
#' `"stiefel"` it is the logarithmic map of the same geometry as
#' [dist_intrinsic()], a p x k matrix (p x p for `"spd"`).
#'
#' Where the logarithm is not defined (a point opposite to P on the sphere)
#' its row has non-finite values and a warning names the points.
#'
#' @param x a [manifold_sample()] of N points.
#' @param at the reference point P: a p x k matrix of the shape of the points
#'   of `x`, a `manifold_sample` of one point, or, when the points are p x 1,
#'   a numeric vector of length p. The mean of [extrinsic_mean()] is a
#'   natural choice.
#' @param check if `TRUE`, `at` is tested against the manifold as in
#'   [manifold_sample()].
#' @param tol the tolerance of that test.
#' @return A numeric N x (p k) matrix whose row i is the tangent vector
#'   towards point i, rows named by the point names; an empty sample gives a
#'   0 x (p k) matrix.
#' @examples
#' s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
#' at <- extrinsic_mean(s)$mean
#' v <- tangent_vectors(s, at)
#' v
#' rowSums(v^2)            # squared geodesic distances to the mean
#' dist_to_point(s, at)^2
#' @keywords multivariate
#' @export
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
