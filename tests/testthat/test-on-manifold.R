# Every point exp_map(), geodesic() and the random draws return lies on its
# manifold within the bounds of helper-bounds.R, for tangent vectors and
# times from 1e-300 to 1e12 long, from uniform and from spread base points;
# where a point cannot be represented (SPD far out) the error names the
# vector and says it is too long.  Closed forms show that the points are
# also the right ones, and timings that nothing hangs.

lengths <- 10^c(-300, -150, -20, -8, 0, 1, 4, 8, 10, 12)

# A tangent vector at X in a random direction, of length L in the metric of
# the manifold (metric_length() of helper-stats.R).
direction_at <- function(name, X) {
  switch(name,
    euclidean = matrix(rnorm(length(X)), nrow(X)),
    sphere = { z <- rnorm(nrow(X)); matrix(z - sum(z * X) * X) },
    spd = { R <- sym_fun(X, sqrt); R %*% sym(matrix(rnorm(length(X)), nrow(X))) %*% R },
    grassmann = (diag(nrow(X)) - projector(X)) %*% matrix(rnorm(length(X)), nrow(X)),
    stiefel = {
      k <- ncol(X); A <- matrix(rnorm(k * k), k)
      X %*% (A - t(A)) + (diag(nrow(X)) - projector(X)) %*% matrix(rnorm(length(X)), nrow(X))
    })
}
rows_of_length <- function(name, X, L) {
  t(vapply(L, function(l) {
    D <- direction_at(name, X)
    as.vector(l * D / metric_length(name, X, D))
  }, numeric(length(X))))
}

# Base points: drawn uniformly where the manifold has a uniform law, and
# spread ones (ill-conditioned SPD, the circle, tall and square frames).
bases <- list(
  list("euclidean", function() matrix(rnorm(6), 3, 2)),
  list("sphere", function() runif_manifold(1, "sphere", 5)[[1]]),
  list("sphere", function() runif_manifold(1, "sphere", 2)[[1]]),
  list("sphere", function() runif_manifold(1, "sphere", 60)[[1]]),
  list("spd", function() rwishart_spd(1, diag(3), 5)[[1]]),
  list("spd", function() { O <- rotation(3); O %*% diag(c(1e-6, 1, 1e6)) %*% t(O) }),
  list("grassmann", function() runif_manifold(1, "grassmann", 5, 2)[[1]]),
  list("grassmann", function() runif_manifold(1, "grassmann", 40, 20)[[1]]),
  list("stiefel", function() runif_manifold(1, "stiefel", 5, 2)[[1]]),
  list("stiefel", function() runif_manifold(1, "stiefel", 4, 4)[[1]]),
  list("stiefel", function() runif_manifold(1, "stiefel", 6, 1)[[1]])
)

test_that("exp_map lands on the manifold for tangent vectors from 1e-300 to 1e12 long", {
  set.seed(801)
  for (b in bases) {
    name <- b[[1]]
    X <- b[[2]]()
    if (name == "spd") X <- sym(X)
    label <- sprintf("%s at a %s point", name, paste(dim(X), collapse = " x "))
    # SPD results grow like exp(L): only the short ones are points
    L <- if (name == "spd") lengths[lengths <= 10] else lengths
    V <- rows_of_length(name, X, L)
    rownames(V) <- format(L)
    took <- system.time(got <- exp_map(X, V, name))[["elapsed"]]
    expect_on_manifold(got, label)
    expect_lt(took, 1, label = paste(label, ": seconds for", length(L), "vectors"))
    # vectors this short leave the base point where it is, to rounding
    # (an SVD or a normalisation of it: a few times 2.2e-16)
    for (i in which(L <= 1e-20)) {
      expect_lt(max(abs(got[[i]] - X)) / max(1, max(abs(X))), 1e-15,
                label = paste(label, ": length", L[i]))
    }
  }
})

