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
