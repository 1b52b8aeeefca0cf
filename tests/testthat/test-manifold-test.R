# manifold_test(): the permutation test of equal distributions on the
# intrinsic distance table, with the energy and Frechet ANOVA statistics.

spd_groups <- function(n1, n2, scale, df = 10, p = 3) {
  c(rwishart_spd(n1, diag(p), df), rwishart_spd(n2, scale * diag(p), df))
}

test_that("the energy statistic is energy::eqdist.etest()'s on the same dist", {
  skip_if_not_installed("energy")
  set.seed(21)
  cases <- list(
    spd = list(x = spd_groups(12, 9, 1.6), sizes = c(12, 9)),
    sphere = list(x = c(rvmf(8, c(0, 0, 1), 3), rvmf(7, c(0, 1, 0), 3),
                        rvmf(6, c(1, 0, 0), 3)), sizes = c(8, 7, 6)),
    grassmann = list(x = runif_manifold(14, "grassmann", 4, 2), sizes = c(5, 9)))
  for (name in names(cases)) {
    cs <- cases[[name]]
    g <- rep(seq_along(cs$sizes), cs$sizes)
    ref <- energy::eqdist.etest(dist_intrinsic(cs$x), sizes = cs$sizes,
                                distance = TRUE, R = 0)$statistic
    r <- manifold_test(cs$x, g, nperm = 0)
    # sums of the same distances in another order
    expect_equal(unname(r$statistic), unname(ref), tolerance = 1e-12, info = name)
    expect_null(r$p.value)
    expect_identical(unname(r$parameter), 0L)
    # labels in any order and of any type: the same statistic
    perm <- sample(length(g))
    r2 <- manifold_test(cs$x[perm], letters[g][perm], nperm = 0)
    expect_equal(unname(r2$statistic), unname(ref), tolerance = 1e-12)
  }
})

test_that("the energy statistic for two groups is the formula on the table", {
  set.seed(22)
  x <- spd_groups(6, 4, 2)
  D <- as.matrix(dist_intrinsic(x))
  a <- 1:6
  b <- 7:10
  e <- 6 * 4 / 10 * (2 * mean(D[a, b]) - mean(D[a, a]) - mean(D[b, b]))
  expect_equal(unname(manifold_test(x, rep(1:2, c(6, 4)), nperm = 0)$statistic),
               e, tolerance = 1e-12)
})

test_that("the Frechet statistic is Dubey and Mueller's in Euclidean space", {
  # there the Frechet mean of a group is its average, and the statistic is
  # computed here from the definition
  set.seed(23)
  rows <- matrix(rnorm(3 * 15), 15, 3) + rep(c(0, 0.5, 1), c(5, 5, 5))
  rows[11:15, ] <- rows[11:15, ] * 2
  x <- manifold_sample(rows, "euclidean")
  g <- rep(1:3, each = 5)
  n <- 15
  lambda <- rep(1 / 3, 3)
  V <- s2 <- numeric(3)
  for (j in 1:3) {
    Y <- rows[g == j, ]
    d2 <- rowSums(sweep(Y, 2, colMeans(Y))^2)      # squared distances to the mean
    V[j] <- mean(d2)
    s2[j] <- mean(d2^2) - V[j]^2
  }
  Vp <- mean(rowSums(sweep(rows, 2, colMeans(rows))^2))
  Fn <- Vp - sum(lambda * V)
  Un <- sum(combn(3, 2, function(jl) {
    lambda[jl[1]] * lambda[jl[2]] * (V[jl[1]] - V[jl[2]])^2 / (s2[jl[1]] * s2[jl[2]])
  }))
  Tn <- n * Un / sum(lambda / s2) + n * Fn^2 / sum(lambda^2 * s2)
  r <- manifold_test(x, g, nperm = 0, statistic = "frechet")
  # the identities of the table against sums of squares: rounding of
  # sums of about 100 squared distances
  expect_equal(unname(r$statistic), Tn, tolerance = 1e-10)
  expect_match(r$method, "Frechet ANOVA")
  # T does not depend on the unit of distance, even where its fourth
  # powers would overflow
  huge <- manifold_sample(rows * 1e150, "euclidean")
  expect_equal(unname(manifold_test(huge, g, nperm = 0, statistic = "frechet")$statistic),
               Tn, tolerance = 1e-10)
})

