# The operations over samples: each is checked against the native routine it
# wraps, and the inputs R can refuse are refused before any native call.

rot <- function(a) matrix(c(cos(a), sin(a), 0, -sin(a), cos(a), 0, 0, 0, 1), 3)
frame <- function(a, b) (rot(a) %*% t(rot(b))[, c(1, 3, 2)])[, 1:2]
spd <- function(a, s) {
  Q <- rot(a)[1:2, 1:2]
  Q %*% diag(c(s, 1 / s + 1)) %*% t(Q)
}

# Three points on each manifold, in the different input forms.
fixtures <- list(
  euclidean = manifold_sample(array(c(1:8, 2, 0, 1, 5), c(2, 2, 3)), "euclidean"),
  sphere = manifold_sample(rbind(p1 = c(1, 0, 0), p2 = c(0, 0.6, 0.8),
                                 p3 = c(0.48, 0.6, 0.64)), "sphere"),
  spd = manifold_sample(list(spd(0, 1), spd(0.4, 2), spd(1.1, 0.5)), "spd"),
  grassmann = manifold_sample(list(frame(0, 0), frame(0.3, 0.2),
                                   frame(0.5, 0.9)), "grassmann"),
  stiefel = manifold_sample(list(frame(0, 0), frame(0.2, 0.1),
                                 frame(0.3, 0.25)), "stiefel")
)

test_that("each operation returns what its native routine computes", {
  for (m in names(fixtures)) {
    s <- fixtures[[m]]
    a <- as.array(s)
    y <- s[c(3, 1)]
    b <- as.array(y)
    at <- s[[2]]
    expect_identical(unname(dist_intrinsic(s)),
                     .Call(`_Varnex_pdist_intrinsic`, a, m), label = m)
    expect_identical(unname(dist_extrinsic(s)),
                     .Call(`_Varnex_pdist_extrinsic`, a, m), label = m)
    expect_identical(unname(dist_intrinsic(s, y)),
                     .Call(`_Varnex_cpp_dist2int`, a, b, m), label = m)
    expect_identical(unname(dist_extrinsic(s, y)),
                     .Call(`_Varnex_cpp_dist2ext`, a, b, m), label = m)
    expect_identical(unname(dist_to_point(s, at)),
                     as.vector(.Call(`_Varnex_frechet_intrinsic`, at, a, m)),
                     label = m)
    expect_identical(unname(embed_sample(s)),
                     .Call(`_Varnex_cpp_equivariant`, a, m), label = m)
    r <- .Call(`_Varnex_frechet_extrinsic`, a, m)
    expect_identical(extrinsic_mean(s), list(mean = r$x, variation = r$variation),
                     label = m)
    expect_identical(unname(without_base(tangent_vectors(s, at))),
                     t(.Call(`_Varnex_cpp_dispersion`, a, at, m)), label = m)
  }
})

test_that("results carry the point names and suit R's multivariate tools", {
  s <- fixtures$sphere
  nm <- c("p1", "p2", "p3")
  d <- dist_intrinsic(s)
  expect_identical(dimnames(d), list(nm, nm))
  expect_identical(dimnames(dist_extrinsic(s, s[2])), list(nm, "p2"))
  expect_identical(names(dist_to_point(s, c(1, 0, 0))), nm)
  expect_identical(rownames(embed_sample(s)), nm)
  expect_identical(rownames(tangent_vectors(s, s[1])), nm)
  expect_identical(labels(as.dist(d)), nm)
  expect_identical(hclust(as.dist(d))$labels, nm)
  expect_identical(dim(cmdscale(d, k = 2)), c(3L, 2L))
  # unnamed samples give unnamed results
  expect_null(dimnames(dist_intrinsic(fixtures$spd)))
  expect_null(names(dist_to_point(fixtures$spd, diag(2))))
})

