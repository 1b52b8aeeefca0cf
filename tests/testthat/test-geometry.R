# Facts about each manifold's geometry: the generic properties of
# check_geometry(), then values against independent base-R computations and
# the edge cases that show a fault.

test_that("every manifold has the generic properties", {
  set.seed(20)
  for (name in names(geometry_cases)) check_geometry(name, geometry_cases[[name]])
})

dist1 <- function(name, x, y, ext = FALSE) {
  routine(if (ext) "cpp_dist2ext" else "cpp_dist2int", sample_of(list(x)), sample_of(list(y)), name)[1, 1]
}
log1 <- function(name, x, y) {
  matrix(routine("cpp_dispersion", sample_of(list(y)), x, name), nrow(x))
}

test_that("SPD distances agree with eigenvalue formulas and are affine invariant", {
  set.seed(21)
  for (p in c(2, 4)) {
    X <- spd_matrix(p); Y <- spd_matrix(p)
    lambda <- Re(eigen(solve(X, Y), only.values = TRUE)$values)
    expect_equal(dist1("spd", X, Y), sqrt(sum(log(lambda)^2)), tolerance = 1e-10)
    logm <- function(A) sym_fun(A, log)
    expect_equal(dist1("spd", X, Y, ext = TRUE), fro(logm(X) - logm(Y)), tolerance = 1e-10)
    A <- matrix(rnorm(p * p), p)
    expect_equal(dist1("spd", A %*% X %*% t(A), A %*% Y %*% t(A)), dist1("spd", X, Y), tolerance = 1e-9)
    expect_equal(dist1("spd", X, Y), dist1("spd", Y, X), tolerance = 1e-10)
  }
})

test_that("Grassmann distances are the principal angles, invariant to the basis", {
  set.seed(22)
  x <- frame(6, 3); y <- frame(6, 3)
  angles <- acos(pmin(svd(crossprod(x, y))$d, 1))
  expect_equal(dist1("grassmann", x, y), sqrt(sum(angles^2)), tolerance = 1e-12)
  O <- rotation(3)
  expect_equal(dist1("grassmann", x %*% O, y), dist1("grassmann", x, y), tolerance = 1e-12)
  expect_equal(dist1("grassmann", x, y, ext = TRUE), fro(projector(x) - projector(y)), tolerance = 1e-12)
  expect_equal(log1("grassmann", x, y %*% O), log1("grassmann", x, y), tolerance = 1e-10)
  R <- rotation(6)
  expect_equal(dist1("stiefel", R %*% x, R %*% y), dist1("stiefel", x, y), tolerance = 1e-8)
})

test_that("edge cases of the five manifolds", {
  e <- exp(1); I3 <- diag(3)
  e1 <- matrix(c(1, 0, 0)); e2 <- matrix(c(0, 1, 0))
  small <- 1e-5
  tilted <- matrix(c(cos(small), sin(small), 0))
  set.seed(23)
  x <- frame(5, 2); O <- rotation(2)
  facts <- list(
    # label, computed, expected, tolerance (reason)
    list("euclidean: 0 x 0 points are at distance 0", dist1("euclidean", matrix(0, 0, 0), matrix(0, 0, 0)), 0, 0),
    list("euclidean: extrinsic compares 2x3 with 3x2 element-wise",
         dist1("euclidean", matrix(1:6, 2), matrix(c(1:5, 7), 3), ext = TRUE), 1, 0),
    list("sphere: antipodes are pi apart", dist1("sphere", e1, -e1), pi, 0),
    list("sphere: 1 x 1 points give acos of their product", dist1("sphere", matrix(0.5), matrix(1)), acos(0.5), 0),
    list("sphere: the log of e towards -e is NaN", all(is.nan(log1("sphere", e1, -e1))), TRUE, 0),
    list("sphere: below 1e-6 the log is the unscaled projection",
         log1("sphere", e1, matrix(c(cos(1e-7), sin(1e-7), 0))),
         matrix(c(cos(1e-7), sin(1e-7), 0)) - e1 - sum(e1 * (matrix(c(cos(1e-7), sin(1e-7), 0)) - e1)) * e1, 0),
    list("spd: d(I, eI) = sqrt(p)", dist1("spd", I3, e * I3), sqrt(3), 1e-14),
    list("spd: log-Euclidean d(I, eI) = sqrt(p)", dist1("spd", I3, e * I3, ext = TRUE), sqrt(3), 1e-14),
    list("spd: log_I(eI) = I", log1("spd", I3, e * I3), I3, 1e-14),
    list("spd: -I embeds to 0 (real part of i pi)",
         routine("convert_3toM", sample_of(list(-I3)), "spd")[, 1], rep(0, 9), 0),
    list("spd: eI embeds to vec(I)", routine("convert_3toM", sample_of(list(e * I3)), "spd")[, 1],
         as.vector(I3), 1e-15),
    list("grassmann: orthogonal lines are pi/2 apart", dist1("grassmann", e1, e2), pi / 2, 1e-12),
    # acos near 1 errs by about eps / angle, 1e-11 here, i.e. 1e-6 relative
    list("grassmann: an angle of 1e-5 is resolved", dist1("grassmann", e1, tilted), small, 1e-6),
    list("grassmann: x and x O are the same subspace", dist1("grassmann", x, x %*% O), 0, 1e-7),
    list("grassmann: projector distance of orthogonal lines", dist1("grassmann", e1, e2, ext = TRUE), sqrt(2), 0),
    list("stiefel: log_x(x) = 0", log1("stiefel", x, x), matrix(0, 5, 2), 1e-12),
    list("stiefel: extrinsic distance is ||x - y||_F",
         dist1("stiefel", x, x %*% O, ext = TRUE), fro(x - x %*% O), 1e-14)
  )
  for (f in facts) expect_equal(f[[2]], f[[3]], tolerance = f[[4]], label = f[[1]])
})

