# recenter() and parallel_transport(): isometries that move a sample's mean
# to the origin, and the transport of tangent vectors along geodesics.

test_that("recenter() on SPD is the congruence by M^-1/2, and keeps distances", {
  set.seed(51)
  s <- rwishart_spd(12, diag(c(4, 1, 0.5)), df = 8)
  r <- recenter(s)
  # the mean of the result is the identity, to the mean's tolerance
  expect_equal(intrinsic_mean(r)$mean, diag(3), tolerance = 1e-8)
  expect_lt(max(abs(dist_intrinsic(r) - dist_intrinsic(s))), 1e-12)
  M <- spd_matrix(3)
  Wi <- sym_fun(M, function(l) 1 / sqrt(l))
  r <- recenter(s, at = M)
  for (i in c(1, 7)) {
    expect_equal(r[[i]], Wi %*% s[[i]] %*% Wi, tolerance = 1e-12)
  }
  expect_identical(r[[3]], t(r[[3]]))
})

test_that("recenter() on the sphere rotates the mean to the north pole", {
  set.seed(52)
  d <- rvmf(15, normalise(c(1, 2, -1, 0.5)), 6)
  r <- recenter(d)
  north <- c(0, 0, 0, 1)
  # the mean of the rotated sample is the north pole (the last axis)
  expect_equal(drop(intrinsic_mean(r)$mean), north, tolerance = 1e-8)
  expect_lt(max(abs(dist_intrinsic(r) - dist_intrinsic(d))), 1e-12)
  expect_lt(max(abs(colSums(as.array(r)[, 1, ]^2) - 1)), 1e-15)
  # the rotation is the one in the plane of m and the pole: it takes m to
  # the pole and fixes what is orthogonal to both
  m <- normalise(c(1, 1, 0, 1))
  z <- normalise(c(1, -1, 0, 0))
  r <- recenter(manifold_sample(rbind(m, z), "sphere"), at = m)
  expect_equal(as.array(r)[, 1, 1], north, tolerance = 1e-15)
  expect_equal(as.array(r)[, 1, 2], z, tolerance = 1e-15)
  expect_error(recenter(d, at = -north),
               "^recenter: the mean is the south pole \\(0, \\.\\.\\., 0, -1\\)")
})

test_that("recenter() on Euclidean space translates; elsewhere it is refused", {
  P <- matrix(c(1, 2, 3, 4, 5, 7), 3)
  r <- recenter(manifold_sample(P, "euclidean"))
  expect_equal(t(as.array(r)[, 1, ]), sweep(P, 2, colMeans(P)), tolerance = 1e-15)
  g <- runif_manifold(3, "grassmann", 4, 2)
  expect_error(recenter(g),
               "^recenter is defined on \"euclidean\", \"sphere\", \"spd\", not on \"grassmann\"$")
  expect_error(recenter(rvmf(3, c(0, 1), 2), at = c(1, 1)),
               "^at is not a point on \"sphere\": ")
})

# From, to and a few tangent vectors at `from` on each manifold where the
# transport is defined (points from helper-stats.R).
transport_cases <- c("euclidean", "sphere", "spd", "grassmann")

tangent_at <- function(name, X) {
  V <- stats_cases[[name]]$tangent(X)
  if (name == "grassmann") V <- V - X %*% crossprod(X, V)
  V
}

on_tangent <- function(name, Y, W) {
  switch(name, euclidean = 0, sphere = abs(sum(Y * W)), spd = max(abs(W - t(W))),
         grassmann = max(abs(crossprod(Y, W))))
}

test_that("the transport keeps lengths and inner products and ends tangent at `to`", {
  set.seed(53)
  for (name in transport_cases) {
    case <- stats_cases[[name]]
    X <- case$point()
    Y <- case$near(X)
    V1 <- tangent_at(name, X)
    V2 <- tangent_at(name, X)
    W <- parallel_transport(rbind(a = as.vector(V1), b = as.vector(V2)), X, Y, name)
    expect_identical(rownames(W), c("a", "b"))
    W1 <- matrix(W[1, ], nrow(X))
    W2 <- matrix(W[2, ], nrow(X))
    # lengths in the metric at each end; the polarisation identity gives
    # the inner product from lengths
    expect_equal(metric_length(name, Y, W1), metric_length(name, X, V1), tolerance = 1e-12,
                 info = name)
    expect_equal(metric_length(name, Y, W1 + W2), metric_length(name, X, V1 + V2),
                 tolerance = 1e-12, info = name)
    expect_lt(on_tangent(name, Y, W1), 1e-12 * max(1, fro(W1)))
    # there and back again
    back <- parallel_transport(W, Y, X, name)
    expect_equal(unname(back[1, ]), as.vector(V1), tolerance = 1e-10, info = name)
  }
})

test_that("the transport of the geodesic's velocity is its velocity at the end", {
  # log_X(Y) moved to Y is -log_Y(X), on every manifold with a transport
  set.seed(54)
  for (name in transport_cases) {
    case <- stats_cases[[name]]
    X <- case$point()
    Y <- case$near(X)
    sx <- manifold_sample(list(X), name)
    sy <- manifold_sample(list(Y), name)
    H <- tangent_vectors(sy, X)
    moved <- parallel_transport(H, X, Y, name)
    expect_equal(unname(moved), -unname(without_base(tangent_vectors(sx, Y))), tolerance = 1e-10,
                 info = name)
  }
})

test_that("the closed forms: sphere, SPD from the identity, Euclidean", {
  x <- c(1, 0, 0)
  y <- c(0, 1, 0)
  # along the great circle from x to y: its direction turns, the normal stays
  expect_equal(drop(parallel_transport(c(0, 0, 1), x, y, "sphere")), c(0, 0, 1))
  expect_equal(drop(parallel_transport(c(0, 1, 0), x, y, "sphere")), c(-1, 0, 0))
  set.seed(55)
  Y <- spd_matrix(3)
  V <- sym(matrix(rnorm(9), 3))
  R <- sym_fun(Y, sqrt)
  # E = (Y I^-1)^1/2 = Y^1/2
  expect_equal(matrix(parallel_transport(V, diag(3), Y, "spd"), 3), R %*% V %*% R,
               tolerance = 1e-12)
  v <- rnorm(4)
  expect_identical(drop(parallel_transport(v, rnorm(4), rnorm(4), "euclidean")), v)
})

test_that("parallel_transport() names what it refuses", {
  x <- c(1, 0, 0)
  expect_error(parallel_transport(c(1, 1, 0), x, c(0, 1, 0), "sphere"),
               "^row 1 of v is not tangent at from \\(off by 0.707, more than tol = 1e-06\\)$")
  expect_error(parallel_transport(c(0, 1, 0), x, -x, "sphere"),
               "^parallel_transport: from and to are antipodal")
  f <- diag(3)[, 1:2]
  expect_error(parallel_transport(matrix(0, 3, 2), f, f, "stiefel"),
               "^parallel_transport is defined on \"euclidean\", \"sphere\", \"spd\", \"grassmann\", not on \"stiefel\"$")
  expect_error(parallel_transport(c(0, 1), x, c(0, 1, 0), "sphere"),
               "^v must have 3 columns")
  expect_error(parallel_transport(c(0, 1, 0), x, c(0, 1, 0)),
               "^manifold must be given when neither from nor to is a manifold_sample$")
  expect_error(parallel_transport(c(0, 1, 0), x, c(0, 2, 0), "sphere"),
               "^to is not a point on \"sphere\": ")
})