test_that("SPD exponentials beyond double range are errors that say the vector is too long", {
  set.seed(802)
  R <- rotation(3)
  W <- R %*% diag(c(1, -1, 0.5)) %*% t(R)       # eigenvalues of both signs
  W <- W / fro(W)
  root <- sym_fun(diag(c(4, 1, 0.25)), sqrt)
  for (L in lengths[lengths >= 1e4]) {
    # the negative eigenvalues of W L are below log(double.xmin)
    expect_identical(
      error_of(exp_map(diag(c(4, 1, 0.25)), sym(root %*% (L * W) %*% root), "spd")),
      paste0("the exponential map of tangent vector 1 is not positive definite in ",
             "double precision: the vector is too long"), label = paste("length", L))
  }
  long <- "the vector is too long"
  expect_errors(list(
    exp_overflows = list(quote(exp_map(diag(2), diag(c(710, 0)), "spd")),
      paste("the exponential map of tangent vector 1 has non-finite values:", long)),
    exp_underflows = list(quote(exp_map(diag(2), diag(c(-710, 0)), "spd")),
      paste("the exponential map of tangent vector 1 is not positive definite in",
            "double precision:", long)),
    # exp(10) is finite, X^1/2 exp(10) X^1/2 is not
    product_overflows = list(quote(exp_map(diag(c(1e305, 1)), diag(c(1e306, 0)), "spd")),
      paste("the exponential map of tangent vector 1 has non-finite values:", long)),
    second_row = list(quote(exp_map(diag(2), rbind(c(1, 0, 0, 1), c(0, 0, 0, -710)), "spd")),
      paste("the exponential map of tangent vector 2 is not positive definite in",
            "double precision:", long)),
    far_time = list(quote(geodesic(diag(2), diag(c(2, 3)), c(0, 1e4), "spd")),
      paste("the exponential map of the tangent vector for t = 10000 has non-finite",
            "values:", long)),
    far_back = list(quote(geodesic(diag(2), diag(c(2, 3)), c(0, -1e4), "spd")),
      paste("the exponential map of the tangent vector for t = -10000 is not positive",
            "definite in double precision:", long)),
    # the statistics layer names its own step, and no argument it does not have
    step = list(quote(Varnex:::.exp_rows(diag(2), rbind(c(800, 0, 0, 0)), "spd",
                                         "the step of intrinsic_mean from the current estimate")),
      paste("the exponential map of the step of intrinsic_mean from the current",
            "estimate has non-finite values:", long))
  ))
  # just inside the range of exp(): a point, exactly symmetric and positive
  # definite
  expect_on_manifold(exp_map(diag(2), diag(c(700, -700)), "spd"), "exp(+-700)")
})

test_that("Grassmann and Stiefel exponentials whose products overflow say the vector is too long", {
  # entries near the largest double: X'V, or the principal angles, are not
  # finite (a base-R error from eigen() or svd() before, and warnings of
  # NaN from cos() and sin())
  X <- diag(3)[, 1:2]
  across <- matrix(c(0, 0, 1.5e308, 0, 0, 1.5e308), 3)           # |V| = 2.1e308
  skew <- matrix(c(0, -1.5e308, 0, 1.5e308, 0, 0), 3)
  x <- qr.Q(qr(matrix(c(1, 2, 3, 4, 5, 7, 1, 0), 4)))
  y <- qr.Q(qr(matrix(c(2, 1, 0, 1, 1, 3, 0, 2), 4)))
  long <- "has non-finite values: the vector is too long"
  cases <- list(
    grassmann_angles = list(quote(exp_map(X, across, "grassmann")),
                            paste("the exponential map of tangent vector 1", long)),
    stiefel_skew = list(quote(exp_map(X, skew, "stiefel")),
                        paste("the exponential map of tangent vector 1", long)),
    stiefel_time = list(quote(geodesic(x, y, c(0, 1e308), "stiefel")),
                        paste("the exponential map of the tangent vector for t = 1e+308", long)))
  for (name in names(cases)) {
    got <- warnings_of(error_of(eval(cases[[name]][[1]])))
    expect_identical(got$value, cases[[name]][[2]], label = name)
    expect_identical(got$warnings, character(0), label = name)
  }
  # times that wrap the geodesic many times, whose products stay finite,
  # give points
  expect_on_manifold(geodesic(x, y, c(0, 1e300), "stiefel"), "stiefel at t = 1e300")
  expect_on_manifold(geodesic(x, y, c(0, 1e308), "grassmann"), "grassmann at t = 1e308")
})

test_that("geodesics land on the manifold at times from 1e-300 to 1e12", {
  set.seed(803)
  far <- function(x, name) switch(name,
    euclidean = x + 5 * matrix(rnorm(length(x)), nrow(x)),
    sphere = normalise(-x + 0.05 * rnorm(length(x))),        # 3.1 rad away
    spd = { R <- sym_fun(x, sqrt); R %*% sym_fun(sym(matrix(rnorm(9), 3)) * 3, exp) %*% R },
    grassmann = near_frame(x, 2),
    stiefel = near_frame(x, 0.6))
  for (name in names(stats_cases)) {
    case <- stats_cases[[name]]
    x <- case$point()
    for (y in list(case$near(x), far(x, name))) {
      t <- if (name == "spd") lengths[lengths <= 1] else lengths
      took <- system.time(g <- geodesic(x, y, t, name))[["elapsed"]]
      expect_on_manifold(g, paste(name, "geodesic"))
      expect_lt(took, 1, label = paste(name, "geodesic: seconds"))
      # x to rounding, relative to the size of its entries
      expect_lt(max(abs(g[[1]] - x)) / max(1, abs(x)), 1e-15,
                label = paste(name, "geodesic at t = 1e-300"))
    }
  }
})

