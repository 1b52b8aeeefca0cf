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
