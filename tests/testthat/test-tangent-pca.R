# tangent_pca(): against a base-R analysis of whitened SPD coordinates on the
# EuStockMarkets window covariances, its identities on every manifold, the
# modes, and the methods.

# Columns of a and b equal up to their signs.
same_up_to_sign <- function(a, b, tol) {
  signs <- sign(colSums(a * b))
  expect_equal(a, b * rep(signs, each = nrow(b)), tolerance = tol, ignore_attr = TRUE)
}

test_that("on SPD it is the PCA of the whitened logarithms, computed in base R", {
  s <- eustock_windows()
  pc <- tangent_pca(s)
  P <- pc$center
  Ri <- sym_fun(P, function(l) 1 / sqrt(l))
  upper <- upper.tri(P, diag = TRUE)
  weight <- ifelse(row(P) == col(P), 1, sqrt(2))[upper]
  C <- t(sapply(points_of(s), function(X) weight * sym_fun(Ri %*% X %*% Ri, log)[upper]))
  ref <- prcomp(C, center = FALSE)
  expect_equal(pc$sdev, ref$sdev, tolerance = 1e-9)
  same_up_to_sign(pc$rotation, ref$rotation, 1e-7)
  same_up_to_sign(pc$x, ref$x, 1e-7)
  # the first component carries 40% of the variance in these coordinates,
  # against 88% in the ambient tangent vectors X log(X^-1 Y)
  share <- function(sdev) sdev[1]^2 / sum(sdev^2)
  expect_identical(round(share(pc$sdev), 2), 0.40)
  expect_identical(round(share(prcomp(tangent_vectors(s, P), center = FALSE)$sdev), 2), 0.88)
})

test_that("variances add up to the intrinsic variance, and modes lie along the components", {
  set.seed(401)
  for (name in names(stats_cases)) {
    case <- stats_cases[[name]]
    s <- near_sample(case, name, case$point(), n = 7)
    m <- intrinsic_mean(s)
    pc <- tangent_pca(s, at = m$mean, steps = c(-1, 0, 2))
    expect_identical(pc$center, m$mean)
    expect_identical(names(pc$modes), paste0("PC", seq_along(pc$sdev)))
    # (on Stiefel both are of canonical lengths)
    expect_equal(sum(pc$sdev^2), m$variance * 7 / 6, tolerance = 1e-10, label = name)
    mode <- pc$modes$PC2
    expect_identical(dimnames(as.array(mode))[[3]], c("-1sd", "0sd", "2sd"))
    expect_lt(case$same(mode[[2]], pc$center), 1e-14, label = name)
    expect_equal(unname(tangent_coordinates(mode, pc$center)),
                 outer(c(-1, 0, 2) * pc$sdev[2], unname(pc$rotation[, 2])),
                 tolerance = case$tol, label = paste(name, "mode"))
  }
})

test_that("predict gives the scores; rank. keeps the leading components", {
  set.seed(402)
  s <- near_sample(stats_cases$grassmann, "grassmann", frame(5, 2), n = 9)
  pc <- tangent_pca(s)
  expect_equal(predict(pc, s), pc$x, tolerance = 1e-12)
  expect_identical(predict(pc), pc$x)
  expect_equal(predict(pc, s[c(3, 1)]), pc$x[c(3, 1), ], tolerance = 1e-12)
  two <- tangent_pca(s, rank. = 2)
  expect_identical(dim(two$rotation), c(6L, 2L))
  expect_identical(names(two$modes), c("PC1", "PC2"))
  expect_equal(two$sdev, pc$sdev[1:2])
  expect_errors(list(
    newdata = list(quote(predict(pc, manifold_sample(list(diag(5)[, 1:3]), "grassmann"))),
      "newdata must be a sample on \"grassmann\" with 5 x 2 points; it has 5 x 3 points on \"grassmann\""),
    rank = list(quote(tangent_pca(s, rank. = 0)), "rank. must be one whole number >= 1"),
    steps = list(quote(tangent_pca(s, steps = NA)),
      "steps must be a numeric vector of finite multiples of the standard deviations"),
    empty = list(quote(tangent_pca(s[0])), "tangent PCA needs at least one point; x is empty"),
    steps_array = list(quote(tangent_pca(s, steps = array(1:8, c(2, 2, 2)))),
      "steps must be a numeric vector of finite multiples of the standard deviations"),
    # an object of the sample class is no vector of numbers
    steps_sample = list(quote(tangent_pca(s, steps = structure(1, class = "manifold_sample"))),
      "steps must be a numeric vector of finite multiples of the standard deviations"),
    # (on Grassmann a mode is a great circle, finite at every step)
    steps_far = list(quote(tangent_pca(manifold_sample(list(diag(2), diag(c(2, 3)),
                                                            matrix(c(2, 1, 1, 2), 2)), "spd"),
                                       steps = c(1, 1e308))), paste0(
      "the exponential map of the tangent vector of mode PC1 at 1e+308 standard ",
      "deviations has non-finite values: the vector is too long")),
    # a manifold of dimension 0 has no components
    no_dimension = list(quote(tangent_pca(manifold_sample(list(diag(2)), "grassmann"))),
      paste0("tangent PCA needs a manifold of dimension at least 1; 2 x 2 points on ",
             "\"grassmann\" have none (the manifold is a single point)"))
  ))
})

