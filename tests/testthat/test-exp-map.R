# exp_map() and geodesic(): against the independent exponentials of
# helper-varnex.R, as the inverse of tangent_vectors(), in closed forms, and
# with the refusals a user can meet.

test_that("exp_map agrees with independent exponentials on every manifold", {
  set.seed(101)
  for (name in names(stats_cases)) {
    case <- stats_cases[[name]]
    X <- case$point()
    V <- case$tangent(X)
    V <- 1.2 * V / metric_length(name, X, V)     # within reach of the logarithm
    got <- exp_map(X, V, name)
    expect_s3_class(got, "manifold_sample")
    expect_equal(got[[1]], exp_ref[[name]](X, V), tolerance = 1e-12, label = name)
    # the same vector as one row of a tangent_vectors()-style matrix
    expect_identical(exp_map(X, t(as.vector(V)), name), got, label = name)
  }
})

test_that("exp_map(at, tangent_vectors(x, at)) gives x back", {
  set.seed(102)
  for (name in names(stats_cases)) {
    case <- stats_cases[[name]]
    s <- near_sample(case, name, case$point())
    at <- s[[2]]
    v <- tangent_vectors(s, at)
    rownames(v) <- letters[1:6]
    back <- exp_map(s[2], v)
    expect_identical(dimnames(as.array(back))[[3]], letters[1:6])
    err <- max(mapply(case$same, points_of(back), points_of(s)))
    expect_lt(err, case$tol, label = sprintf("%s round trip (%s)", name, case$why))
  }
})

test_that("exponentials in closed form", {
  e1 <- c(1, 0, 0); e2 <- c(0, 1, 0)
  set.seed(103)
  X <- frame(3, 3); A <- matrix(rnorm(9), 3); A <- A - t(A)
  x4 <- unit_vector(4); v4 <- stats_cases$sphere$tangent(x4)
  D <- diag(c(2, 0.5)); W <- diag(c(0.3, -1.2))
  facts <- list(
    # label, computed, expected
    list("sphere: a quarter circle from e1 towards e2 ends at e2",
         exp_map(e1, pi / 2 * e2, "sphere")[[1]], matrix(e2)),
    list("sphere: half a circle ends at the antipode",
         exp_map(e1, pi * e2, "sphere")[[1]], matrix(-e1)),
    list("sphere: the zero vector stays at the point",
         exp_map(e1, c(0, 0, 0), "sphere")[[1]], matrix(e1)),
    list("spd: on 1 x 1 matrices exp_x(v) = x exp(v / x)",
         exp_map(matrix(4), matrix(2), "spd")[[1]], matrix(4 * exp(0.5))),
    list("spd: commuting matrices, exp_D(W) = D exp(W D^-1)",
         exp_map(D, W, "spd")[[1]], D %*% diag(exp(diag(W) / diag(D)))),
    list("grassmann: a line turned by pi/2 towards e2 is the line of e2",
         abs(exp_map(matrix(e1), pi / 2 * e2, "grassmann")[[1]]), matrix(e2)),
    list("stiefel: with k = p, exp_X(X A) = X exp(A)",
         exp_map(X, X %*% A, "stiefel")[[1]], X %*% expm_ref(A)),
    list("stiefel: on one column the canonical exponential is the sphere's",
         exp_map(x4, v4, "stiefel")[[1]], exp_map(x4, v4, "sphere")[[1]]),
    list("euclidean: x + v",
         exp_map(matrix(1:4, 2), matrix(4:1, 2), "euclidean")[[1]], matrix(5, 2, 2))
  )
  for (f in facts) expect_equal(f[[2]], f[[3]], tolerance = 1e-13, label = f[[1]])
  # St(3, 1) beyond a right angle: the logarithm (det(x'y) < 0) leads back
  # to y, over the sphere's distance
  y <- c(cos(2), sin(2), 0)
  s <- manifold_sample(list(y), "stiefel")
  back <- exp_map(manifold_sample(list(e1), "stiefel"), tangent_vectors(s, e1))[[1]]
  expect_equal(back, matrix(y), tolerance = 1e-6)
  expect_equal(geodesic(e1, y, c(0.5, 1), "stiefel")[[1]], matrix(c(cos(1), sin(1), 0)), tolerance = 1e-6)
})

