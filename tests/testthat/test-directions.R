# vmf_fit() and rayleigh_test(): the maximum-likelihood fit of the von
# Mises-Fisher distribution and the test of uniformity on the sphere.

# A_p(kappa) = I_{p/2}(kappa) / I_{p/2 - 1}(kappa), written here from the
# scaled Bessel functions of base R, for kappa up to 1e5.
bessel_ratio <- function(kappa, p) {
  besselI(kappa, p / 2, expon.scaled = TRUE) /
    besselI(kappa, p / 2 - 1, expon.scaled = TRUE)
}

# The vMF log-likelihood of unit vectors (columns of X) at mu and kappa:
# sum_i log(C_p(kappa)) + kappa mu'x_i, density on the surface measure.
vmf_loglik <- function(X, mu, kappa) {
  p <- nrow(X)
  log_c <- (p / 2 - 1) * log(kappa) - (p / 2) * log(2 * pi) -
    (log(besselI(kappa, p / 2 - 1, expon.scaled = TRUE)) + kappa)
  sum(log_c + kappa * drop(crossprod(mu, X)))
}

test_that("kappa is the root of A_p(kappa) = Rbar that uniroot() finds", {
  set.seed(11)
  for (p in c(3, 10)) {
    for (kappa in c(2, 50)) {
      mu <- normalise(rnorm(p))
      s <- rvmf(200, mu, kappa)
      X <- matrix(as.array(s), p)
      rbar <- sqrt(sum(rowSums(X)^2)) / 200
      root <- uniroot(function(k) bessel_ratio(k, p) - rbar, c(1e-8, 1e4),
                      tol = 1e-14)$root
      fit <- vmf_fit(s)
      # uniroot's root is itself accurate to about 1e-14 absolute
      expect_equal(fit$kappa, root, tolerance = 1e-6, info = paste(p, kappa))
      expect_equal(fit$rbar, rbar, tolerance = 1e-14)
      expect_equal(drop(fit$mu), rowSums(X) / sqrt(sum(rowSums(X)^2)),
                   tolerance = 1e-14)
      expect_identical(fit$n, 200L)
      # the maximised log-likelihood, summed point by point
      expect_equal(fit$loglik, vmf_loglik(X, fit$mu, fit$kappa),
                   tolerance = 1e-10)
    }
  }
})

test_that("the standard error is that of the observed information", {
  set.seed(12)
  s <- rvmf(80, c(0, 0, 0, 1), 7)
  X <- matrix(as.array(s), 4)
  fit <- vmf_fit(s)
  ll <- function(k) vmf_loglik(X, fit$mu, k)
  h <- 1e-3 * fit$kappa
  second <- (ll(fit$kappa + h) - 2 * ll(fit$kappa) + ll(fit$kappa - h)) / h^2
  # a central difference: error of order h^2 relative, with rounding
  # of about 1e-16 |l| / h^2
  expect_equal(fit$kappa_se, 1 / sqrt(-second), tolerance = 1e-4)
  # the log-likelihood is largest at the fit
  expect_lt(ll(fit$kappa * 1.01), fit$loglik)
  expect_lt(ll(fit$kappa * 0.99), fit$loglik)
})

# log I_nu(k) from its power series sum_j (k^2/4)^j (k/2)^nu / (j! Gamma(nu + j + 1)),
# summed in logs: for kappa small beside nu, where besselI() underflows.
log_bessel_series <- function(k, nu) {
  j <- 0:2000
  terms <- (2 * j + nu) * log(k / 2) - lgamma(j + 1) - lgamma(nu + j + 1)
  top <- max(terms)
  top + log(sum(exp(terms - top)))
}

test_that("the fit works for large kappa and p, and for kappa small beside p", {
  set.seed(13)
  # large kappa: the estimate lies within five standard errors of kappa
  for (cs in list(c(p = 1000, kappa = 1e6), c(p = 3, kappa = 1e6),
                  c(p = 1000, kappa = 2000))) {
    p <- cs[["p"]]
    s <- rvmf(400, c(1, numeric(p - 1)), cs[["kappa"]])
    fit <- vmf_fit(s)
    expect_true(is.finite(fit$kappa_se) && is.finite(fit$loglik))
    expect_lt(abs(fit$kappa - cs[["kappa"]]), 5 * fit$kappa_se)
  }
  # kappa small beside p (where the MLE is far from kappa, as Rbar is
  # biased upwards): the root of A_p = Rbar with A_p from the power series
  for (cs in list(c(p = 1000, kappa = 50), c(p = 50, kappa = 0.5))) {
    p <- cs[["p"]]
    s <- rvmf(400, c(1, numeric(p - 1)), cs[["kappa"]])
    fit <- vmf_fit(s)
    ratio <- function(k) exp(log_bessel_series(k, p / 2) - log_bessel_series(k, p / 2 - 1))
    root <- uniroot(function(k) ratio(k) - fit$rbar, c(1e-6, 1e4), tol = 1e-12)$root
    expect_equal(fit$kappa, root, tolerance = 1e-6, info = paste(p))
  }
})

