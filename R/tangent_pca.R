## Principal component analysis in the tangent space at a point, with the
## principal geodesic modes mapped back to the manifold.

#' Tangent principal component analysis
#'
#' Principal components of a sample in the tangent space at a point, usually
#' the intrinsic mean: the principal component analysis of the
#' [tangent_coordinates()], whose lengths are intrinsic distances.  The
#' principal geodesic modes, the points \eqn{\exp_P(s\, \sigma_j r_j)}{exp_P(s sigma_j r_j)}
#' along each component, come with it as samples on the manifold.
#'
#' @param x a [manifold_sample()] of N points; for `print()` and `plot()`, a
#'   `tangent_pca` object (or its summary, for `print()`).
#' @param at the point of tangency P: by default the intrinsic mean of `x`
#'   (see [intrinsic_mean()]), else a point as in [tangent_coordinates()].
#' @param rank. `NULL` for all min(N, m) components (m the dimension of the
#'   manifold), or the number of components to keep.
#' @param steps the multiples s of each component's standard deviation at
#'   which its mode is drawn.
#' @param object,newdata for `predict()`: a `tangent_pca` object, and a
#'   `manifold_sample` on the same manifold with points of the same shape
#'   (if missing, the scores of the data the object was made from).
#' @param type for `plot()`: `"variances"`, a bar plot of the component
#'   variances (as [screeplot()]), or `"scores"`, the scores of the first two
#'   components, labelled with the point names when there are at most 30.
#' @param digits for `print()`, the significant digits shown.
#' @param ... further arguments to [graphics::barplot()] or
#'   [graphics::plot()] for `plot()`; ignored by the other methods.
#' @return `tangent_pca()` returns an object of class `"tangent_pca"`, a list
#'   with the parts of [prcomp()]:
#'   \item{sdev}{the standard deviations of the components, decreasing.}
#'   \item{rotation}{the m x r matrix whose columns are the components, unit
#'     vectors in tangent coordinates (map them to tangent vectors with
#'     [coordinates_to_tangent()]).}
#'   \item{x}{the N x r matrix of scores, rows named by the point names.}
#'   \item{center}{the point of tangency P, a p x k matrix.}
#'   and
#'   \item{manifold}{the name of the manifold.}
#'   \item{modes}{a list with one `manifold_sample` per component, named
#'     `"PC1"`, `"PC2"`, ...: the points \eqn{\exp_P(s\, \sigma_j r_j)}{exp_P(s sigma_j r_j)}
#'     for s in `steps`, named like `"-2sd"`.}
#'   \item{steps}{`steps`.}
#'
#'   `predict()` returns the scores of `newdata`, a matrix with one row per
#'   point.  `summary()` returns an object with the importance of the
#'   components (standard deviation, proportion of variance and cumulative
#'   proportion), which prints as a table; where every standard deviation
#'   is 0 (all points at P) the proportions are NaN, as in the summary of
#'   [prcomp()].  `print()` and `plot()` return
#'   their argument invisibly.
#' @details
#' With \eqn{C} the N x m matrix of tangent coordinates of `x` at P (one row
#' per point, see [tangent_coordinates()]), the components are the right
#' singular vectors of \eqn{C} and the standard deviations its singular values
#' divided by \eqn{\sqrt{N - 1}}{sqrt(N - 1)}, as [prcomp()] computes them.
#' The coordinates are not centred again: the analysis describes the spread
#' about P, and at the intrinsic mean, where the average logarithm vanishes,
#' it is the ordinary principal component analysis of the coordinates.  The
#' total variance \eqn{\sum_j \sigma_j^2}{sum_j sigma_j^2} is
#' \eqn{\frac{1}{N-1}\sum_i d(P, X_i)^2}{(1/(N - 1)) sum_i d(P, X_i)^2}: at
#' the intrinsic mean, `variance` of [intrinsic_mean()] times N / (N - 1).
#' On Stiefel d is the canonical length of the logarithm, the length
#' [intrinsic_mean()], [manifold_kmeans()] and [mdm()] use too, not the
#' Frobenius norm of [dist_intrinsic()] (which lies between it and
#' \eqn{\sqrt 2}{sqrt(2)} times it).  This is the linearised principal
#' geodesic analysis of Fletcher, Lu, Pizer and Joshi (2004).
#'
#' Because the coordinates are in an orthonormal basis of the metric, the
#' proportions of variance do not depend on the units of the data or on the
#' choice of P's basis; on SPD they are those of the whitened matrices
#' \eqn{\log(P^{-1/2} X_i P^{-1/2})}{logm(P^-1/2 X_i P^-1/2)}.
#'
#' `predict()` computes `tangent_coordinates(newdata, center) %*% rotation`.
#' @references
#' Fletcher, P. T., Lu, C., Pizer, S. M. and Joshi, S. (2004). Principal
#' geodesic analysis for the study of nonlinear statistics of shape. *IEEE
#' Transactions on Medical Imaging*, 23(8), 995--1005.
#' @seealso [tangent_coordinates()], [intrinsic_mean()], [exp_map()],
#'   [prcomp()].
#' @examples
#' set.seed(1)
#' covs <- replicate(20, cov(matrix(rnorm(60), 20, 3) %*% diag(c(3, 1, 0.5))),
#'                   simplify = FALSE)
#' pc <- tangent_pca(manifold_sample(covs, "spd"))
#' pc
#' summary(pc)
#' head(predict(pc))
#' plot(pc)
#' # the matrices along the first mode: their variances change most
#' round(apply(as.array(pc$modes$PC1), 3, diag), 2)
#' @export
tangent_pca <- function(x, at = intrinsic_mean(x)$mean, rank. = NULL,
                        steps = -2:2) {
  .check_given("x")
  arr <- .check_finite_points(.sample_array(x), "tangent_pca")
  manifold <- .sample_manifold(x)
  n <- dim(arr)[3L]
  if (n == 0L) {
    .fail("tangent PCA needs at least one point; x is empty")
  }
  if (!.numeric(steps) || length(dim(steps)) > 1L || length(steps) == 0L ||
      !all(is.finite(steps))) {
    .fail("steps must be a numeric vector of finite multiples of the ",
          "standard deviations")
  }
  if (.coordinate_count(dim(arr)[1:2], manifold) == 0) {
    .fail("tangent PCA needs a manifold of dimension at least 1; ",
          .shape_text(dim(arr)), " points on ", .quote(manifold),
          " have none (the manifold is ",
          .manifold(manifold)$zero_dimension, ")")
  }
  if (!is.null(rank.)) {
    rank. <- .check_count(rank., "rank.", 1L)
  }
  if (missing(at)) {
    # the mean is a point of the manifold: it is not checked as if the user
    # had given it
    fit <- .intrinsic_mean(x, coordinates = TRUE)
    at <- fit$mean
    # the coordinates at the mean, from the iteration's last step
    C <- if (!is.null(fit$coordinates)) fit$coordinates else
      .tangent_coordinates(arr, at, manifold, "tangent_pca",
                           ref = "the intrinsic mean")
  } else {
    at <- .as_point(at, x, "at", TRUE, 1e-6)
    C <- .tangent_coordinates(arr, at, manifold, "tangent_pca")
  }
  far <- which(rowSums(!is.finite(C)) > 0L)
  if (length(far) > 0L) {
    .fail("tangent_pca: the tangent coordinates of ",
          .which_points(far, .point_names(arr)), " are not finite (too large ",
          "to be represented)")
  }
  r <- min(c(dim(C), rank.))
  s <- svd(C, nu = 0L, nv = r)
  sdev <- s$d[seq_len(r)] / sqrt(max(1L, n - 1L))
  pcs <- paste0("PC", seq_len(r))
  rotation <- s$v
  dimnames(rotation) <- list(colnames(C), pcs)
  scores <- C %*% rotation
  basis <- .tangent_basis(at, manifold)
  x_arr <- arr
  modes <- lapply(seq_len(r), function(j) {
    V <- .from_coordinates(outer(steps * sdev[j], rotation[, j]), at,
                           manifold, basis)
    arr <- .exp_rows(at, V, manifold, paste0(
      "the tangent vector of mode ", pcs[j], " at ", format(steps, trim = TRUE),
      " standard deviations"))
    .new_sample(.labelled_points(arr, x_arr, manifold, paste0(
      format(steps, trim = TRUE), "sd")), manifold)
  })
  names(modes) <- pcs
  structure(list(sdev = sdev, rotation = rotation, x = scores, center = at,
                 manifold = manifold, modes = modes, steps = steps),
            class = "tangent_pca")
}

