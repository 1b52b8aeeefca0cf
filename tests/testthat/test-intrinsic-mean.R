# intrinsic_mean(): closed forms on SPD and the sphere, the vanishing
# gradient on every manifold, equivariance, weights, and the warnings and
# refusals.

# F(m) = mean squared length of the logarithms at m under the metric,
# computed from the native logarithms and the independent metric lengths.
frechet <- function(name, s, m) {
  V <- tangent_vectors(s, m)
  mean(vapply(seq_len(nrow(V)), function(i) metric_length(name, m, matrix(V[i, ], nrow(m)))^2, 0))
}

test_that("SPD means in closed form: geometric means and commuting matrices", {
  set.seed(301)
  geo <- function(A, B) {   # A # B = A^1/2 (A^-1/2 B A^-1/2)^1/2 A^1/2
    R <- sym_fun(A, sqrt); Ri <- sym_fun(A, function(l) 1 / sqrt(l))
    R %*% sym_fun(Ri %*% B %*% Ri, sqrt) %*% R
  }
  A <- spd_matrix(3); B <- spd_matrix(3)
  Q <- rotation(3)
  commuting <- lapply(1:4, function(i) Q %*% diag(exp(rnorm(3))) %*% t(Q))
  logs <- sapply(commuting, function(X) diag(t(Q) %*% X %*% Q))
  numbers <- c(0.5, 2, 7, 30)
  cases <- list(
    list("1 x 1 matrices: the geometric mean",
         array(numbers, c(1, 1, 4)), matrix(exp(mean(log(numbers))))),
    list("two matrices: the midpoint A # B", list(A, B), geo(A, B)),
    list("commuting matrices: exp of the mean log in their common eigenbasis",
         commuting, Q %*% diag(exp(rowMeans(log(logs)))) %*% t(Q))
  )
  for (case in cases) {
    m <- intrinsic_mean(manifold_sample(case[[2]], "spd"))
    expect_true(m$converged, label = case[[1]])
    expect_equal(m$mean, case[[3]], tolerance = 1e-10, label = case[[1]])
  }
})

test_that("sphere means of points placed symmetrically about a point", {
  colat <- 0.6
  lon <- 2 * pi * (0:4) / 5 + 0.3
  ring <- cbind(sin(colat) * cos(lon), sin(colat) * sin(lon), cos(colat))
  # rotated so that the pole is not a coordinate axis
  set.seed(302)
  O <- rotation(3)
  m <- intrinsic_mean(manifold_sample(ring %*% t(O), "sphere"))
  expect_equal(m$mean, O %*% c(0, 0, 1), tolerance = 1e-10)
  expect_equal(m$variance, colat^2, tolerance = 1e-10)
  # two points: the middle of the arc; started far from it
  a <- c(1, 0, 0); b <- c(0, 0.6, 0.8)
  m2 <- intrinsic_mean(manifold_sample(rbind(a, b), "sphere"), init = c(0, -1, 0))
  expect_equal(m2$mean, matrix((a + b) / sqrt(sum((a + b)^2))), tolerance = 1e-10)
})

test_that("at the mean the average logarithm vanishes and F is smallest", {
  set.seed(303)
  for (name in names(stats_cases)) {
    case <- stats_cases[[name]]
    s <- near_sample(case, name, case$point(), n = 8)
    m <- intrinsic_mean(s)
    expect_true(m$converged, label = name)
    G <- colMeans(tangent_vectors(s, m$mean))
    expect_lt(metric_length(name, m$mean, matrix(G, nrow(m$mean))), max(1e-9, case$tol / 10),
              label = paste(name, "gradient"))
    # the mean squared distance of dist_intrinsic(), and on Stiefel of the
    # canonical length that the mean minimises
    expected <- if (name == "stiefel") mean(canonical_sq(s, m$mean)) else
      mean(dist_intrinsic(manifold_sample(list(m$mean), name), s)^2)
    expect_equal(m$variance, expected, tolerance = 1e-12, label = paste(name, "variance"))
    # F grows in every direction away from the mean
    F0 <- frechet(name, s, m$mean)
    moved <- exp_map(m$mean, t(replicate(4, as.vector(0.05 * case$tangent(m$mean)))), name)
    higher <- vapply(points_of(moved), function(y) frechet(name, s, y), 0)
    expect_true(all(higher > F0), label = paste(name, "minimum"))
  }
})

