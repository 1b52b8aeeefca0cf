# manifold_kmeans(): recovery of separated groups, its sums of squares
# against base-R distances, reproducible seeding, and the Lloyd steps at their
# edges.

# Directions scattered about three centres, 12 about each.
three_groups <- function() {
  centres <- rbind(c(0, 0, 1), c(1, 0, 0), c(0, -1, 0))
  z <- centres[rep(1:3, each = 12), ] + matrix(rnorm(108, sd = 0.15), 36)
  list(x = manifold_sample(z / sqrt(rowSums(z^2)), "sphere"), group = rep(1:3, each = 12))
}

# Two labellings that split the points in the same way.
same_partition <- function(a, b) {
  tab <- table(a, b)
  all(rowSums(tab > 0) == 1) && all(colSums(tab > 0) == 1)
}

test_that("separated groups on the sphere are recovered, with their sums of squares", {
  set.seed(601)
  d <- three_groups()
  km <- manifold_kmeans(d$x, 3)
  expect_s3_class(km, "manifold_kmeans")
  expect_true(same_partition(km$cluster, d$group))
  expect_true(km$converged)
  expect_identical(km$size, as.integer(tabulate(km$cluster, 3)))
  u <- t(as.array(d$x)[, 1, ])
  for (j in 1:3) {
    members <- km$cluster == j
    centre <- km$centers[[j]]
    expect_equal(centre, intrinsic_mean(d$x[members])$mean, tolerance = 1e-9)
    arcs <- acos(pmin(1, u[members, , drop = FALSE] %*% centre))
    expect_equal(km$withinss[j], sum(arcs^2), tolerance = 1e-9)
  }
  expect_equal(km$tot.withinss, sum(km$withinss))
})

test_that("clusters of covariance matrices follow the iris species", {
  set.seed(602)
  d <- iris_boot(6)
  km <- manifold_kmeans(d$x, 3, nstart = 2)
  expect_true(same_partition(km$cluster, rep(1:3, each = 6)))
  expect_identical(names(km$cluster), names(d$covs))
})

test_that("seeding is reproducible, and more starts never do worse", {
  set.seed(604)
  d <- three_groups()
  set.seed(603); a <- manifold_kmeans(d$x, 4)
  set.seed(603); b <- manifold_kmeans(d$x, 4)
  expect_identical(a, b)
  set.seed(603); c5 <- manifold_kmeans(d$x, 4, nstart = 5)
  expect_lte(c5$tot.withinss, a$tot.withinss)
})

test_that("on Euclidean points it is ordinary k-means", {
  set.seed(607)
  z <- rbind(matrix(rnorm(20, 0), 10), matrix(rnorm(20, 6), 10), matrix(rnorm(20, -6), 10))
  # 1 x 2 points, the transposed layout of a data matrix row
  km <- manifold_kmeans(manifold_sample(array(t(z), c(1, 2, 30)), "euclidean"), 3)
  ref <- kmeans(z, 3, nstart = 10)
  expect_true(same_partition(km$cluster, ref$cluster))
  expect_equal(sort(km$withinss), sort(ref$withinss), tolerance = 1e-12)
})

test_that("k = 1 gives the intrinsic mean, k = N every point on its own", {
  set.seed(604)
  s <- near_sample(stats_cases$grassmann, "grassmann", frame(5, 2), n = 5)
  one <- manifold_kmeans(s, 1)
  # (both stop at a gradient of 1e-10, from different starts)
  expect_equal(projector(one$centers[[1]]), projector(intrinsic_mean(s)$mean), tolerance = 1e-8)
  expect_equal(one$withinss, 5 * intrinsic_mean(s)$variance, tolerance = 1e-10)
  all5 <- manifold_kmeans(s, 5)
  expect_identical(sort(all5$cluster), 1:5)
  expect_lt(max(all5$withinss), 1e-12)
})

