## Tidiers for the generics package (and so for broom): the results of the
## package as data frames, one row per cluster, class, component, entry or
## point. They are registered when generics is loaded (the NAMESPACE's
## S3method(generics::tidy, ...)), so generics need not be installed.

#' Tidy Data Frames of Fitted Objects
#'
#' Methods of `tidy()`, `glance()` and `augment()` of the `generics`
#' package (which `broom` re-exports) for [manifold_kmeans()], [mdm()],
#' [tangent_pca()] and [intrinsic_mean()]: `tidy()` gives one row per
#' cluster, class, component or entry of the mean, `glance()` one row of
#' summaries, and `augment()` one row per point, the points of
#' [as.data.frame()][manifold_sample-vector] (their name and embedded
#' coordinates) with columns of what the fit says of them, named with a
#' leading dot. They are data frames.
#'
#' \describe{
#'   \item{`manifold_kmeans`}{`tidy()`: `cluster`, `size`, `withinss` and
#'     the embedded coordinates of the centre; `glance()`: `k`,
#'     `tot.withinss`, `iter`, `converged`; `augment()`: `.cluster`, the
#'     cluster of each point of `data` (the clustered sample), or of
#'     `newdata` by [predict()][manifold_kmeans].}
#'   \item{`mdm`}{`tidy()`: `class` and `size`, the training points of each
#'     class; `glance()`: `classes`, `n`, `geometry`, `manifold`;
#'     `augment()`: `.fitted`, the class of each point of `newdata`, and
#'     `.prob_<class>`, the probabilities of [predict()][mdm] with
#'     `type = "prob"`.}
#'   \item{`tangent_pca`}{`tidy()` with `matrix = "scores"` (or `"x"`):
#'     `row`, `PC`, `value`, the scores; `"rotation"` (or `"loadings"`):
#'     `column` (the tangent coordinate), `PC`, `value`; `"eigenvalues"`
#'     (or `"d"`): `PC`, `std.dev`, `percent`, `cumulative`, as for
#'     [prcomp()] in broom. `glance()`: `n`, `dimension`, `rank`,
#'     `total_variance`, `manifold`; `augment()`: `.fittedPC1`, ..., the
#'     scores of the points of `data` (the analysed sample) or of
#'     `newdata`.}
#'   \item{`intrinsic_mean`}{`tidy()`: `row`, `column`, `estimate`, the
#'     entries of the mean; `glance()`: `variance`, `iterations`,
#'     `converged`; `augment()`: `.distance`, the intrinsic distance of
#'     each point of `data` from the mean ([dist_to_point()]).}
#' }
#'
#' @param x a fitted object.
#' @param data the sample the object was fitted to (for `augment()`; for
#'   `mdm`, `augment()` needs `newdata`).
#' @param newdata a `manifold_sample` of other points.
#' @param matrix for `tidy()` of a `tangent_pca`: `"scores"`, `"rotation"`
#'   or `"eigenvalues"` (or their broom names `"x"`, `"loadings"`, `"d"`).
#' @param ... ignored.
#' @return A data frame.
#' @name varnex-tidiers
#' @examples
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   set.seed(1)
#'   s <- rvmf(20, c(0, 0, 1), 10)
#'   km <- manifold_kmeans(s, 2)
#'   generics::tidy(km)
#'   generics::glance(km)
#'   head(generics::augment(km, data = s))
#'   m <- intrinsic_mean(s)
#'   generics::tidy(m)
#'   head(generics::augment(m, data = s))
#'   pc <- tangent_pca(s)
#'   generics::tidy(pc, matrix = "eigenvalues")
#' }
#' @keywords models
NULL

## The rows of a data frame without names (numbered 1..N).
.plain_rows <- function(df) {
  rownames(df) <- NULL
  df
}

## The sample `data` (or `newdata`) as augment() starts from it; `what` names
## it in the errors.
.augment_points <- function(s, what) {
  if (!inherits(s, "manifold_sample")) {
    .fail(what, " must be a manifold_sample")
  }
  as.data.frame(s)
}