test_that("print, summary and plot", {
  s <- manifold_sample(rbind(a = c(1, 0, 0), b = c(0.8, 0.6, 0), c = c(0.8, 0, 0.6)), "sphere")
  pc <- tangent_pca(s, at = c(1, 0, 0))
  out <- capture.output(print(pc))
  expect_identical(out[1:2], c(
    "Tangent PCA of 3 points on \"sphere\", each 3 x 1, in 2 tangent coordinates",
    "Standard deviations (1, .., r=2):"))
  sm <- summary(pc)
  expect_equal(sm$importance["Proportion of Variance", ], c(PC1 = 0.5, PC2 = 0.5))
  expect_identical(capture.output(sm)[1],
                   "Importance of the tangent components (3 points on \"sphere\"):")
  # proportions: NaN where every standard deviation is 0 (as prcomp's
  # summary), and exact where the variances overflow
  same <- manifold_sample(rbind(c(0, 1, 0), c(0, 1, 0)), "sphere")
  flat <- summary(tangent_pca(same, at = c(0, 1, 0)))$importance
  expect_identical(unname(flat[1, ]), c(0, 0))
  expect_true(all(is.nan(flat[2:3, ])))
  wide <- manifold_sample(rbind(c(3e200, 0), c(-3e200, 0), c(0, 1e200), c(0, -1e200)),
                          "euclidean")
  expect_equal(summary(tangent_pca(wide, at = c(0, 0)))$importance[2:3, ],
               rbind(c(0.9, 0.1), c(0.9, 1)), tolerance = 1e-15, ignore_attr = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(withVisible(plot(pc))$visible, FALSE)
  expect_identical(plot(pc, type = "scores", main = "directions"), pc)
  expect_identical(error_of(plot(tangent_pca(s, at = c(1, 0, 0), rank. = 1), type = "scores")),
                   "a scores plot needs two components; this analysis has 1")
})

test_that("at the default mean of spread data the analysis runs, centred on the manifold", {
  us <- suppressMessages(manifold_sample(scale(USArrests), "sphere", project = TRUE))
  set.seed(8)
  cases <- list(usarrests = us, vmf = rvmf(1000, c(0, 0, 1), 5),
                uniform = runif_manifold(200, "sphere", 4))
  for (name in names(cases)) {
    pc <- suppressWarnings(tangent_pca(cases[[name]]))
    expect_lt(abs(sqrt(sum(pc$center^2)) - 1), 1e-15, label = name)
    expect_equal(pc$center, suppressWarnings(intrinsic_mean(cases[[name]]))$mean,
                 label = name)
    # the modes lie on the sphere too
    modes <- as.array(pc$modes$PC1)[, 1, ]
    expect_lt(max(abs(sqrt(colSums(modes^2)) - 1)), 1e-15, label = name)
  }
  # SPD points with an entry near 1e308: a result, or an error naming the mode
  r <- outcome_of(tangent_pca(huge_spd()))
  expect_lt(r$seconds, 20)
  if (inherits(r$value, "error")) {
    expect_match(conditionMessage(r$value), "^the exponential map of the tangent vector of mode PC")
  }
})
