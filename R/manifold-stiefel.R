## The Stiefel manifold St(p, k): the p x k matrices with orthonormal
## columns, with the canonical metric (Edelman, Arias & Smith 1998). Its
## checks, projection, retraction and tangent basis are those of the frames
## (manifold-grassmann.R); its coordinates add the skew part of X'V.

## exp(B) for a real skew-symmetric matrix B.  iB is Hermitian, iB = U L U*
## with U unitary and L real, so exp(B) = U exp(-iL) U*: a product of unitary
## factors whose middle one has entries of modulus 1 exactly, orthogonal to
## rounding however large B is, and finite for any finite B.
.expm_skew <- function(B) {
  e <- eigen(1i * B, symmetric = TRUE)
  U <- e$vectors
  Re(U %*% (exp(-1i * e$values) * Conj(t(U))))
}

## The exponential map at X of the tangent vector V:
##   [X Q] exp([A -R'; R 0]) [I; 0],  A the skew part of X'V,
##   Q R = V - X X'V  (canonical metric; Edelman, Arias & Smith 1998),
## retracted. The normal part H is taken twice from V, so that it is
## orthogonal to X to rounding in its own size; where it is below the
## rounding of V (|H| <= eps |V|: a vector X A, or one so short that H is
## made of rounding), its QR decomposition would be noise, and the
## exponential is X exp(A).  The QR is taken of H / |H|, so that entries
## near the underflow threshold cannot make it NaN.
.exp_stiefel <- function(X, V, basis) {
  k <- ncol(X)
  size <- .norm2(V)
  if (size == 0) {
    return(X)
  }
  A <- crossprod(X, V)
  A <- (A - t(A)) / 2
  H <- V - X %*% crossprod(X, V)
  H <- H - X %*% crossprod(X, H)
  normal <- .norm2(H)
  if (!is.finite(normal) || !all(is.finite(A))) {
    return(X * NaN)      # X'V overflows: entries near the largest double
  }
  Y <- if (normal <= .Machine$double.eps * size) {
    X %*% .expm_skew(A)
  } else {
    q <- qr(H / normal)
    R <- normal * qr.R(q)[, order(q$pivot), drop = FALSE]
    E <- .expm_skew(rbind(cbind(A, -t(R)), cbind(R, matrix(0, k, k))))
    cbind(X, qr.Q(q)) %*% E[, seq_len(k), drop = FALSE]
  }
  .retract_frame(Y)
}

## The cut locus of X among square frames (k = p): the points Y with
## det(X'Y) < 0, which lie in the other component of the orthogonal group
## from X, where no logarithm exists (the native result is NaN).
.stiefel_cut <- function(arr, X) {
  if (nrow(X) != ncol(X) || !all(is.finite(X))) {
    return(integer(0))
  }
  which(vapply(seq_len(dim(arr)[3L]), function(i) {
    M <- crossprod(X, .slice(arr, i))
    all(is.finite(M)) && det(M) < 0
  }, NA))
}

## Why the extrinsic mean is no frame: the average frame has rank < k, so
## that its polar factor is not an orthonormal frame.
.stiefel_extrinsic_problem <- function(arr, tol) {
  k <- dim(arr)[2L]
  average <- rowMeans(arr, dims = 2L)
  if (!all(is.finite(average))) {
    return("the average of the points is not finite")
  }
  sv <- svd(average, nu = 0L, nv = 0L)$d
  if (sv[k] <= tol) {
    paste0("the average frame has rank ", sum(sv > tol), " < ", k,
           " (its smallest singular value is ", .show(sv[k]), "), so it ",
           "has no unique nearest orthonormal frame")
  }
}

## Canonical lengths of Stiefel tangent vectors D at m (the rows of V, each
## vec(D)): sqrt(||D||^2 - ||A||^2 / 2), A the skew-symmetric part of m'D.
## This is the length of the coordinates of tangent_coordinates() and the
## one the mean minimises.  Only the skew part of m'D counts, so that a
## vector that is not tangent at m (what the logarithm returns for a point
## of the cut locus of m) is measured by its Frobenius norm.
.stiefel_lengths <- function(V, m) {
  p <- nrow(m)
  k <- ncol(m)
  n <- nrow(V)
  if (n == 0L) {
    return(numeric(0))
  }
  A <- array(crossprod(m, matrix(t(V), p)), c(k, k, n))          # m'D_i
  S <- (A - aperm(A, c(2L, 1L, 3L))) / 2
  sqrt(pmax(0, rowSums(V^2) - colSums(matrix(S^2, k * k)) / 2))
}

