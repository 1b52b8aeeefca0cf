## Learning on a sample: the k-nearest-neighbour and tangent-space
## classifiers, class probabilities, and cross-validation that refits every
## step inside each fold.

## The classes of the N training points: a factor, or a vector that factor()
## turns into one, of length n without missing values; levels without
## points are dropped, as mdm() drops them. `who` names the function.
.learn_labels <- function(labels, n, who) {
  if (!is.atomic(labels) || inherits(labels, "manifold_sample") ||
        length(labels) != n || anyNA(labels)) {
    .fail("labels must give one class per point of x (", n, "), with no ",
          "missing values")
  }
  # (factor() cannot sort raw values; their text can)
  if (is.raw(labels)) labels <- as.character(labels)
  labels <- droplevels(as.factor(labels))
  if (n == 0L) {
    .fail(who, "() needs training points; x is empty")
  }
  labels
}

## The points to classify as a manifold_sample on `manifold` with p x k
## points (d = c(p, k)): a sample, or one point (a p x k matrix, or a vector
## of length p when k is 1), checked against the manifold as
## manifold_sample() checks it.
.learn_newdata <- function(newdata, manifold, d) {
  if (inherits(newdata, "manifold_sample")) {
    .knn_same_space(newdata, d, manifold, "newdata", "the training points")
    return(newdata)
  }
  if (is.data.frame(newdata)) newdata <- as.matrix(newdata)
  if (.numeric(newdata) && is.null(dim(newdata)) && d[2L] == 1L &&
        length(newdata) == d[1L]) {
    newdata <- matrix(newdata, ncol = 1L)
  }
  if (!.numeric(newdata) || length(dim(newdata)) != 2L ||
        !identical(as.integer(dim(newdata)), as.integer(d))) {
    .fail("newdata must be a manifold_sample, or one point: a ", d[1L], " x ", d[2L],
          " matrix like the training points")
  }
  manifold_sample(list(matrix(as.double(newdata), d[1L], d[2L])), manifold)
}

## The probabilities of the classes from the N x K distances d to the class
## means, as pyRiemann's MDM gives them: the softmax of minus the squared
## distances, p_ij = exp(-d_ij^2) / sum_l exp(-d_il^2), computed as
## exp(-(d_ij - m_i) (d_ij + m_i)) / sum_l exp(-(d_il - m_i) (d_il + m_i)),
## m_i the smallest distance of row i: the nearest class has exp(0) = 1, so
## the sum neither underflows to 0 / 0 far from every mean nor overflows
## where the squares would (distances beyond 1e154). A NaN distance counts
## as Inf (probability 0); a row without a finite distance is NaN.
.softmax_probabilities <- function(d) {
  d <- abs(d)
  d[is.na(d)] <- Inf
  m <- if (ncol(d) > 0L) d[cbind(seq_len(nrow(d)), max.col(-d, "first"))] else
    numeric(nrow(d))
  e <- exp(-(d - m) * (d + m))
  e[d == m] <- 1
  e[!is.finite(m), ] <- NaN
  p <- e / rowSums(e)
  dimnames(p) <- dimnames(d)
  p
}

## The `type` of a predict() method: "class" or "prob".
.check_type <- function(type) .check_choice(type, c("class", "prob"), "type")

## The shape of the training points, as "p x k".
.learn_shape <- function(d) paste(d[1L], "x", d[2L])

## The class names with their sizes, "a (10), b (12)".
.learn_classes <- function(classes, sizes) {
  paste0(classes, " (", sizes, ")", collapse = ", ")
}

