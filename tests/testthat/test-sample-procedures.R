# Embedded samples, the extrinsic mean, point-to-sample distances and
# tangent data, checked against independent computations.

set.seed(30)
samples <- list(
  euclidean = sample_of(replicate(4, matrix(rnorm(6), 3, 2), FALSE)),
  sphere = sample_of(replicate(5, unit_vector(3), FALSE)),
  spd = sample_of(replicate(4, spd_matrix(3), FALSE)),
  grassmann = sample_of(replicate(4, frame(4, 2), FALSE)),
  stiefel = sample_of(replicate(4, frame(4, 2), FALSE)))

test_that("embedded samples: columns, their transpose, and the embedding of each point", {
  embed_ref <- list(
    euclidean = function(x) as.vector(x), sphere = function(x) as.vector(x),
    spd = function(x) as.vector(sym_fun(x, log)), grassmann = function(x) as.vector(projector(x)),
    stiefel = function(x) as.vector(x))
  for (name in names(samples)) {
    S <- samples[[name]]
    M <- routine("convert_3toM", S, name)
    expect_identical(routine("cpp_equivariant", S, name), t(M))
    ref <- sapply(seq_len(dim(S)[3]), function(i) embed_ref[[name]](S[, , i, drop = FALSE][, , 1]))
    expect_equal(M, matrix(ref, ncol = dim(S)[3]), tolerance = 1e-12, label = name)
  }
  one <- samples$spd[, , 1, drop = FALSE]
  expect_identical(dim(routine("convert_3toM", one, "spd")), c(9L, 1L))
  expect_identical(dim(routine("cpp_equivariant", one, "spd")), c(1L, 9L))
  for (name in c(names(samples), "circle")) {
    for (f in c("convert_3toM", "cpp_equivariant", "frechet_extrinsic")) {
      expect_native_error(routine(f, empty_sample(3, 1), name), "Cube::slice(): index out of bounds")
    }
  }
})

test_that("the variation is the mean squared distance to the embedded mean", {
  for (name in names(samples)) {
    S <- samples[[name]]
    m <- routine("frechet_extrinsic", S, name)
    expect_named(m, c("x", "variation"))
    expect_identical(dim(m$x), dim(S)[1:2])
    e <- routine("convert_3toM", sample_of(list(m$x)), name)[, 1]
    M <- routine("convert_3toM", S, name)
    expect_equal(m$variation, mean(colSums((M - e)^2)), tolerance = 1e-12, label = name)
  }
})

test_that("extrinsic means are the projections of the Euclidean mean", {
  S <- samples$euclidean
  expect_equal(routine("frechet_extrinsic", S, "euclidean")$x, apply(S, 1:2, mean), tolerance = 1e-15)
  expect_identical(routine("frechet_extrinsic", array(c(0, 2), c(1, 1, 2)), "euclidean"),
                   list(x = matrix(1), variation = 1))
  one <- S[, , 2, drop = FALSE]
  expect_identical(routine("frechet_extrinsic", one, "euclidean"), list(x = S[, , 2], variation = 0))
  v <- routine("frechet_extrinsic", samples$sphere, "sphere")$x
  avg <- apply(samples$sphere, 1, mean)
  expect_equal(v, matrix(avg / fro(avg)), tolerance = 1e-14)
  P <- samples$spd
  logmean <- Reduce(`+`, lapply(1:4, function(i) sym_fun(P[, , i], log))) / 4
  expect_equal(routine("frechet_extrinsic", P, "spd")$x, sym_fun(logmean, exp), tolerance = 1e-12)
  G <- samples$grassmann
  proj_mean <- Reduce(`+`, lapply(1:4, function(i) projector(G[, , i]))) / 4
  top <- eigen(proj_mean, symmetric = TRUE)$vectors[, 1:2]
  expect_equal(projector(routine("frechet_extrinsic", G, "grassmann")$x), projector(top), tolerance = 1e-12)
  W <- samples$stiefel
  A <- apply(W, 1:2, mean)
  expect_equal(routine("frechet_extrinsic", W, "stiefel")$x, polar(A), tolerance = 1e-12)
})

test_that("distances from a point put the point first and match the table", {
  for (name in names(samples)) {
    S <- samples[[name]]
    x <- matrix(S[, , 1], dim(S)[1])
    d <- routine("frechet_intrinsic", x, S, name)
    expect_identical(d, t(routine("cpp_dist2int", sample_of(list(x)), S, name)), label = name)
  }
})

test_that("tangent data: differences, and orthogonal vectors of length d on the sphere", {
  S <- samples$euclidean
  x <- S[, , 3]
  T <- routine("cpp_dispersion", S, x, "euclidean")
  expect_identical(T, apply(S, 3, function(y) as.vector(y - x)))
  expect_identical(T[, 3], rep(0, 6))
  Z <- routine("cpp_dispersion", samples$sphere, matrix(0, 3, 1), "euclidean")
  expect_identical(Z, matrix(samples$sphere, 3))
  U <- samples$sphere
  base <- matrix(U[, 1, 1])
  V <- routine("cpp_dispersion", U, base, "sphere")
  expect_identical(dim(V), c(3L, 5L))
  expect_lt(max(abs(crossprod(base, V))), 1e-14)
  expect_equal(sqrt(colSums(V^2)), routine("frechet_intrinsic", base, U, "sphere")[, 1], tolerance = 1e-12)
  expect_identical(dim(routine("cpp_dispersion", samples$spd, diag(3), "spd")), c(9L, 4L))
  expect_native_error(routine("cpp_dispersion", samples$spd, matrix(1, 2, 1), "euclidean"),
                      "subtraction: incompatible matrix dimensions: 3x3 and 2x1")
})

test_that("tangent vectors whose entries are finite but sum past double range are not taken for non-finite ones", {
  # the rows that are not finite are found from the column sums of the
  # routine's result; 1e308 + 1e308 overflows although both are finite
  x <- manifold_sample(rbind(c(1e308, 1e308), c(1, 2), c(Inf, 0)), "euclidean", check = FALSE)
  at <- c(0, 0)
  expect_warning(v <- tangent_vectors(x, at), "the tangent vector of point 3 has non-finite values")
  expect_identical(unname(v[1:2, ]), rbind(c(1e308, 1e308), c(1, 2)))
  s <- manifold_sample(rbind(c(1, 0, 0), c(-1, 0, 0), c(0, 1, 0)), "sphere")
  expect_warning(w <- tangent_vectors(s, c(1, 0, 0)), "not defined for point 2")
  expect_true(all(is.nan(w[2, ])) && all(is.finite(w[-2, ])))
})
