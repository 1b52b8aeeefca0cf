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
    expect_equal(m$variance, mean(dist_intrinsic(manifold_sample(list(m$mean), name), s)^2),
                 tolerance = 1e-12, label = paste(name, "variance"))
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
  # directions all over the sphere: near the cut locus of a point no step helps
  set.seed(1)
  z <- matrix(rnorm(30), 10)
  scattered <- manifold_sample(z / sqrt(rowSums(z^2)), "sphere")
  expect_warning(intrinsic_mean(scattered),
    paste0("^intrinsic_mean did not converge: after [0-9]+ iterations no step along the ",
           "average logarithm lowers the mean squared distance; .* Try a smaller step, ",
           "or another init$"))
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