#' k-Nearest-Neighbour Classifier on a Manifold
#'
#' Classifies points by the majority of the classes of their k nearest
#' training points, in the intrinsic or the extrinsic distance
#' ([manifold_knn()]).
#'
#' A point gets the class that most of its k nearest training points have;
#' among classes with equally many, the one whose neighbours have the
#' smallest sum of distances, and then the first class. The probabilities of
#' `type = "prob"` are the shares of the k votes. The neighbours are exact,
#' those of the distance table ([dist_intrinsic()], [dist_extrinsic()])
#' with ties going to the training point that comes first; they are found in
#' row blocks, so that no table of the new points against the training
#' sample is held whole.
#'
#' @param x a [manifold_sample()] of N training points; for `print()`, a
#'   `knn_classifier` object.
#' @param labels the classes of the points: a factor, or a vector that
#'   [factor()] turns into one, of length N without missing values. Levels
#'   without points are dropped.
#' @param k the number of neighbours, a whole number from 1 to N.
#' @param geometry `"intrinsic"` ([dist_intrinsic()]) or `"extrinsic"`
#'   ([dist_extrinsic()]).
#' @param object a `knn_classifier` object.
#' @param newdata the points to classify: a `manifold_sample` on the
#'   manifold of `x` with points of its shape, or one such point (a p x k
#'   matrix, or a vector of length p for p x 1 points).
#' @param type `"class"` for the predicted classes, `"prob"` for the
#'   probabilities of the classes.
#' @param ... ignored.
#' @return `knn_classifier()` returns an object of class `"knn_classifier"`,
#'   a list with the training sample `x`, its `labels` (a factor), `classes`
#'   (the levels), `sizes` (the number of training points of each class),
#'   `k`, `geometry` and `manifold`.
#'
#'   `predict()` returns for `type = "class"` a factor with the levels
#'   `classes`, named by the point names of `newdata`; for `type = "prob"` a
#'   matrix with one row per point and one column per class, whose rows sum
#'   to 1.
#' @seealso [mdm()], [tangent_classifier()], [cross_validate()] for the
#'   accuracy on new points, [manifold_knn()].
#' @examples
#' # earthquakes off Fiji: deep-focus (below 300 km) or shallow
#' s <- sphere_from_latlon(quakes$lat, quakes$long)
#' depth <- factor(ifelse(quakes$depth > 300, "deep", "shallow"))
#' fit <- knn_classifier(s[-(1:5)], depth[-(1:5)], k = 5)
#' fit
#' predict(fit, s[1:5])
#' predict(fit, s[1:5], type = "prob")
#' depth[1:5]
#' @export
knn_classifier <- function(x, labels, k = 5, geometry = c("intrinsic", "extrinsic")) {
  .check_given(c("x", "labels"))
  arr <- .sample_array(x)
  n <- dim(arr)[3L]
  labels <- .learn_labels(labels, n, "knn_classifier")
  k <- .check_count(k, "k", 1L)
  if (k > n) {
    .fail("k (", k, ") must not exceed the number of training points (", n, ")")
  }
  geometry <- .check_choice(geometry, c("intrinsic", "extrinsic"), "geometry")
  structure(list(x = x, labels = labels, classes = levels(labels),
                 sizes = c(table(labels)), k = as.integer(k), geometry = geometry,
                 manifold = .sample_manifold(x)),
            class = "knn_classifier")
}

## The parts of a "knn_classifier" object that its methods use, checked;
## `what` names it in the errors.
.check_knn_classifier <- function(x, what) {
  o <- unclass(x)
  why <- if (!inherits(x, "knn_classifier") || !is.list(o)) {
    "it is not a list of class \"knn_classifier\""
  } else if (!inherits(o$x, "manifold_sample")) {
    "its x is not a manifold_sample"
  } else if (!is.factor(o$labels) || length(o$labels) != dim(.sample_array(o$x, what))[3L]) {
    "its labels are not a factor with one class per training point"
  } else if (!identical(o$classes, levels(o$labels))) {
    "its classes are not the levels of its labels"
  } else if (!.numeric(o$k) || length(o$k) != 1L || !is.finite(o$k) || o$k < 1 ||
               o$k > length(o$labels) || o$k != round(o$k)) {
    "its k is not a whole number from 1 to the number of training points"
  } else if (!identical(o$geometry, "intrinsic") && !identical(o$geometry, "extrinsic")) {
    "its geometry is not \"intrinsic\" or \"extrinsic\""
  } else if (!identical(o$manifold, .sample_manifold(o$x, what))) {
    "its manifold is not that of its training points"
  }
  if (!is.null(why)) .fail(what, " is not a valid knn_classifier: ", why)
  o
}