test_that("means follow the symmetries of the geometry", {
  set.seed(304)
  spd <- near_sample(stats_cases$spd, "spd", spd_matrix(3))
  A <- matrix(rnorm(9), 3)
  moved <- manifold_sample(lapply(points_of(spd), function(X) A %*% X %*% t(A)), "spd")
  expect_equal(intrinsic_mean(moved)$mean, A %*% intrinsic_mean(spd)$mean %*% t(A),
               tolerance = 1e-9, label = "spd: affine equivariance")
  # Grassmann: other bases of the same subspaces give the same mean subspace
  g <- near_sample(stats_cases$grassmann, "grassmann", frame(5, 2))
  rebased <- manifold_sample(lapply(points_of(g), function(x) x %*% rotation(2)), "grassmann")
  expect_equal(projector(intrinsic_mean(rebased)$mean), projector(intrinsic_mean(g)$mean),
               tolerance = 1e-10)
  # Euclidean: the arithmetic mean, without iterating
  e <- manifold_sample(array(rnorm(24), c(2, 3, 4)), "euclidean")
  me <- intrinsic_mean(e)
  expect_equal(me$mean, apply(as.array(e), c(1, 2), mean), tolerance = 1e-15)
  expect_identical(me$iterations, 0L)
})

test_that("weights count points as often as they say", {
  set.seed(305)
  s <- near_sample(stats_cases$spd, "spd", spd_matrix(2), n = 3)
  twice <- s[c(1, 2, 2, 3, 3, 3)]
  w <- intrinsic_mean(s, weights = 1:3)
  expect_equal(w$mean, intrinsic_mean(twice)$mean, tolerance = 1e-10)
  expect_equal(w$variance, intrinsic_mean(twice)$variance, tolerance = 1e-10)
  expect_equal(intrinsic_mean(s, weights = c(0, 1, 0))$mean, s[[2]], tolerance = 1e-10)
})

test_that("warnings say why the iteration stopped short", {
  set.seed(306)
  wide <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
  expect_warning(m <- intrinsic_mean(wide, max_iter = 1),
    paste0("^intrinsic_mean did not converge in 1 iterations; the average logarithm has ",
           "length [0-9.e-]+, above the tolerance 1e-10 times max\\(1, RMS distance\\)\\. ",
           "Try a larger max_iter, a smaller step, or another init$"))
  expect_false(m$converged)
  expect_identical(m$iterations, 1L)
  # directions all over the sphere converge, with a warning that they lie in
  # no open hemisphere (this stalled while the sphere estimate drifted off
  # unit length)
  set.seed(1)
  z <- matrix(rnorm(30), 10)
  scattered <- manifold_sample(z / sqrt(rowSums(z^2)), "sphere")
  expect_warning(sc <- intrinsic_mean(scattered),
    "^intrinsic_mean: the mean may not be unique: the points lie in no open hemisphere$")
  expect_true(sc$converged)
  # where F cannot be computed at any step (SPD points with an entry near
  # 1e308: the logarithms at the trial points fail), the iteration stalls
  out <- console_of(warnings_of(intrinsic_mean(huge_spd())))
  expect_match(out$value$warnings,
    paste0("^intrinsic_mean did not converge: after [0-9]+ iterations no step along the ",
           "average logarithm lowers the mean squared distance; .* Try a smaller step, ",
           "or another init$"))
  expect_false(out$value$value$converged)
  expect_null(Varnex:::.point_problem(out$value$value$mean, "spd", 1e-12))
})

test_that("refusals name the argument", {
  s <- manifold_sample(rbind(c(1, 0, 0), c(-1, 0, 0)), "sphere")
  expect_errors(list(
    empty = list(quote(intrinsic_mean(s[0])), "the intrinsic mean of an empty sample is undefined"),
    antipodes = list(quote(intrinsic_mean(s)),
      "intrinsic_mean: the logarithm is not defined for point 2: it is the antipode of the current estimate of the mean"),
    step = list(quote(intrinsic_mean(s, step = 0)), "step must be one number in (0, 1]"),
    tol = list(quote(intrinsic_mean(s, tol = -1)), "tol must be one finite number >= 0"),
    max_iter = list(quote(intrinsic_mean(s, max_iter = 2.5)), "max_iter must be one whole number >= 0"),
    weights = list(quote(intrinsic_mean(s, weights = c(1, -1))),
                   "weights must be 2 finite numbers >= 0 (one per point) with a positive sum"),
    init = list(quote(intrinsic_mean(s, init = c(1, 1, 0))),
                "init is not a unit vector: its length is 1.41 (off by 4.1e-01; tolerance 1e-06)"),
    not_sample = list(quote(intrinsic_mean(diag(2))),
                      "x must be a manifold_sample; make one with manifold_sample()")
  ))
})