## The Stiefel points whose logarithms at m (the rows of V) are not tangent
## at m: max |m'D + D'm| above 1e-8 max(1, ||D||).  Zimmermann's iteration
## returns a tangent vector to rounding wherever the logarithm is defined,
## and a vector that is not tangent for a point on the cut locus of m (for
## -m on St(p, 1), -pi m), where no logarithm is unique.
.stiefel_cut_logs <- function(V, m) {
  p <- nrow(m)
  k <- ncol(m)
  n <- nrow(V)
  if (n == 0L) {
    return(integer(0))
  }
  A <- array(crossprod(m, matrix(t(V), p)), c(k, k, n))
  off <- apply(abs(A + aperm(A, c(2L, 1L, 3L))), 3L, max)
  which(!(off <= 1e-8 * pmax(1, sqrt(rowSums(V^2)))))
}

## Stiefel: the same test with pi/2 in the canonical length, a conservative
## stand-in for the injectivity radius of the canonical metric, which is pi
## on St(p, 1) (the sphere) and not known in closed form in general.
.stiefel_unique <- function(arr, weights, lengths) {
  .beyond_radius(arr, weights, lengths, pi / 2,
                 "pi/2 (a conservative radius for a unique Stiefel mean)",
                 "a canonical length")
}

.stiefel_manifold <- list(
  name = "stiefel",
  # shapes
  shape_rule = function(p, k) if (k > p) "p x k matrices with k <= p",
  shape_name = "p x k",
  dimension = function(d) d[2L] * (d[2L] - 1L) / 2L + (d[1L] - d[2L]) * d[2L],
  embedded_length = function(d) d[1L] * d[2L],
  rows_are_points = FALSE,
  vector_is_point = FALSE,
  # points
  point_problem = function(X, tol) .frame_problem(X, tol),
  screen = function(arr, M, tol, margin) {
    !(.gram_deviation(arr) <= tol - margin)
  },
  project = function(X) .project_frame(X),
  hint = "do the points have finite values and orthonormal columns?",
  # names
  labels = function(v) v,
  embedded_names = function(v, p, k) .entry_names(v[[1L]], v[[2L]], p, k),
  mean_labels = function(v) v,
  # the exponential map
  retract = function(Y) .retract_frame(Y),
  exp = function(X, V, basis) .exp_stiefel(X, V, basis),
  exp_uses_basis = FALSE,
  exp_is_point = FALSE,
  tangent_off = function(X, V) max(abs(crossprod(X, V) + crossprod(V, X))),
  tangent_rule = "tangent at `at`: the largest entry of |at'V + V'at| is ",
  # tangent coordinates
  basis = function(X) .complement_basis(X),
  coordinates = function(L, X, basis) .frame_coordinates(L, X, basis, TRUE),
  coordinate_maps = function(X, basis) .frame_coordinate_maps(X, basis, TRUE),
  coordinate_names = function(v, p, k) .basis_names(k * (k - 1L) / 2L + (p - k) * k),
  # the cut locus
  cut_locus = function(arr, X, not_finite) .stiefel_cut(arr, X),
  cut_from_logs = FALSE,
  cut_reason = function(ref, points) {
    paste0("lies in the other component of the orthogonal group from ", ref,
           " (det(", ref, "'", points, ") < 0)")
  },
  # means
  extrinsic_problem = function(arr, tol) .stiefel_extrinsic_problem(arr, tol),
  extrinsic_unsettled = "not well defined: ",
  # the polar factor of the average frame
  extrinsic_point = function(e, d) {
    s <- svd(matrix(e, d[1L], d[2L]))
    s$u %*% t(s$v)
  },
  extrinsic_clear = function(k, variation, tol) {
    .variation_clears(1 - variation / 2, k, tol)
  },
  mean = list(
    lengths = function(V, m) .stiefel_lengths(V, m),
    cut = function(V, m) .stiefel_cut_logs(V, m),
    unique = function(arr, weights, lengths) {
      .stiefel_unique(arr, weights, lengths)
    }),
  # samples
  uniform = list(shape = function(p, k) NULL,
                 draw = function(p, k) .uniform_frame(p, k)),
  no_uniform = NULL,
  angles_read_as = "stiefel",
  zero_dimension = "two points",
  # re-centring and parallel transport
  transport = NULL)
