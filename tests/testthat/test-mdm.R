# mdm(): against a base-R minimum distance to mean classifier on the
# EuStockMarkets window covariances, leave-one-out on bootstrap covariances
# of iris, and its methods and refusals.

# The EuStockMarkets window covariances (in squared basis points), labelled
# by the half of the period they fall in.
eustock <- function() {
  list(x = eustock_windows(1e4), half = rep(c("early", "late"), each = 15))
}

# Base R: the affine-invariant Karcher mean by the plain fixed-point iteration,
# and the distance from the eigenvalues of M^-1 X.
karcher_ref <- function(mats) {
  M <- mats[[1]]
  for (it in 1:100) {
    R <- sym_fun(M, sqrt); Ri <- sym_fun(M, function(l) 1 / sqrt(l))
    G <- Reduce(`+`, lapply(mats, function(X) sym_fun(Ri %*% X %*% Ri, log))) / length(mats)
    M <- R %*% sym_fun(G, exp) %*% R
    if (fro(G) < 1e-13) break
  }
  M
}
spd_dist_ref <- function(M, X) sqrt(sum(log(Re(eigen(solve(M, X), only.values = TRUE)$values))^2))

test_that("intrinsic MDM agrees with a base-R classifier", {
  d <- eustock()
  fit <- mdm(d$x, d$half)
  pts <- points_of(d$x)
  means <- lapply(c("early", "late"), function(h) karcher_ref(pts[d$half == h]))
  expect_equal(as.array(fit$means), array(unlist(means), c(4, 4, 2)),
               tolerance = 1e-9, ignore_attr = TRUE)
  ref <- sapply(means, function(M) vapply(pts, function(X) spd_dist_ref(M, X), 0))
  p <- predict(fit, d$x)
  expect_equal(unname(p$distances), ref, tolerance = 1e-9)
  expect_identical(as.integer(p$class), max.col(-ref, ties.method = "first"))
  # a real task: some windows of each half look like the other half
  expect_true(mean(p$class == d$half) > 0.6 && mean(p$class == d$half) < 1)
})

test_that("extrinsic MDM uses log-Euclidean means and distances", {
  d <- eustock()
  fit <- mdm(d$x, d$half, geometry = "extrinsic")
  logm <- lapply(points_of(d$x), sym_fun, log)
  means <- lapply(c("early", "late"), function(h) Reduce(`+`, logm[d$half == h]) / 15)
  ref <- sapply(means, function(L) vapply(logm, function(X) fro(X - L), 0))
  expect_equal(unname(fit$means[["late"]]), sym_fun(means[[2]], exp), tolerance = 1e-10)
  expect_equal(unname(predict(fit, d$x)$distances), ref, tolerance = 1e-10)
})

test_that("leave-one-out classifies bootstrap covariances of iris by species", {
  set.seed(501)
  d <- iris_boot(8)
  loo <- function(geometry) {
    vapply(seq_along(d$species), function(i) {
      as.character(predict(mdm(d$x[-i], d$species[-i], geometry), d$x[i])$class)
    }, "")
  }
  expect_identical(loo("intrinsic"), d$species)
  expect_identical(loo("extrinsic"), d$species)
})

test_that("predictions are labelled, unused levels dropped, ties go to the first class", {
  pts <- rbind(p = c(1, 0, 0), q = c(0, 1, 0), r = c(0, 0.6, 0.8), mid = c(1, 1, 0) / sqrt(2))
  s <- manifold_sample(pts[1:3, ], "sphere")
  labels <- factor(c("a", "b", "b"), levels = c("a", "b", "c"))
  fit <- mdm(s[1:2], labels[1:2])
  expect_identical(fit$classes, c("a", "b"))
  expect_identical(fit$sizes, c(a = 1L, b = 1L))
  p <- predict(fit, manifold_sample(pts, "sphere"))
  # "mid" is as far from p as from q, and goes to the first class
  expect_identical(p$distances["mid", "a"], p$distances["mid", "b"])
  expect_identical(p$class, factor(c(p = "a", q = "b", r = "b", mid = "a"), levels = c("a", "b")))
  expect_identical(dimnames(p$distances), list(c("p", "q", "r", "mid"), c("a", "b")))
  expect_identical(capture.output(mdm(s, labels)), c(
    "Minimum distance to mean classifier, intrinsic geometry, on \"sphere\" (3 x 1 points)",
    "2 classes: a (1), b (2)"))
})