#' @rdname knn_classifier
#' @method predict knn_classifier
#' @export
predict.knn_classifier <- function(object, newdata, type = c("class", "prob"), ...) {
  o <- .check_knn_classifier(object, "object")
  if (missing(newdata)) {
    .fail("newdata is missing: give the points to classify as a manifold_sample")
  }
  type <- .check_type(type)
  arr <- .sample_array(o$x, "object$x")
  y <- .learn_newdata(newdata, o$manifold, dim(arr)[1:2])
  nn <- manifold_knn(o$x, o$k, y = y, geometry = o$geometry)
  n <- nrow(nn$idx)
  K <- length(o$classes)
  lab <- matrix(as.integer(o$labels)[nn$idx], n, o$k)
  votes <- matrix(0, n, K)
  spread <- matrix(0, n, K)
  d <- nn$dist
  d[is.na(d)] <- Inf
  for (j in seq_len(o$k)) {
    at <- cbind(seq_len(n), lab[, j])
    votes[at] <- votes[at] + 1
    spread[at] <- spread[at] + d[, j]
  }
  names <- .point_names(.sample_array(y, "newdata"))
  if (type == "prob") {
    return(matrix(votes / o$k, n, K, dimnames = list(names, o$classes)))
  }
  # the most votes, then the smallest sum of distances, then the first class
  best <- rep(1L, n)
  for (cl in seq_len(K)[-1L]) {
    now <- cbind(seq_len(n), best)
    better <- votes[, cl] > votes[now] |
      (votes[, cl] == votes[now] & spread[, cl] < spread[now])
    best[better] <- cl
  }
  class <- factor(o$classes[best], levels = o$classes)
  names(class) <- names
  class
}

#' @rdname knn_classifier
#' @method print knn_classifier
#' @export
print.knn_classifier <- function(x, ...) {
  o <- .check_knn_classifier(x, "x")
  cat(o$k, "-nearest-neighbour classifier, ", o$geometry, " distance, on ",
      .quote(o$manifold), " (", .learn_shape(dim(.sample_array(o$x))), " points)\n",
      sep = "")
  cat(length(o$classes), " classes: ", .learn_classes(o$classes, c(table(o$labels))),
      "\n", sep = "")
  invisible(x)
}