test_that("a point may be a matrix, a one-point sample or, for p x 1 points, a vector", {
  s <- fixtures$sphere
  expected <- dist_to_point(s, matrix(c(0, 0.6, 0.8)))
  expect_identical(dist_to_point(s, c(0, 0.6, 0.8)), expected)
  expect_identical(dist_to_point(s, s["p2"]), expected)
  expect_identical(tangent_vectors(s, s[2]), tangent_vectors(s, s[[2]]))
})

test_that("empty samples give empty results, and no mean", {
  for (m in names(fixtures)) {
    s <- fixtures[[m]]
    e <- s[0]
    p <- dim(as.array(s))[1:2]
    L <- if (m %in% c("spd", "grassmann")) p[1]^2 else prod(p)
    expect_identical(dim(dist_intrinsic(e)), c(0L, 0L), label = m)
    expect_identical(dim(dist_extrinsic(s, e)), c(3L, 0L), label = m)
    expect_identical(dim(dist_intrinsic(e, s)), c(0L, 3L), label = m)
    expect_identical(dist_to_point(e, s[[1]]), numeric(0), label = m)
    expect_identical(dim(embed_sample(e)), c(0L, as.integer(L)), label = m)
    expect_identical(dim(tangent_vectors(e, s[[1]])), c(0L, as.integer(prod(p))),
                     label = m)
    expect_identical(error_of(extrinsic_mean(e)),
                     "the extrinsic mean of an empty sample is undefined")
  }
})

test_that("undefined means and tangent vectors are reported by a warning", {
  poles <- manifold_sample(list(c(0, 0, 1), c(1, 0, 0), c(0, 0, -1)), "sphere")
  expect_warning(m <- extrinsic_mean(poles[-2]),
                 paste0("^the extrinsic mean on \"sphere\" is not a valid point: ",
                        "the points average to the zero vector, which has no ",
                        "direction; the result has non-finite values$"))
  expect_false(any(is.finite(m$mean)))
  expect_warning(v <- tangent_vectors(poles, c(0, 0, 1)),
                 paste0("^the logarithm at `at` is not defined for point 3: it is ",
                        "the antipode of `at` \\(on its cut locus\\); its row is NaN$"))
  expect_identical(which(rowSums(is.nan(v)) > 0), 3L)
  expect_no_warning(extrinsic_mean(poles))
  # points with non-finite values, accepted with check = FALSE
  holes <- manifold_sample(list(c(1, 0, 0), c(NaN, 0, 0)), "sphere", check = FALSE)
  expect_warning(extrinsic_mean(holes), paste0(
    "^the extrinsic mean on \"sphere\" is not a valid point: the average of the ",
    "points is not finite; the result has non-finite values$"))
  expect_warning(tangent_vectors(holes, c(1, 0, 0)), paste0(
    "^the tangent vector of point 2 has non-finite values; point 2 of x has ",
    "non-finite values$"))
  # embeddings beyond double range: X X' of frames with entries near 1e200
  big <- array(c(1, 0, 0, 1, 1e200, -1e200, 1e200, 1e200), c(2, 2, 2),
               dimnames = list(NULL, NULL, c("u", "v")))
  for (f in c("embed_sample", "as.matrix")) {
    got <- warnings_of(match.fun(f)(manifold_sample(big, "grassmann", check = FALSE)))
    expect_identical(got$warnings, paste0(
      "embed_sample: the embedding of point 2 (\"v\") of x has non-finite values; ",
      "point 2 (\"v\") of x does not have orthonormal columns: its entries (up to ",
      "1e+200 in size) are too large for X'X to be computed"), label = f)
    expect_identical(got$value[1, ], c(1, 0, 0, 1), ignore_attr = TRUE)
    expect_false(all(is.finite(got$value[2, ])))
  }
  expect_identical(warnings_of(embed_sample(holes))$warnings, paste0(
    "embed_sample: the embedding of point 2 of x has non-finite values; point 2 of x ",
    "has non-finite values"))
})

