## The unit sphere S^(p-1) in R^p, a point held as a p x 1 column, with the
## great-circle (arc length) metric. Its tangent coordinates are those of
## Grassmann's at a frame of one column; its cut locus is the antipode.

## What makes a finite p x 1 matrix X no unit vector within tol, or NULL.
.sphere_problem <- function(X, tol) {
  len <- .norm2(X)
  off <- abs(len - 1)
  if (off > tol) {
    paste0("is not a unit vector: its length is ", .show_near(len, off),
           " (off by ", sprintf("%.1e", off), "; tolerance ", tol, ")")
  }
}

## The exponential map at x of the tangent vector v:
##   cos(|v|) x + sin(|v|) v / |v|, retracted to unit length.
.exp_sphere <- function(X, V, basis) {
  len <- sqrt(sum(V^2))
  if (!is.finite(len)) {
    len <- .norm2(V)     # the sum of squares overflows
  }
  if (len == 0) {
    return(X)
  }
  .unit(cos(len) * X + (sin(len) / len) * V)
}

## The cut locus of x is its antipode -x, where the native formula gives
## NaN: of the points of arr whose native logarithms are not finite (at the
## positions not_finite), those that are finite like x.
.sphere_cut <- function(arr, x, not_finite) {
  if (!all(is.finite(x))) {
    return(integer(0))
  }
  finite <- vapply(not_finite, function(i) all(is.finite(arr[, , i])), NA)
  as.integer(not_finite[finite])
}

## Why the extrinsic mean has no direction: the points average to (nearly)
## the zero vector.
.sphere_extrinsic_problem <- function(arr, tol) {
  average <- rowMeans(arr, dims = 2L)
  if (!all(is.finite(average))) {
    return("the average of the points is not finite")
  }
  rbar <- .norm2(average)
  if (rbar <= tol) {
    paste0("the points average to ", if (rbar == 0) "the zero vector" else
      paste0("almost the zero vector (length ", .show(rbar), ")"),
      ", which has no direction")
  }
}

## The Frechet mean on the circle (the sphere with p = 2), exactly (Hotz and
## Huckemann 2015).  With the angles of the points of positive weight sorted,
## theta_1 <= ... <= theta_n in [0, 2 pi), and their weights w_i summing to
## 1, the candidates are the weighted means of the angles unwrapped at each
## gap,
##   mu_j = sum_i w_i theta_i + 2 pi (w_1 + ... + w_j),   j = 0, ..., n - 1.
## At a minimum of F the antipode of the mean lies in a gap (F has a concave
## kink at the antipode of each point) and the mean is the average of the
## angles unwrapped there, so the global mean is among the candidates.  F at
## mu is sum_i w_i (theta_i + c_i - mu)^2 with c_i = 2 pi for the points
## below mu - pi, -2 pi for those from mu + pi on, 0 between: three runs of
## the sorted angles, summed from prefix sums of w, w theta and w theta^2,
## so that the whole costs O(n log n).  The few candidates within 1e-8 of
## the least value, or within the rounding of the prefix sums (which may
## leave the values of concentrated data, near 0, below 0), are measured
## again point by point; two distinct ones (more than 1e-6 apart) within
## 1e-10 of each other make the mean not unique.
.circle_mean <- function(arr, weights, start = NULL) {
  if (dim(arr)[1L] != 2L) {
    return(NULL)
  }
  keep <- which(weights > 0)
  theta <- atan2(arr[2L, 1L, keep], arr[1L, 1L, keep]) %% (2 * pi)
  o <- order(theta)
  theta <- theta[o]
  w <- weights[keep][o]
  w <- w / sum(w)
  n <- length(theta)
  W <- c(0, cumsum(w))
  A <- c(0, cumsum(w * theta))
  B <- c(0, cumsum(w * theta^2))
  mu <- (A[n + 1L] + 2 * pi * W[seq_len(n)]) %% (2 * pi)
  run <- function(from, to, shift) {           # the points from + 1, ..., to
    d <- shift - mu
    (B[to + 1L] - B[from + 1L]) + 2 * d * (A[to + 1L] - A[from + 1L]) +
      d^2 * (W[to + 1L] - W[from + 1L])
  }
  below <- findInterval(mu - pi, theta, left.open = TRUE)   # theta < mu - pi
  upto <- findInterval(mu + pi, theta, left.open = TRUE)    # theta < mu + pi
  F <- run(0L, below, 2 * pi) + run(below, upto, 0) + run(upto, n, -2 * pi)
  wrap <- function(a) (a + pi) %% (2 * pi) - pi
  rounding <- 4096 * .Machine$double.eps * (B[n + 1L] + 4 * pi * A[n + 1L] +
                                              16 * pi^2)
  near <- which(F <= min(F) + 1e-8 * abs(min(F)) + rounding)
  exact <- vapply(near, function(j) sum(w * wrap(theta - mu[j])^2), 0)
  best <- near[which.min(exact)]
  tied <- near[exact <= min(exact) * (1 + 1e-10) &
                 abs(wrap(mu[near] - mu[best])) > 1e-6]
  note <- if (length(tied) > 0L) {
    at <- sort(mu[c(best, tied)])
    paste0("intrinsic_mean: the mean is not unique: the mean squared ",
           "distance takes its least value, ", .show(min(exact)), ", at ",
           length(at), " points of the circle (at the angles ",
           paste(.show(utils::head(at, 4L)), collapse = ", "),
           if (length(at) > 4L) ", ...", "); the result is the one at ",
           .show(mu[best]))
  }
  list(mean = matrix(c(cos(mu[best]), sin(mu[best])), 2L, 1L), note = note)
}