## Fails unless `data`, given to augment(), has n points, those of the fit.
.check_data_size <- function(data, n) {
  if (length(data) != n) {
    .fail("data must be the sample the object was fitted to, with ", n,
          " points; it has ", length(data), " (use newdata for other points)")
  }
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::tidy
tidy.manifold_kmeans <- function(x, ...) {
  o <- .check_kmeans(x, "x")
  centres <- as.data.frame(o$centers)[-1L]
  .plain_rows(cbind(data.frame(cluster = factor(seq_along(o$size)),
                               size = as.integer(o$size),
                               withinss = o$withinss), centres))
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::glance
glance.manifold_kmeans <- function(x, ...) {
  o <- .check_kmeans(x, "x")
  data.frame(k = length(o$size), tot.withinss = o$tot.withinss,
             iter = as.integer(o$iterations), converged = o$converged)
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::augment
augment.manifold_kmeans <- function(x, data = NULL, newdata = NULL, ...) {
  o <- .check_kmeans(x, "x")
  if (!is.null(newdata)) {
    out <- .augment_points(newdata, "newdata")
    out$.cluster <- factor(unname(predict.manifold_kmeans(o, newdata)),
                           levels = seq_along(o$size))
    return(out)
  }
  if (is.null(data)) {
    .fail("augment() needs data, the sample that was clustered, or newdata")
  }
  out <- .augment_points(data, "data")
  .check_data_size(data, length(o$cluster))
  out$.cluster <- factor(unname(o$cluster), levels = seq_along(o$size))
  out
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::tidy
tidy.mdm <- function(x, ...) {
  o <- .check_mdm(x, "x")
  data.frame(class = o$classes, size = as.integer(o$sizes))
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::glance
glance.mdm <- function(x, ...) {
  o <- .check_mdm(x, "x")
  data.frame(classes = length(o$classes), n = as.integer(sum(o$sizes)),
             geometry = o$geometry, manifold = o$manifold)
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::augment
augment.mdm <- function(x, data = NULL, newdata = NULL, ...) {
  o <- .check_mdm(x, "x")
  points <- if (is.null(newdata)) data else newdata
  if (is.null(points)) {
    .fail("augment() of an mdm needs the points to classify, as newdata")
  }
  what <- if (is.null(newdata)) "data" else "newdata"
  out <- .augment_points(points, what)
  prob <- withCallingHandlers(predict.mdm(o, points, type = "prob"),
    error = function(e) {
      if (what == "data") .fail(sub("^newdata", "data", conditionMessage(e)))
    })
  out$.fitted <- factor(o$classes[max.col(prob, ties.method = "first")],
                        levels = o$classes)
  out[paste0(".prob_", o$classes)] <- as.data.frame(unname(prob))
  out
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::tidy
tidy.tangent_pca <- function(x, matrix = "scores", ...) {
  o <- .check_tangent_pca(x, "x")
  matrix <- .check_choice(matrix, c("scores", "x", "rotation", "loadings",
                                    "eigenvalues", "d"), "matrix")
  long <- function(M, key, keys) {
    .plain_rows(stats::setNames(data.frame(
      rep(keys, ncol(M)), rep(seq_len(ncol(M)), each = nrow(M)),
      as.vector(M), stringsAsFactors = FALSE), c(key, "PC", "value")))
  }
  if (matrix %in% c("scores", "x")) {
    rows <- rownames(o$x)
    return(long(o$x, "row", if (is.null(rows)) seq_len(nrow(o$x)) else rows))
  }
  if (matrix %in% c("rotation", "loadings")) {
    cols <- rownames(o$rotation)
    return(long(o$rotation, "column",
                if (is.null(cols)) seq_len(nrow(o$rotation)) else cols))
  }
  imp <- summary.tangent_pca(o)$importance
  data.frame(PC = seq_along(o$sdev), std.dev = o$sdev, percent = imp[2L, ],
             cumulative = imp[3L, ], row.names = NULL)
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::glance
glance.tangent_pca <- function(x, ...) {
  o <- .check_tangent_pca(x, "x")
  data.frame(n = nrow(o$x), dimension = nrow(o$rotation),
             rank = length(o$sdev), total_variance = sum(o$sdev^2),
             manifold = o$manifold)
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::augment
augment.tangent_pca <- function(x, data = NULL, newdata = NULL, ...) {
  o <- .check_tangent_pca(x, "x")
  if (!is.null(newdata)) {
    out <- .augment_points(newdata, "newdata")
    scores <- predict.tangent_pca(o, newdata)
  } else {
    if (is.null(data)) {
      .fail("augment() needs data, the sample that was analysed, or newdata")
    }
    out <- .augment_points(data, "data")
    .check_data_size(data, nrow(o$x))
    scores <- o$x
  }
  out[paste0(".fitted", colnames(o$rotation))] <- as.data.frame(unname(scores))
  out
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::tidy
tidy.intrinsic_mean <- function(x, ...) {
  M <- .check_intrinsic_mean(x, "x")$mean
  rows <- rownames(M)
  cols <- colnames(M)
  data.frame(row = rep(if (is.null(rows)) seq_len(nrow(M)) else rows, ncol(M)),
             column = rep(if (is.null(cols)) seq_len(ncol(M)) else cols,
                          each = nrow(M)),
             estimate = as.vector(M), stringsAsFactors = FALSE)
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::glance
glance.intrinsic_mean <- function(x, ...) {
  o <- .check_intrinsic_mean(x, "x")
  data.frame(variance = o$variance, iterations = as.integer(o$iterations),
             converged = o$converged)
}

#' @rdname varnex-tidiers
#' @exportS3Method generics::augment
augment.intrinsic_mean <- function(x, data = NULL, ...) {
  o <- .check_intrinsic_mean(x, "x")
  if (is.null(data)) {
    .fail("augment() of an intrinsic mean needs data, the sample it is the ",
          "mean of")
  }
  out <- .augment_points(data, "data")
  if (!identical(dim(.sample_array(data, "data"))[1:2], dim(o$mean))) {
    .fail("data must be the sample the mean was computed from, with ",
          .shape_text(dim(o$mean)), " points; its points are ",
          .shape_text(dim(.sample_array(data, "data"))))
  }
  # the mean is checked as the mean of x (a damaged x names x, not `point`)
  m <- .as_point(o$mean, data, "the mean of x", TRUE)
  out$.distance <- unname(dist_to_point(data, m, check = FALSE))
  out
}