test_that("on the circle the mean is the exact global minimum", {
  set.seed(311)
  # (the brute force finds the angle of a quadratic minimum to about 1e-7,
  # the square root of the precision of F, and F itself to rounding)
  cases <- list(
    list("seven uniform angles", runif(7, 0, 2 * pi), NULL),
    list("two arcs far apart", c(runif(5, 0, 0.6), runif(4, 2.6, 3.4)), NULL),
    list("spread over three quarters", runif(40, 0, 1.5 * pi), NULL),
    list("weighted", runif(9, 0, 2 * pi), rexp(9)),
    list("with zero weights", runif(6, 0, 2 * pi), c(0, 1, 2, 0, 3, 1)),
    list("one point", 4, NULL),
    list("two points across 0", c(6.1, 0.3), NULL))
  for (case in cases) {
    theta <- case[[2]]
    w <- if (is.null(case[[3]])) rep(1, length(theta)) else case[[3]]
    m <- intrinsic_mean(circle_sample(theta), weights = case[[3]])
    ref <- circle_brute(theta, w)
    expect_lt(abs(sin(angle_of(m$mean) - ref$angle)), 1e-6, label = case[[1]])
    expect_equal(m$variance, ref$value, tolerance = 1e-12, label = case[[1]])
    expect_lte(m$variance, ref$value + 1e-12, label = case[[1]])
    expect_lt(abs(sqrt(sum(m$mean^2)) - 1), 1e-15, label = case[[1]])
    expect_true(m$converged, label = case[[1]])
    expect_identical(m$iterations, 0L, label = case[[1]])
  }
  # the circle ignores init: it is the global mean from any start
  theta <- c(0.1, 0.5, 2.9, 3.3, 5.9)
  expect_identical(intrinsic_mean(circle_sample(theta), init = c(-1, 0))$mean,
                   intrinsic_mean(circle_sample(theta))$mean)
})

test_that("on concentrated circle data the mean is the average angle", {
  # the Frechet function of the candidates, from prefix sums, is exact only
  # to about 1e-13 and may fall below 0 where the true values are 1e-20:
  # the candidates within that rounding are all measured again
  cases <- list(
    list("two angles 4e-10 apart", c(4.4142757347101718, 4.4142757350851136), NULL),
    list("five within 1e-12", 2 + (0:4) * 2.5e-13, NULL),
    list("straddling 0", c(-1e-9, 2e-9, 5e-10), c(1, 2, 1)),
    list("one point thrice", rep(1.25, 3), NULL))
  for (case in cases) {
    theta <- case[[2]]
    w <- if (is.null(case[[3]])) rep(1, length(theta)) else case[[3]]
    m <- intrinsic_mean(circle_sample(theta), weights = case[[3]])
    mu <- sum(w * theta) / sum(w)
    # (the angles of the points, from atan2, are exact to about 1e-15, so
    # squared deviations of 1e-10 to about 1e-24)
    expect_lt(abs(sin(angle_of(m$mean) - mu)), 1e-14, label = case[[1]])
    expect_lt(abs(m$variance - sum(w * (theta - mu)^2) / sum(w)), 1e-24, label = case[[1]])
    expect_lt(abs(sqrt(sum(m$mean^2)) - 1), 1e-15, label = case[[1]])
  }
  # the classes of MDM on such data have their means
  x <- circle_sample(c(4.41427573471, 4.41427573509, 4.41427573520, 4.41427573502,
                       4.41427573478))
  fit <- mdm(x, c("a", "b", "a", "b", "a"))
  expect_lt(max(abs(colSums(as.array(fit$means)[, 1, ]^2) - 1)), 1e-15)
})

