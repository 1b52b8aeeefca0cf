## Classification and clustering with the manifold's distances: the minimum
## distance to mean classifier and k-means in the intrinsic geometry.

## The N x K table of distances from the points of arr to the K centres (a
## p x k x K array): intrinsic ones measured from each centre, as the
## Frechet function of the centre measures them (on Stiefel the canonical
## length of the logarithm, see .mean_lengths()), or extrinsic ones.
## `points` and `centre` name the two in the errors ("x", "centre": "point 2
## of x", "centre 3").
.centre_distances <- function(arr, centres, manifold, geometry, what,
                              points = "x", centre = "centre") {
  if (geometry == "extrinsic") {
    return(.native(what, .table_routines("extrinsic")$between, arr, centres,
                   manifold, .names = c(points, paste0(centre, "s"))))
  }
  vapply(seq_len(dim(centres)[3L]), function(j) {
    .mean_lengths(arr, .slice(centres, j), manifold, what,
                  ref = paste(centre, j), points = points)
  }, numeric(dim(arr)[3L]))
}

## The intrinsic mean of a part of a sample, with a warning that names the
## part in place of intrinsic_mean()'s own; `options` are the further
## arguments under their full names (.mean_options()), and `start`, if
## given, is a point of the manifold to start from.
.part_mean <- function(x, part, options = list(), start = NULL) {
  mean_of <- function() {
    do.call(.intrinsic_mean, c(list(x), options, list(start = start)))
  }
  withCallingHandlers(mean_of(), warning = function(w) {
    warning(sub("^intrinsic_mean", paste("the intrinsic mean of", part),
                conditionMessage(w)), call. = FALSE)
    invokeRestart("muffleWarning")
  })
}