test_that("mdm refuses labels and newdata that do not fit, and names unconverged classes", {
  s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8), c(0.6, 0.8, 0)),
                       "sphere")
  fit <- mdm(s, c("x", "y", "y", "y"))
  expect_errors(list(
    short = list(quote(mdm(s, c("x", "y"))),
                 "labels must give one class per point of x (4), with no missing values"),
    missing = list(quote(mdm(s, c("x", NA, "y", "y"))),
                   "labels must give one class per point of x (4), with no missing values"),
    geometry = list(quote(mdm(s, 1:4, geometry = "flat")),
                    "geometry must be one of \"intrinsic\", \"extrinsic\""),
    newdata = list(quote(predict(fit, manifold_sample(list(diag(2)), "spd"))),
      "newdata must be a sample on \"sphere\" with 3 x 1 points; it has 2 x 2 points on \"spd\""),
    no_newdata = list(quote(predict(fit)),
      "newdata is missing: give the points to classify as a manifold_sample"),
    no_labels = list(quote(mdm(s)), "argument labels is missing, with no default"),
    empty = list(quote(mdm(s[0], character(0))), "mdm() needs training points; x is empty"),
    labels_list = list(quote(mdm(s, as.list(1:4))),
                       "labels must give one class per point of x (4), with no missing values"),
    # the further arguments go to intrinsic_mean(), and only those it takes
    dots_name = list(quote(mdm(s, 1:4, maxit = 3)), paste0(
      "the further arguments go to intrinsic_mean() and are step, tol, max_iter ",
      "and init, each at most once; \"maxit\" is not one of them")),
    dots_unnamed = list(quote(mdm(s, 1:4, "extrinsic", 3)), paste0(
      "the further arguments go to intrinsic_mean() and are step, tol, max_iter ",
      "and init, each at most once; further argument 1 has no name")),
    dots_value = list(quote(mdm(s, 1:4, step = 2)), "step must be one number in (0, 1]"),
    dots_init = list(quote(mdm(s, 1:4, init = c(1, 1, 0))), paste0(
      "init is not a unit vector: its length is 1.41 (off by 4.1e-01; tolerance 1e-06)"))
  ))
  expect_warning(mdm(s, c("x", "y", "y", "y"), max_iter = 1),
                 "^the intrinsic mean of class \"y\" did not converge in 1 iterations; ")
  # an abbreviation is matched as R matches it
  expect_warning(mdm(s, c("x", "y", "y", "y"), max = 1),
                 "^the intrinsic mean of class \"y\" did not converge in 1 iterations; ")
  # a start for every class
  expect_equal(mdm(s, c("x", "y", "y", "y"), init = c(0, 0, 1))$means, fit$means,
               tolerance = 1e-8)
})

test_that("class means lie on the manifold and Stiefel distances are canonical lengths", {
  # spread directions: the standardised rows of USArrests in three classes
  us <- suppressMessages(manifold_sample(scale(USArrests), "sphere", project = TRUE))
  fit <- suppressWarnings(mdm(us, rep(c("a", "b", "c"), length.out = 50)))
  lengths <- sqrt(colSums(as.array(fit$means)[, 1, ]^2))
  expect_lt(max(abs(lengths - 1)), 1e-15)
  # Stiefel: the distances to the class means are the canonical lengths
  set.seed(503)
  a <- frame(5, 2); b <- frame(5, 2)
  s <- manifold_sample(c(replicate(5, near_frame(a, 0.15), simplify = FALSE),
                         replicate(5, near_frame(b, 0.15), simplify = FALSE)), "stiefel")
  fit <- mdm(s, rep(c("a", "b"), each = 5))
  d <- predict(fit, s)$distances
  for (j in 1:2) {
    expect_equal(unname(d[, j]^2), canonical_sq(s, fit$means[[j]]), tolerance = 1e-12)
  }
  expect_identical(as.character(predict(fit, s)$class), rep(c("a", "b"), each = 5))
})

test_that("mdm ends in a result or a named error at the edges", {
  # a class whose extrinsic mean is undefined: its points average to 0
  g <- manifold_sample(rbind(c(1, 0, 0), c(-1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
  expect_errors(list(
    extrinsic_nan = list(quote(mdm(g, c("a", "a", "b", "b"), geometry = "extrinsic")), paste0(
      "mdm: the extrinsic mean of class \"a\" is not a point of \"sphere\": the points ",
      "average to the zero vector, which has no direction; use geometry = \"intrinsic\", ",
      "or other points for the class"))))
  # SPD points with an entry near 1e308
  # (a result, or Varnex's own error: outcome_of() refuses base R's)
  r <- outcome_of(mdm(huge_spd(), c(1, 1, 2)))
  expect_lt(r$seconds, 20)
  if (!inherits(r$value, "error")) {
    for (j in 1:2) {
      expect_null(Varnex:::.point_problem(r$value$means[[j]], "spd", 1e-12))
    }
  }
  # the spread vMF sample of the k-means fixture, in two classes
  set.seed(8); v <- rvmf(1000, c(0, 0, 1), 5)
  r <- outcome_of(mdm(v, rep(1:2, 500)))
  expect_lt(max(abs(sqrt(colSums(as.array(r$value$means)[, 1, ]^2)) - 1)), 1e-15)
})

test_that("raw labels name their classes by their text", {
  s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
  fit <- mdm(s, as.raw(c(1, 2, 2)))
  expect_identical(fit$classes, c("01", "02"))
  expect_identical(fit$means, mdm(s, c("01", "02", "02"))$means)
})