test_that("the wind directions have their global mean, not the local one", {
  theta <- wind_angles()
  skip_if(is.null(theta), "circular is not installed")
  m <- intrinsic_mean(circle_sample(theta))
  ref <- circle_brute(theta)
  expect_lt(abs(sin(angle_of(m$mean) - ref$angle)), 1e-6)
  expect_equal(m$variance, ref$value, tolerance = 1e-12)
  # the two minima of the issue: 0.4924 rad (0.9963) is global, 0.4316 rad
  # (0.9975) a local one
  expect_identical(round(c(angle_of(m$mean), m$variance), 4), c(0.4924, 0.9963))
  expect_gt(circle_frechet(theta, 0.4316), m$variance + 1e-3)
  expect_true(m$converged)
})

test_that("a circle mean that is not unique says so", {
  cases <- list(
    list("antipodal pair", c(0.3, 0.3 + pi), 2),
    list("three equally spaced", 2 * pi * (0:2) / 3 + 1, 3),
    list("two pairs", c(0, pi, pi / 2, 3 * pi / 2), 4))
  for (case in cases) {
    expect_warning(m <- intrinsic_mean(circle_sample(case[[2]])),
      paste0("^intrinsic_mean: the mean is not unique: the mean squared distance takes ",
             "its least value, [0-9.]+, at ", case[[3]], " points of the circle"),
      label = case[[1]])
    expect_equal(m$variance, circle_brute(case[[2]])$value, tolerance = 1e-12,
                 label = case[[1]])
  }
})

test_that("the open hemisphere test", {
  hemisphere <- Varnex:::.in_open_hemisphere
  tetra <- cbind(c(1, 1, 1), c(1, -1, -1), c(-1, 1, -1), c(-1, -1, 1)) / sqrt(3)
  cases <- list(
    list("an antipodal pair", cbind(c(1, 0, 0), c(-1, 0, 0)), FALSE),
    list("a basis", diag(3), TRUE),
    list("the vertices of a tetrahedron", tetra, FALSE),
    list("three of them", tetra[, 1:3], TRUE),
    list("points on a great circle", rbind(cos(0:5), sin(0:5), 0), FALSE),
    # (1, 0, 0), (0, 1, 0) and a point just past the opposite of the first
    list("just past a boundary", cbind(c(1, 0, 0), c(0, 1, 0), normalise(c(-1, -1e-3, 0))),
         FALSE),
    list("just within it", cbind(c(1, 0, 0), c(0, 1, 0), normalise(c(-1, 1e-3, 0))), TRUE))
  for (case in cases) {
    expect_identical(hemisphere(case[[2]]), case[[3]], label = case[[1]])
  }
  # against a search for a direction with every point on its positive side
  # (which, where it finds one, proves the points lie in an open hemisphere)
  set.seed(312)
  search <- function(U) {
    W <- matrix(rnorm(3 * 20000), 3)
    max(apply(crossprod(U, W), 2, min) / sqrt(colSums(W^2)))
  }
  for (kappa in c(0.5, 2, 5, 20)) {
    for (n in c(6, 40)) {
      U <- matrix(as.array(rvmf(n, c(0, 0, 1), kappa)), 3)
      if (search(U) > 0) expect_true(hemisphere(U), label = paste(kappa, n))
    }
  }
})

test_that("spread sphere data give unit means that converge or say why not", {
  set.seed(1)
  uniform <- runif_manifold(1000, "sphere", 3)
  us <- suppressMessages(manifold_sample(scale(USArrests), "sphere", project = TRUE))
  cases <- list(uniform = uniform, usarrests = us)
  for (p in c(3, 10)) {
    for (kappa in c(0.5, 2, 5)) {
      set.seed(313)
      cases[[paste0("vmf p=", p, " kappa=", kappa)]] <- rvmf(200, c(1, rep(0, p - 1)), kappa)
    }
  }
  for (name in names(cases)) {
    out <- warnings_of(intrinsic_mean(cases[[name]]))
    m <- out$value
    # unit length to rounding: the exponential map normalises
    expect_lt(abs(sqrt(sum(m$mean^2)) - 1), 1e-15, label = name)
    if (!m$converged) {
      expect_true(any(grepl("^intrinsic_mean did not converge", out$warnings)), label = name)
    }
    # the warning about uniqueness is given exactly where the points lie in no
    # open hemisphere
    U <- matrix(as.array(cases[[name]]), dim(as.array(cases[[name]]))[1])
    expect_identical(any(grepl("lie in no open hemisphere", out$warnings)),
                     !Varnex:::.in_open_hemisphere(U), label = name)
    # the mean is no worse than the extrinsic mean, the start it improves on
    ext <- extrinsic_mean(cases[[name]])$mean
    expect_lte(m$variance, mean(dist_to_point(cases[[name]], ext)^2), label = name)
  }
  # the 1000 uniform directions lie in no open hemisphere
  expect_warning(intrinsic_mean(uniform, max_iter = 300), "lie in no open hemisphere")
})