test_that("the Grassmann logarithm at a principal angle of pi/2 is NaN, with a warning", {
  at <- diag(3)[, 1:2]                              # span(e1, e2)
  right <- cbind(c(1, 0, 0), c(0, 0, 1))            # span(e1, e3): angles 0, pi/2
  near <- qr.Q(qr(at + 0.1))
  g <- manifold_sample(list(a = near, b = right, c = -right), "grassmann")
  warned <- character(0)
  got <- console_of(withCallingHandlers(tangent_vectors(g, at), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }))
  expect_identical(warned, paste0(
    "the logarithm at `at` is not defined for points 2 (\"b\"), 3 (\"c\"): each has ",
    "a principal angle of pi/2 with `at` (on its cut locus); their rows are NaN"))
  # no singular system reaches the native routine, so nothing is written
  expect_identical(got$err, character(0))
  v <- got$value
  expect_true(all(is.nan(v[2:3, ])))
  # the defined row: U atan(S) V' from the SVD of (I - X X') Y (X'Y)^-1
  s <- svd((diag(3) - tcrossprod(at)) %*% near %*% solve(crossprod(at, near)))
  expect_equal(v[1, ], as.vector(s$u %*% diag(atan(s$d)) %*% t(s$v)),
               tolerance = 1e-12, ignore_attr = TRUE)
  # the statistics layer refuses such points, as before
  expect_identical(error_of(tangent_coordinates(g, at)), paste0(
    "tangent_coordinates: the logarithm is not defined for points 2 (\"b\"), ",
    "3 (\"c\"): each has a principal angle of pi/2 with the reference point"))
})

test_that("square Stiefel frames in the other component of O(p) have no logarithm", {
  s <- manifold_sample(list(a = diag(3), b = diag(c(1, 1, -1))), "stiefel")
  expect_warning(v <- tangent_vectors(s, diag(3)), paste0(
    "the logarithm at `at` is not defined for point 2 (\"b\"): it lies in the other ",
    "component of the orthogonal group from `at` (det(`at`'x) < 0) (on its cut ",
    "locus); its row is NaN"), fixed = TRUE)
  expect_identical(v[1, ], setNames(rep(0, 9), colnames(v)))
  expect_true(all(is.nan(v[2, ])))
  expect_true(is.nan(dist_intrinsic(s)[1, 2]))
  expect_match(error_of(tangent_coordinates(s, diag(3))), "the logarithm is not defined for point 2")
})