test_that("the Stiefel exponential of a vector X A of length 1e-300 returns the base point", {
  X <- qr.Q(qr(matrix(c(1, 2, 3, 4, 5, 7), 3)))
  J <- matrix(c(0, 1, -1, 0), 2)
  # this call hung in the matrix exponential, out of reach of an interrupt
  took <- system.time(got <- exp_map(X, X %*% J * 1e-300, "stiefel"))[["elapsed"]]
  expect_lt(took, 1)
  expect_lt(max(abs(got[[1]] - X)), 1e-15)
  set.seed(804)
  s <- manifold_sample(list(X, near_frame(X, 0.3)), "stiefel")
  for (t in c(1e-300, 5e-324, 1e-200, -1e-300)) {
    g <- geodesic(s[1], s[2], t = t)
    expect_lt(max(abs(g[[1]] - X)), 1e-15, label = paste("t =", t))
  }
})

test_that("far along the geodesic the exponentials keep their closed forms", {
  e1 <- c(1, 0, 0); e2 <- c(0, 1, 0)
  for (L in c(1, 1e4, 1e8, 1e12, 1e300)) {
    circle <- matrix(c(cos(L), sin(L), 0))
    # |L e2| and the singular value of L e2 are exact, so cos and sin are
    # those of L itself
    expect_equal(exp_map(e1, L * e2, "sphere")[[1]], circle, tolerance = 1e-15,
                 label = paste("sphere, length", L))
    expect_equal(projector(exp_map(matrix(e1), L * e2, "grassmann")[[1]]), projector(circle),
                 tolerance = 1e-15, label = paste("grassmann, length", L))
    # St(3, 1) is the sphere: the canonical exponential turns in the plane
    # of x and v, by an angle computed as an eigenvalue, to about
    # 2.2e-16 L (beyond 1e16 the angle is not known at all)
    st <- exp_map(e1, L * e2, "stiefel")
    expect_on_manifold(st, paste("stiefel, length", L))
    if (L <= 1e12) {
      expect_lt(max(abs(st[[1]] - circle)), 4 * .Machine$double.eps * L,
                label = paste("stiefel, length", L))
    }
  }
  # exp_X(X A) = X exp(A) on square frames, A = L J a rotation by L: the
  # eigenvalues of i A are L to relative rounding, so the angle is known to
  # about 2.2e-16 L
  set.seed(805)
  X <- rotation(2)
  J <- matrix(c(0, 1, -1, 0), 2)
  for (L in c(1, 1e4, 1e8, 1e12)) {
    turn <- matrix(c(cos(L), sin(L), -sin(L), cos(L)), 2)
    expect_lt(max(abs(exp_map(X, X %*% (L * J), "stiefel")[[1]] - X %*% turn)),
              4 * .Machine$double.eps * max(1, L), label = paste("length", L))
  }
})

test_that("what lies off the tangent space or off the manifold within tol is taken onto it", {
  set.seed(806)
  X <- frame(5, 2)
  H <- stats_cases$grassmann$tangent(X)
  S <- sym(matrix(rnorm(4), 2))
  # within tol 1e-6: vertical (Grassmann) and symmetric (Stiefel) parts are
  # dropped, and the result is the exponential of the tangent part
  vertical <- H + 1e-7 * X %*% S
  expect_on_manifold(g <- exp_map(X, vertical, "grassmann"), "grassmann, V nearly horizontal")
  expect_equal(g[[1]], exp_map(X, H, "grassmann")[[1]], tolerance = 1e-14)
  V <- stats_cases$stiefel$tangent(X)
  expect_on_manifold(f <- exp_map(X, V + 1e-7 * X %*% S, "stiefel"), "stiefel, V nearly tangent")
  expect_equal(f[[1]], exp_map(X, V, "stiefel")[[1]], tolerance = 1e-14)
  # base points off by up to 1e-7, accepted at tol = 1e-6: the points
  # returned are on the manifold, the zero vector giving the retracted point
  X_off <- X + 2e-8 * matrix(rnorm(10), 5)
  for (name in c("grassmann", "stiefel")) {
    zero <- exp_map(X_off, matrix(0, 5, 2), name)
    expect_on_manifold(zero, paste(name, "zero vector at an inexact frame"))
    expect_equal(zero[[1]], polar(X_off), tolerance = 1e-14, label = name)
    W <- if (name == "grassmann") H else V
    expect_on_manifold(exp_map(X_off, 3 * W, name, tol = 1e-5), paste(name, "inexact frame"))
  }
  x_off <- c(1 + 5e-7, 0, 0)
  expect_identical(exp_map(x_off, c(0, 0, 0), "sphere")[[1]], matrix(c(1, 0, 0)))
  A_off <- matrix(c(2, 1 + 1e-7, 1, 3), 2)     # symmetric within tol
  expect_on_manifold(exp_map(A_off, diag(2), "spd"), "spd, nearly symmetric base point")
  # check = FALSE takes what it is given onto the manifold as well, also a
  # direction of length 7e-324, whose length is no normal number
  expect_on_manifold(exp_map(X + 1e-3, 2 * V, "stiefel", check = FALSE), "unchecked frame")
  expect_on_manifold(exp_map(c(5e-324, 5e-324, 0), c(0, 0, 1e-300), "sphere", check = FALSE),
                     "unchecked direction of length 7e-324")
})

