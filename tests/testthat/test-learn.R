# The k-nearest-neighbour and tangent-space classifiers, class
# probabilities, and cross-validation that refits inside every fold.

quakes_sample <- function() sphere_from_latlon(quakes$lat, quakes$long)
# deep-focus earthquakes start at 300 km
quakes_depth <- function() factor(ifelse(quakes$depth > 300, "deep", "shallow"))

set.seed(21)
learn_spd <- manifold_sample(c(replicate(12, spd_matrix(3), simplify = FALSE),
                               replicate(12, 3 * spd_matrix(3), simplify = FALSE)), "spd")
learn_labels <- rep(c("small", "large"), each = 12)

test_that("the k-NN vote counts the k nearest training points, ties going to the smaller sum of distances", {
  x <- learn_spd
  fit <- knn_classifier(x[-(1:3)], learn_labels[-(1:3)], k = 4)
  d <- dist_intrinsic(x[1:3], x[-(1:3)])
  train <- learn_labels[-(1:3)]
  votes <- t(apply(d, 1, function(r) table(factor(train[order(r)[1:4]], levels = c("large", "small")))))
  expect_identical(unname(predict(fit, x[1:3], type = "prob")), unname(votes / 4))
  # a tie of two votes each: the class nearer in sum wins, also when it comes second
  line <- manifold_sample(cbind(c(0, 1, 3, 4.5, 10)), "euclidean")
  fit <- knn_classifier(line[-5], c("a", "b", "b", "a"), k = 4)
  at <- function(v) manifold_sample(cbind(v), "euclidean")
  # from 1.9 the a's are 1.9 + 2.6 away, the b's 0.9 + 1.1
  expect_identical(as.character(predict(fit, at(1.9))), "b")
  # from 2.1 the a's are 2.1 + 2.4, the b's 1.1 + 0.9: still b; from 8 the
  # a's are 8 + 3.5, the b's 7 + 5: a
  expect_identical(as.character(predict(fit, at(c(2.1, 8)))), c("b", "a"))
  # equal sums too: the first class
  sym <- knn_classifier(manifold_sample(cbind(c(-1, 1)), "euclidean"), c("b", "a"), k = 2)
  expect_identical(predict(sym, at(0)), factor("a", levels = c("a", "b")))
  expect_identical(predict(sym, at(0), type = "prob"), matrix(0.5, 1, 2, dimnames = list(NULL, c("a", "b"))))
})

test_that("new points may be a sample or one point, and the classes keep their names", {
  x <- learn_spd
  fit <- knn_classifier(x, learn_labels, k = 3)
  expect_identical(predict(fit, x[[5]]), predict(fit, x[5]))
  named <- manifold_sample(setNames(list(x[[1]], x[[20]]), c("p", "q")), "spd")
  expect_identical(names(predict(fit, named)), c("p", "q"))
  expect_identical(rownames(predict(fit, named, type = "prob")), c("p", "q"))
  s <- quakes_sample()
  kf <- knn_classifier(s, quakes_depth())
  v <- as.vector(s[[7]])
  expect_identical(predict(kf, v), predict(kf, s[7]))
  expect_errors(list(
    shape = list(quote(predict(fit, diag(2))),
                 "newdata must be a manifold_sample, or one point: a 3 x 3 matrix like the training points"),
    manifold = list(quote(predict(fit, s)), "newdata lies on \"sphere\", not on \"spd\" like the training points"),
    off = list(quote(predict(fit, -diag(3))), error_of(manifold_sample(list(-diag(3)), "spd"))),
    type = list(quote(predict(fit, x, type = "votes")), "type must be one of \"class\", \"prob\""),
    k = list(quote(knn_classifier(x, learn_labels, k = 25)),
             "k (25) must not exceed the number of training points (24)"),
    labels = list(quote(knn_classifier(x, learn_labels[-1])),
                  "labels must give one class per point of x (24), with no missing values")))
  expect_identical(capture.output(print(fit)),
                   c("3-nearest-neighbour classifier, intrinsic distance, on \"spd\" (3 x 3 points)",
                     "2 classes: large (12), small (12)"))
})