test_that("the table is computed once and the permutations are reproducible", {
  set.seed(24)
  x <- spd_groups(10, 10, 1.3)
  g <- rep(1:2, each = 10)
  calls <- new.env()
  calls$n <- 0L
  suppressMessages(trace(
    "dist_intrinsic", where = asNamespace("Varnex"), print = FALSE,
    tracer = bquote(assign("n", get("n", envir = .(calls)) + 1L, envir = .(calls)))))
  on.exit(suppressMessages(untrace("dist_intrinsic", where = asNamespace("Varnex"))),
          add = TRUE)
  set.seed(5)
  r1 <- manifold_test(x, g, nperm = 99)
  expect_identical(calls$n, 1L)
  set.seed(5)
  r2 <- manifold_test(x, g, nperm = 99)
  expect_identical(r1, r2)
  # the p-value counts the permutations at least as large, plus one
  expect_true(r1$p.value * 100 == round(r1$p.value * 100))
  expect_gte(r1$p.value, 1 / 100)
  # the same on a future plan with two workers, in chunks
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(5)
  r3 <- manifold_test(x, g, nperm = 99)
  expect_identical(r3$p.value, r1$p.value)
  set.seed(5)
  r4 <- manifold_test(x, g, nperm = 99, statistic = "frechet")
  future::plan(future::sequential)
  set.seed(5)
  expect_identical(manifold_test(x, g, nperm = 99, statistic = "frechet")$p.value,
                   r4$p.value)
})

test_that("under the null it rejects at 5% in about 5% of data sets", {
  # 200 data sets of two groups of 10 uniform directions on S^2, 199
  # permutations each: the count of p-values <= 0.05 (an exact level of
  # 10/200 for a permutation test) lies within 4 binomial standard
  # deviations of 10
  set.seed(25)
  for (statistic in c("energy", "frechet")) {
    p <- replicate(200, manifold_test(runif_manifold(20, "sphere", 3),
                                      rep(1:2, each = 10), nperm = 199,
                                      statistic = statistic)$p.value)
    expect_lt(abs(sum(p <= 0.05) - 10), 4 * sqrt(200 * 0.05 * 0.95))
  }
})

test_that("it rejects SPD samples whose scale differs by 1.6, 30 points per group", {
  set.seed(26)
  x <- spd_groups(30, 30, 1.6)
  g <- rep(c("a", "b"), each = 30)
  for (statistic in c("energy", "frechet")) {
    r <- manifold_test(x, g, nperm = 199, statistic = statistic)
    expect_lt(r$p.value, 0.01)
  }
})

test_that("manifold_test() names what is wrong with the groups", {
  x <- spd_groups(3, 3, 1)
  expect_error(manifold_test(x, rep(1:2, 2)),
               "^groups must be a vector or factor of 6 labels without NA, one for each point of x$")
  expect_error(manifold_test(x, rep(1, 6)), "^groups must have at least two different labels$")
  expect_error(manifold_test(x, c(1, 1, 1, 2, 2, 3)),
               "^each group must have at least two points; group \"3\" has one$")
  expect_error(manifold_test(x, rep(1:2, 3), nperm = -1),
               "^nperm must be one whole number >= 0$")
  expect_error(manifold_test(x, rep(1:2, 3), statistic = "t"),
               "^statistic must be one of \"energy\", \"frechet\"$")
  same <- manifold_sample(rep(list(diag(2)), 4), "spd")
  expect_error(manifold_test(same, rep(1:2, 2), statistic = "frechet"),
               "statistic is undefined; use statistic = \"energy\"$")
})
