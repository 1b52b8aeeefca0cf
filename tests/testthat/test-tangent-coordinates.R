# tangent_coordinates() and coordinates_to_tangent(): lengths against the
# distances and independent metric lengths, the basis is orthonormal, the
# round trip through exp_map(), and the SPD coordinates in closed form.

dims <- list(euclidean = 6, sphere = 3, spd = 6, grassmann = 6, stiefel = 7)

test_that("row lengths are the intrinsic distances (the canonical length on Stiefel)", {
  set.seed(201)
  for (name in names(stats_cases)) {
    case <- stats_cases[[name]]
    s <- near_sample(case, name, case$point())
    at <- s[[1]]
    co <- tangent_coordinates(s, at)
    expect_identical(dim(co), c(6L, as.integer(dims[[name]])), label = name)
    len <- sqrt(rowSums(co^2))
    d <- dist_intrinsic(s[1], s)[1, ]
    V <- tangent_vectors(s, at)
    metric <- vapply(1:6, function(i) metric_length(name, at, matrix(V[i, ], nrow(at))), 0)
    expect_equal(len, metric, tolerance = 1e-10, label = paste(name, "metric length"))
    if (name == "stiefel") {
      # Varnex's Stiefel distance ||D||_F: d^2 = length^2 + ||x'D||^2 / 2
      half <- vapply(1:6, function(i) sum(crossprod(at, matrix(V[i, ], 5))^2) / 2, 0)
      expect_equal(d^2, len^2 + half, tolerance = 1e-10)
      expect_true(all(len <= d + 1e-12 & d <= sqrt(2) * len + 1e-12))
    } else {
      # d(x, x) from an arc cosine is resolved to about 1e-8 only
      expect_lt(abs(len[1] - d[1]), 1e-7, label = paste(name, "zero distance"))
      expect_equal(len[-1], d[-1], tolerance = case$tol, label = paste(name, "distance"))
    }
  }
})

test_that("coordinates are in an orthonormal basis of the tangent space", {
  set.seed(202)
  for (name in names(stats_cases)) {
    X <- stats_cases[[name]]$point()
    m <- dims[[name]]
    C <- matrix(rnorm(3 * m), 3, m)
    V <- coordinates_to_tangent(C, X, name)
    expect_identical(dim(V), c(3L, length(X)))
    for (i in 1:3) {
      Vi <- matrix(V[i, ], nrow(X))
      # tangent at X, and as long under the metric as the coordinates
      expect_null(Varnex:::.tangent_problem(X, Vi, name, 1e-12), label = name)
      expect_equal(metric_length(name, X, Vi), sqrt(sum(C[i, ]^2)), tolerance = 1e-12,
                   label = name)
    }
    # inner products too: |a + b|^2 - |a - b|^2 = 4 <a, b>
    plus <- coordinates_to_tangent(C[1, ] + C[2, ], X, name)
    minus <- coordinates_to_tangent(C[1, ] - C[2, ], X, name)
    inner <- (metric_length(name, X, matrix(plus, nrow(X)))^2 -
                metric_length(name, X, matrix(minus, nrow(X)))^2) / 4
    expect_equal(inner, sum(C[1, ] * C[2, ]), tolerance = 1e-12, label = name)
  }
})

test_that("coordinates map back to the tangent vectors and, through exp_map, to the points", {
  set.seed(203)
  for (name in names(stats_cases)) {
    case <- stats_cases[[name]]
    s <- near_sample(case, name, case$point())
    at <- manifold_sample(list(case$near(s[[1]])), name)
    co <- tangent_coordinates(s, at)
    V <- coordinates_to_tangent(co, at)
    expect_equal(V, unname(tangent_vectors(s, at)), tolerance = 1e-12, label = name)
    back <- exp_map(at, V)
    expect_lt(max(mapply(case$same, points_of(back), points_of(s))), case$tol, label = name)
  }
})

test_that("SPD coordinates in closed form, free of the units of the data", {
  set.seed(204)
  I2 <- diag(2)
  w <- 0.7
  off <- manifold_sample(list(sym_fun(matrix(c(0, w, w, 0), 2), exp)), "spd")
  diagonal <- manifold_sample(list(diag(exp(c(0.3, -1)))), "spd")
  # (tolerance: the native logarithm of a non-symmetric product, ~1e-13)
  expect_equal(unname(tangent_coordinates(diagonal, I2)), rbind(c(0.3, 0, -1)), tolerance = 1e-12)
  expect_equal(unname(tangent_coordinates(off, I2)), rbind(c(0, sqrt(2) * w, 0)), tolerance = 1e-12)
  # covariances in other units: the coordinates do not change, the ambient
  # tangent vectors do
  s <- near_sample(stats_cases$spd, "spd", spd_matrix(3))
  P <- spd_matrix(3)
  scaled <- manifold_sample(lapply(points_of(s), `*`, 1000), "spd")
  expect_equal(tangent_coordinates(scaled, 1000 * P), tangent_coordinates(s, P),
               tolerance = 1e-10)
  expect_equal(without_base(tangent_vectors(scaled, 1000 * P)),
               1000 * without_base(tangent_vectors(s, P)),
               tolerance = 1e-10)
  # congruence by a rotation moves the coordinates but keeps their lengths
  O <- rotation(3)
  turned <- manifold_sample(lapply(points_of(s), function(X) O %*% X %*% t(O)), "spd")
  expect_equal(rowSums(tangent_coordinates(turned, O %*% P %*% t(O))^2),
               rowSums(tangent_coordinates(s, P)^2), tolerance = 1e-10)
})