test_that("the tangent classifier is lda of the tangent coordinates at the training mean", {
  skip_if_not_installed("MASS")
  x <- learn_spd
  train <- x[-(1:4)]
  fit <- tangent_classifier(train, learn_labels[-(1:4)])
  P <- intrinsic_mean(train)$mean
  model <- MASS::lda(tangent_coordinates(train, P), factor(learn_labels[-(1:4)]))
  # an lda of the same coordinates, by hand, predicts the same
  ref <- predict(model, tangent_coordinates(x[1:4], P))
  expect_identical(as.character(predict(fit, x[1:4])), as.character(ref$class))
  expect_equal(unname(predict(fit, x[1:4], type = "prob")), unname(ref$posterior), tolerance = 1e-12)
  # another reference point and another model: qda, given as fit
  at <- x[[1]]
  q <- tangent_classifier(train, learn_labels[-(1:4)], fit = MASS::qda, at = at)
  expect_identical(q$at, unname(at))
  expect_s3_class(q$model, "qda")
  expect_equal(rowSums(predict(q, x[1:4], type = "prob")), rep(1, 4), tolerance = 1e-12)
  # a model whose predictions are a bare factor, without probabilities
  nearest_class <- function(X, y) structure(list(X = X, y = y), class = "toy_model")
  registerS3method("predict", "toy_model", function(object, newdata, ...) {
    object$y[apply(newdata, 1, function(v) which.min(colSums((t(object$X) - v)^2)))]
  })
  toy <- tangent_classifier(train, learn_labels[-(1:4)], fit = nearest_class)
  expect_identical(levels(predict(toy, x[1:4])), c("large", "small"))
  expect_error(predict(toy, x[1:4], type = "prob"),
               "the model's predict() gives no class probabilities: neither a part posterior nor a matrix for type = \"prob\"",
               fixed = TRUE)
  expect_error(tangent_classifier(train, learn_labels[-(1:4)], fit = "lda"),
               "fit must be a function of the coordinates and the classes, such as MASS::lda", fixed = TRUE)
})

test_that("mdm's probabilities are the softmax of minus the squared distances, computed stably", {
  d <- rbind(c(1, 2, 3), c(1000, 1001, 1002), c(0, 0, Inf), c(NaN, 1, 1), c(Inf, Inf, Inf))
  p <- Varnex:::.softmax_probabilities(d)
  ref <- exp(-d[1, ]^2) / sum(exp(-d[1, ]^2))
  expect_equal(p[1, ], ref, tolerance = 1e-15)
  # far from every mean: exp(-1e6) underflows, the shares do not
  expect_equal(p[2, ], exp(-(d[2, ]^2 - 1e6)) / sum(exp(-(d[2, ]^2 - 1e6))), tolerance = 1e-15)
  expect_identical(p[3, ], c(0.5, 0.5, 0))
  expect_identical(p[4, ], c(0, 0.5, 0.5))
  expect_true(all(is.nan(p[5, ])))
  # distances whose squares overflow
  expect_identical(Varnex:::.softmax_probabilities(rbind(c(1e200, 2e200))), rbind(c(1, 0)))
  # the shares of a row, each rounded once, sum to 1 within an ulp or two
  expect_equal(rowSums(p[1:4, ]), rep(1, 4), tolerance = 4 * .Machine$double.eps)
})

test_that("cross-validation of mdm under leave-one-out equals a hand-written loop", {
  x <- learn_spd
  lab <- factor(learn_labels)
  for (geometry in c("extrinsic", "intrinsic")) {
    cv <- cross_validate(x, lab, mdm, folds = "loo", geometry = geometry)
    hand <- character(24)
    prob <- matrix(0, 24, 2)
    for (i in 1:24) {
      p <- predict(mdm(x[-i], lab[-i], geometry = geometry), x[i])
      hand[i] <- as.character(p$class)
      e <- exp(-p$distances^2)
      prob[i, ] <- e / sum(e)
    }
    expect_identical(as.character(cv$predicted), hand, label = geometry)
    # the rank-one update of the class sums gives the refitted means to
    # rounding; the probabilities follow within a few ulps of the distances
    expect_equal(unname(cv$probabilities), prob, tolerance = 1e-10, label = geometry)
    expect_identical(cv$fold, 1:24)
    expect_identical(cv$accuracy, mean(hand == lab))
  }
  # on every manifold, the rank-one means are the refitted extrinsic means
  set.seed(5)
  cases <- list(
    sphere = manifold_sample(t(apply(matrix(rnorm(30), 10), 1, function(v) v / sqrt(sum(v^2)))), "sphere"),
    grassmann = manifold_sample(replicate(10, frame(4, 2), simplify = FALSE), "grassmann"),
    stiefel = manifold_sample(replicate(10, frame(4, 2), simplify = FALSE), "stiefel"),
    euclidean = manifold_sample(matrix(rnorm(20), 10), "euclidean"))
  for (name in names(cases)) {
    s <- cases[[name]]
    lab <- rep(c("a", "b"), 5)
    cv <- cross_validate(s, lab, mdm, folds = "loo", geometry = "extrinsic")
    d <- t(sapply(1:10, function(i) predict(mdm(s[-i], lab[-i], geometry = "extrinsic"), s[i])$distances))
    expect_equal(unname(cv$probabilities), unname(Varnex:::.softmax_probabilities(d)),
                 tolerance = 1e-10, label = name)
  }
})