test_that("inputs that R can refuse never reach the native routines", {
  sph <- fixtures$sphere
  spd2 <- fixtures$spd
  damaged <- sph
  damaged$manifold <- "circle"
  broken <- sph
  broken$data <- "a"
  not_sample <- "x must be a manifold_sample; make one with manifold_sample()"
  expect_errors(list(
    raw_array = list(quote(dist_intrinsic(as.array(sph))), not_sample),
    raw_embed = list(quote(embed_sample(list(1))), not_sample),
    raw_y = list(quote(dist_extrinsic(sph, as.array(sph))),
                 "y must be a manifold_sample; make one with manifold_sample()"),
    damaged_name = list(quote(dist_intrinsic(damaged)),
                        paste0("x is not a valid manifold_sample: its manifold ",
                               "\"circle\" is not one of \"euclidean\", ",
                               "\"sphere\", \"spd\", \"grassmann\", \"stiefel\"")),
    damaged_data = list(quote(extrinsic_mean(broken)),
                        paste0("x is not a valid manifold_sample: its data is ",
                               "not a p x k x N double array")),
    other_manifold = list(
      quote(dist_intrinsic(fixtures$grassmann, fixtures$stiefel)),
      "x and y lie on different manifolds (\"grassmann\" and \"stiefel\")"),
    other_shape = list(
      quote(dist_extrinsic(sph, manifold_sample(list(c(0, 1)), "sphere"))),
      "x and y have points of different shapes (3 x 1 and 2 x 1)"),
    point_shape = list(quote(dist_to_point(spd2, diag(3))),
                       "point must be a 2 x 2 matrix like the points of x, not 3 x 3"),
    point_vector = list(quote(tangent_vectors(sph, c(1, 0))),
                        paste0("at must be a 3 x 1 matrix like the points of x, ",
                               "not a vector of length 2")),
    point_array = list(quote(tangent_vectors(spd2, array(1, c(2, 2, 1)))),
                       paste0("at must be a 2 x 2 matrix like the points of x, ",
                              "not an array with 3 dimensions")),
    point_text = list(quote(dist_to_point(sph, "a")),
                      "point must be a numeric 3 x 1 matrix"),
    point_elsewhere = list(quote(dist_to_point(fixtures$grassmann, fixtures$stiefel[1])),
                           "point lies on \"stiefel\", not on \"grassmann\" like x"),
    point_sample = list(quote(tangent_vectors(sph, sph)),
                        "at must be one point, not a sample of 3"),
    point_off = list(quote(dist_to_point(sph, c(1, 1, 0))),
                     paste0("point is not a unit vector: its length is 1.41 ",
                            "(off by 4.1e-01; tolerance 1e-06)")),
    point_not_pd = list(quote(tangent_vectors(spd2, -diag(2))),
                        "at is not positive definite: its Cholesky factorisation fails")
  ))
  # check = FALSE lets an off-manifold point through to the geometry
  expect_length(dist_to_point(sph, c(1, 1, 0), check = FALSE), 3L)
})

test_that("a failure inside a native routine names the R function, the step and the point", {
  a <- as.array(fixtures$sphere)
  # the library's own console lines are swallowed here
  fail <- function(...) {
    capture.output(invisible(capture.output(
      msg <- tryCatch(.native("f", ...), error = conditionMessage))),
      type = "message")
    msg
  }
  expect_identical(fail(`_Varnex_convert_3toM`, a[, , 0, drop = FALSE], "sphere"),
                   paste0("f: the computation broke down (a decomposition failed and ",
                          "left a matrix of the wrong size); are the points finite ",
                          "unit vectors?"))
  expect_identical(fail(`_Varnex_convert_3toM`, a, "circle"),
                   "f: the computation failed in the native library")

  # data accepted with check = FALSE: each failure text of the native code
  # becomes a sentence; Armadillo's text stays on the condition and on the
  # error console
  bad_spd <- manifold_sample(list(diag(2), matrix(c(1, NaN, NaN, 1), 2)), "spd",
                             check = FALSE)
  bad_frames <- array(c(1, NaN, 0, 0, 1, 0), c(3, 1, 2),
                      dimnames = list(NULL, NULL, c("u", "v")))
  grs <- manifold_sample(bad_frames, "grassmann", check = FALSE)
  stf <- manifold_sample(bad_frames, "stiefel", check = FALSE)
  broke <- "the computation broke down (a decomposition failed and left a matrix of the wrong size)"
  nan_u <- "; point 1 (\"u\") of x has non-finite values"
  cases <- list(
    logmat = list(quote(embed_sample(bad_spd)), "logmat(): transformation failed",
                  paste0("embed_sample: the matrix logarithm of a point could not be ",
                         "computed; point 2 of x has non-finite values")),
    svd = list(quote(dist_intrinsic(grs)), "svd(): decomposition failed",
               paste0("dist_intrinsic: a singular value decomposition could not be ",
                      "computed", nan_u)),
    tail_cols = list(quote(extrinsic_mean(grs)), "Mat::tail_cols(): size out of bounds",
                     paste0("extrinsic_mean: ", broke, nan_u)),
    solve = list(quote(tangent_vectors(grs, c(1, 0, 0))), "solve(): solution not found",
                 paste0("tangent_vectors: a linear system in the points could not be ",
                        "solved", nan_u)),
    pinv = list(quote(extrinsic_mean(stf)), "pinv(): svd failed",
                paste0("extrinsic_mean: a pseudo-inverse could not be computed", nan_u)),
    product = list(quote(dist_to_point(stf, c(0, 1, 0))),
                   "matrix multiplication: incompatible matrix dimensions: 2x1 and 0x0",
                   paste0("dist_to_point: ", broke, nan_u)))
  for (name in names(cases)) {
    got <- console_of(eval(cases[[name]][[1]]))
    cond <- got$value
    expect_s3_class(cond, "varnex_native_error")
    expect_null(conditionCall(cond))
    expect_identical(conditionMessage(cond), cases[[name]][[3]], label = name)
    expect_identical(cond$native_message, cases[[name]][[2]], label = name)
    expect_true(paste("error:", cases[[name]][[2]]) %in% got$err, label = name)
  }
})