test_that("equal points are at distance 0, not NaN", {
  # unit vectors whose computed x'x exceeds 1: acos of the unclamped cosine is NaN
  over <- Filter(function(x) sum(x * x) > 1,
                 lapply(2:60, function(p) matrix(rep(1, p) / sqrt(p))))
  expect_gt(length(over), 0)
  d <- vapply(over, function(x) routine("cpp_dist2int", sample_of(list(x)), sample_of(list(x)), "sphere"), 0)
  expect_false(any(is.nan(d)))
  expect_true(any(d == 0))
  expect_lt(max(d), 1e-7)
  for (x in over) {
    expect_identical(routine("cpp_dispersion", sample_of(list(x)), x, "sphere"), matrix(0, nrow(x), 1))
  }
  set.seed(24)
  for (p in 2:6) {
    X <- spd_matrix(p)
    d <- dist1("spd", X, X)
    expect_false(is.nan(d))
    expect_lt(d, 1e-7)
  }
})

test_that("the Stiefel logarithm is taken at its first point", {
  set.seed(25)
  x <- frame(5, 2); y <- near_frame(x, 0.5)
  expect_equal(dist1("stiefel", x, y), fro(log1("stiefel", x, y)), tolerance = 1e-14)
  expect_equal(dist1("stiefel", x, y), dist1("stiefel", y, x), tolerance = 1e-6)
  for (k in 1:2) {   # k = 1 uses |C| as the norm
    x <- frame(4, k); y <- near_frame(x, 0.4)
    expect_lt(geometry_cases$stiefel$same(exp_ref$stiefel(x, log1("stiefel", x, y)), y), 1e-6)
  }
})

test_that("inverse embeddings, seen through the extrinsic mean of one point", {
  set.seed(26)
  mean1 <- function(name, x) routine("frechet_extrinsic", sample_of(list(x)), name)$x
  X <- spd_matrix(3); x <- frame(5, 2)
  expect_equal(mean1("spd", X), X, tolerance = 1e-12)
  expect_equal(mean1("stiefel", x), x, tolerance = 1e-12)
  g <- mean1("grassmann", x)
  expect_equal(projector(g), projector(x), tolerance = 1e-12)
  expect_equal(crossprod(g), diag(2), tolerance = 1e-12)
  # eigenvectors in decreasing order of eigenvalue: the mean projector
  # diag(1/3, 1, 2/3) gives e2, then e3
  I <- diag(3)
  d <- routine("frechet_extrinsic", sample_of(list(I[, 2:3], I[, 2:1], I[, 3:2])), "grassmann")
  expect_equal(abs(d$x), I[, 2:3], tolerance = 1e-14)
  # k > p: more eigenvectors asked for than exist
  expect_native_error(routine("frechet_extrinsic", sample_of(list(matrix(1:6, 2))), "grassmann"),
                      "Mat::tail_cols(): size out of bounds")
})

# ---- SPD: the Cholesky route and the route through solve and logm ----------

# Y with one off-diagonal entry moved by one unit in the last place: no
# longer exactly symmetric, so it takes the solve + logm route, while its
# distances move by about 1e-16 only.
off_by_one_ulp <- function(Y) {
  Y[1, 2] <- Y[1, 2] * (1 + .Machine$double.eps)
  Y
}