test_that("geodesics run from x to y at constant speed", {
  set.seed(104)
  t <- c(0, 0.25, 0.5, 1, 1.5)
  for (name in names(stats_cases)) {
    case <- stats_cases[[name]]
    x <- manifold_sample(list(case$point()), name)
    y <- case$near(x[[1]])
    g <- geodesic(x, y, t)
    expect_identical(length(g), length(t))
    expect_lt(case$same(g[[1]], x[[1]]), 1e-14, label = paste(name, "at t = 0"))
    expect_lt(case$same(g[[4]], y), case$tol, label = paste(name, "at t = 1"))
    d <- dist_intrinsic(x, g)[1, ]
    expect_lt(d[1], case$tol, label = paste(name, "d(x, x)"))
    expect_equal(d[-1], t[-1] * d[4], tolerance = case$tol, label = paste(name, "speed"))
  }
})

test_that("geodesics in closed form", {
  set.seed(105)
  B <- spd_matrix(3)
  x <- unit_vector(3); y <- unit_vector(3)
  a <- frame(4, 2); b <- frame(4, 2)
  angles <- function(u, v) acos(pmin(1, svd(crossprod(u, v))$d))
  facts <- list(
    list("spd: from I to B the geodesic is B^t",
         geodesic(diag(3), B, 0.3, "spd")[[1]], sym_fun(B, function(l) l^0.3), 1e-10),
    list("spd: the midpoint of 1 x 1 matrices is the geometric mean",
         geodesic(matrix(2), matrix(8), 0.5, "spd")[[1]], matrix(4), 1e-14),
    list("sphere: the midpoint is the normalised sum",
         geodesic(x, y, 0.5, "sphere")[[1]], normalise(x + y), 1e-12),
    list("grassmann: at time t the principal angles are t times those of x and y",
         angles(a, geodesic(a, b, 0.4, "grassmann")[[1]]), 0.4 * angles(a, b), 1e-10),
    list("euclidean: at t = 2 the geodesic reaches 2y - x",
         geodesic(matrix(1:3), matrix(c(2, 2, 2)), 2, "euclidean")[[1]],
         matrix(c(3, 2, 1)), 0)
  )
  for (f in facts) expect_equal(f[[2]], f[[3]], tolerance = f[[4]], label = f[[1]])
})

