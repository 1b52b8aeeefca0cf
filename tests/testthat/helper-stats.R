# Fixtures for the statistics layer: on each manifold a point, points near it,
# a random tangent vector, and the tolerance the round trip exp(log) reaches.
# Stiefel points stay near the first one (det(x'y) > 0 and canonical lengths
# well below 1.5), where the iterative logarithm is reliable.

sym <- function(A) (A + t(A)) / 2

stats_cases <- list(
  euclidean = list(
    point = function() matrix(rnorm(6), 3, 2),
    near = function(x) x + 0.5 * matrix(rnorm(6), 3, 2),
    tangent = function(x) matrix(rnorm(6), 3, 2),
    same = function(a, b) max(abs(a - b)),
    tol = 1e-12, why = "plain sums"),
  sphere = list(
    point = function() unit_vector(4),
    near = function(x) normalise(x + 0.4 * rnorm(4)),
    tangent = function(x) { z <- rnorm(4); z - sum(z * x) * x },
    same = function(a, b) max(abs(a - b)),
    tol = 1e-10, why = "products of unit vectors"),
  spd = list(
    point = function() spd_matrix(3),
    near = function(X) {
      R <- sym_fun(X, sqrt)
      R %*% sym_fun(sym(matrix(rnorm(length(X)), nrow(X))) * 0.4, exp) %*% R
    },
    tangent = function(X) sym(matrix(rnorm(9), 3)),
    same = function(a, b) max(abs(a - b)) / max(abs(b)),
    tol = 1e-10, why = "logm of X^-1 Y through a Schur form"),
  grassmann = list(
    point = function() frame(5, 2),
    near = function(x) near_frame(x, 0.3),
    tangent = function(x) (diag(5) - projector(x)) %*% matrix(rnorm(10), 5, 2),
    same = function(a, b) max(abs(projector(a) - projector(b))),
    tol = 1e-10, why = "SVDs of products of frames; compared as subspaces"),
  stiefel = list(
    point = function() frame(5, 2),
    near = function(x) near_frame(x, 0.15),
    tangent = function(x) {
      A <- matrix(rnorm(4), 2)
      x %*% (A - t(A)) + (diag(5) - projector(x)) %*% matrix(rnorm(10), 5, 2)
    },
    same = function(a, b) max(abs(a - b)),
    tol = 1e-6, why = "the logarithm's iteration stops at 1e-6")
)

# A sample of n points: x and n - 1 points near it.
near_sample <- function(case, name, x, n = 6) {
  manifold_sample(c(list(x), replicate(n - 1, case$near(x), simplify = FALSE)), name)
}

# Independent lengths of tangent vectors: the affine-invariant norm on SPD,
# the canonical length on Stiefel (||D||^2 - ||x'D||^2 / 2), else Frobenius.
metric_length <- function(name, X, V) {
  switch(name,
    spd = { Ri <- sym_fun(X, function(l) 1 / sqrt(l)); fro(Ri %*% V %*% Ri) },
    stiefel = sqrt(sum(V^2) - sum(crossprod(X, V)^2) / 2),
    fro(V))
}

# The points of a sample as a list of p x k matrices.
points_of <- function(s) {
  a <- as.array(s)
  lapply(seq_len(dim(a)[3]), function(i) matrix(a[, , i], dim(a)[1], dim(a)[2]))
}

# Covariances of the daily EuStockMarkets log returns in 30 windows of 60
# trading days (times `scale`), as a sample.
eustock_windows <- function(scale = 1) {
  r <- diff(log(EuStockMarkets))
  idx <- split(seq_len(nrow(r)), ceiling(seq_len(nrow(r)) / 60))
  idx <- idx[lengths(idx) == 60]
  manifold_sample(lapply(idx, function(i) cov(r[i, ]) * scale), "spd")
}

# Covariance matrices of n bootstrap resamples of each iris species (named
# "setosa1", ...), as a list and as a sample, with their species.
iris_boot <- function(n) {
  by_species <- split(iris[1:4], iris$Species)
  covs <- unlist(lapply(by_species, function(d) {
    replicate(n, cov(d[sample(nrow(d), replace = TRUE), ]), simplify = FALSE)
  }), recursive = FALSE)
  list(covs = covs, x = manifold_sample(covs, "spd"),
       species = rep(names(by_species), each = n))
}

# Angles on the circle as a sample on the sphere with p = 2.
circle_sample <- function(theta) manifold_sample(cbind(cos(theta), sin(theta)), "sphere")

# The angle of a point of the circle, in [0, 2 pi).
angle_of <- function(x) atan2(x[2], x[1]) %% (2 * pi)

# The Frechet function on the circle at the angle mu, computed directly:
# the weighted mean of the squared arc lengths min(|a|, 2 pi - |a|).
circle_frechet <- function(theta, mu, w = rep(1, length(theta))) {
  a <- abs(theta - mu) %% (2 * pi)
  sum(w * pmin(a, 2 * pi - a)^2) / sum(w)
}

# The global minimum of circle_frechet() by brute force: the best of a grid
# of 20000 angles, each grid minimum below the 10 lowest refined by
# optimize() within one grid step.
circle_brute <- function(theta, w = rep(1, length(theta))) {
  grid <- seq(0, 2 * pi, length.out = 20001)[-20001]
  f <- vapply(grid, function(mu) circle_frechet(theta, mu, w), 0)
  step <- grid[2]
  best <- NULL
  for (g in grid[order(f)[1:10]]) {
    o <- optimize(function(mu) circle_frechet(theta, mu, w), c(g - step, g + step),
                  tol = 1e-12)
    if (is.null(best) || o$objective < best$objective) best <- o
  }
  list(angle = best$minimum %% (2 * pi), value = best$objective)
}

# The wind directions of circular::wind (radians), or NULL without the
# package.
wind_angles <- function() {
  if (!requireNamespace("circular", quietly = TRUE)) return(NULL)
  env <- new.env()
  utils::data("wind", package = "circular", envir = env)
  as.numeric(env$wind)
}

# 30 copies of an antipodal pair of St(2, 1) frames (x and -x).
antipodal_frames <- function() {
  x <- matrix(c(0.6, 0.8))
  manifold_sample(rep(list(x, -x), 30), "stiefel")
}

# SPD points with an entry near 1e308, which manifold_sample() accepts.
huge_spd <- function() {
  manifold_sample(list(matrix(c(1e308, 1, 1, 1), 2), matrix(c(2, 1, 1, 2), 2), diag(2)),
                  "spd")
}

# The squared canonical lengths of the logarithms at m of the points of a
# Stiefel sample, from tangent_vectors() and metric_length().
canonical_sq <- function(s, m) {
  V <- tangent_vectors(s, m)
  vapply(seq_len(nrow(V)), function(i) metric_length("stiefel", m, matrix(V[i, ], nrow(m)))^2, 0)
}

# The value of `expr` and the messages of the warnings it gave.
warnings_of <- function(expr) {
  said <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = said)
}

# What `expr` ends in, printed lines aside: its value, or the error, which
# must be one of Varnex's own (no call; not one of base R's messages about
# missing values or probabilities), with the seconds it took.
outcome_of <- function(expr) {
  took <- system.time(r <- console_of(suppressWarnings(expr)))[["elapsed"]]
  if (inherits(r$value, "error")) {
    expect_null(conditionCall(r$value))
    expect_false(grepl("missing value|NA in probability|NaN", conditionMessage(r$value)))
  }
  list(value = r$value, seconds = took)
}