test_that("rows are named by the points; refusals name the argument", {
  s <- manifold_sample(rbind(a = c(1, 0, 0), b = c(0, 1, 0), c = c(-1, 0, 0)), "sphere")
  expect_identical(rownames(tangent_coordinates(s[1:2], c(0, 0, 1))), c("a", "b"))
  expect_identical(rownames(coordinates_to_tangent(rbind(u = 1:2, v = 2:1), s[1])),
                   c("u", "v"))
  lines <- manifold_sample(list(matrix(c(1, 0, 0)), matrix(c(0, 1, 0))), "grassmann")
  expect_errors(list(
    antipode = list(quote(tangent_coordinates(s, s[1])),
      "tangent_coordinates: the logarithm is not defined for point 3 (\"c\"): it is the antipode of the reference point"),
    orthogonal = list(quote(tangent_coordinates(lines, lines[[1]])),
      "tangent_coordinates: the logarithm is not defined for point 2: it has a principal angle of pi/2 with the reference point"),
    columns = list(quote(coordinates_to_tangent(matrix(0, 2, 3), s[1])),
      "coords must have 2 columns (the dimension of \"sphere\" at 3 x 1 points), not 3 columns"),
    vector = list(quote(coordinates_to_tangent(1:4, diag(2), "spd")),
      "coords must have 3 columns (the dimension of \"spd\" at 2 x 2 points), not a vector of length 4"),
    text = list(quote(coordinates_to_tangent("a", s[1])),
                "coords must be a numeric matrix with 2 columns"),
    missing = list(quote(coordinates_to_tangent(c(0, NaN), s[1])), "coords has non-finite values"),
    no_manifold = list(quote(coordinates_to_tangent(1:3, diag(2))),
      "manifold must be given when at is not a manifold_sample (or give at as a one-point manifold_sample)")
  ))
})

test_that("points at the edges of double precision have finite coordinates, or a warning", {
  # a line of R^2 given by a vector of length 1e-310 (check = FALSE): the
  # basis of its complement is that of the unit vector along it
  tiny <- matrix(c(-6.8637182860015224e-311, 7.2725079092710549e-311))
  big <- tiny * 2^1000 * 2^30
  unit <- big / sqrt(sum(big^2))
  expect_equal(without_base(coordinates_to_tangent(-1e-300, tiny, "grassmann", check = FALSE)),
               without_base(coordinates_to_tangent(-1e-300, unit, "grassmann")), tolerance = 1e-15)
  # an SPD point with an entry of 1e300, whose eigenvectors LAPACK gives as
  # NaN: V = X^1/2 W X^1/2, and X^1/2 is 1e150 in its first entry and
  # within 1e-4 of the identity elsewhere (the off-diagonal entries of X
  # are at most 2e145)
  X <- matrix(c(1e300, 1.7e145, 2e144, 1.7e145, 1, 6e-5, 2e144, 6e-5, 1), 3)
  V <- matrix(coordinates_to_tangent(c(0.5, 0, 1, 0, 0, 2), X, "spd"), 3)
  expect_true(all(is.finite(V)))
  expect_identical(V, t(V))
  expect_equal(diag(V), c(0.5e300, 1, 2), tolerance = 1e-4)
  # a tangent vector beyond double range: said, with the row
  cases <- list(
    one = list(quote(coordinates_to_tangent(c(1e10, 0, 0), diag(c(1e300, 1)), "spd")),
               "coords"),
    rows = list(quote(coordinates_to_tangent(rbind(1:3, c(1e10, 0, 0), c(0, 0, 1e10)),
                                             diag(c(1e300, 1)), "spd")), "row 2 of coords"))
  for (name in names(cases)) {
    got <- warnings_of(eval(cases[[name]][[1]]))
    expect_identical(got$warnings, paste0(
      "coordinates_to_tangent: the result for ", cases[[name]][[2]], " has non-finite ",
      "values: it is too large to be represented in double precision"), label = name)
  }
})

test_that("at a point that is not on the manifold (check = FALSE) no basis is made up", {
  expect_errors(list(
    indefinite = list(quote(coordinates_to_tangent(c(1, 0, 0), matrix(c(1, 2, 2, 1), 2),
                                                   "spd", check = FALSE)), paste0(
      "coordinates_to_tangent: no orthonormal basis of the tangent space at `at` can be ",
      "computed; at is not positive definite: its Cholesky factorisation fails")),
    singular = list(quote(coordinates_to_tangent(1:3, matrix(1, 2, 2), "spd", check = FALSE)),
      paste0("coordinates_to_tangent: no orthonormal basis of the tangent space at `at` ",
             "can be computed; at is not positive definite: its Cholesky factorisation fails"))))
})
