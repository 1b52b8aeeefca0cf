## What fitted objects give back: the checks of an intrinsic mean, the k-means
## clusters of new points and of the data, and the class probabilities of the
## minimum distance to mean classifier.

## The parts of an "intrinsic_mean" object that its methods use, checked;
## `what` names it in the errors.
.check_intrinsic_mean <- function(x, what) {
  .check_object(x, "intrinsic_mean", what, list(
    mean = .part_matrix(),
    variance = .part_numbers(1L, 0),
    iterations = .part_numbers(1L, 0, whole = TRUE),
    converged = function(v, o) {
      if (!is.logical(v) || length(v) != 1L || is.na(v)) "is not TRUE or FALSE"
    }))
}

#' @rdname manifold_kmeans
#' @param object a `manifold_kmeans` object.
#' @param newdata for `predict()`: the points to assign, a `manifold_sample`
#'   on the manifold of the centres with points of their shape (or one such
#'   point as a matrix or vector); if missing, the clusters of the data.
#' @param method for `fitted()`: `"centers"`, the centre of the cluster of
#'   each point as a sample of N points named by the point names, or
#'   `"classes"`, the clusters, as `cluster`.
#' @details
#' `predict()` assigns each point of `newdata` to the nearest centre, as the
#' Lloyd step assigns the data: by the intrinsic distance (on Stiefel the
#' canonical length), the first centre in a tie. It gives integers 1 to k,
#' named by the point names of `newdata`.
#' @method predict manifold_kmeans
#' @export
predict.manifold_kmeans <- function(object, newdata, ...) {
  o <- .check_kmeans(object, "object")
  if (missing(newdata)) {
    return(o$cluster)
  }
  centres <- .sample_array(o$centers, "object$centers")
  manifold <- .sample_manifold(o$centers, "object$centers")
  arr <- .same_space(newdata, dim(centres)[1:2], manifold)
  d <- .centre_distances(arr, centres, manifold, "intrinsic", "predict",
                         "newdata", "centre")
  d <- matrix(d, dim(arr)[3L], dim(centres)[3L])
  cluster <- max.col(-d, ties.method = "first")
  names(cluster) <- .point_names(arr)
  cluster
}

#' @rdname manifold_kmeans
#' @importFrom stats fitted
#' @method fitted manifold_kmeans
#' @export
fitted.manifold_kmeans <- function(object, method = c("centers", "classes"),
                                   ...) {
  o <- .check_kmeans(object, "object")
  method <- .check_choice(method, c("centers", "classes"), "method")
  if (method == "classes") {
    return(o$cluster)
  }
  fit <- o$centers[as.integer(o$cluster)]
  names(fit) <- names(o$cluster)
  fit
}

## Class probabilities from the N x K distances d to the class means:
## softmax(-d^2) row by row, exp(-(d_j^2 - m^2)) / sum(...) with m the least
## distance of the row taken out first, so that no exponential underflows
## to 0 / 0 (the nearest class has the term 1), and d_j^2 - m^2 formed as
## (d_j - m)(d_j + m), which does not overflow to Inf - Inf where the
## distances are near the largest double. A row whose least distance is not
## finite (or with NaN distances) has no probabilities: NaN, with a warning.
.class_probabilities <- function(d) {
  m <- apply(d, 1L, min)
  e <- exp(-(d - m) * (d + m))
  p <- e / rowSums(e)
  bad <- which(!is.finite(rowSums(p)))
  if (length(bad) > 0L) {
    warning("predict: the distances of ", .which_points(bad, rownames(d)),
            " to the class means are not all finite numbers; ",
            if (length(bad) > 1L) "their probabilities are" else
              "its probabilities are", " NaN", call. = FALSE)
    p[bad, ] <- NaN
  }
  p
}