test_that("Grassmann and Stiefel data beyond pi/2 get a warning", {
  set.seed(314)
  near_g <- near_sample(stats_cases$grassmann, "grassmann", frame(5, 2), n = 8)
  near_s <- near_sample(stats_cases$stiefel, "stiefel", frame(5, 2), n = 8)
  cases <- list(
    list("uniform subspaces", runif_manifold(30, "grassmann", 5, 2),
         "beyond the injectivity radius pi/2 from it"),
    list("near subspaces", near_g, NULL),
    list("uniform frames", runif_manifold(30, "stiefel", 5, 2),
         "beyond pi/2 \\(a conservative radius for a unique Stiefel mean\\) from it"),
    list("near frames", near_s, NULL))
  for (case in cases) {
    out <- warnings_of(intrinsic_mean(case[[2]]))
    about <- grep("may not be unique", out$warnings, value = TRUE)
    if (is.null(case[[3]])) {
      expect_identical(about, character(0), label = case[[1]])
      next
    }
    expect_length(about, 1L)
    expect_match(about, paste0("^intrinsic_mean: the mean may not be unique: [0-9]+ points lie ",
                               case[[3]], " \\(the farthest, point [0-9]+, at a "),
                 label = case[[1]])
    # the farthest length named is the largest length from the mean
    m <- out$value$mean
    lengths <- if (grepl("frames", case[[1]])) sqrt(canonical_sq(case[[2]], m)) else
      dist_to_point(case[[2]], m)
    expect_identical(sub(".* of ([0-9.]+)\\)$", "\\1", about), format(signif(max(lengths), 3)),
                     label = case[[1]])
  }
})

test_that("on Stiefel the mean minimises the variance it reports", {
  set.seed(701)
  x0 <- frame(5, 2)
  s <- manifold_sample(replicate(30, near_frame(x0, 0.3), simplify = FALSE), "stiefel")
  m <- intrinsic_mean(s)
  expect_true(m$converged)
  expect_equal(m$variance, mean(canonical_sq(s, m$mean)), tolerance = 1e-12)
  # the variance as reported, at points exp_m(+-eps e_j) in the 7 tangent
  # coordinates: the central differences vanish (below 1e-4: the rounding
  # of the logarithm, accurate to 1e-7, over 2 eps, and eps^2 times the
  # third derivative); the Frobenius variance of dist_intrinsic() has
  # derivatives near 1e-2 here
  variance_at <- function(p) mean(canonical_sq(s, p))
  eps <- 1e-2
  slopes <- vapply(1:7, function(j) {
    e <- replace(numeric(7), j, eps)
    pts <- exp_map(m$mean, coordinates_to_tangent(rbind(e, -e), m$mean, "stiefel"), "stiefel")
    (variance_at(pts[[1]]) - variance_at(pts[[2]])) / (2 * eps)
  }, 0)
  expect_lt(max(abs(slopes)), 1e-4)
})

test_that("antipodal Stiefel frames stop at once, naming the cut locus", {
  s <- antipodal_frames()
  took <- system.time(out <- warnings_of(intrinsic_mean(s)))[["elapsed"]]
  # (127 s before; 20 s leaves room for a loaded machine)
  expect_lt(took, 20)
  expect_identical(out$warnings[1], paste0(
    "intrinsic_mean stopped before iterating: points 2, 4, 6, 8, 10, ... lie on the cut ",
    "locus of the start, where their logarithms are not defined; the mean may not be ",
    "unique. Try another init"))
  m <- out$value
  expect_false(m$converged)
  expect_identical(m$iterations, 0L)
  expect_equal(abs(drop(crossprod(m$mean, c(0.6, 0.8)))), 1, tolerance = 1e-15)
  # each point at distance 0 or pi from the start: the variance pi^2 / 2
  expect_equal(m$variance, pi^2 / 2, tolerance = 1e-12)
  # from a start across the pair, the mean is the start, a minimum at pi/2
  # from both
  q <- suppressWarnings(intrinsic_mean(s, init = c(0.8, -0.6)))
  expect_true(q$converged)
  expect_equal(q$variance, pi^2 / 4, tolerance = 1e-12)
  # with init on the pair, the warning names init
  said <- warnings_of(intrinsic_mean(s, init = c(-0.6, -0.8)))$warnings
  expect_match(said[1], "lie on the cut locus of init, where their logarithms are not defined")
  expect_match(said[2], "^intrinsic_mean: the mean may not be unique: 30 points lie beyond pi/2")
})