test_that("folds are stratified, reproducible under set.seed(), and every step is refitted in each", {
  x <- learn_spd
  lab <- factor(rep(c("a", "b", "c"), c(10, 8, 6)))
  set.seed(3)
  cv <- cross_validate(x, lab, knn_classifier, folds = 4, k = 3)
  set.seed(3)
  again <- cross_validate(x, lab, knn_classifier, folds = 4, k = 3)
  expect_identical(again, cv)
  # every fold holds a quarter of each class, to one point
  per_fold <- table(lab, cv$fold)
  expect_true(all(apply(per_fold, 1, function(r) max(r) - min(r) <= 1)))
  expect_identical(sort(unname(c(table(cv$fold)))), c(6L, 6L, 6L, 6L))
  # the fits see only the training points of their fold
  seen <- new.env()
  spy <- function(x, labels, ...) {
    seen$sizes <- c(seen$sizes, length(x))
    structure(list(fit = knn_classifier(x, labels, ...)), class = "spy_fit")
  }
  registerS3method("predict", "spy_fit", function(object, newdata, type = "class", ...) {
    predict(object$fit, newdata, type = type)
  })
  set.seed(3)
  spied <- cross_validate(x, lab, spy, folds = 4, k = 3)
  expect_identical(seen$sizes, rep(18L, 4))
  expect_identical(spied$predicted, cv$predicted)
  # the result's parts
  expect_s3_class(cv$confusion, "table")
  expect_identical(dimnames(cv$confusion), list(observed = c("a", "b", "c"), predicted = c("a", "b", "c")))
  expect_identical(levels(cv$predicted), c("a", "b", "c"))
  expect_identical(sum(diag(cv$confusion)) / 24, cv$accuracy)
  expect_equal(rowSums(cv$probabilities), rep(1, 24), tolerance = 1e-15)
  expect_errors(list(
    one = list(quote(cross_validate(x, lab, mdm, folds = 1)), "folds must be \"loo\" or one whole number >= 2"),
    many = list(quote(cross_validate(x, lab, mdm, folds = 25)),
                "folds (25) must not exceed the number of points of x (24)"),
    word = list(quote(cross_validate(x, lab, mdm, folds = "LOO")), "folds must be \"loo\" or one whole number >= 2"),
    unused = list(quote(cross_validate(x, lab, knn_classifier, folds = 2, drop = FALSE)),
                  "cross_validate: the classifier takes no argument drop; its arguments are x, labels, k, geometry"),
    fun = list(quote(cross_validate(x, lab, "mdm")),
               "classifier must be a function of (x, labels, ...) such as knn_classifier, tangent_classifier or mdm")))
})

test_that("the tangent classifier's reference point is refitted inside each fold", {
  skip_if_not_installed("MASS")
  x <- learn_spd
  lab <- factor(learn_labels)
  set.seed(8)
  cv <- cross_validate(x, lab, tangent_classifier, folds = 3)
  hand <- character(24)
  for (f in 1:3) {
    test <- which(cv$fold == f)
    P <- intrinsic_mean(x[-test])$mean
    model <- MASS::lda(tangent_coordinates(x[-test], P), lab[-test])
    hand[test] <- as.character(predict(model, tangent_coordinates(x[test], P))$class)
  }
  expect_identical(as.character(cv$predicted), hand)
})

test_that("the folds run on the future plan with the same result", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- learn_spd
  lab <- factor(learn_labels)
  set.seed(4)
  local <- cross_validate(x, lab, knn_classifier, folds = 5)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  set.seed(4)
  expect_identical(cross_validate(x, lab, knn_classifier, folds = 5), local)
})

test_that("quakes, deep against shallow: leave-one-out 5-NN accuracy is at least 0.93", {
  s <- quakes_sample()
  depth <- quakes_depth()
  cv <- cross_validate(s, depth, knn_classifier, folds = "loo", k = 5)
  expect_gte(cv$accuracy, 0.93)
  expect_identical(capture.output(print(cv))[1],
                   sprintf("Cross-validation over 1000 folds (leave one out) of 1000 points: accuracy %s (%d of 1000 right)",
                           format(round(cv$accuracy, 4)), sum(diag(cv$confusion))))
})

test_that("damaged classifiers and fits are refused in words", {
  set.seed(3)
  x <- rwishart_spd(12, diag(2), 10)
  labels <- rep(c("a", "b"), 6)
  expect_error(cross_validate(x, labels, function(x) x, folds = 2),
               "classifier must be a function of (x, labels, ...)", fixed = TRUE)
  fit <- unclass(tangent_classifier(x, labels, fit = function(X, y) MASS::lda(X, y)))
  fit$model <- array(0, c(0, 0, 0))
  expect_error(predict(structure(fit, class = "tangent_classifier"), x),
               "the model of object could not predict the tangent coordinates of newdata", fixed = TRUE)
  m <- structure(list(mean = matrix(c(0.6, 0.9)), variance = 0, iterations = 0L, converged = TRUE),
                 class = "intrinsic_mean")
  skip_if_not_installed("generics")
  expect_error(generics::augment(m, data = manifold_sample(rbind(c(1, 0)), "sphere")),
               "the mean of x is not a unit vector", fixed = TRUE)
})
