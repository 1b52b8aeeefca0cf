# Random samples: valid points, and their distributions against known laws
# (Archimedes' uniform heights, Haar moments, Wishart moments, the von
# Mises-Fisher density of mu'x and its mean resultant length).  Thresholds
# are four standard errors, or p-values above 0.001, at fixed seeds.

valid <- function(s, manifold) {
  expect_s3_class(s, "manifold_sample")
  expect_identical(manifold_sample(as.array(s), manifold), s)
}

test_that("uniform samples: heights on the sphere, moments of frames and subspaces", {
  set.seed(701)
  s <- runif_manifold(2000, "sphere", 3)
  valid(s, "sphere")
  expect_gt(ks.test(as.array(s)[3, 1, ], "punif", -1, 1)$p.value, 0.001)
  n <- 4000
  f <- runif_manifold(n, "stiefel", 4, 2)
  valid(f, "stiefel")
  a <- matrix(as.array(f), 8)          # one vec(X) per column
  # E vec(X) = 0 (no sign preference) and E vec(X) vec(X)' = I / p
  expect_lt(max(abs(rowMeans(a))), 4 * sqrt(1 / 4 / n))
  expect_lt(max(abs(tcrossprod(a) / n - diag(8) / 4)), 4 * sqrt(2 / 16 / n))
  g <- runif_manifold(n, "grassmann", 5, 2)
  valid(g, "grassmann")
  P <- Reduce(`+`, lapply(points_of(g), projector)) / n      # E XX' = (k / p) I
  expect_lt(max(abs(P - diag(5) * 2 / 5)), 4 * sqrt(0.06 / n))
  expect_identical(dim(as.array(runif_manifold(0, "stiefel", 3, 3))), c(3L, 3L, 0L))
})

test_that("Wishart matrices have mean df sigma and the Wishart variances", {
  set.seed(702)
  sigma <- matrix(c(2, 0.5, 0.5, 1), 2)
  n <- 4000; df <- 5
  s <- rwishart_spd(n, sigma, df)
  valid(s, "spd")
  a <- as.array(s)
  m <- apply(a, c(1, 2), mean)
  se <- sqrt(df * (sigma^2 + outer(diag(sigma), diag(sigma))) / n)
  expect_true(all(abs(m - df * sigma) < 4 * se))
  expect_equal(apply(a, c(1, 2), var), df * (sigma^2 + outer(diag(sigma), diag(sigma))),
               tolerance = 0.1)
})

test_that("von Mises-Fisher directions follow the law of mu'x", {
  set.seed(703)
  O <- rotation(3)
  mu <- O[, 1]
  for (kappa in c(0, 2, 20)) {
    s <- rvmf(3000, mu, kappa)
    valid(s, "sphere")
    w <- drop(mu %*% as.array(s)[, 1, ])
    # on S^2 the density of w is proportional to exp(kappa w) on [-1, 1]
    cdf <- if (kappa == 0) function(q) (q + 1) / 2 else
      function(q) (exp(kappa * (q + 1)) - 1) / (exp(2 * kappa) - 1)
    expect_gt(ks.test(w, cdf)$p.value, 0.001, label = paste("kappa", kappa))
    # and the rest of x is spread evenly about mu
    rest <- as.array(s)[, 1, ] - outer(mu, w)
    expect_lt(max(abs(rowMeans(rest))), 4 * sqrt(1 / 3000), label = paste("kappa", kappa))
  }
  # in R^5 the mean of w is I_{p/2}(kappa) / I_{p/2-1}(kappa)
  x5 <- unit_vector(5)
  w5 <- drop(t(x5) %*% as.array(rvmf(3000, x5, 4))[, 1, ])
  expect_lt(abs(mean(w5) - besselI(4, 2.5) / besselI(4, 1.5)), 4 * sd(w5) / sqrt(3000))
  # very concentrated: 1 - w is about (p - 1) / (2 kappa) on average
  tight <- drop(t(x5) %*% as.array(rvmf(2000, manifold_sample(list(x5), "sphere"), 1e6))[, 1, ])
  expect_equal(mean(1 - tight), 4 / 2e6, tolerance = 0.1)
  # where 1 - w is below double precision the sampler still returns, with
  # angles to mu of order 1 / sqrt(kappa)
  for (kappa in c(1e16, 1e300)) {
    expect_lt(max(abs(as.array(rvmf(50, x5, kappa))[, 1, ] - drop(x5))),
              10 / sqrt(kappa) + 1e-15, label = paste("kappa", kappa))
  }
  # nearly uniform where (p - 1) / (2 kappa) squared overflows: the mean of
  # w is about kappa / p, zero to sampling error
  loose <- drop(t(x5) %*% as.array(rvmf(3000, x5, 1e-200))[, 1, ])
  expect_lt(abs(mean(loose)), 4 * sd(loose) / sqrt(3000))
  expect_length(rvmf(3, x5, 5e-324), 3L)
  # a circle: p = 2
  expect_identical(dim(as.array(rvmf(5, c(0, 1), 3))), c(2L, 1L, 5L))
})