test_that("every failure text of the native code has its sentence", {
  broke <- "the computation broke down (a decomposition failed and left a matrix of the wrong size)"
  steps <- c(
    "logmat(): transformation failed" = "the matrix logarithm of a point could not be computed",
    "expmat(): given matrix appears ill-conditioned" = "a matrix exponential could not be computed",
    "sqrtmat(): given matrix is singular" = "a matrix square root could not be computed",
    "pinv(): svd failed" = "a pseudo-inverse could not be computed",
    "solve(): solution not found" = "a linear system in the points could not be solved",
    "svd(): decomposition failed" = "a singular value decomposition could not be computed",
    "svd_econ(): decomposition failed" = "a singular value decomposition could not be computed",
    "eig_sym(): decomposition failed" = "an eigendecomposition could not be computed",
    "qr(): decomposition failed" = "a QR decomposition could not be computed",
    "Mat::tail_cols(): size out of bounds" = broke,
    "Mat::submat(): indices out of bounds or incorrectly used" = broke,
    "Mat::cols(): indices out of bounds or incorrectly used" = broke,
    "copy into submatrix: incompatible dimensions: 2x1 and 3x1" = broke,
    "matrix multiplication: incompatible matrix dimensions: 2x2 and 0x0" = broke,
    "subtraction: incompatible matrix dimensions: 3x3 and 2x1" = broke,
    "as_scalar(): incompatible dimensions" = broke,
    "Cube::slice(): index out of bounds" = broke,
    "Mat::init(): requested size is too large" = NA,
    "a result would have more than 2^31 - 1 rows or columns" = NA,
    " " = "the computation failed in the native library",
    "Not compatible with requested type" = "the computation failed in the native library")
  good <- array(diag(2), c(2, 2, 1))
  for (text in names(steps)) {
    expected <- if (is.na(steps[[text]])) {
      paste("f: the result would be too large: it would have more than 2^31 - 1",
            "rows, columns or entries")
    } else {
      paste0("f: ", steps[[text]], "; are the points symmetric positive definite?")
    }
    expect_identical(.native_text("f", text, list(x = good, "spd")), expected,
                     label = text)
  }
})

