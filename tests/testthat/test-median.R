# intrinsic_median(): the geometric median by the Weiszfeld iteration on the
# manifold (Fletcher, Venkatasubramanian and Joshi 2009).

# The weighted mean of the unit logarithms at m over the points that do not
# coincide with m, from tangent_coordinates() (lengths of the metric).
unit_balance <- function(x, m, w = rep(1, length(x))) {
  C <- tangent_coordinates(x, m)
  d <- sqrt(rowSums(C^2))
  away <- d > 1e-12
  fro(colSums(C[away, , drop = FALSE] * (w[away] / d[away]))) / sum(w)
}

test_that("on positive numbers it is the median of the logarithms", {
  set.seed(31)
  v <- exp(rnorm(7))
  s <- manifold_sample(array(v, c(1, 1, 7)), "spd")
  r <- intrinsic_median(s)
  # the median is a point of the sample, where the iteration starts (the
  # medoid) and stops by the optimality condition at a sample point
  expect_equal(drop(r$median), median(v), tolerance = 1e-14)
  expect_identical(r$iterations, 0L)
  expect_true(r$converged)
})

test_that("in the plane it is the minimiser of the sum of distances", {
  set.seed(32)
  P <- matrix(rnorm(2 * 12), 12, 2)
  P[1:3, ] <- P[1:3, ] * 8
  w <- runif(12)
  r <- intrinsic_median(manifold_sample(P, "euclidean"), weights = w)
  cost <- function(m) sum(w * sqrt(colSums((t(P) - m)^2)))
  ref <- optim(colMeans(P), cost, method = "BFGS",
               control = list(reltol = 1e-16, maxit = 1000))$par
  # the cost is flat to second order at its minimum: 1e-6 is what BFGS
  # reaches in the place of the minimiser
  expect_equal(drop(r$median), ref, tolerance = 1e-6)
  expect_lte(cost(drop(r$median)), cost(ref) + 1e-12)
  expect_true(r$converged)
})

test_that("a start on a sample point that is not the median moves away from it", {
  # the vertices of an equilateral triangle: the medoid is a vertex, whose
  # logarithm is left out of the first step as in the paper; the median is
  # the centre
  tri <- rbind(c(1, 0), c(-1 / 2, sqrt(3) / 2), c(-1 / 2, -sqrt(3) / 2))
  r <- intrinsic_median(manifold_sample(tri, "euclidean"))
  expect_equal(drop(r$median), c(0, 0), tolerance = 1e-9)
  expect_true(r$converged)
  expect_gt(r$iterations, 0L)
  # three points at the origin outweigh the pull of the others: the median
  # is the origin, where the iteration stops at once
  pts <- rbind(c(0, 0), c(0, 0), c(0, 0), c(1, 0), c(0, 1), c(-1, 0))
  r <- intrinsic_median(manifold_sample(pts, "euclidean"))
  expect_identical(drop(r$median), c(0, 0))
  expect_identical(r$iterations, 0L)
})

test_that("at the result the unit logarithms balance, and it lies on its manifold", {
  set.seed(33)
  cases <- list(
    sphere = rvmf(30, c(0, 0, 1), 5),
    spd = rwishart_spd(25, diag(3), 6),
    grassmann = manifold_sample(replicate(20, near_frame(diag(5)[, 1:2], 0.4),
                                          simplify = FALSE), "grassmann"))
  for (name in names(cases)) {
    x <- cases[[name]]
    r <- intrinsic_median(x)
    expect_true(r$converged, info = name)
    expect_lt(unit_balance(x, r$median), 1e-6)
    M <- r$median
    on <- switch(name, sphere = abs(fro(M) - 1), spd = max(abs(M - t(M))),
                 grassmann = max(abs(crossprod(M) - diag(2))))
    expect_lt(on, 1e-12)
  }
})

test_that("with 20% far outliers it stays near the bulk, closer than the mean", {
  set.seed(34)
  north <- c(0, 0, 1)
  d <- c(rvmf(40, north, 100), rvmf(10, c(1, 0, 0), 100))
  med <- intrinsic_median(d)$median
  mn <- intrinsic_mean(d)$mean
  expect_lt(manifold_dist(med, north, "sphere"), 0.5 * manifold_dist(mn, north, "sphere"))
  expect_lt(manifold_dist(med, north, "sphere"), 0.1)
  s <- c(rwishart_spd(40, diag(3), 20), rwishart_spd(10, 100 * diag(3), 20))
  bulk <- intrinsic_mean(s[1:40])$mean
  med <- intrinsic_median(s)$median
  mn <- intrinsic_mean(s)$mean
  expect_lt(manifold_dist(med, bulk, "spd"), 0.5 * manifold_dist(mn, bulk, "spd"))
  # with no weight on the outliers, the median of the bulk
  w <- rep(c(1, 0), c(40, 10))
  expect_equal(intrinsic_median(s, weights = w)$median,
               intrinsic_median(s[1:40])$median, tolerance = 1e-8)
})

test_that("intrinsic_median() refuses what has no median", {
  empty <- manifold_sample(array(0, c(3, 1, 0)), "sphere")
  expect_error(intrinsic_median(empty), "^the intrinsic median of an empty sample is undefined$")
  s <- rvmf(3, c(0, 0, 1), 2)
  expect_error(intrinsic_median(s, weights = c(1, -1, 1)),
               "^weights must be NULL or 3 finite numbers >= 0, not all 0")
  expect_warning(r <- intrinsic_median(rvmf(20, c(0, 0, 1), 2), max_iter = 1),
                 "^intrinsic_median: the iteration stopped after max_iter = 1 steps")
  expect_false(r$converged)
})