test_that("a cluster emptied by a Lloyd step takes the farthest point", {
  # from these seeds the first update leaves cluster 1 without points
  pts <- rbind(c(2, 3), c(2, 9), c(2, 5), c(1, 9), c(5, 4), c(1, 10), c(3, 3))
  x <- manifold_sample(pts, "euclidean")
  fit <- Varnex:::.lloyd(x, as.array(x), c(5, 1, 7), iter_max = 20)
  expect_true(fit$converged)
  expect_true(all(fit$size > 0))
  for (j in 1:3) {
    expect_equal(drop(fit$centers[[j]]), colMeans(pts[fit$cluster == j, , drop = FALSE]))
  }
})

test_that("print, warnings and refusals", {
  set.seed(605)
  d <- three_groups()
  km <- manifold_kmeans(d$x, 3)
  out <- capture.output(km)
  expect_identical(out[1], sprintf(
    "k-means on \"sphere\" (3 x 1 points): 3 clusters of sizes %s",
    paste(km$size, collapse = ", ")))
  expect_match(out[3], "^Total: [0-9.]+ \\(converged after [0-9]+ iterations?\\)$")
  twins <- manifold_sample(rbind(c(1, 0, 0), c(1, 0, 0), c(0, 1, 0)), "sphere")
  expect_errors(list(
    too_many = list(quote(manifold_kmeans(twins, 4)),
                    "k (4) must not exceed the number of points of x (3)"),
    distinct = list(quote(manifold_kmeans(twins, 3)), "x has fewer than k (3) distinct points"),
    k = list(quote(manifold_kmeans(twins, 1.5)), "k must be one whole number >= 1"),
    nstart = list(quote(manifold_kmeans(twins, 2, nstart = 0)), "nstart must be one whole number >= 1"),
    iter_max = list(quote(manifold_kmeans(twins, 2, iter_max = NA)),
                    "iter_max must be one whole number >= 1"),
    k_huge = list(quote(manifold_kmeans(twins, 1e10)),
                  "k must be at most 2147483647, not 1e+10"),
    dots = list(quote(manifold_kmeans(twins, 2, init = diag(3)[, 1])), paste0(
      "the further arguments go to intrinsic_mean() and are step, tol and max_iter, ",
      "each at most once; \"init\" is not one of them")),
    # a point accepted with check = FALSE that has no distance to the centres
    unknown = list(quote(manifold_kmeans(
      manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(NaN, 0, 0)), "sphere", check = FALSE), 2)),
      paste0("manifold_kmeans: the intrinsic distances of point 3 to the centres are ",
             "not finite; point 3 of x has non-finite values"))
  ))
  set.seed(606)
  expect_warning(manifold_kmeans(d$x, 6, iter_max = 1),
    "^manifold_kmeans did not converge in 1 iterations: assignments were still changing; try a larger iter_max$")
})

test_that("k-means++ weights its seeds by D^2", {
  # 1 x 1 points at 0, 1 and 10; each first seed, then the probabilities of
  # the second as the seeding computes them
  x <- manifold_sample(array(c(0, 1, 10), c(1, 1, 3)), "euclidean")
  second <- t(vapply(1:3, function(first) {
    seen <- NULL
    draw <- function(n, prob) {
      if (is.null(prob)) return(first)
      seen <<- prob / sum(prob)
      1L
    }
    Varnex:::.kmeanspp(as.array(x), "euclidean", 2L, draw)
    seen
  }, numeric(3)))
  pts <- c(0, 1, 10)
  d2 <- outer(pts, pts, "-")^2
  expect_equal(second, d2 / rowSums(d2), tolerance = 1e-15)
  # the pair {1, 2}, drawn in either order after a uniform first seed:
  # (1/101 + 1/82) / 3 = 0.0074 (weights D instead would give 0.064)
  pair <- (second[1, 2] + second[2, 1]) / 3
  expect_equal(pair, (1 / 101 + 1 / 82) / 3, tolerance = 1e-15)
  expect_identical(round(pair, 4), 0.0074)
  # and the draws themselves: 4000 seedings, the pair's frequency within 5
  # standard deviations (0.0068) of 0.0074
  set.seed(608)
  pairs <- replicate(4000, paste(sort(Varnex:::.kmeanspp(as.array(x), "euclidean", 2L)),
                                 collapse = ""))
  expect_lt(abs(mean(pairs == "12") - 0.0074), 5 * sqrt(0.0074 * 0.9926 / 4000))
})