test_that("variable names label means, tangent vectors and embeddings", {
  covs <- lapply(split(iris[1:4], iris$Species), cov)
  vars <- colnames(iris)[1:4]
  spd <- manifold_sample(covs, "spd")
  pairs <- paste(rep(vars, 4), rep(vars, each = 4), sep = ":")
  expect_identical(dimnames(extrinsic_mean(spd)$mean), list(vars, vars))
  expect_identical(dimnames(embed_sample(spd)), list(names(covs), pairs))
  expect_identical(dimnames(tangent_vectors(spd, covs[[1]])), list(names(covs), pairs))
  # an SPD point named on one side is named on both
  half <- manifold_sample(lapply(lapply(covs, unname), `rownames<-`, vars), "spd")
  expect_identical(dimnames(extrinsic_mean(half)$mean), list(vars, vars))

  rows <- c("x", "y", "z")
  f1 <- matrix(c(1, 0, 0, 0, 1, 0), 3, dimnames = list(rows, c("u", "v")))
  f2 <- qr.Q(qr(f1 + 0.1))
  grs <- manifold_sample(list(f1, f2), "grassmann")
  expect_identical(dimnames(extrinsic_mean(grs)$mean), list(rows, NULL))
  expect_identical(colnames(embed_sample(grs)),
                   paste(rep(rows, 3), rep(rows, each = 3), sep = ":"))
  expect_identical(colnames(tangent_vectors(grs, f1)),
                   paste(rep(rows, 2), rep(c("u", "v"), each = 3), sep = ":"))
  # a missing side is numbered; p x 1 points are named by their rows
  stf <- manifold_sample(lapply(list(unname(f1), unname(f2)), `rownames<-`, rows),
                         "stiefel")
  expect_identical(colnames(tangent_vectors(stf, f1)),
                   c("x:1", "y:1", "z:1", "x:2", "y:2", "z:2"))
  expect_identical(dimnames(extrinsic_mean(stf)$mean), list(rows, NULL))
  sph <- sphere_from_latlon(c(10, 20), c(0, 5))
  expect_identical(colnames(embed_sample(sph)), rows)
  expect_identical(colnames(tangent_vectors(sph, sph[[1]])), rows)
  expect_identical(rownames(extrinsic_mean(sph)$mean), rows)
  # unnamed points give unnamed columns
  expect_null(colnames(embed_sample(fixtures$stiefel)))
  expect_null(dimnames(extrinsic_mean(fixtures$spd)$mean))
})

test_that("points are tested against the sample's own tolerance unless told otherwise", {
  loose <- manifold_sample(list(c(1, 0, 0), c(0, 1, 0)), "sphere", tol = 0.1)
  near <- c(1.05, 0, 0)
  expect_length(dist_to_point(loose, near), 2L)
  expect_identical(dim(tangent_vectors(loose, near)), c(2L, 3L))
  expect_identical(error_of(dist_to_point(loose, near, tol = 0.01)),
                   paste0("point is not a unit vector: its length is 1.05 ",
                          "(off by 5.0e-02; tolerance 0.01)"))
  expect_match(error_of(tangent_vectors(fixtures$sphere, near)),
               "^at is not a unit vector: .*; tolerance 1e-06\\)$")
})

test_that("points and hand-built samples that would fail natively are refused in words", {
  huge <- matrix(c(1e200, -1e200, 1e200, 1e200), 2)
  g <- manifold_sample(list(diag(2)), "grassmann")
  overflow <- paste0("does not have orthonormal columns: its entries (up to 1e+200 ",
                     "in size) are too large for X'X to be computed")
  wrong_shape <- fixtures$spd
  wrong_shape$data <- array(1, c(2, 3, 2))
  no_tol <- fixtures$sphere
  no_tol$tol <- NULL
  bad_tol <- fixtures$sphere
  bad_tol$tol <- -1
  damaged <- "is not a valid manifold_sample: points on \"spd\" are square p x p matrices, not 2 x 3"
  expect_errors(list(
    point_overflow = list(quote(dist_to_point(g, huge)), paste("point", overflow)),
    at_overflow = list(quote(tangent_vectors(g, huge)), paste("at", overflow)),
    stiefel_overflow = list(quote(tangent_vectors(manifold_sample(list(diag(2)), "stiefel"),
                                                  huge)), paste("at", overflow)),
    shape_table = list(quote(dist_intrinsic(wrong_shape)), paste("x", damaged)),
    shape_y = list(quote(dist_extrinsic(fixtures$spd, wrong_shape)), paste("y", damaged)),
    shape_mean = list(quote(extrinsic_mean(wrong_shape)), paste("x", damaged)),
    shape_tangent = list(quote(tangent_vectors(wrong_shape, diag(2))), paste("x", damaged)),
    shape_length = list(quote(length(wrong_shape)), paste("x", damaged)),
    bad_tol = list(quote(dist_to_point(bad_tol, c(1, 0, 0))),
                   paste0("x is not a valid manifold_sample: its tolerance is not ",
                          "one finite number >= 0"))
  ))
  # an object made without a tolerance is judged by the default one
  expect_identical(dist_to_point(no_tol, c(1, 0, 0)),
                   dist_to_point(fixtures$sphere, c(1, 0, 0)))
})