test_that("the two SPD routes agree to 1e-12 on well-conditioned points, p = 2..20", {
  set.seed(27)
  for (p in 2:20) {
    X <- spd_matrix(p); Y <- spd_matrix(p)
    d <- dist1("spd", X, Y)
    expect_equal(dist1("spd", X, off_by_one_ulp(Y)), d, tolerance = 1e-12, label = paste("d, p =", p))
    L <- log1("spd", X, Y)
    expect_equal(log1("spd", X, off_by_one_ulp(Y)), L, tolerance = 1e-12, label = paste("log, p =", p))
    expect_identical(L, t(L))
    lambda <- eigen(solve(X, Y), only.values = TRUE)$values
    expect_equal(d, sqrt(sum(log(Re(lambda))^2)), tolerance = 1e-12, label = paste("eigenvalues, p =", p))
  }
})

test_that("ill-conditioned valid SPD points get their exact distances, silently", {
  set.seed(28)
  # the solve route gives Inf here, with a warning that R cannot catch
  seen <- console_of(dist1("spd", diag(c(1e8, 1e-8)), diag(2)))
  expect_equal(seen$value, sqrt(2) * log(1e8), tolerance = 1e-14)
  expect_identical(c(seen$out, seen$err), character(0))
  # exact inputs: diagonal matrices with eigenvalues over 14 decades, and
  # their congruence by an integer matrix A (entries exactly representable;
  # d(A X A', A Y A') = d(X, Y))
  for (p in c(3, 6, 10)) {
    lambda <- 10^seq(-7, 7, length.out = p)
    mu <- rev(lambda) * 3
    expect_equal(dist1("spd", diag(lambda), diag(mu)), sqrt(sum(log(lambda / mu)^2)),
                 tolerance = 1e-14, label = paste("condition 1e14, p =", p))
  }
  A <- matrix(c(1, 0, 1, 1), 2)
  X <- A %*% diag(c(2^26, 2^-26)) %*% t(A)
  expect_equal(dist1("spd", X, A %*% t(A)), sqrt(2) * 26 * log(2), tolerance = 1e-12)
})

test_that("the solve route floors a negative trace(L L) at 0", {
  # a point that is not symmetric, against itself: rounding makes
  # trace(L L) slightly negative, whose square root would be NaN
  X <- matrix(c(0x1.ea64dcc776c5fp+2, -0x1.d7f2c7603523p+0, 0x1.9d99eac0521f2p+0,
                -0x1.d6f77eb028342p+0, 0x1.1b1574cc44ba9p+1, 0x1.2823fa4625c88p-2,
                0x1.b9c5340fa3db6p+0, 0x1.4cf6f29601a0ep-3, 0x1.a05417f9a053ep+0), 3)
  expect_identical(dist1("spd", X, X), 0)
})

test_that("small angles keep their relative accuracy, and a point is at distance 0 from itself", {
  # Points built from coordinate axes, so that the angle between them is t
  # to the rounding of cos(t) and sin(t): sphere (x, y) and Grassmann (one
  # principal angle t between the planes (x1, x2) and (y1, x2)).
  axis <- function(p, i, s = 1) { e <- matrix(0, p); e[i] <- s; e }
  cases <- expand.grid(t = c(1e-9, 1e-7, 2e-6, 3e-5, 6e-5), p = c(3, 5),
                       sign = c(1, -1))
  for (r in seq_len(nrow(cases))) {
    t <- cases$t[r]; p <- cases$p[r]; s <- cases$sign[r]
    x <- axis(p, p, s); u <- axis(p, 1, -s)
    y <- cos(t) * x + sin(t) * u
    label <- sprintf("t = %g, p = %d, sign %d", t, p, s)
    expect_lt(abs(dist1("sphere", x, y) - t) / t, 1e-12, label = paste("sphere d,", label))
    expect_lt(abs(dist1("sphere", y, x) - t) / t, 1e-12, label = paste("sphere d(y, x),", label))
    expect_lt(abs(fro(log1("sphere", x, y)) - t) / t, 1e-12, label = paste("sphere |log|,", label))
    X <- cbind(x, axis(p, 2)); Y <- cbind(y, axis(p, 2))
    expect_lt(abs(dist1("grassmann", X, Y) - t) / t, 1e-8, label = paste("grassmann d,", label))
    expect_lt(abs(max(principal_angles(X, Y)) - t) / t, 1e-8,
              label = paste("principal_angles,", label))
  }
  set.seed(31)
  for (p in 2:8) {
    x <- unit_vector(p)
    expect_identical(dist1("sphere", x, x), 0, label = paste("sphere d(x, x), p =", p))
    X <- frame(p + 2, min(p, 3))
    expect_lt(dist1("grassmann", X, X), 1e-14, label = paste("grassmann d(X, X), p =", p))
    expect_lt(max(principal_angles(X, X)), 1e-14, label = paste("principal_angles(X, X), p =", p))
  }
})