test_that("weights are rescaled before they are summed", {
  s <- manifold_sample(diag(3)[rep(1:3, length.out = 10), ], "sphere")
  plain <- intrinsic_mean(s)
  for (w in list(rep(1e308, 10), rep(1e-320, 10), rep(.Machine$double.xmax, 10))) {
    m <- intrinsic_mean(s, weights = w)
    expect_identical(m, plain, label = format(w[1]))
  }
  expect_gt(plain$variance, 0.5)
  expect_true(plain$converged)
  # unequal weights near the top of the range: as their ratios say
  big <- intrinsic_mean(s, weights = c(1e308, 2e307, rep(1e307, 8)))
  small <- intrinsic_mean(s, weights = c(10, 2, rep(1, 8)))
  expect_equal(big$mean, small$mean, tolerance = 1e-12)
})

test_that("points of weight 0 count for nothing, however far away", {
  # Euclidean points 2e160 apart, whose squared distances overflow
  x <- manifold_sample(array(c(1e160, -1e160, 3e160, 0), c(2, 1, 2)), "euclidean")
  m <- intrinsic_mean(x, weights = c(1, 0))
  expect_identical(m$mean, matrix(c(1e160, -1e160)))
  expect_identical(m$variance, 0)
  # with both weighed, the variance lies beyond double range: Inf, not NaN
  expect_identical(intrinsic_mean(x)$variance, Inf)
  # and one it can represent, though a square overflows: with weights w1,
  # w2 summing to 1 the variance is w1 w2 d^2, here 1e-20 (2e155)^2
  far <- manifold_sample(array(c(0, 2e155), c(1, 1, 2)), "euclidean")
  v <- intrinsic_mean(far, weights = c(1, 1e-20))$variance
  expect_equal(v, 4e290, tolerance = 1e-12)
})

test_that("no hang and no base-R error at the edges", {
  set.seed(315)
  cases <- list(
    huge_spd = list(quote(intrinsic_mean(huge_spd())), "spd"),
    antipodal_frames = list(quote(intrinsic_mean(antipodal_frames())), "stiefel"),
    huge_weights = list(quote(intrinsic_mean(huge_spd(), weights = rep(1e308, 3))), "spd"),
    uniform_frames = list(quote(intrinsic_mean(runif_manifold(30, "stiefel", 5, 3))), "stiefel"),
    uniform_subspaces = list(quote(intrinsic_mean(runif_manifold(30, "grassmann", 6, 3))),
                             "grassmann"))
  for (name in names(cases)) {
    r <- outcome_of(eval(cases[[name]][[1]]))
    # (seconds; 20 leaves room for a loaded machine)
    expect_lt(r$seconds, 20, label = name)
    if (!inherits(r$value, "error")) {
      # on the manifold: orthonormal to 1e-10, the bound the iteration keeps
      expect_null(Varnex:::.point_problem(r$value$mean, cases[[name]][[2]], 1e-10),
                  label = name)
    }
  }
})

test_that("a start off the manifold is named, not a base-R error", {
  # a sample accepted without checks, of vectors of length 1e-323
  tiny <- manifold_sample(array(5e-324, c(3, 1, 4)), "sphere", check = FALSE)
  expect_errors(list(tiny = list(quote(intrinsic_mean(tiny, weights = c(1, 0, 0, 1))), paste0(
    "intrinsic_mean: the tangent coordinates at the current estimate of the mean could not ",
    "be computed; point 1 of x is not a unit vector: its length is 9.88e-324 (off by ",
    "1.0e+00; tolerance 1e-06)"))))
})