test_that("iterating the logarithm and exponential of the statistics layer does not drift", {
  # x <- exp_y(-log_y(x)), the geodesic reflection in y, 200 times: each
  # step starts from the last result, so rounding off the manifold would
  # add up; every iterate stays within the bounds, and on the manifolds
  # with closed-form logarithms every second one is x again
  set.seed(807)
  for (name in c("sphere", "spd", "grassmann", "stiefel")) {
    case <- stats_cases[[name]]
    x0 <- x <- case$point()
    y <- case$near(x)
    worst <- NULL
    for (j in 1:200) {
      V <- Varnex:::.logs(array(x, c(dim(x), 1L)), y, name, "f")
      x <- matrix(Varnex:::.exp_rows(y, -V, name), nrow(x))
      why <- bound_problem(x, name)
      if (is.null(worst) && !is.null(why)) worst <- paste("iterate", j, why)
    }
    expect_null(worst, label = name)
    if (name != "stiefel") {
      expect_lt(case$same(x, x0), 1e-10, label = paste(name, "after 200 reflections"))
    }
  }
})

test_that("the logarithms of the statistics layer are taken at the retracted base point", {
  set.seed(808)
  s <- near_sample(stats_cases$grassmann, "grassmann", frame(5, 2))
  X_off <- s[[1]] + 1e-7 * matrix(rnorm(10), 5)
  V <- Varnex:::.logs(as.array(s), X_off, "grassmann", "f")
  P <- polar(X_off)
  # horizontal at the retracted point to rounding, not at 1e-7
  expect_lt(max(abs(crossprod(P, matrix(V[2, ], 5)))), 1e-14)
  expect_equal(V, Varnex:::.logs(as.array(s), P, "grassmann", "f"), tolerance = 1e-12)
  # an SPD base point nearly symmetric: the logarithms at its symmetric part
  A <- matrix(c(2, 1 + 1e-8, 1, 3), 2)
  w <- rwishart_spd(3, diag(2), 4)
  expect_identical(Varnex:::.logs(as.array(w), A, "spd", "f"),
                   Varnex:::.logs(as.array(w), sym(A), "spd", "f"))
})

test_that("random draws lie on their manifolds, uniform and concentrated", {
  set.seed(809)
  for (pk in list(c(2, 1), c(3, 1), c(200, 1), c(5, 2), c(4, 4), c(100, 30))) {
    for (name in if (pk[2] == 1) c("sphere", "stiefel", "grassmann") else c("stiefel", "grassmann")) {
      expect_on_manifold(runif_manifold(if (pk[1] > 50) 20 else 500, name, pk[1], pk[2]),
                         paste(name, pk[1], "x", pk[2]))
    }
  }
  for (p in c(2, 3, 50)) {
    for (kappa in c(0, 1e-200, 1, 50, 1e8, 1e300)) {
      expect_on_manifold(rvmf(300, c(rep(0, p - 1), 1), kappa), paste("vmf p", p, "kappa", kappa))
    }
  }
  for (scale in c(1e-150, 1, 1e150)) {
    for (df in c(3, 3.5, 1e6)) {
      expect_on_manifold(rwishart_spd(300, scale * spd_matrix(3), df),
                         paste("Wishart scale", scale, "df", df))
    }
  }
})

test_that("Wishart draws beyond double precision are errors", {
  expect_errors(list(
    overflow = list(quote(rwishart_spd(1, diag(2) * 1e300, 1e10)),
      paste0("rwishart_spd: draw 1 has non-finite values: df * sigma, the mean of ",
             "the draws, is too large for double precision (df = 1e+10); give a ",
             "smaller sigma or df"))
  ))
  # sigma with a Cholesky factor but eigenvalues 2 and 2^-52: about half the
  # draws have none in double precision
  near_singular <- matrix(c(1, 1 - 2^-53, 1 - 2^-53, 1), 2)
  set.seed(810)
  expect_match(error_of(rwishart_spd(100, near_singular, 2)),
               paste0("^rwishart_spd: draw [0-9]+ is not positive definite in double ",
                      "precision: sigma is too near singular \\(or too small\\); give a ",
                      "better conditioned \\(or larger\\) sigma$"))
})