test_that("the sphere logarithm is scaled to the distance above an angle of 1e-6", {
  e1 <- matrix(c(1, 0, 0))
  for (angle in c(1e-5, 1e-3, 1)) {
    y <- matrix(c(cos(angle), sin(angle), 0))
    expect_equal(fro(log1("sphere", e1, y)), dist1("sphere", e1, y), tolerance = 1e-14,
                 label = paste("angle", angle))
  }
})

# ---- Stiefel: the logarithm across the sign of det(x'y) --------------------

# A tangent vector at x of canonical length len.
canonical_tangent <- function(x, len) {
  p <- nrow(x); k <- ncol(x)
  A <- matrix(rnorm(k * k), k); A <- A - t(A)
  D <- x %*% A + (diag(p) - x %*% t(x)) %*% matrix(rnorm(p * k), p)
  D * len / sqrt(sum(D^2) - 0.5 * sum(crossprod(x, D)^2))
}

test_that("the Stiefel logarithm leads to y for both signs of det(x'y), up to 0.8 pi", {
  set.seed(29)
  signs <- c()
  for (trial in 1:120) {
    p <- sample(4:20, 1); k <- sample(1:5, 1)
    x <- frame(p, k)
    y <- exp_ref$stiefel(x, canonical_tangent(x, runif(1, 0.1, 0.8 * pi)))
    if (trial %% 2 == 0) y[, k] <- -y[, k]   # the other sign, often
    signs <- c(signs, sign(det(crossprod(x, y))))
    D <- log1("stiefel", x, y)
    expect_lt(max(abs(exp_ref$stiefel(x, D) - y)), 1e-6, label = sprintf("p = %d, k = %d", p, k))
  }
  expect_gt(sum(signs < 0), 20)
  expect_gt(sum(signs > 0), 20)
  # on St(3, 1), the sphere: angles above pi / 2 keep their length
  e1 <- matrix(c(1, 0, 0))
  for (angle in c(2, 3)) {
    y <- matrix(c(cos(angle), sin(angle), 0))
    expect_equal(dist1("stiefel", e1, y), dist1("sphere", e1, y), tolerance = 1e-6)
  }
  # k = p: x and y in the two components of O(p), no logarithm
  expect_true(all(is.nan(log1("stiefel", diag(3), diag(c(1, 1, -1))))))
  expect_true(is.nan(dist1("stiefel", diag(3), diag(c(1, 1, -1)))))
})

test_that("the Stiefel logarithm agrees with the iteration through the principal logm", {
  # Zimmermann's iteration written with expm::logm and expm::expm
  plain_log <- function(x, y) {
    k <- ncol(x)
    M <- crossprod(x, y)
    q <- qr(y - x %*% M); Q <- qr.Q(q); N <- qr.R(q)
    V <- qr.Q(qr(rbind(M, N)), complete = TRUE)
    s <- svd(V[(k + 1):(2 * k), (k + 1):(2 * k)])
    V[, (k + 1):(2 * k)] <- V[, (k + 1):(2 * k)] %*% (s$v %*% t(s$u))
    V <- cbind(rbind(M, N), V[, (k + 1):(2 * k)])
    if (det(V) < 0) V[, k + 1] <- -V[, k + 1]
    for (pass in 1:1000) {
      L <- Re(expm::logm(V))
      C <- L[(k + 1):(2 * k), (k + 1):(2 * k), drop = FALSE]
      if (norm(C, "2") < 1e-6) break
      V[, (k + 1):(2 * k)] <- V[, (k + 1):(2 * k)] %*% expm::expm(-C)
    }
    x %*% L[1:k, 1:k, drop = FALSE] + Q %*% L[(k + 1):(2 * k), 1:k, drop = FALSE]
  }
  set.seed(30)
  for (k in 1:3) {
    x <- frame(6, k)
    y <- exp_ref$stiefel(x, canonical_tangent(x, 1.5))
    expect_equal(log1("stiefel", x, y), plain_log(x, y), tolerance = 1e-6, label = paste("k =", k))
  }
})