## Lawson and Hanson's active-set method (1974, ch. 23) for the least
## squares problem min |E z - f| over z >= 0; a few more steps than columns
## at most, for the rounding.
.nnls <- function(E, f) {
  n <- ncol(E)
  z <- numeric(n)
  passive <- logical(n)
  small <- 10 * .Machine$double.eps * max(1, abs(E)) * max(dim(E))
  solve_passive <- function() {
    s <- numeric(n)
    cf <- qr.coef(qr(E[, passive, drop = FALSE]), f)
    cf[is.na(cf)] <- 0
    s[passive] <- cf
    s
  }
  for (outer in seq_len(3L * n + 3L)) {
    g <- drop(crossprod(E, f - E %*% z))
    g[passive] <- -Inf
    j <- which.max(g)
    if (length(j) == 0L || !(g[j] > small)) break
    passive[j] <- TRUE
    for (inner in seq_len(n)) {
      s <- solve_passive()
      if (all(s[passive] > 0)) break
      neg <- passive & s <= 0
      alpha <- min(z[neg] / (z[neg] - s[neg]))
      z <- z + alpha * (s - z)
      passive <- passive & z > small
      z[!passive] <- 0
    }
    z <- pmax(s, 0)
    z[!passive] <- 0
  }
  z
}

## Whether the unit vectors, the columns of U (p x n), lie in an open
## hemisphere: whether some w has u_i'w > 0 for every i.  That is the least
## distance problem min |w| subject to U'w >= 1, which Lawson and Hanson
## (1974, ch. 23) solve through min |E z - f| over z >= 0 with E = [U; 1']
## and f = (0, ..., 0, 1): where the residual r = E z - f has r_{p+1} < 0,
## w = -r_{1..p} / r_{p+1} is feasible, and where the constraints are
## incompatible r = 0.  The answer rests on the certificate alone: every
## u_i'w / |w| above 1e-12, so that points on the boundary great circle to
## rounding count as outside.  The average direction is tried first; it
## settles concentrated data.
.in_open_hemisphere <- function(U) {
  margin <- function(w) {
    len <- .norm2(w)
    if (is.finite(len) && len > 0) min(crossprod(U, w)) / len else -Inf
  }
  if (margin(rowSums(U)) > 1e-12) {
    return(TRUE)
  }
  p <- nrow(U)
  E <- rbind(U, 1)
  f <- c(numeric(p), 1)
  r <- drop(E %*% .nnls(E, f)) - f
  r[p + 1L] < 0 && margin(-r[seq_len(p)] / r[p + 1L]) > 1e-12
}

## Sphere data in an open hemisphere lie in a closed ball of radius below
## pi/2 about its pole, within which the mean is unique (Afsari 2011); data
## in none may have several means.
.sphere_unique <- function(arr, weights, lengths) {
  p <- dim(arr)[1L]
  pos <- weights > 0
  U <- if (all(pos)) matrix(arr, p) else matrix(arr[, 1L, pos], p)
  # first the direction of the plain sum of the points, for concentrated
  # data in two passes: every x_i'w / (|x_i| |w|) above the margin of
  # .in_open_hemisphere() certifies the hemisphere about w
  w <- rowSums(U)
  margin <- min(crossprod(U, w) / sqrt(colSums(U * U))) / sqrt(sum(w * w))
  if (is.finite(margin) && margin > 1e-12) {
    return(NULL)
  }
  # the directions of the points, whatever their lengths (unchecked points
  # may be far from unit length), without overflow
  U <- U / rep(.col_max(abs(U)), each = nrow(U))
  U <- U / rep(sqrt(colSums(U^2)), each = nrow(U))
  if (!.in_open_hemisphere(U)) "the points lie in no open hemisphere"
}

