# One row per manifold: how to draw a point and a point near it, how long a
# tangent vector is under the manifold's metric, how to tell two points
# apart, and the tolerance its computations reach (with the reason).

normalise <- function(v) v / fro(v)
# Q factor with positive diagonal R, so that a small perturbation of an
# orthonormal frame gives a nearby frame.
near_frame <- function(x, eps) {
  q <- qr(x + eps * matrix(rnorm(length(x)), nrow(x)))
  qr.Q(q) %*% diag(sign(diag(qr.R(q))), ncol(x))
}
projector <- function(x) x %*% t(x)

geometry_cases <- list(
  euclidean = list(
    draw = function() matrix(rnorm(6), 3, 2),
    near = function(x) x + matrix(rnorm(6), 3, 2),
    norm = function(x, v) fro(v),
    same = function(a, b) max(abs(a - b)),
    symmetric = TRUE,
    tol = 1e-13, why = "plain differences"),
  sphere = list(
    draw = function() unit_vector(4),
    near = function(x) normalise(x + 0.5 * rnorm(4)),
    norm = function(x, v) fro(v),
    same = function(a, b) max(abs(a - b)),
    symmetric = TRUE,
    tol = 1e-12, why = "products of unit vectors"),
  spd = list(
    draw = function() spd_matrix(3),
    near = function(x) spd_matrix(3),
    norm = function(X, V) { Ri <- sym_fun(X, function(l) 1 / sqrt(l)); fro(Ri %*% V %*% Ri) },
    same = function(a, b) max(abs(a - b)) / max(abs(b)),
    symmetric = TRUE,
    tol = 1e-10, why = "logm of X^-1 Y, a non-symmetric product, through a Schur form"),
  grassmann = list(
    draw = function() frame(5, 2),
    near = function(x) near_frame(x, 0.3),
    norm = function(x, v) fro(v),
    same = function(a, b) max(abs(projector(a) - projector(b))),
    symmetric = TRUE,
    tol = 1e-10, why = "SVDs of products of frames"),
  stiefel = list(
    draw = function() frame(5, 2),
    near = function(x) near_frame(x, 0.1),
    norm = function(x, v) fro(v),
    same = function(a, b) max(abs(a - b)),
    symmetric = FALSE,   # the logarithm is taken at the first point
    tol = 1e-6, why = "the iteration stops once ||C||_2 < 1e-6")
)

# The generic facts every manifold's routines must show.
check_geometry <- function(name, case, n = 5) {
  x <- case$draw()
  pts <- c(list(x), replicate(n - 1, case$near(x), simplify = FALSE))
  S <- sample_of(pts)
  tol <- case$tol
  label <- function(what) sprintf("%s: %s (tolerance %g: %s)", name, what, tol, case$why)

  D <- routine("pdist_intrinsic", S, name)
  expect_true(all(D >= 0), label("d >= 0"))
  B <- routine("cpp_dist2int", S, S, name)
  zero_tol <- if (is.null(case$zero_tol)) tol else case$zero_tol
  expect_lt(max(abs(diag(B))), zero_tol,
            label = sprintf("%s: d(p, p) = 0 (tolerance %g: %s)", name, zero_tol,
                            if (is.null(case$zero_why)) case$why else case$zero_why))
  if (case$symmetric) expect_lt(max(abs(B - t(B))), tol, label = label("d(p, q) = d(q, p)"))

  logs <- routine("cpp_dispersion", S, x, name)
  d <- routine("frechet_intrinsic", x, S, name)[, 1]
  lens <- vapply(seq_len(n), function(i) case$norm(x, matrix(logs[, i], nrow(x))), 0)
  expect_lt(max(abs(lens - d)), tol, label = label("d(x, y) = |log_x y|"))
  expect_lt(max(abs(d - B[1, ])), tol, label = label("point-to-sample distances agree with the table"))
  back <- vapply(seq_len(n), function(i) {
    case$same(exp_ref[[name]](x, matrix(logs[, i], nrow(x))), pts[[i]])
  }, 0)
  expect_lt(max(back), 10 * tol, label = label("exp_x(log_x y) = y"))

  E <- routine("cpp_equivariant", S, name)
  expect_equal(routine("pdist_extrinsic", S, name), as.matrix(dist(E)),
               tolerance = 1e-13, ignore_attr = TRUE, label = label("extrinsic d = |E(p) - E(q)|"))
}
