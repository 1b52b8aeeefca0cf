# The vectorised screen of manifold_sample() flags every point that the
# point-by-point check refuses, so the first refusal and its message are
# those of the loop.

test_that("the screen flags every refused point, near the tolerance too", {
  set.seed(95)
  ns <- asNamespace("Varnex")
  refused <- function(arr, manifold, tol = 1e-6) {
    which(vapply(seq_len(dim(arr)[3]), function(i) {
      !is.null(ns$.point_problem(ns$.slice(arr, i), manifold, tol))
    }, NA))
  }
  z <- matrix(rnorm(3 * 400), 3)
  z <- z / rep(sqrt(colSums(z^2)), each = 3)
  z[, 1:60] <- z[, 1:60] * (1 + runif(60, -2e-6, 2e-6))   # around the tolerance
  z[1, 70] <- NA
  S <- sample_of(replicate(200, spd_matrix(4), FALSE))
  S[1, 2, 3] <- S[1, 2, 3] + 1e-3                           # not symmetric
  S[, , 7] <- -S[, , 7]                                     # negative definite
  S[, , 9] <- diag(c(1, 1, 1, -1e-12))                      # barely indefinite
  S[, , 11] <- diag(c(1, 1, 1, 1e-13))                      # barely definite
  G <- sample_of(replicate(200, frame(6, 2), FALSE))
  G[, , 3] <- G[, , 3] * (1 + 4e-7)
  G[, , 4] <- G[, , 4] * (1 + 6e-7)
  G[1, 1, 8] <- 1e200                                       # X'X overflows
  cases <- list(list(array(z, c(3, 1, 400)), "sphere"), list(S, "spd"),
                list(G, "grassmann"), list(G, "stiefel"),
                list(array(c(rnorm(30), Inf), c(31, 1, 1)), "euclidean"))
  for (case in cases) {
    truth <- refused(case[[1]], case[[2]])
    expect_gt(length(truth), 0)
    expect_length(setdiff(truth, ns$.screen_points(case[[1]], case[[2]], 1e-6)), 0)
  }
  expect_identical(ns$.screen_points(S[, , 0, drop = FALSE], "spd", 1e-6), integer(0))
})