#' Tangent-Space Classifier on a Manifold
#'
#' Classifies points by any Euclidean classifier fitted to their tangent
#' coordinates at one reference point: by default linear discriminant
#' analysis ([MASS::lda()]) on the coordinates at the training sample's
#' intrinsic mean.
#'
#' The points are mapped to the tangent space at the reference point P by
#' [tangent_coordinates()], whose coordinates have Euclidean lengths equal
#' to the intrinsic distances to P (see there), and `fit(X, y, ...)` is
#' called with the N x m coordinate matrix X and the factor of classes y.
#' New points are mapped through the same P and handed to the model's
#' [predict()]. Any R model with such a formula-free interface will do:
#' [MASS::lda()], [MASS::qda()], `e1071::svm()`,
#' `randomForest::randomForest()` and others.
#'
#' The classes are the `class` part of the model's prediction (as for
#' [MASS::lda()]) or the prediction itself when it is a factor; the
#' probabilities are its `posterior` part, or else the prediction of the
#' model with `type = "prob"`.
#'
#' Within [cross_validate()] the mean is computed again inside each fold,
#' from the fold's training points only.
#'
#' @param x a [manifold_sample()] of N training points; for `print()`, a
#'   `tangent_classifier` object.
#' @param labels the classes of the points: a factor, or a vector that
#'   [factor()] turns into one, of length N without missing values. Levels
#'   without points are dropped.
#' @param fit a function of the coordinate matrix and the factor of classes
#'   that returns a model with a [predict()] method; by default
#'   [MASS::lda()] (from the suggested package 'MASS').
#' @param at the reference point P: `NULL` (the default) for the
#'   [intrinsic_mean()] of `x`, else a point of the shape of the points of
#'   `x` (a p x k matrix or a `manifold_sample` of one point).
#' @param ... further arguments to `fit`; ignored by the methods.
#' @param object a `tangent_classifier` object.
#' @param newdata the points to classify: a `manifold_sample` on the
#'   manifold of `x` with points of its shape, or one such point.
#' @param type `"class"` for the predicted classes, `"prob"` for the
#'   probabilities of the classes.
#' @return `tangent_classifier()` returns an object of class
#'   `"tangent_classifier"`, a list with `model` (what `fit` returned), `at`
#'   (P, a p x k matrix), `classes`, `sizes`, `manifold` and `shape` (the
#'   p and k of the points).
#'
#'   `predict()` returns for `type = "class"` a factor with the levels
#'   `classes`, named by the point names of `newdata`; for `type = "prob"`
#'   a matrix with one row per point and one column per class.
#' @seealso [tangent_coordinates()], [mdm()], [knn_classifier()],
#'   [cross_validate()].
#' @examples
#' # great apes' skulls: eight landmarks in the plane, their affine shape as
#' # the plane spanned by the configuration after the Helmert sub-matrix has
#' # removed its position (see the vignette)
#' if (requireNamespace("shapes", quietly = TRUE) &&
#'     requireNamespace("MASS", quietly = TRUE)) {
#'   data(apes, package = "shapes")
#'   helmert <- t(contr.helmert(8))
#'   helmert <- helmert / sqrt(rowSums(helmert^2))
#'   planes <- lapply(seq_len(dim(apes$x)[3]), function(i) {
#'     h <- helmert %*% apes$x[, , i]
#'     h / sqrt(sum(h^2))
#'   })
#'   s <- manifold_sample(planes, "grassmann", project = TRUE)
#'   fit <- tangent_classifier(s[-1], apes$group[-1])
#'   print(fit)
#'   print(predict(fit, s[1]))
#'   print(round(predict(fit, s[1], type = "prob"), 3))
#'   apes$group[1]
#' }
#' @export
tangent_classifier <- function(x, labels, fit = MASS::lda, at = NULL, ...) {
  .check_given(c("x", "labels"))
  arr <- .sample_array(x)
  n <- dim(arr)[3L]
  labels <- .learn_labels(labels, n, "tangent_classifier")
  if (missing(fit) && !requireNamespace("MASS", quietly = TRUE)) {
    .fail("tangent_classifier() fits MASS::lda() by default; install the package ",
          "MASS with install.packages(\"MASS\"), or give fit")
  }
  if (!is.function(fit)) {
    .fail("fit must be a function of the coordinates and the classes, such as MASS::lda")
  }
  manifold <- .sample_manifold(x)
  d <- dim(arr)[1:2]
  if (is.null(at)) {
    at <- intrinsic_mean(x)$mean
  }
  if (nlevels(labels) < 2L) {
    .fail("tangent_classifier() needs points of at least two classes; labels has one (",
          .quote(levels(labels)), ")")
  }
  coords <- tangent_coordinates(x, at)
  bad <- which(!apply(is.finite(coords), 1L, all))
  if (length(bad)) {
    .fail("tangent_classifier: the tangent coordinates of point", if (length(bad) > 1L) "s",
          " ", paste(utils::head(bad, 5L), collapse = ", "), if (length(bad) > 5L) ", ...",
          " are not finite; give another reference point at")
  }
  if (inherits(at, "manifold_sample")) at <- .sample_array(at, "at")[, , 1L]
  at <- matrix(as.double(unlist(at)), d[1L], d[2L])
  model <- tryCatch(fit(coords, labels, ...), error = function(e) {
    .fail("tangent_classifier: the model could not be fitted to the tangent ",
          "coordinates: ", conditionMessage(e))
  })
  structure(list(model = model, at = at, classes = levels(labels),
                 sizes = c(table(labels)), manifold = manifold, shape = d),
            class = "tangent_classifier")
}