#' @rdname tangent_pca
#' @method print tangent_pca
#' @export
print.tangent_pca <- function(x, digits = max(3L, getOption("digits") - 3L),
                              ...) {
  o <- .check_tangent_pca(x, "x")
  digits <- .check_digits(digits)
  cat("Tangent PCA of ", nrow(o$x), " points on ", .quote(o$manifold),
      ", each ", .shape_text(dim(o$center)), ", in ", nrow(o$rotation),
      " tangent coordinates\n", sep = "")
  cat("Standard deviations (1, .., r=", length(o$sdev), "):\n", sep = "")
  print(o$sdev, digits = digits)
  cat("\nRotation (m x r) = (", nrow(o$rotation), " x ", ncol(o$rotation),
      "):\n", sep = "")
  print(o$rotation, digits = digits)
  invisible(x)
}

#' @rdname tangent_pca
#' @method summary tangent_pca
#' @export
summary.tangent_pca <- function(object, ...) {
  o <- .check_tangent_pca(object, "object")
  # the variances relative to the largest, so that standard deviations
  # beyond 1e154 do not overflow on the way; all of them 0 give 0 / 0, NaN,
  # as prcomp()'s summary does
  top <- max(o$sdev)
  v <- (if (top > 0) o$sdev / top else o$sdev)^2
  importance <- rbind("Standard deviation" = o$sdev,
                      "Proportion of Variance" = v / sum(v),
                      "Cumulative Proportion" = cumsum(v) / sum(v))
  colnames(importance) <- colnames(o$rotation)
  structure(list(importance = importance, manifold = o$manifold,
                 n = nrow(o$x)),
            class = "summary.tangent_pca")
}