test_that("the random samplers refuse impossible requests", {
  expect_errors(list(
    unif_spd = list(quote(runif_manifold(3, "spd", 2, 2)),
      "there is no uniform distribution on \"spd\", which has infinite volume; draw SPD matrices with rwishart_spd()"),
    unif_euclid = list(quote(runif_manifold(3, "euclidean", 2)),
      "there is no uniform distribution on \"euclidean\", which has infinite volume; draw Euclidean points with rnorm()"),
    unif_k = list(quote(runif_manifold(3, "sphere", 3, 2)),
                  "points on \"sphere\" are p x 1 unit vectors: k must be 1, not 2"),
    unif_kp = list(quote(runif_manifold(3, "grassmann", 2, 3)),
                   "k (3) must not exceed p (2) on \"grassmann\""),
    unif_n = list(quote(runif_manifold(-1, "sphere", 3)), "n must be one whole number >= 0"),
    unif_p = list(quote(runif_manifold(2, "sphere", 0)), "p must be one whole number >= 1"),
    wish_sigma = list(quote(rwishart_spd(2, matrix(c(1, 2, 2, 1), 2), 3)),
                      "sigma must be symmetric and positive definite"),
    wish_shape = list(quote(rwishart_spd(2, matrix(1, 2, 3), 3)),
                      "sigma must be a finite square numeric matrix"),
    wish_df = list(quote(rwishart_spd(2, diag(3), 2)),
                   "df must be at least p = 3, the size of sigma, not 2"),
    vmf_mu = list(quote(rvmf(2, c(1, 1, 0), 1)),
                  "mu is not a unit vector: its length is 1.41 (off by 4.1e-01; tolerance 1e-06)"),
    vmf_p = list(quote(rvmf(2, 1, 1)),
                 "mu must have at least 2 entries: the sphere in R^1 is two points"),
    vmf_kappa = list(quote(rvmf(2, c(1, 0), -1)), "kappa must be one finite number >= 0"),
    vmf_where = list(quote(rvmf(2, manifold_sample(list(diag(2)), "spd"), 1)),
                     "mu lies on \"spd\", not on \"sphere\""),
    # sizes: whole numbers that R's integers and one array of points hold
    unif_huge = list(quote(runif_manifold(1e10, "sphere", 3)),
                     "n must be at most 2147483647, not 1e+10"),
    unif_raw = list(quote(runif_manifold(as.raw(3), "sphere", 3)),
                    "n must be one whole number >= 0"),
    unif_cells = list(quote(runif_manifold(.Machine$integer.max, "stiefel", 3, 3)),
                      paste0("2147483647 points of shape 3 x 3 are 19327352823 values, ",
                             "more than one array of points holds (2^31 - 1)")),
    wish_empty = list(quote(rwishart_spd(2, matrix(0, 0, 0), 3)),
                      "sigma must be a finite square numeric matrix")
  ))
})
