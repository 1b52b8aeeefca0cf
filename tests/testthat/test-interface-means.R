# The extrinsic mean: what the help page promises, computed independently,
# and a warning that says why whenever the result is not a (unique) point
# within the sample's tolerance.

F <- diag(3)[, 1:2]
flip <- F %*% diag(c(1, -1))

test_that("the mean is the documented map of the average back to the manifold", {
  set.seed(3)
  covs <- replicate(4, spd_matrix(3), simplify = FALSE)
  logs <- Reduce(`+`, lapply(covs, sym_fun, f = log)) / 4
  expect_equal(extrinsic_mean(manifold_sample(covs, "spd"))$mean, sym_fun(logs, exp),
               tolerance = 1e-12)
  frames <- replicate(4, near_frame(F, 0.3), simplify = FALSE)
  avg <- Reduce(`+`, frames) / 4
  expect_equal(extrinsic_mean(manifold_sample(frames, "stiefel"))$mean, polar(avg),
               tolerance = 1e-12)
  proj <- Reduce(`+`, lapply(frames, projector)) / 4
  top <- eigen(proj, symmetric = TRUE)$vectors[, 1:2]
  g <- extrinsic_mean(manifold_sample(frames, "grassmann"))$mean
  expect_equal(projector(g), projector(top), tolerance = 1e-12)
  # on the sphere the variation is the mean squared chord, 2 (1 - Rbar)
  dirs <- t(replicate(5, as.vector(unit_vector(3))))
  rbar <- sqrt(sum(colMeans(dirs)^2))
  m <- extrinsic_mean(manifold_sample(dirs, "sphere"))
  expect_equal(m$variation, 2 * (1 - rbar), tolerance = 1e-14)
  expect_equal(m$variation, mean(rowSums((dirs - rep(m$mean, each = 5))^2)),
               tolerance = 1e-14)
})

test_that("a mean that is not a valid or unique point is reported, with the reason", {
  warning_of <- function(x) {
    w <- NULL
    withCallingHandlers(extrinsic_mean(x), warning = function(c) {
      w <<- conditionMessage(c)
      invokeRestart("muffleWarning")
    })
    w
  }
  # {F, -F}: the average is the zero matrix, its polar factor is zero
  m <- suppressWarnings(extrinsic_mean(manifold_sample(list(F, -F), "stiefel")))
  expect_identical(m$mean, matrix(0, 3, 2))
  expect_identical(
    warning_of(manifold_sample(list(F, -F), "stiefel")),
    paste0("the extrinsic mean on \"stiefel\" is not a valid point: the average ",
           "frame has rank 0 < 2 (its smallest singular value is 0), so it has no ",
           "unique nearest orthonormal frame; the result does not have orthonormal ",
           "columns: the largest entry of |X'X - I| is 1 (tolerance 1e-06)"))
  # one column's sign flipped: X'X = diag(1, 0)
  m <- suppressWarnings(extrinsic_mean(manifold_sample(list(F, flip), "stiefel")))
  expect_equal(crossprod(m$mean), diag(c(1, 0)), tolerance = 1e-15)
  expect_identical(
    warning_of(manifold_sample(list(F, flip), "stiefel")),
    paste0("the extrinsic mean on \"stiefel\" is not a valid point: the average ",
           "frame has rank 1 < 2 (its smallest singular value is 0), so it has no ",
           "unique nearest orthonormal frame; the result does not have orthonormal ",
           "columns: the largest entry of |X'X - I| is 1 (tolerance 1e-06)"))
  # the same two frames span one plane: on Grassmann their mean is that plane
  expect_null(warning_of(manifold_sample(list(F, flip), "grassmann")))
  # two lines at right angles: eigenvalues 1 and 2 of the average projector tie
  lines <- manifold_sample(list(c(1, 0, 0), c(0, 1, 0)), "grassmann")
  expect_identical(
    warning_of(lines),
    paste0("the extrinsic mean on \"grassmann\" is not unique: eigenvalues 1 and 2 ",
           "of the average projector are tied (0.5 and 0.5), so no single ",
           "1-dimensional subspace is nearest to it"))
  # directions that nearly cancel: a unit vector, but set by a difference of 1e-8
  tiny <- manifold_sample(list(c(1, 0, 0), c(-1, 2e-8, 0) / sqrt(1 + 4e-16)), "sphere")
  expect_identical(
    warning_of(tiny),
    paste0("the extrinsic mean on \"sphere\" is not well defined: the points ",
           "average to almost the zero vector (length 1e-08), which has no direction"))
  # valid means of ordinary samples: no warning
  for (s in list(manifold_sample(list(F, near_frame(F, 0.1)), "stiefel"),
                 manifold_sample(list(c(1, 0, 0), c(0, 1, 0)), "sphere"),
                 manifold_sample(list(diag(2), 2 * diag(2)), "spd"))) {
    expect_null(warning_of(s))
  }
})

