# covariances(): one covariance matrix per trial, the sample covariance or
# the shrinkage estimators of Ledoit and Wolf (2004) and Chen et al. (2010).

# Ledoit and Wolf (2004), written from the paper: their norm
# ||A||^2 = tr(A A') / p, m = <S, I>, d^2 = ||S - m I||^2,
# bbar^2 = (1/n^2) sum_k ||x_k x_k' - S||^2, b^2 = min(bbar^2, d^2).
lw_formula <- function(X) {
  n <- nrow(X)
  p <- ncol(X)
  X <- scale(X, scale = FALSE)
  S <- crossprod(X) / n
  nrm2 <- function(A) sum(diag(A %*% t(A))) / p
  m <- sum(diag(S)) / p
  d2 <- nrm2(S - m * diag(p))
  bbar2 <- sum(vapply(seq_len(n), function(k) nrm2(tcrossprod(X[k, ]) - S), 0)) / n^2
  b2 <- min(bbar2, d2)
  b2 / d2 * m * diag(p) + (d2 - b2) / d2 * S
}

# Chen, Wiesel, Eldar and Hero (2010), eq. (23), on the centred trial.
oas_formula <- function(X) {
  n <- nrow(X)
  p <- ncol(X)
  S <- crossprod(scale(X, scale = FALSE)) / n
  trS <- sum(diag(S))
  trS2 <- sum(diag(S %*% S))
  rho <- min(1, ((1 - 2 / p) * trS2 + trS^2) / ((n + 1 - 2 / p) * (trS2 - trS^2 / p)))
  (1 - rho) * S + rho * trS / p * diag(p)
}

trials_of <- function(N, n, p) {
  lapply(seq_len(N), function(i) matrix(rnorm(n * p), n, p) %*% diag(seq_len(p)))
}

test_that("\"scm\" is cov() of each trial, from a list or an array", {
  set.seed(41)
  tr <- trials_of(3, 20, 4)
  names(tr) <- c("a", "b", "c")
  tr <- lapply(tr, function(X) { colnames(X) <- c("Fz", "Cz", "Pz", "Oz"); X })
  s <- covariances(tr)
  expect_s3_class(s, "manifold_sample")
  for (i in 1:3) {
    # the trial is divided by its largest value and the result multiplied
    # by its square: rounding of a few units of 1e-16
    expect_equal(s[[i]], cov(tr[[i]]), tolerance = 1e-14)
  }
  expect_identical(dimnames(as.array(s)), list(colnames(tr[[1]]), colnames(tr[[1]]),
                                               c("a", "b", "c")))
  arr <- array(unlist(tr), c(20, 4, 3))
  expect_equal(unname(as.array(covariances(arr))), unname(as.array(s)), tolerance = 1e-15)
  # trials of different lengths in a list
  s2 <- covariances(list(tr[[1]], tr[[2]][1:7, ]))
  expect_equal(s2[[2]], cov(tr[[2]][1:7, ]), tolerance = 1e-14)
})

test_that("\"lw\" and \"oas\" are their formulas, and positive definite for short trials", {
  set.seed(42)
  for (n in c(2, 3, 5, 30)) {
    tr <- trials_of(2, n, 6)
    o <- covariances(tr, "oas")
    for (i in 1:2) {
      expect_equal(o[[i]], oas_formula(tr[[i]]), tolerance = 1e-13, info = n)
      expect_true(is.matrix(chol(o[[i]])))
    }
    if (n > 2) {
      l <- covariances(tr, "lw")
      for (i in 1:2) {
        expect_equal(l[[i]], lw_formula(tr[[i]]), tolerance = 1e-13, info = n)
        expect_true(is.matrix(chol(l[[i]])))
      }
    }
  }
  # shrinkage lifts the smallest eigenvalue of a rank-deficient S above 0
  X <- trials_of(1, 4, 12)[[1]]
  expect_gt(min(eigen(covariances(list(X), "lw")[[1]])$values), 1e-3)
})

test_that("covariances() says when an estimate is singular and what to use", {
  set.seed(43)
  short <- trials_of(2, 5, 8)
  expect_error(covariances(short),
               paste0("^trial 1 has 5 samples of 8 channels: its sample covariance is singular; ",
                      "use estimator = \"lw\" or \"oas\", which shrink it to a positive definite matrix$"))
  dependent <- trials_of(1, 20, 3)
  dependent[[1]][, 3] <- dependent[[1]][, 1] + dependent[[1]][, 2]
  expect_error(covariances(dependent), "^trial 1: its sample covariance is singular \\(its channels")
  # two samples: every centred sample is +-(x1 - x2)/2, the Ledoit-Wolf
  # intensity is 0 and S has rank 1
  expect_error(covariances(trials_of(1, 2, 3), "lw"),
               "the Ledoit-Wolf intensity is 0 .*; use estimator = \"oas\"$")
  flat <- list(matrix(3, 10, 2))
  expect_error(covariances(flat, "oas"),
               "^trial 1 has the same values in every sample, so its covariance is the zero matrix$")
  expect_error(covariances(list(matrix(1:6, 3), matrix(1:6, 2))),
               "^every trial must have the same channels: trial 2 has 3 columns, trial 1 has 2$")
  expect_error(covariances(list(matrix(1:3, 1))),
               "^trial 1 has 1 samples of 3 channels; a covariance needs at least 2 samples")
  expect_error(covariances("a"), "^signals must be a list of numeric matrices")
  expect_error(covariances(list()), "^signals must hold at least one trial$")
  expect_error(covariances(short, "ridge"),
               "^estimator must be one of \"scm\", \"lw\", \"oas\"$")
})