## The extrinsic mean of a part of a sample, which must be a point of the
## manifold: its warning is passed on, and a mean that is no point (the
## points average to the zero vector on the sphere) is an error that names
## the part.
.part_extrinsic_mean <- function(x, part, manifold) {
  said <- list()
  m <- withCallingHandlers(extrinsic_mean(x)$mean, warning = function(w) {
    said[[length(said) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  invalid <- .point_problem(m, manifold, 1e-6)
  if (!is.null(invalid)) {
    why <- .mean_reason(.sample_array(x), manifold, .sample_tol(x))
    .fail("mdm: the extrinsic mean of ", part, " is not a point of ",
          .quote(manifold), ": ", if (is.null(why)) paste("it", invalid) else
            why, "; use geometry = \"intrinsic\", or other points for the class")
  }
  for (w in said) warning(w)
  m
}

#' Minimum distance to mean classifier
#'
#' Classifies points by the nearest class mean, with the means and the
#' distances of one geometry: intrinsic ([intrinsic_mean()] and
#' [dist_intrinsic()]) or extrinsic ([extrinsic_mean()] and
#' [dist_extrinsic()]).  On SPD matrices with the intrinsic geometry this is
#' the minimum distance to mean (MDM) classifier of Barachant, Bonnet, Congedo
#' and Jutten (2012).
#'
#' @param x a [manifold_sample()] of N training points; for `print()`, an
#'   `mdm` object.
#' @param labels the classes of the points: a factor, or a vector that
#'   [factor()] turns into one, of length N without missing values.  Levels
#'   without points are dropped.
#' @param geometry `"intrinsic"` or `"extrinsic"`.
#' @param ... further arguments to [intrinsic_mean()] (`step`, `tol`,
#'   `max_iter`, and `init`, a start for every class) for the intrinsic
#'   geometry, checked in either; ignored by the methods.
#' @param object,newdata for `predict()`: an `mdm` object and a
#'   `manifold_sample` of points on its manifold with points of its shape
#'   (or one such point as a matrix or vector).
#' @param type for `predict()`: `"class"` for the classes and distances,
#'   `"prob"` for the class probabilities.
#' @return `mdm()` returns an object of class `"mdm"`, a list with
#'   \item{means}{the class means, a `manifold_sample` named by the classes.}
#'   \item{classes}{the class names, the levels of the factor.}
#'   \item{sizes}{the number of training points of each class.}
#'   \item{geometry, manifold}{the geometry and the name of the manifold.}
#'
#'   `predict()` returns a list with
#'   \item{class}{the predicted classes, a factor with the levels `classes`,
#'     named by the point names of `newdata`.}
#'   \item{distances}{the N x K matrix of the distances of the points to the
#'     class means, one column per class.}
#'
#'   With `type = "prob"`, `predict()` returns the N x K matrix of class
#'   probabilities, rows named by the point names and columns by the
#'   classes: the softmax of minus the squared distances,
#'   \eqn{p_j = e^{-d_j^2} / \sum_l e^{-d_l^2}}{p_j = exp(-d_j^2) / sum_l exp(-d_l^2)},
#'   as in pyRiemann's MDM. Each row sums to 1, and its largest entry is
#'   the predicted class (the first in a tie, as for the classes).
#' @details
#' A point X is given the class j whose mean \eqn{\mu_j} is nearest:
#' \eqn{\arg\min_j d(\mu_j, X)}{argmin_j d(mu_j, X)}, the first class in a
#' tie.  In the intrinsic geometry \eqn{d(\mu_j, X)}{d(mu_j, X)} is the
#' distance of [dist_intrinsic()] measured from the mean, except on Stiefel,
#' where it is the canonical length of \eqn{D = \log_{\mu_j} X}{D = log_mu_j(X)},
#' \eqn{\sqrt{\|D\|_F^2 - \frac12\|\mu_j^T D\|_F^2}}{sqrt(||D||_F^2 - ||mu_j'D||_F^2 / 2)},
#' the length that the class mean minimises (see [intrinsic_mean()]);
#' [dist_intrinsic()] gives \eqn{\|D\|_F}{||D||_F}, which lies between it
#' and \eqn{\sqrt 2}{sqrt(2)} times it.  In the extrinsic geometry it is the
#' distance of [dist_extrinsic()] (log-Euclidean on SPD).  A warning names
#' each class whose intrinsic mean did not converge, or may not be unique.
#' A class whose extrinsic mean is not a point of the manifold (sphere
#' points that average to the zero vector) is an error that names it.
#' @references
#' Barachant, A., Bonnet, S., Congedo, M. and Jutten, C. (2012). Multiclass
#' brain-computer interface classification by Riemannian geometry. *IEEE
#' Transactions on Biomedical Engineering*, 59(4), 920--928.
#' @seealso [intrinsic_mean()], [manifold_kmeans()], [tangent_coordinates()]
#'   for other classifiers on tangent data.
#' @examples
#' # covariance matrices of bootstrap samples of each iris species
#' set.seed(1)
#' boot_cov <- function(d) cov(d[sample(nrow(d), replace = TRUE), ])
#' by_species <- split(iris[1:4], iris$Species)
#' covs <- unlist(lapply(by_species, function(d) replicate(10, boot_cov(d),
#'                                                         simplify = FALSE)),
#'                recursive = FALSE)
#' species <- rep(names(by_species), each = 10)
#' s <- manifold_sample(covs, "spd")
#' fit <- mdm(s[-1], species[-1])
#' fit
#' predict(fit, s[1])
#' round(predict(fit, s[1:3], type = "prob"), 3)
#' @export
mdm <- function(x, labels, geometry = c("intrinsic", "extrinsic"), ...) {
  .check_given(c("x", "labels"))
  arr <- .check_finite_points(.sample_array(x), "mdm")
  geometry <- .check_choice(geometry, c("intrinsic", "extrinsic"), "geometry")
  options <- .mean_options(..., x = x)
  n <- dim(arr)[3L]
  if (n == 0L) {
    .fail("mdm() needs training points; x is empty")
  }
  if (!is.atomic(labels) || inherits(labels, "manifold_sample") ||
      length(labels) != n || anyNA(labels)) {
    .fail("labels must give one class per point of x (", n, "), with no ",
          "missing values")
  }
  # (factor() cannot sort raw values; their text can)
  if (is.raw(labels)) labels <- as.character(labels)
  labels <- droplevels(as.factor(labels))
  classes <- levels(labels)
  manifold <- .sample_manifold(x)
  means <- lapply(classes, function(cl) {
    part <- x[labels == cl]
    name <- paste0("class ", .quote(cl))
    if (geometry == "intrinsic") {
      .part_mean(part, name, options)$mean
    } else {
      .part_extrinsic_mean(part, name, manifold)
    }
  })
  names(means) <- classes
  means <- .new_sample(.labelled_points(
    array(unlist(means), c(dim(arr)[1:2], length(classes))), arr, manifold,
    classes), manifold)
  structure(list(means = means, classes = classes,
                 sizes = c(table(labels)), geometry = geometry,
                 manifold = .sample_manifold(x)),
            class = "mdm")
}

#' @rdname mdm
#' @method predict mdm
#' @export
predict.mdm <- function(object, newdata, type = c("class", "prob"), ...) {
  object <- .check_mdm(object, "object")
  type <- .check_choice(type, c("class", "prob"), "type")
  if (missing(newdata)) {
    .fail("newdata is missing: give the points to classify as a manifold_sample")
  }
  centres <- .sample_array(object$means, "object$means")
  arr <- .same_space(newdata, dim(centres)[1:2], object$manifold)
  d <- .centre_distances(arr, centres, object$manifold, object$geometry,
                         "predict", "newdata", "class mean")
  d <- matrix(d, dim(arr)[3L], length(object$classes),
              dimnames = list(.point_names(arr), object$classes))
  class <- factor(object$classes[max.col(-d, ties.method = "first")],
                  levels = object$classes)
  names(class) <- .point_names(arr)
  if (type == "prob") {
    return(.class_probabilities(d))
  }
  list(class = class, distances = d)
}

#' @rdname mdm
#' @method print mdm
#' @export
print.mdm <- function(x, ...) {
  o <- .check_mdm(x, "x")
  cat("Minimum distance to mean classifier, ", o$geometry, " geometry, on ",
      .quote(o$manifold), " (", .shape_text(dim(as.array(o$means))[1:2]),
      " points)\n", sep = "")
  cat(length(o$classes), " classes: ",
      paste0(o$classes, " (", o$sizes, ")", collapse = ", "), "\n", sep = "")
  invisible(x)
}

## The parts of an "mdm" object that its methods use, checked; `what`
## names it in the errors.
.check_mdm <- function(x, what) {
  classes <- function(o) length(o[["classes"]])
  .check_object(x, "mdm", what, list(
    manifold = .part_manifold,
    geometry = function(v, o) {
      if (!identical(v, "intrinsic") && !identical(v, "extrinsic")) {
        "is not \"intrinsic\" or \"extrinsic\""
      }
    },
    classes = function(v, o) {
      if (!is.character(v) || length(v) == 0L || anyNA(v)) {
        "is not a vector of class names"
      }
    },
    sizes = .part_numbers(classes, 0, whole = TRUE),
    means = .part_sample(classes)))
}

#' k-means clustering on a manifold
#'
#' Partitions a sample into k clusters that minimise the sum of squared
#' intrinsic distances to their centres, the clusters' intrinsic means, by
#' Lloyd's iteration from k-means++ seeds.
#'
#' @param x a [manifold_sample()] of N points; for `print()`, a
#'   `manifold_kmeans` object.
#' @param k the number of clusters, a whole number from 1 to N.
#' @param nstart the number of random starts; the best result (the lowest
#'   total within-cluster sum of squares) is returned.
#' @param iter_max the largest number of Lloyd iterations of each start.
#' @param ... further arguments to [intrinsic_mean()] (`step`, `tol`,
#'   `max_iter`; each mean starts from the cluster's previous centre).
#' @return An object of class `"manifold_kmeans"`, a list with
#'   \item{cluster}{the cluster of each point, integers 1 to k, named by the
#'     point names.}
#'   \item{centers}{the cluster centres, a `manifold_sample` of k points.}
#'   \item{withinss}{the sum of squared intrinsic distances from the points
#'     of each cluster to its centre (on Stiefel, squared canonical lengths;
#'     see Details).}
#'   \item{tot.withinss}{their sum.}
#'   \item{size}{the number of points in each cluster.}
#'   \item{iterations}{the number of Lloyd iterations of the best start.}
#'   \item{converged}{`TRUE` if the assignments of the best start stopped
#'     changing within `iter_max` iterations.}
#' @details
#' Seeds (Arthur and Vassilvitskii 2007): the first centre is a point of `x`
#' chosen uniformly at random; each further centre is a point chosen with
#' probability proportional to its squared intrinsic distance to the nearest
#' centre chosen so far.  The draws use R's random number generator, so
#' [set.seed()] makes them reproducible.
#'
#' Lloyd's iteration then alternates two steps until no assignment changes,
#' or for `iter_max` iterations (with a warning): each point goes to the
#' centre at the smallest intrinsic distance \eqn{d(c_j, X_i)}{d(c_j, X_i)}
#' (the first in a tie), and each centre becomes the [intrinsic_mean()] of its
#' cluster, started from the previous centre.  A cluster left empty gets as
#' its centre the point farthest from its own centre.
#'
#' The distances are those of [dist_intrinsic()], measured from the centre,
#' except on Stiefel, where they are the canonical lengths of the logarithms
#' at the centre, \eqn{\sqrt{\|D\|_F^2 - \frac12\|c_j^T D\|_F^2}}{sqrt(||D||_F^2 - ||c_j'D||_F^2 / 2)}
#' for \eqn{D = \log_{c_j} X_i}{D = log_c_j(X_i)}: the length the centres,
#' the clusters' means, minimise, so that each Lloyd step lowers `withinss`
#' ([dist_intrinsic()] gives \eqn{\|D\|_F}{||D||_F}, between the canonical
#' length and \eqn{\sqrt 2}{sqrt(2)} times it).  Squared distances are
#' scaled by the largest before they weigh the seeds, so that points whose
#' squared distances overflow can still be seeded (their `withinss` is then
#' `Inf`).
#' @references
#' Arthur, D. and Vassilvitskii, S. (2007). k-means++: the advantages of
#' careful seeding. *Proceedings of the 18th Annual ACM-SIAM Symposium on
#' Discrete Algorithms*, 1027--1035.
#' @seealso [intrinsic_mean()], [mdm()], [dist_intrinsic()] with
#'   [hclust()] for hierarchical clustering, [stats::kmeans()].
#' @examples
#' set.seed(3)
#' dirs <- rbind(matrix(rnorm(30, c(0, 0, 5)), 10, 3, byrow = TRUE),
#'               matrix(rnorm(30, c(5, 0, 0)), 10, 3, byrow = TRUE))
#' s <- manifold_sample(dirs / sqrt(rowSums(dirs^2)), "sphere")
#' km <- manifold_kmeans(s, 2)
#' km
#' table(km$cluster, rep(1:2, each = 10))
#' predict(km, c(0, 0.6, 0.8))       # the cluster of a new direction
#' fitted(km)[1:2]                   # the centres of the first two points
#' @export
manifold_kmeans <- function(x, k, nstart = 1, iter_max = 20, ...) {
  .check_given(c("x", "k"))
  arr <- .sample_array(x)
  n <- dim(arr)[3L]
  k <- .check_count(k, "k", 1L)
  if (k > n) {
    .fail("k (", k, ") must not exceed the number of points of x (", n, ")")
  }
  nstart <- .check_count(nstart, "nstart", 1L)
  iter_max <- .check_count(iter_max, "iter_max", 1L)
  options <- .mean_options(...)
  best <- NULL
  for (start in seq_len(nstart)) {
    fit <- .lloyd(x, arr, .kmeanspp(arr, .sample_manifold(x), k), iter_max,
                  options)
    if (is.null(best) || sum(fit$withinss) < sum(best$withinss)) {
      best <- fit
    }
  }
  if (!best$converged) {
    warning("manifold_kmeans did not converge in ", iter_max, " iterations: ",
            "assignments were still changing; try a larger iter_max",
            call. = FALSE)
  }
  names(best$cluster) <- .point_names(arr)
  structure(c(best, list(tot.withinss = sum(best$withinss))),
            class = "manifold_kmeans")
}

## k-means++ seeds: the positions of k points of arr.  Each further seed is
## drawn with probability proportional to D^2, D the distance to the nearest
## seed so far, computed as (D / max D)^2 so that no square overflows.
## `draw(n, prob)` draws one position (sample.int(); a test can look at the
## probabilities).
.kmeanspp <- function(arr, manifold, k,
                      draw = function(n, prob) sample.int(n, 1L, prob = prob)) {
  n <- dim(arr)[3L]
  seeds <- draw(n, NULL)
  nearest <- rep(Inf, n)
  while (length(seeds) < k) {
    last <- .slice(arr, seeds[length(seeds)])
    d <- .centre_distances(arr, array(last, c(dim(last), 1L)), manifold,
                           "intrinsic", "manifold_kmeans")
    .finite_distances(d, arr, manifold)
    nearest <- pmin(nearest, as.vector(d))
    nearest[seeds] <- 0
    largest <- max(nearest)
    if (!(largest > 0)) {
      .fail("x has fewer than k (", k, ") distinct points")
    }
    seeds <- c(seeds, draw(n, (nearest / largest)^2))
  }
  seeds
}

## Fails unless the N x K table d of distances from the points of arr to the
## centres is finite: k-means cannot place a point at an unknown distance.
.finite_distances <- function(d, arr, manifold) {
  bad <- which(rowSums(!is.finite(matrix(d, dim(arr)[3L]))) > 0L)
  if (length(bad) > 0L) {
    .fail("manifold_kmeans: the intrinsic distances of ",
          .which_points(bad, .point_names(arr)), " to the centres are not ",
          "finite; ", .off_manifold_reason(list(x = arr), manifold))
  }
  invisible(d)
}

## Lloyd's iteration from the points of arr at positions seeds.
.lloyd <- function(x, arr, seeds, iter_max, options = list()) {
  manifold <- .sample_manifold(x)
  k <- length(seeds)
  centres <- arr[, , seeds, drop = FALSE]
  assign <- function(centres) {
    d <- .centre_distances(arr, centres, manifold, "intrinsic",
                           "manifold_kmeans")
    d <- matrix(d, dim(arr)[3L], k)
    .finite_distances(d, arr, manifold)
    list(d = d, cluster = max.col(-d, ties.method = "first"))
  }
  a <- assign(centres)
  converged <- FALSE
  iterations <- 0L
  while (!converged && iterations < iter_max) {
    iterations <- iterations + 1L
    for (j in seq_len(k)) {
      members <- which(a$cluster == j)
      if (length(members) == 0L) {
        own <- a$d[cbind(seq_len(nrow(a$d)), a$cluster)]
        centres[, , j] <- arr[, , which.max(own)]
        next
      }
      centres[, , j] <- .part_mean(x[members], paste("cluster", j), options,
                                   start = .slice(centres, j))$mean
    }
    b <- assign(centres)
    converged <- identical(b$cluster, a$cluster)
    a <- b
  }
  withinss <- vapply(seq_len(k), function(j) sum(a$d[a$cluster == j, j]^2), 0)
  list(cluster = a$cluster,
       centers = .new_sample(centres, manifold),
       withinss = withinss,
       size = tabulate(a$cluster, k),
       iterations = iterations, converged = converged)
}

#' @rdname manifold_kmeans
#' @method print manifold_kmeans
#' @export
print.manifold_kmeans <- function(x, ...) {
  o <- .check_kmeans(x, "x")
  arr <- as.array(o$centers)
  cat("k-means on ", .quote(.sample_manifold(o$centers)), " (",
      .shape_text(dim(arr)[1:2]), " points): ", length(o$size),
      " clusters of sizes ", paste(o$size, collapse = ", "), "\n", sep = "")
  cat("Within-cluster sums of squared intrinsic distances:",
      format(signif(o$withinss, 4)), "\n")
  cat("Total: ", format(signif(o$tot.withinss, 4)), " (",
      if (o$converged) "converged" else "not converged", " after ",
      o$iterations, if (o$iterations == 1L) " iteration" else " iterations",
      ")\n", sep = "")
  invisible(x)
}

## A test of a part for .check_object(): `n` numbers >= 0 (a function of
## the list gives n), Inf allowed, for sums of squares beyond double range.
.part_sums <- function(n) {
  function(v, o) {
    n <- if (is.function(n)) n(o) else n
    if (!.numeric(v) || !is.null(dim(v)) || length(v) != n || anyNA(v) ||
        any(v < 0)) {
      paste("is not", n, "numbers >= 0")
    }
  }
}

## The parts of a "manifold_kmeans" object that its methods use, checked;
## `what` names it in the errors.
.check_kmeans <- function(x, what) {
  k <- function(o) length(o[["size"]])
  .check_object(x, "manifold_kmeans", what, list(
    size = .part_numbers(NULL, 0, whole = TRUE),
    centers = .part_sample(k),
    cluster = .part_numbers(NULL, 1, whole = TRUE),
    withinss = .part_sums(k),
    tot.withinss = .part_sums(1L),
    iterations = .part_numbers(1L, 0, whole = TRUE),
    converged = function(v, o) {
      if (!is.logical(v) || length(v) != 1L || is.na(v)) "is not TRUE or FALSE"
    }))
}