test_that("manifold_dist() gives the distance of two points in either geometry", {
  A <- diag(c(1, 2))
  B <- diag(c(3, 5))
  # commuting SPD matrices: both geometries reduce to logs of the eigenvalues
  expect_equal(manifold_dist(A, B, "spd"), sqrt(log(3)^2 + log(5 / 2)^2),
               tolerance = 1e-14)
  expect_equal(manifold_dist(A, B, "spd", type = "extrinsic"),
               sqrt(log(3)^2 + (log(5) - log(2))^2), tolerance = 1e-14)
  expect_equal(manifold_dist(c(1, 0, 0), c(0, 0.6, 0.8), "sphere"), pi / 2,
               tolerance = 1e-15)
  expect_equal(manifold_dist(c(1, 0, 0), c(0, 0.6, 0.8), "sphere", "extrinsic"),
               sqrt(2), tolerance = 1e-15)
  # Stiefel: the entry of the table, the first point first
  f <- fixtures$stiefel
  expect_identical(manifold_dist(f[[1]], f[[3]], "stiefel"), dist_intrinsic(f)[1, 3])
  expect_identical(manifold_dist(f[[3]], f[[1]], "stiefel"),
                   dist_intrinsic(f[3], f[1])[1, 1])
  # the forms of a point
  skip_if_not_installed("Matrix")
  expect_identical(manifold_dist(Matrix::Matrix(A), as.data.frame(B), "spd"),
                   manifold_dist(A, B, "spd"))
  expect_identical(manifold_dist(f[1], f[[3]], "stiefel"), dist_intrinsic(f)[1, 3])
  expect_errors(list(
    shape_b = list(quote(manifold_dist(A, diag(3), "spd")),
                   "b must be a 2 x 2 matrix like a, not 3 x 3"),
    shape_a = list(quote(manifold_dist(matrix(1, 2, 3), A, "spd")),
                   "a is not a point: points on \"spd\" are square p x p matrices, not 2 x 3"),
    off_a = list(quote(manifold_dist(-A, B, "spd")),
                 "a is not positive definite: its Cholesky factorisation fails"),
    off_b = list(quote(manifold_dist(c(1, 0), c(1, 1), "sphere")),
                 paste0("b is not a unit vector: its length is 1.41 ",
                        "(off by 4.1e-01; tolerance 1e-06)")),
    elsewhere = list(quote(manifold_dist(f[[1]], f[1], "grassmann")),
                     "b lies on \"stiefel\", not on \"grassmann\" like a"),
    type = list(quote(manifold_dist(A, B, "spd", type = "chord")),
                "type must be one of \"intrinsic\", \"extrinsic\""),
    manifold = list(quote(manifold_dist(A, B, "SPD")),
                    paste0("unknown manifold \"SPD\"; use one of \"euclidean\", ",
                           "\"sphere\", \"spd\", \"grassmann\", \"stiefel\""))
  ))
})