test_that("on Stiefel the centres minimise the within-cluster sums they report", {
  set.seed(609)
  a <- frame(5, 2); b <- frame(5, 2)
  s <- manifold_sample(c(replicate(8, near_frame(a, 0.2), simplify = FALSE),
                         replicate(8, near_frame(b, 0.2), simplify = FALSE)), "stiefel")
  km <- manifold_kmeans(s, 2)
  expect_true(same_partition(km$cluster, rep(1:2, each = 8)))
  for (j in 1:2) {
    members <- s[km$cluster == j]
    centre <- km$centers[[j]]
    # withinss is the sum of squared canonical lengths at the centre, the
    # sum its mean minimises (the logarithm is accurate to about 1e-7)
    expect_equal(km$withinss[j], sum(canonical_sq(members, centre)), tolerance = 1e-10)
    m <- intrinsic_mean(members)
    expect_equal(km$withinss[j], sum(km$cluster == j) * m$variance, tolerance = 1e-8)
    expect_lt(max(abs(centre - m$mean)), 1e-6)
  }
})

test_that("k-means ends in a result or a named error at the edges", {
  # Euclidean points near 1e160, whose squared distances overflow: the
  # clusters of the same points divided by 1e160
  small <- c(1, 2, 3, 5, 8, 13)
  big <- manifold_sample(array(1e160 * small, c(1, 1, 6)), "euclidean")
  set.seed(610); km <- manifold_kmeans(big, 2)
  set.seed(610); ref <- manifold_kmeans(manifold_sample(array(small, c(1, 1, 6)), "euclidean"), 2)
  expect_identical(km$cluster, ref$cluster)
  # (the sums are 1e320 times those of the small points: Inf in double)
  expect_identical(is.infinite(km$withinss), ref$withinss > 0)
  expect_match(capture.output(km)[2], "Inf")
  # directions from a vMF sample with kappa = 5 (it stopped with "init is not
  # a unit vector")
  set.seed(8); v <- rvmf(1000, c(0, 0, 1), 5)
  set.seed(8); r <- outcome_of(manifold_kmeans(v, 3))
  expect_lt(r$seconds, 20)
  centres <- as.array(r$value$centers)[, 1, ]
  expect_lt(max(abs(sqrt(colSums(centres^2)) - 1)), 1e-15)
  # directions rounded to three decimals, accepted with check = FALSE: the
  # seeds, points 2e-4 off the sphere, start the means, and the centres
  # (means, each of some points) are unit vectors; a frame of ones, which
  # is no point, is named
  ones <- manifold_sample(array(1, c(3, 2, 2)), "stiefel", check = FALSE)
  set.seed(613); got <- console_of(manifold_kmeans(ones, 2))
  expect_null(conditionCall(got$value))
  expect_identical(conditionMessage(got$value), paste0(
    "intrinsic_mean: the tangent coordinates at the current estimate of the mean could ",
    "not be computed; point 1 of x does not have orthonormal columns: the largest entry ",
    "of |X'X - I| is 3 (tolerance 1e-06)"))
  set.seed(3); a <- round(as.array(rvmf(40, c(0, 0, 1), 20)), 3)
  set.seed(612); km <- suppressWarnings(manifold_kmeans(manifold_sample(a, "sphere", check = FALSE), 2))
  expect_identical(sum(km$size), 40L)
  expect_true(all(km$size > 0))
  expect_lt(max(abs(sqrt(colSums(as.array(km$centers)[, 1, ]^2)) - 1)), 1e-15)
  # SPD points with an entry near 1e308: a result, or Varnex's own error
  # (outcome_of() refuses base R's)
  set.seed(611); r <- outcome_of(manifold_kmeans(huge_spd(), 2))
  expect_lt(r$seconds, 20)
  if (!inherits(r$value, "error")) {
    expect_s3_class(r$value, "manifold_kmeans")
  }
})
