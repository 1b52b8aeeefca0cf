## Cross-validation of classifiers on a sample: every fitted step (means,
## reference points, models) is fitted again inside each fold, from the
## fold's training points only.

## The fold of each of the points with classes `labels` (a factor): "loo"
## gives each point its own fold; a number K gives K folds stratified by
## class, the points of each class shuffled and dealt out in turn, the
## classes one after the other, so that each fold holds about 1/K of every
## class and the fold sizes differ by at most one.
.cv_folds <- function(folds, labels) {
  n <- length(labels)
  if (identical(folds, "loo")) {
    return(seq_len(n))
  }
  if (!.numeric(folds) || length(folds) != 1L || !is.finite(folds) ||
        folds != round(folds) || folds < 2) {
    .fail("folds must be \"loo\" or one whole number >= 2")
  }
  if (folds > n) {
    .fail("folds (", folds, ") must not exceed the number of points of x (", n, ")")
  }
  by_class <- split(seq_len(n), labels)
  dealt <- unlist(lapply(by_class, function(i) i[sample.int(length(i))]), use.names = FALSE)
  fold <- integer(n)
  fold[dealt] <- rep_len(seq_len(folds), n)
  fold
}

## The predictions of a fitted classifier for the points `test`: the classes
## (from predict(type = "class"), or the part class of a list) and the
## probabilities (from predict(type = "prob"), a matrix or a list with a
## part probabilities or posterior; for a fit whose predict() gives a list
## with the distances to the class means in their place, as mdm()'s did,
## their softmax), with one column per level of `levels`. A classifier
## without probabilities gives prob NULL.
.cv_predict <- function(fit, test, levels) {
  p <- stats::predict(fit, test, type = "class")
  class <- if (is.list(p) && !is.null(p$class)) p$class else p
  if (!is.factor(class) && !is.character(class) || length(class) != length(test)) {
    .fail("cross_validate: the predict() method of the classifier's result gives no ",
          "classes for the points of the fold")
  }
  q <- tryCatch(stats::predict(fit, test, type = "prob"), error = function(e) NULL)
  prob <- if (is.matrix(q) && is.numeric(q)) {
    q
  } else if (is.list(q) && is.matrix(q$probabilities)) {
    q$probabilities
  } else if (is.list(q) && is.matrix(q$distances)) {
    .softmax_probabilities(q$distances)
  } else if (is.list(q) && is.matrix(q$posterior)) {
    q$posterior
  }
  if (!is.null(prob)) prob <- .class_columns(prob, levels, NULL)
  list(class = as.character(class), prob = prob)
}

## Leave-one-out of mdm() in the extrinsic geometry without refitting: the
## class means are extrinsic means, functions of the sums of the embedded
## points (embed_sample()), so the mean of a class without point i is that
## of (S_c - e_i) / (n_c - 1), a rank-one update of the class sum S_c. The
## average embedding is mapped to the manifold by the manifold's rule
## (its list's extrinsic_point()); the distances of point i to the K means are
## those predict() of the refitted mdm() measures (dist_extrinsic()). Where
## a mean is no point (points averaging to the zero vector on the sphere)
## the fold is refitted, so that mdm() says why.
.cv_mdm_loo <- function(x, labels, levels, ...) {
  arr <- .sample_array(x)
  d <- dim(arr)[1:2]
  manifold <- .sample_manifold(x)
  to_point <- .manifold(manifold)$extrinsic_point
  e <- embed_sample(x)
  n <- nrow(e)
  code <- as.integer(labels)
  K <- nlevels(labels)
  sizes <- tabulate(code, K)
  present <- which(sizes > 0L)
  # rowsum() gives the classes present in their order
  sums <- matrix(0, K, ncol(e))
  sums[present, ] <- rowsum(unname(e), code, reorder = TRUE)
  full <- array(0, c(d, K))
  for (cl in present) full[, , cl] <- to_point(sums[cl, ] / sizes[cl], d)
  class <- character(n)
  prob <- matrix(0, n, length(levels), dimnames = list(NULL, levels))
  for (i in seq_len(n)) {
    cl <- code[i]
    centres <- full
    keep <- present
    if (sizes[cl] == 1L) {
      keep <- setdiff(present, cl)
    } else {
      centres[, , cl] <- to_point((sums[cl, ] - e[i, ]) / (sizes[cl] - 1L), d)
    }
    if (length(keep) == 0L || !all(is.finite(centres[, , keep]))) {
      r <- .cv_predict(mdm(x[-i], labels[-i], ...), x[i], levels)
      class[i] <- r$class
      prob[i, ] <- r$prob
      next
    }
    means <- .new_sample(centres[, , keep, drop = FALSE], manifold)
    dist <- dist_extrinsic(x[i], means)
    class[i] <- levels(labels)[keep][max.col(-dist, ties.method = "first")]
    prob[i, levels(labels)[keep]] <- .softmax_probabilities(dist)
  }
  list(class = class, prob = prob)
}