test_that("principal_angles() gives the Grassmann angles, smallest first", {
  a <- c(0.9, 0.2, 0.5)
  X <- diag(6)[, 1:3]
  Y <- cbind(cos(a[1]) * X[, 1] + sin(a[1]) * diag(6)[, 4],
             cos(a[2]) * X[, 2] + sin(a[2]) * diag(6)[, 5],
             cos(a[3]) * X[, 3] + sin(a[3]) * diag(6)[, 6])
  expect_equal(principal_angles(X, Y), sort(a), tolerance = 1e-14)
  # the same subspaces in other bases
  set.seed(11)
  expect_equal(principal_angles(X %*% rotation(3), Y %*% rotation(3)), sort(a),
               tolerance = 1e-14)
  # their root sum of squares is the Grassmann distance
  expect_equal(sqrt(sum(principal_angles(X, Y)^2)), manifold_dist(X, Y, "grassmann"),
               tolerance = 1e-14)
  # subspaces of different dimensions: as many angles as the smaller has columns
  expect_equal(principal_angles(Y[, 2], X), a[2], tolerance = 1e-14)
  expect_identical(principal_angles(X, X[, c(2, 1)]), c(0, 0, 0)[1:2])
  # one-point samples on either manifold of frames
  g <- fixtures$grassmann
  expect_identical(principal_angles(g[1], fixtures$stiefel[2]),
                   principal_angles(g[[1]], fixtures$stiefel[[2]]))
  expect_errors(list(
    rows = list(quote(principal_angles(X, diag(3))),
                "x and y must have one number of rows (x has 6, y has 3)"),
    not_orthonormal = list(quote(principal_angles(X, 2 * X)),
                           paste0("y does not have orthonormal columns: the largest ",
                                  "entry of |X'X - I| is 3 (tolerance 1e-06)")),
    sample = list(quote(principal_angles(g, X)), "x must be one point, not a sample of 3"),
    wide = list(quote(principal_angles(t(X), X)),
                paste0("x is not a point: points on \"grassmann\" are p x k matrices ",
                       "with k <= p, not 3 x 6")),
    # unchecked values must still give a finite x'y
    unchecked_nan = list(quote(principal_angles(c(NaN, 1, 0), c(1, 0, 0), check = FALSE)),
                         "x has non-finite values"),
    overflow = list(quote(principal_angles(c(1e200, 1e200, 0), c(1e200, 0, 0), check = FALSE)),
                    "the entries of x and y are too large for x'y to be computed"),
    no_y = list(quote(principal_angles(X)), "argument y is missing, with no default")
  ))
})

test_that("tangent vectors have the lengths their help page states", {
  set.seed(5)
  # SPD: ambient; the affine-invariant length P^-1/2 V P^-1/2 is the distance
  P <- spd_matrix(3)
  covs <- manifold_sample(list(spd_matrix(3), spd_matrix(3), 100 * spd_matrix(3)), "spd")
  V <- tangent_vectors(covs, P)
  Ri <- sym_fun(P, function(l) 1 / sqrt(l))
  ai <- apply(V, 1, function(v) fro(Ri %*% matrix(v, 3) %*% Ri))
  expect_equal(ai, dist_to_point(covs, P), tolerance = 1e-10)
  expect_gt(max(abs(sqrt(rowSums(V^2)) - ai)), 0.1)
  # Grassmann: the Frobenius norm is the distance
  X <- qr.Q(qr(matrix(rnorm(10), 5, 2)))   # frame() of this file is another one
  g <- manifold_sample(replicate(3, near_frame(X, 0.3), simplify = FALSE), "grassmann")
  expect_equal(sqrt(rowSums(tangent_vectors(g, X)^2)), dist_to_point(g, X),
               tolerance = 1e-12)
  # Stiefel: the distance lies between the canonical length and sqrt(2) times it
  st <- manifold_sample(replicate(4, near_frame(X, 0.2), simplify = FALSE), "stiefel")
  D <- tangent_vectors(st, X)
  canonical <- apply(D, 1, function(d) {
    d <- matrix(d, 5)
    sqrt(sum(d^2) - sum(crossprod(X, d)^2) / 2)
  })
  dist <- dist_to_point(st, X)
  expect_equal(sqrt(rowSums(D^2)), dist, tolerance = 1e-12)
  expect_true(all(canonical <= dist & dist <= sqrt(2) * canonical))
  expect_true(all(canonical < dist))
})
