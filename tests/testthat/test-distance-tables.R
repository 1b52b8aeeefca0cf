# Distance tables within one sample and between two.

test_that("sphere and Euclidean tables match base R", {
  set.seed(1)
  X <- replicate(6, unit_vector(4), simplify = FALSE)
  S <- sample_of(X)
  M <- do.call(cbind, X)
  arc <- acos(pmax(pmin(crossprod(M), 1), -1)); diag(arc) <- 0
  expect_equal(routine("pdist_intrinsic", S, "sphere"), arc, tolerance = 1e-12)
  expect_equal(routine("pdist_extrinsic", S, "sphere"), as.matrix(dist(t(M))),
               tolerance = 1e-14, ignore_attr = TRUE)
  E <- array(rnorm(2 * 3 * 5), c(2, 3, 5))
  flat <- t(matrix(E, 6))
  expect_equal(routine("pdist_intrinsic", E, "euclidean"), as.matrix(dist(flat)),
               tolerance = 1e-14, ignore_attr = TRUE)
  F <- array(rnorm(6 * 4), c(6, 1, 4))   # same elements, other shape
  expect_equal(routine("cpp_dist2ext", E[, , 1:2], F, "euclidean"),
               as.matrix(dist(rbind(flat[1:2, ], t(matrix(F, 6)))))[1:2, 3:6],
               tolerance = 1e-14, ignore_attr = TRUE)
})

test_that("the two names of each within-sample table are the same routine", {
  set.seed(2)
  for (case in list(list("sphere", sample_of(replicate(5, unit_vector(3), FALSE))),
                    list("spd", sample_of(replicate(4, spd_matrix(3), FALSE))),
                    list("stiefel", sample_of(replicate(4, frame(4, 2), FALSE))))) {
    expect_identical(routine("cpp_distint", case[[2]], case[[1]]),
                     routine("pdist_intrinsic", case[[2]], case[[1]]))
    expect_identical(routine("cpp_distext", case[[2]], case[[1]]),
                     routine("pdist_extrinsic", case[[2]], case[[1]]))
  }
})

test_that("the lower index comes first within a sample, the first sample's point between", {
  set.seed(3)
  for (name in c("stiefel", "spd")) {
    pts <- if (name == "stiefel") replicate(4, frame(5, 2), FALSE) else replicate(4, spd_matrix(4), FALSE)
    S <- sample_of(pts)
    D <- routine("pdist_intrinsic", S, name)
    expect_identical(D, t(D))
    expect_identical(diag(D), rep(0, 4))
    for (i in 1:3) for (j in (i + 1):4) {
      one <- function(k) sample_of(pts[k])
      expect_identical(D[i, j], routine("cpp_dist2int", one(i), one(j), name)[1, 1])
    }
    B <- routine("cpp_dist2int", S, S, name)
    expect_identical(B[upper.tri(B)], D[upper.tri(D)])
  }
  # the orientation shows in the size message: the first sample's point is x in x - y
  expect_native_error(routine("cpp_dist2int", array(0, c(3, 1, 1)), array(0, c(2, 1, 1)), "euclidean"),
                      "subtraction: incompatible matrix dimensions: 3x1 and 2x1")
  expect_native_error(routine("cpp_dist2ext", array(0, c(3, 1, 1)), array(0, c(2, 1, 1)), "euclidean"),
                      "subtraction: incompatible matrix dimensions: 3x1 and 2x1")
})

test_that("extrinsic tables equal the pairwise kernel bit for bit, console text included", {
  set.seed(4)
  pts <- replicate(5, spd_matrix(3), FALSE)
  S <- sample_of(pts)
  D <- routine("pdist_extrinsic", S, "spd")
  one <- function(k) sample_of(pts[k])
  for (i in 1:4) for (j in (i + 1):5) {
    expect_identical(D[i, j], routine("cpp_dist2ext", one(i), one(j), "spd")[1, 1])
  }
  # A point whose logarithm prints a convergence warning: the table prints it
  # once for every pair that embeds the point, as the pairwise loop does.
  noisy <- matrix(c(1, 0, 1e31, 1), 2)
  S <- sample_of(list(diag(2), noisy, 2 * diag(2), 3 * diag(2)))
  warning_line <- "warning: logmat(): reached max iterations without full convergence"
  seen <- console_of(routine("pdist_extrinsic", S, "spd"))
  expect_identical(seen$err, rep(warning_line, 3))          # pairs (1,2), (2,3), (2,4)
  seen <- console_of(routine("cpp_dist2ext", S[, , 1:3], S, "spd"))
  expect_identical(seen$err, rep(warning_line, 4 + 3))  # all of row 2, column 2 of rows 1 and 3
  # the first point that fails ends the call, after the points before it
  bad <- sample_of(list(diag(2), matrix(1, 2, 2), noisy))
  seen <- console_of(routine("pdist_extrinsic", bad, "spd"))
  expect_identical(seen$err, "error: logmat(): transformation failed")
})

test_that("tables of zero and one point", {
  S <- sample_of(list(c(1, 0)))
  expect_identical(routine("pdist_intrinsic", S, "sphere"), matrix(0))
  expect_identical(routine("pdist_extrinsic", empty_sample(2, 1), "sphere"), matrix(0, 0, 0))
  expect_identical(dim(routine("cpp_dist2int", S, empty_sample(2, 1), "sphere")), c(1L, 0L))
})

test_that("a point that is not exactly symmetric takes the general SPD route", {
  # Y triangular, accepted with check = FALSE: the general route takes
  # L = log(X^-1 Y) and sqrt(tr(L L)); against the identity the eigenvalues
  # of L are log 4 and log 1, so the distance is log 4 in either order. The
  # symmetric route would read one triangle of Y and give 1.503 for one of
  # the two (the symmetric matrix [[4, 1], [1, 1]]), whichever it reads.
  # Tolerance: the logarithm of a non-normal matrix, about 1e-13 here.
  I <- diag(2)
  cases <- list(upper = matrix(c(4, 0, 1, 1), 2), lower = matrix(c(4, 1, 0, 1), 2))
  for (name in names(cases)) {
    x <- manifold_sample(list(I, cases[[name]]), "spd", check = FALSE)
    d <- dist_intrinsic(x)
    expect_equal(d[1, 2], log(4), tolerance = 1e-12, label = paste(name, "within"))
    expect_identical(d[2, 1], d[1, 2])
    expect_equal(dist_intrinsic(x[1], x[2])[1, 1], log(4), tolerance = 1e-12,
                 label = paste(name, "second point"))
    expect_equal(dist_intrinsic(x[2], x[1])[1, 1], log(4), tolerance = 1e-12,
                 label = paste(name, "first point"))
  }
})

test_that("Grassmann distances of matrices with more columns than rows are the same on every call", {
  # not points (k > p): svd() gives only p sines for the k angles, and no
  # angle may read beyond them
  set.seed(88)
  S <- array(rnorm(2 * 4 * 6), c(2, 4, 6))
  first <- routine("pdist_intrinsic", S, "grassmann")
  for (i in 1:5) {
    expect_identical(routine("pdist_intrinsic", S, "grassmann"), first)
    expect_identical(routine("cpp_dist2int", S, S[, , 1:2, drop = FALSE], "grassmann"),
                     routine("cpp_dist2int", S, S[, , 1:2, drop = FALSE], "grassmann"))
  }
})