## What re-centring (recenter()) and parallel transport (parallel_transport())
## need on sphere: the members are described in R/transport.R.
.sphere_transport <- list(
  gap = function(X, V) abs(sum(X * V)) / max(1, sqrt(sum(V^2))),
  project = function(X, V) V - X * sum(X * V),
  length = function(X, V) sqrt(sum(V^2)),
  # along the minimal geodesic from x to y (not antipodal),
  # v - (y'v) / (1 + x'y) (x + y)
  transport = function(V, X, Y) {
    c <- sum(X * Y)
    if (c <= -1 + 1e-12) {
      .fail("parallel_transport: from and to are antipodal, so the ",
            "geodesic between them is not unique")
    }
    V - sum(Y * V) / (1 + c) * (X + Y)
  },
  # the rotation in the plane of m and the north pole e = (0, ..., 0, 1)
  # (the last coordinate axis) by the angle between them, which takes m
  # to e along their geodesic and leaves the orthogonal complement fixed:
  # R = I + (cos t - 1)(u u' + w w') + sin t (w u' - u w'),
  # u = m, w the unit vector of e - (u'e) u
  recenter = function(arr, M) {
    p <- dim(arr)[1L]
    u <- as.vector(M) / sqrt(sum(M^2))
    e <- c(numeric(p - 1L), 1)
    c <- u[p]
    w <- e - c * u
    s <- sqrt(sum(w^2))
    if (s <= 1e-15) {
      if (c < 0) {
        .fail("recenter: the mean is the south pole (0, ..., 0, -1), ",
              "from which every geodesic leads to the north pole; give ",
              "another point as at")
      }
      return(arr)
    }
    w <- w / s
    t <- atan2(s, c)
    R <- diag(p) + (cos(t) - 1) * (tcrossprod(u) + tcrossprod(w)) +
      sin(t) * (tcrossprod(w, u) - tcrossprod(u, w))
    Y <- R %*% matrix(arr, p)
    Y <- Y / rep(sqrt(colSums(Y^2)), each = p)
    array(Y, dim(arr))
  }
)

.sphere_manifold <- list(
  name = "sphere",
  # shapes
  shape_rule = function(p, k) if (k != 1L) "p x 1 column vectors",
  shape_name = "p x 1",
  dimension = function(d) d[1L] - 1L,
  embedded_length = function(d) d[1L] * d[2L],
  rows_are_points = TRUE,
  vector_is_point = TRUE,
  # points
  point_problem = function(X, tol) .sphere_problem(X, tol),
  screen = function(arr, M, tol, margin) {
    !(abs(sqrt(colSums(M * M)) - 1) <= tol - margin)
  },
  project = function(X) {
    if (.norm2(X) == 0) {
      return(list(point = NULL, problem = "it is the zero vector"))
    }
    list(point = .unit(X))
  },
  hint = "are the points finite unit vectors?",
  # names
  labels = function(v) v,
  embedded_names = function(v, p, k) .entry_names(v[[1L]], v[[2L]], p, k),
  mean_labels = function(v) v,
  # the exponential map
  retract = function(Y) .unit(Y),
  exp = function(X, V, basis) .exp_sphere(X, V, basis),
  exp_uses_basis = FALSE,
  exp_is_point = FALSE,
  tangent_off = function(X, V) max(abs(crossprod(X, V))),
  tangent_rule = "orthogonal to `at`: |at'v| is ",
  # tangent coordinates
  basis = function(X) .complement_basis(X),
  coordinates = function(L, X, basis) .frame_coordinates(L, X, basis, FALSE),
  coordinate_maps = function(X, basis) .frame_coordinate_maps(X, basis, FALSE),
  coordinate_names = function(v, p, k) .basis_names(p - 1L),
  # the cut locus
  cut_locus = function(arr, X, not_finite) .sphere_cut(arr, X, not_finite),
  cut_from_logs = TRUE,
  cut_reason = function(ref, points) paste0("is the antipode of ", ref),
  # means
  extrinsic_problem = function(arr, tol) .sphere_extrinsic_problem(arr, tol),
  extrinsic_unsettled = "not well defined: ",
  extrinsic_point = function(e, d) matrix(e / sqrt(sum(e^2)), d[1L], d[2L]),
  extrinsic_clear = function(k, variation, tol) {
    .variation_clears(1 - variation / 2, k, tol)
  },
  mean = list(
    exact = function(arr, weights, start) .circle_mean(arr, weights, start),
    unique = function(arr, weights, lengths) {
      .sphere_unique(arr, weights, lengths)
    }),
  # samples
  uniform = list(
    shape = function(p, k) {
      if (k != 1L) {
        paste0("points on \"sphere\" are p x 1 unit vectors: k must be 1, ",
               "not ", k)
      }
    },
    draw = function(p, k) .uniform_frame(p, k)),
  no_uniform = NULL,
  angles_read_as = "grassmann",
  zero_dimension = "two points",
  # re-centring and parallel transport
  transport = .sphere_transport)