test_that("whole weights count as repeated points", {
  set.seed(14)
  s <- rvmf(20, c(0, 1, 0), 4)
  w <- rep(1:2, 10)
  fit <- vmf_fit(s, weights = w)
  rep_fit <- vmf_fit(s[rep(seq_len(20), w)])
  # weights are scaled to add up to N = 20, the repeated sample has 30
  expect_equal(fit$kappa, rep_fit$kappa, tolerance = 1e-12)
  expect_equal(fit$mu, rep_fit$mu, tolerance = 1e-14)
  expect_equal(fit$kappa_se, rep_fit$kappa_se * sqrt(30 / 20), tolerance = 1e-12)
})

test_that("vmf_fit() refuses what has no fit", {
  north <- c(0, 0, 1)
  two <- manifold_sample(rbind(north, -north), "sphere")
  expect_error(vmf_fit(two), paste0("^vmf_fit: the mean resultant length of x is 0, ",
                                    "so it has no mean direction \\(the points balance\\)$"))
  expect_error(vmf_fit(manifold_sample(rbind(north), "sphere")),
               paste0("^vmf_fit: the points of x coincide \\(mean resultant length 1\\), so the ",
                      "concentration is infinite or beyond what double precision estimates"))
  near <- manifold_sample(rbind(north, normalise(c(1e-6, 0, 1))), "sphere")
  expect_error(vmf_fit(near), "mean resultant length 1 to within 1e-10\\)")
  expect_error(vmf_fit(manifold_sample(list(diag(2)), "spd")),
               "^vmf_fit needs a sample on \"sphere\"; x lies on \"spd\"$")
  s <- rvmf(5, north, 3)
  expect_error(vmf_fit(s, weights = c(1, 1, NA, 1, 1)),
               "^weights must be NULL or 5 finite numbers >= 0, not all 0")
})

test_that("on the circle the p-value is that of circular::rayleigh.test()", {
  skip_if_not_installed("circular")
  set.seed(15)
  # n below and above 50, where circular stops correcting
  for (n in c(8, 30, 80)) {
    for (kappa in c(0, 0.5)) {
      s <- rvmf(n, c(1, 0), kappa)
      a <- atan2(as.array(s)[2, 1, ], as.array(s)[1, 1, ])
      ref <- circular::rayleigh.test(circular::circular(a))
      r <- rayleigh_test(s)
      expect_s3_class(r, "htest")
      expect_equal(r$p.value, ref$p.value, tolerance = 1e-12, info = paste(n, kappa))
      expect_equal(unname(r$estimate), ref$statistic, tolerance = 1e-12)
      expect_equal(unname(r$statistic), n * ref$statistic^2, tolerance = 1e-12)
      expect_equal(unname(r$parameter), n)
    }
  }
})

test_that("for p >= 3 the test is Jupp's modified statistic against chi-squared on p", {
  set.seed(16)
  s <- rvmf(12, c(0, 0, 0, 1), 1)
  X <- matrix(as.array(s), 4)
  n <- 12
  S <- 4 * sum(rowSums(X)^2) / n
  modified <- (1 - 1 / (2 * n)) * S + S^2 / (2 * n * 6)
  r <- rayleigh_test(s)
  expect_equal(unname(r$statistic), modified, tolerance = 1e-12)
  expect_identical(unname(r$parameter), 4L)
  expect_equal(r$p.value, pchisq(modified, 4, lower.tail = FALSE), tolerance = 1e-12)
  # the level: 2000 uniform samples of 10 points on S^2; the count of
  # rejections at 5% lies within 4 binomial standard deviations of 100
  set.seed(17)
  p <- replicate(2000, rayleigh_test(runif_manifold(10, "sphere", 3))$p.value)
  expect_lt(abs(sum(p < 0.05) - 100), 4 * sqrt(2000 * 0.05 * 0.95))
  loose <- manifold_sample(rbind(c(0, 0, 2), c(0, 1, 0)), "sphere", check = FALSE)
  expect_error(rayleigh_test(loose),
               "^rayleigh_test: x has points that are not unit vectors; make the sample with check = TRUE or project = TRUE$")
  expect_error(rayleigh_test(manifold_sample(list(diag(2)), "spd")),
               "^rayleigh_test needs a sample on \"sphere\"; x lies on \"spd\"$")
})