test_that("exp_map and geodesic refuse what is not a point or a tangent vector", {
  e1 <- c(1, 0, 0)
  sph <- manifold_sample(rbind(e1), "sphere")
  spd <- manifold_sample(list(diag(2)), "spd")
  lines <- manifold_sample(list(matrix(e1), matrix(c(0, 1, 0))), "grassmann")
  long <- paste0("the exponential map of tangent vector 1 has non-finite values: ",
                 "the vector is too long")
  # with check = FALSE the point itself may be the cause
  unchecked <- paste0(long, " (or, with check = FALSE, the point is not on the ",
                      "manifold)")
  expect_errors(list(
    no_manifold = list(quote(exp_map(e1, c(0, 1, 0))),
      paste0("manifold must be given when at is not a manifold_sample ",
             "(or give at as a one-point manifold_sample)")),
    other_manifold = list(quote(exp_map(sph, c(0, 1, 0), "spd")),
                          "at lies on \"sphere\", not on \"spd\""),
    bad_name = list(quote(exp_map(e1, e1, "circle")),
                    paste0("unknown manifold \"circle\"; use one of \"euclidean\", ",
                           "\"sphere\", \"spd\", \"grassmann\", \"stiefel\"")),
    at_off = list(quote(exp_map(c(1, 1, 0), c(0, 0, 1), "sphere")),
                  "at is not a unit vector: its length is 1.41 (off by 4.1e-01; tolerance 1e-06)"),
    at_shape = list(quote(exp_map(matrix(1, 2, 3), matrix(0, 2, 3), "spd")),
                    "at is not a point: points on \"spd\" are square p x p matrices, not 2 x 3"),
    at_sample = list(quote(exp_map(lines, c(0, 0, 1))),
                     "at must be one point, not a sample of 2"),
    # the exponential is computed in R, which needs finite values even when
    # they are not checked, and says when a step overflows
    at_nan = list(quote(exp_map(c(NaN, 0, 1), c(0, 1, 0), "sphere", check = FALSE)),
                  "at has non-finite values"),
    overflow = list(quote(exp_map(diag(2) * 1e-300, diag(2) * 1e200, "spd")), long),
    not_pd = list(quote(exp_map(diag(c(1, -1)), diag(2), "spd", check = FALSE)), unchecked),
    v_overflow = list(quote(exp_map(diag(2), matrix(c(0, 1.5e308, -1.5e308, 0), 2), "spd")),
                      "v has entries too large for the test to be computed"),
    far_time = list(quote(geodesic(diag(2), diag(c(2, 3)), c(0, 1e308), "spd")),
                    sub("tangent vector 1", "the tangent vector for t = 1e+308", long)),
    v_shape = list(quote(exp_map(sph, matrix(0, 2, 2))),
      "v must have one tangent vector of 3 entries per row (or be one 3 x 1 matrix), not 2 x 2"),
    v_text = list(quote(exp_map(sph, "a")),
      "v must be numeric: a matrix with one tangent vector per row or a single 3 x 1 tangent vector"),
    v_sphere = list(quote(exp_map(sph, rbind(c(0, 1, 0), c(0.5, 1, 0)))),
      "row 2 of v is not orthogonal to `at`: |at'v| is 0.5 (tolerance 1e-06 times max(1, ||V||))"),
    v_spd = list(quote(exp_map(spd, matrix(c(0, 1, 0, 0), 2))),
      "v is not symmetric: the largest |V[i,j] - V[j,i]| is 1 (tolerance 1e-06 times max(1, ||V||))"),
    v_grassmann = list(quote(exp_map(lines[1], c(1, 1, 0))),
      "v is not horizontal at `at`: the largest entry of |at'V| is 1 (tolerance 1e-06 times max(1, ||V||))"),
    v_stiefel = list(quote(exp_map(diag(2), diag(2), "stiefel")),
      "v is not tangent at `at`: the largest entry of |at'V + V'at| is 2 (tolerance 1e-06 times max(1, ||V||))"),
    v_nan = list(quote(exp_map(spd, matrix(NA_real_, 2, 2))), "v has non-finite values"),
    v_too_long = list(quote(exp_map(spd, diag(c(800, 0)))), long),
    antipodes = list(quote(geodesic(e1, -e1, manifold = "sphere")),
      "geodesic: the logarithm is not defined for y: it is the antipode of x"),
    orthogonal = list(quote(geodesic(lines[1], lines[2])),
      "geodesic: the logarithm is not defined for y: it has a principal angle of pi/2 with x"),
    times = list(quote(geodesic(sph, c(0, 1, 0), t = c(0, NA))),
                 "t must be a numeric vector of finite times"),
    y_off = list(quote(geodesic(sph, c(0, 2, 0))),
                 "y is not a unit vector: its length is 2 (off by 1.0e+00; tolerance 1e-06)")
  ))
  # check = FALSE hands over what it is given
  expect_length(exp_map(spd, matrix(c(0, 1, 0, 0), 2), check = FALSE), 1L)
})

test_that("the logarithms the statistics layer takes stand a garbage collection at every allocation", {
  # .logs() is where every function of this layer hands a sample to the
  # native library; the rest is R code
  s <- manifold_sample(list(diag(2), matrix(c(2, 1, 1, 2), 2)), "spd")
  want <- tangent_vectors(s, diag(2))
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  got <- Varnex:::.logs(as.array(s), diag(2), "spd", "f")
  gctorture(FALSE)
  expect_identical(got, unname(without_base(want)))
})