#' @rdname tangent_pca
#' @method print summary.tangent_pca
#' @export
print.summary.tangent_pca <- function(x, digits = max(3L, getOption("digits") - 3L),
                                      ...) {
  o <- .check_object(x, "summary.tangent_pca", "x", list(
    manifold = .part_manifold,
    n = .part_numbers(1L, 0, whole = TRUE),
    importance = .part_matrix(3L, NULL, finite = FALSE)))
  digits <- .check_digits(digits)
  cat("Importance of the tangent components (", o$n, " points on ",
      .quote(o$manifold), "):\n", sep = "")
  print(o$importance, digits = digits)
  invisible(x)
}

#' @rdname tangent_pca
#' @method predict tangent_pca
#' @importFrom stats predict
#' @export
predict.tangent_pca <- function(object, newdata, ...) {
  o <- .check_tangent_pca(object, "object")
  if (missing(newdata)) {
    return(o$x)
  }
  arr <- .same_space(newdata, dim(o$center), o$manifold)
  .tangent_coordinates(arr, o$center, o$manifold, "predict", "newdata",
                       ref = "the center of object") %*% o$rotation
}

#' @rdname tangent_pca
#' @method plot tangent_pca
#' @export
plot.tangent_pca <- function(x, type = c("variances", "scores"), ...) {
  o <- .check_tangent_pca(x, "x")
  type <- .check_choice(type, c("variances", "scores"), "type")
  if (type == "variances") {
    args <- list(height = o$sdev^2, names.arg = colnames(o$rotation),
                 xlab = "Principal component", ylab = "Variance",
                 main = "Tangent PCA")
    .draw(graphics::barplot, utils::modifyList(args, list(...)))
    return(invisible(x))
  }
  if (ncol(o$x) < 2L) {
    .fail("a scores plot needs two components; this analysis has ",
          ncol(o$x))
  }
  total <- sum(o$sdev^2)
  share <- if (total > 0) o$sdev^2 / total else rep(0, length(o$sdev))
  lab <- sprintf("PC%d (%.0f%%)", 1:2, 100 * share[1:2])
  args <- list(x = o$x[, 1L], y = o$x[, 2L], xlab = lab[1L], ylab = lab[2L],
               main = "Tangent PCA scores", asp = 1)
  .draw(graphics::plot, utils::modifyList(args, list(...)))
  nm <- rownames(o$x)
  if (!is.null(nm) && length(nm) <= 30L) {
    graphics::text(o$x[, 1L], o$x[, 2L], labels = nm, pos = 3, cex = 0.7)
  }
  invisible(x)
}

## The parts of a "tangent_pca" object that its methods use, checked:
## `what` names it in the errors.
.check_tangent_pca <- function(x, what) {
  r <- function(o) length(o[["sdev"]])
  m <- function(o) .coordinate_count(dim(o[["center"]]), o[["manifold"]])
  .check_object(x, "tangent_pca", what, list(
    manifold = .part_manifold,
    center = function(v, o) {
      if (!.numeric(v) || length(dim(v)) != 2L || !all(is.finite(v))) {
        "is not a finite numeric matrix"
      } else if (!is.null(.shape_broken(dim(v), o[["manifold"]]))) {
        paste0("is a ", .shape_text(dim(v)), " matrix, not a point on ",
               .quote(o[["manifold"]]))
      }
    },
    sdev = function(v, o) {
      # (numbers first: length() of another object may be its class's)
      if (!.numeric(v)) .part_numbers(NULL, 0)(v, o) else
        if (length(v) == 0L) "is empty" else .part_numbers(NULL, 0)(v, o)
    },
    rotation = .part_matrix(m, r),
    x = .part_matrix(NULL, r)))
}
