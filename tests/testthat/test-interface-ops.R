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
    expect_identical(unname(tangent_vectors(s, at)),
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
                 paste0("^the tangent vectors of points 3 have non-finite ",
                        "values: the logarithm at `at` is not defined for them$"))
  expect_identical(which(rowSums(!is.finite(v)) > 0), 3L)
  expect_no_warning(extrinsic_mean(poles))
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
                        paste0("unknown manifold \"circle\"; use one of ",
                               "\"euclidean\", \"sphere\", \"spd\", ",
                               "\"grassmann\", \"stiefel\"")),
    damaged_data = list(quote(extrinsic_mean(broken)),
                        paste0("x is a damaged manifold_sample: its data is ",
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

test_that("a failure inside a native routine names the R function", {
  a <- as.array(fixtures$sphere)
  # the library's own console lines are swallowed here
  fail <- function(...) {
    capture.output(invisible(capture.output(
      msg <- tryCatch(.native("f", ...), error = conditionMessage))),
      type = "message")
    msg
  }
  expect_identical(fail(`_Varnex_convert_3toM`, a[, , 0, drop = FALSE], "sphere"),
                   "f: Cube::slice(): index out of bounds")
  expect_identical(fail(`_Varnex_convert_3toM`, a, "circle"),
                   "f: the computation failed in the native library")
})