test_that("the mean is judged by the sample's tolerance", {
  # two lines at an angle t: the average projector has eigenvalues
  # (1 +- cos t) / 2, which differ by cos t = 1e-3 here
  t <- acos(1e-3)
  lines <- list(c(1, 0, 0), c(cos(t), sin(t), 0))
  expect_silent(extrinsic_mean(manifold_sample(lines, "grassmann")))
  expect_warning(extrinsic_mean(manifold_sample(lines, "grassmann", tol = 0.01)),
                 paste0("^the extrinsic mean on \"grassmann\" is not unique: ",
                        "eigenvalues 1 and 2 of the average projector are tied ",
                        "\\(0\\.5005 and 0\\.4995\\)"))
})

test_that("the reason for an ill-defined extrinsic mean is sought whenever the variation leaves room for one", {
  # pairs of points about each threshold of the reasons (length of the
  # average direction, smallest singular value of the average frame, gap of
  # the average projector at r), exactly on the manifold and off it by
  # nearly the tolerance: whenever the whole sample shows a reason, the mean
  # is no valid point or its variation does not clear it
  tol <- 1e-6
  pairs <- function(r, s) {
    t <- acos(pmin(1, r))
    f <- 1 + (s - 1) / 2   # |X'X - I| = |f^2 - 1|, nearly |s - 1|
    list(sphere = list(s * c(cos(asin(r)), r, 0), c(-cos(asin(r)), r, 0)),
         grassmann = list(f * c(1, 0, 0), c(cos(t), sin(t), 0)),
         stiefel = list(f * diag(3)[, 1:2],
                        cbind(c(1, 0, 0), c(0, cos(2 * t), sin(2 * t)))))
  }
  looked <- 0
  for (r in c(0, 0.3, 1, 3, 30, 1e3, 1e5) * tol) {
    for (s in c(1 - 0.9 * tol, 1, 1 + 0.9 * tol)) {
      for (m in c("sphere", "grassmann", "stiefel")) {
        x <- manifold_sample(pairs(r, s)[[m]], m, tol = tol)
        arr <- as.array(x)
        reason <- Varnex:::.mean_reason(arr, m, tol)
        e <- suppressWarnings(extrinsic_mean(x))
        if (!is.null(reason)) {
          looked <- looked + 1
          expect_true(!is.null(Varnex:::.point_problem(e$mean, m, tol)) ||
                        !Varnex:::.manifold(m)$extrinsic_clear(dim(arr)[2], e$variation, tol),
                      label = paste(m, "r =", r, "scale", s))
        }
      }
    }
  }
  expect_gt(looked, 20)   # the table reaches the reasons
  # far from the thresholds the whole sample is not read again
  x <- manifold_sample(list(c(1, 0, 0), c(0, 1, 0)), "sphere")
  expect_true(Varnex:::.manifold("sphere")$extrinsic_clear(1, extrinsic_mean(x)$variation, 1e-6))
})