#' Cross-Validation of a Classifier on a Manifold
#'
#' Estimates how well a classifier predicts the classes of new points: the
#' sample is split into folds, and the points of each fold are classified by
#' the classifier fitted afresh to the other folds.
#'
#' Everything the classifier fits is fitted again inside each fold from the
#' fold's training points alone: the class means of [mdm()], the reference
#' point and the model of [tangent_classifier()], the training sample of
#' [knn_classifier()]. A reference point or mean computed once from all the
#' points would let the left-out points shape their own classifier and make
#' the accuracy look better than it is.
#'
#' With a number of folds K the points of each class are shuffled and dealt
#' out to the folds in turn, so that every fold holds about the same share
#' of every class (stratified folds); the shuffle uses R's random number
#' generator, so [set.seed()] makes the folds reproducible. `"loo"` (leave
#' one out) gives each point its own fold.
#'
#' For [mdm()] with `geometry = "extrinsic"` under `"loo"` the class means
#' without each point are computed by a rank-one update of the sums of the
#' embedded points of each class (the extrinsic mean is a function of that
#' sum; see [extrinsic_mean()]), in place of N refits; they equal the
#' refitted means to rounding. Intrinsic means have no such update and are
#' refitted.
#'
#' The folds are computed on your [future::plan()] (with the suggested
#' package 'future.apply'; sequentially in this session without it), each
#' fold with its own random number stream (`future.seed = TRUE`), so the
#' result is the same on every plan.
#'
#' @param x a [manifold_sample()] of N points; for `print()`, a
#'   `cross_validation` object.
#' @param labels the classes of the points: a factor, or a vector that
#'   [factor()] turns into one, of length N without missing values.
#' @param classifier the function that fits the classifier, called as
#'   `classifier(x, labels, ...)` on the training points of each fold:
#'   [knn_classifier()], [tangent_classifier()], [mdm()], or any function
#'   whose result has a [predict()] method taking `newdata` and `type =
#'   "class"` (a factor, or a list with a part `class`) and, for the
#'   probabilities, `type = "prob"` (a matrix with one column per class).
#' @param folds the number of folds, a whole number from 2 to N, or `"loo"`.
#' @param ... further arguments to `classifier` (`k`, `geometry`, `fit`,
#'   ...); ignored by `print()`.
#' @return An object of class `"cross_validation"`, a list with
#'   \item{accuracy}{the share of the points whose predicted class is their
#'     class.}
#'   \item{confusion}{the table of the classes (rows, `observed`) against the
#'     predicted classes (columns, `predicted`).}
#'   \item{predicted}{the predicted class of each point, from the classifier
#'     fitted without its fold: a factor with the levels of `labels`, named
#'     by the point names.}
#'   \item{probabilities}{the probabilities of the classes for each point (a
#'     matrix with one column per level), or `NULL` when the classifier's
#'     `predict()` gives none.}
#'   \item{fold}{the fold of each point, integers from 1 to the number of
#'     folds.}
#'   \item{folds}{the number of folds.}
#' @seealso [knn_classifier()], [tangent_classifier()], [mdm()].
#' @examples
#' # earthquakes off Fiji: deep-focus (below 300 km) or shallow
#' s <- sphere_from_latlon(quakes$lat, quakes$long)
#' depth <- factor(ifelse(quakes$depth > 300, "deep", "shallow"))
#' set.seed(1)
#' cv <- cross_validate(s, depth, knn_classifier, folds = 5, k = 5)
#' cv
#' cv$confusion
#' cross_validate(s, depth, mdm, folds = "loo", geometry = "extrinsic")$accuracy
#' @export
cross_validate <- function(x, labels, classifier, folds = 10, ...) {
  .check_given(c("x", "labels", "classifier"))
  arr <- .sample_array(x)
  n <- dim(arr)[3L]
  if (!is.atomic(labels) || inherits(labels, "manifold_sample") ||
        length(labels) != n || anyNA(labels)) {
    .fail("labels must give one class per point of x (", n, "), with no ",
          "missing values")
  }
  if (is.raw(labels)) labels <- as.character(labels)
  labels <- as.factor(labels)
  levels <- levels(labels)
  # (args() gives the arguments of primitives too)
  takes <- if (is.function(classifier)) names(formals(args(classifier)))
  if (!is.function(classifier) ||
        (!is.null(takes) && length(takes) < 2L && !"..." %in% takes)) {
    .fail("classifier must be a function of (x, labels, ...) such as knn_classifier, ",
          "tangent_classifier or mdm")
  }
  if (n < 2L) {
    .fail("cross_validate() needs at least two points; x has ", n)
  }
  fold <- .cv_folds(folds, labels)
  K <- max(fold)
  dots <- list(...)
  takes <- names(formals(classifier))
  if (length(dots) && !is.null(takes) && !"..." %in% takes) {
    given <- names(dots)
    if (is.null(given)) given <- character(length(dots))
    extra <- given[!given %in% takes | !nzchar(given)]
    if (length(extra)) {
      .fail("cross_validate: the classifier takes no argument ",
            if (nzchar(extra[1L])) extra[1L] else "given by position in ...",
            "; its arguments are ", paste(takes, collapse = ", "))
    }
  }
  rank_one <- identical(classifier, mdm) && identical(folds, "loo") &&
    identical(dots$geometry, "extrinsic")
  if (rank_one) {
    # checks the arguments and the classes' means as the refits would
    invisible(mdm(x, labels, ...))
    r <- .cv_mdm_loo(x, labels, levels, ...)
    class <- r$class
    prob <- r$prob
  } else {
    one_fold <- function(f, ...) {
      test <- which(fold == f)
      fit <- classifier(x[-test], labels[-test], ...)
      c(list(test = test), .cv_predict(fit, x[test], levels))
    }
    parts <- if (requireNamespace("future.apply", quietly = TRUE)) {
      future.apply::future_lapply(seq_len(K), one_fold, ..., future.seed = TRUE,
                                  future.packages = "Varnex")
    } else {
      lapply(seq_len(K), one_fold, ...)
    }
    class <- character(n)
    prob <- matrix(0, n, length(levels), dimnames = list(NULL, levels))
    with_prob <- TRUE
    for (p in parts) {
      class[p$test] <- p$class
      if (is.null(p$prob)) with_prob <- FALSE else prob[p$test, ] <- p$prob
    }
    if (!with_prob) prob <- NULL
  }
  names <- .point_names(arr)
  predicted <- factor(class, levels = levels)
  names(predicted) <- names
  if (!is.null(prob)) rownames(prob) <- names
  names(fold) <- names
  structure(list(accuracy = mean(predicted == labels),
                 confusion = table(observed = labels, predicted = predicted),
                 predicted = predicted, probabilities = prob, fold = fold, folds = K),
            class = "cross_validation")
}

#' @rdname cross_validate
#' @method print cross_validation
#' @export
print.cross_validation <- function(x, ...) {
  o <- unclass(x)
  if (!is.list(o) || !.numeric(o$accuracy) || length(o$accuracy) != 1L ||
        !is.table(o$confusion) || !is.factor(o$predicted) || !.numeric(o$folds) ||
        length(o$folds) != 1L || !is.finite(o$folds)) {
    .fail("x is not a valid cross_validation object: it lacks its accuracy, ",
          "confusion, predicted classes or number of folds")
  }
  n <- length(o$predicted)
  cat("Cross-validation over ", o$folds, if (o$folds == n) " folds (leave one out)" else
        " folds", " of ", n, " points: accuracy ", format(round(o$accuracy, 4)), " (",
      sum(diag(o$confusion)), " of ", n, " right)\n", sep = "")
  print(o$confusion)
  invisible(x)
}