## The parts of a "tangent_classifier" object that its methods use,
## checked; `what` names it in the errors.
.check_tangent_classifier <- function(x, what) {
  o <- unclass(x)
  why <- if (!inherits(x, "tangent_classifier") || !is.list(o)) {
    "it is not a list of class \"tangent_classifier\""
  } else if (!.numeric(o$shape) || length(o$shape) != 2L || anyNA(o$shape)) {
    "its shape is not the p and k of its points"
  } else if (!is.double(o$at) || !identical(as.integer(dim(o$at)), as.integer(o$shape))) {
    "its at is not a point of its shape"
  } else if (!is.character(o$manifold) || length(o$manifold) != 1L || is.na(o$manifold)) {
    "its manifold is not a manifold's name"
  } else if (!is.character(o$classes) || length(o$classes) == 0L || anyNA(o$classes)) {
    "its classes are not a vector of class names"
  } else if (is.null(o$model)) {
    "it has no model"
  }
  if (!is.null(why)) .fail(what, " is not a valid tangent_classifier: ", why)
  o
}

#' @rdname tangent_classifier
#' @method predict tangent_classifier
#' @export
predict.tangent_classifier <- function(object, newdata, type = c("class", "prob"), ...) {
  o <- .check_tangent_classifier(object, "object")
  if (missing(newdata)) {
    .fail("newdata is missing: give the points to classify as a manifold_sample")
  }
  type <- .check_type(type)
  y <- .learn_newdata(newdata, o$manifold, o$shape)
  coords <- tangent_coordinates(y, o$at, check = FALSE)
  names <- .point_names(.sample_array(y, "newdata"))
  p <- tryCatch(stats::predict(o$model, coords), error = function(e) {
    .fail("the model of object could not predict the tangent coordinates of newdata: ",
          conditionMessage(e))
  })
  if (type == "class") {
    class <- if (is.list(p) && !is.null(p$class)) p$class else p
    if (!is.factor(class) && !is.character(class)) {
      .fail("the model's predict() gives no classes: neither a factor nor a list with ",
            "a part class")
    }
    class <- factor(as.character(class), levels = o$classes)
    names(class) <- names
    return(class)
  }
  prob <- if (is.list(p) && is.matrix(p$posterior)) {
    p$posterior
  } else {
    tryCatch(stats::predict(o$model, coords, type = "prob"), error = function(e) NULL)
  }
  if (!is.matrix(prob) || !is.numeric(prob) || nrow(prob) != nrow(coords)) {
    .fail("the model's predict() gives no class probabilities: neither a part ",
          "posterior nor a matrix for type = \"prob\"")
  }
  .class_columns(prob, o$classes, names)
}

## A matrix of class probabilities with one column for each of `classes`,
## in that order (0 for a class the matrix lacks), rows named by `names`.
.class_columns <- function(prob, classes, names) {
  out <- matrix(0, nrow(prob), length(classes), dimnames = list(names, classes))
  have <- colnames(prob)
  if (is.null(have) && ncol(prob) == length(classes)) have <- classes
  keep <- have %in% classes
  out[, have[keep]] <- prob[, keep, drop = FALSE]
  out
}

#' @rdname tangent_classifier
#' @method print tangent_classifier
#' @export
print.tangent_classifier <- function(x, ...) {
  o <- .check_tangent_classifier(x, "x")
  cat("Tangent-space classifier on ", .quote(o$manifold), " (", .learn_shape(o$shape),
      " points): ", class(o$model)[1L], " of the tangent coordinates at one point\n",
      sep = "")
  cat(length(o$classes), " classes: ", .learn_classes(o$classes, o$sizes), "\n", sep = "")
  invisible(x)
}
