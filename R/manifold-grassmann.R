## The Grassmann manifold Gr(p, k): the k-dimensional subspaces of R^p, a
## point held as a p x k matrix X with orthonormal columns that span it.
## This file also holds what the three manifolds of orthonormal frames
## (Grassmann, Stiefel, the sphere as frames of one column) share: the
## check and the projection of a frame, its polar retraction, and the
## tangent coordinates in an orthonormal basis of the complement of its
## columns.

## ---- Frames --------------------------------------------------------------

## What makes a finite p x k matrix X no frame with orthonormal columns
## within tol, or NULL.
.frame_problem <- function(X, tol) {
  dev <- max(abs(crossprod(X) - diag(ncol(X))))
  if (!is.finite(dev)) {
    # X'X overflows: entries near 1e200 square beyond double range.
    paste0("does not have orthonormal columns: its entries (up to ",
           .show(max(abs(X))), " in size) are too large for X'X to be ",
           "computed")
  } else if (dev > tol) {
    paste0("does not have orthonormal columns: the largest entry of ",
           "|X'X - I| is ", .show(dev), " (tolerance ", tol, ")")
  }
}

## The nearest frame to a finite X: the polar factor U V' of the thin SVD
## X = U D V', nearest in Frobenius norm (Higham 1986), which spans the
## same subspace as X.
.project_frame <- function(X) {
  s <- svd(X)
  if (s$d[length(s$d)] <= max(dim(X)) * .Machine$double.eps * s$d[1L]) {
    return(list(point = NULL, problem = paste0(
      "its columns are linearly dependent, so it has no unique nearest ",
      "orthonormal frame")))
  }
  list(point = s$u %*% t(s$v))
}

## The retraction of a p x k matrix Y near the frames: the polar factor
## U W' of the thin SVD Y = U S W', the nearest matrix with orthonormal
## columns (Higham 1986); on Grassmann it spans the subspace of Y.
## Non-finite input gives NaN.
.retract_frame <- function(Y) {
  if (!all(is.finite(Y))) {
    return(Y * NaN)
  }
  s <- svd(Y)
  s$u %*% t(s$v)
}

## An orthonormal basis X_perp of the orthogonal complement of the columns
## of X: the last p - k columns of the complete Q of a QR decomposition of
## X (NaN where X is not finite). The QR decomposition is taken of X / 2^e,
## 2^e at most its largest entry: the Householder reflections of a matrix
## scaled by a power of two are the same to the bit, and entries near the
## underflow threshold (a frame of length 1e-310, accepted with
## check = FALSE) cannot make them NaN by dividing by a norm that is not a
## normal number.
.complement_basis <- function(X) {
  p <- nrow(X)
  k <- ncol(X)
  if (!all(is.finite(X))) {
    return(list(perp = matrix(NaN, p, p - k)))
  }
  Q <- qr.Q(qr(X / .power_of_two(X)), complete = TRUE)
  list(perp = Q[, setdiff(seq_len(p), seq_len(k)), drop = FALSE])
}

## The coordinate map at a frame X and its inverse, for one tangent vector
## (a vec() of length p k) and one coordinate vector:
##   sphere, grassmann  vec(X_perp' V)
##   stiefel (skew)     the entries (i < j) of the skew A = X'V above the
##              diagonal, then vec(X_perp' V): |c|^2 = ||A||^2 / 2 +
##              ||X_perp' V||^2, the canonical metric trace(V'(I - X X' / 2) V)
.frame_coordinate_maps <- function(X, basis, skew) {
  p <- nrow(X)
  k <- ncol(X)
  above <- upper.tri(diag(k))
  na <- if (skew) sum(above) else 0L
  list(
    to = function(v) {
      V <- matrix(v, p, k)
      c(if (na > 0L) crossprod(X, V)[above], crossprod(basis$perp, V))
    },
    from = function(cc) {
      V <- basis$perp %*% matrix(cc[na + seq_len((p - k) * k)], p - k, k)
      if (na > 0L) {
        A <- matrix(0, k, k)
        A[above] <- cc[seq_len(na)]
        V <- V + X %*% (A - t(A))
      }
      V
    })
}

## The coordinates of the finite tangent vectors in the columns of L, as
## .frame_coordinate_maps()$to computes them one at a time, with the same
## matrix products taken for all columns at once: B = [V_1 ... V_n]
## (p x k n), so that X_perp' B = [X_perp' V_1 ...].
.frame_coordinates <- function(L, X, basis, skew) {
  p <- nrow(X)
  k <- ncol(X)
  n <- ncol(L)
  B <- matrix(L, p)
  C <- matrix(crossprod(basis$perp, B), (p - k) * k, n)           # X_perp' V_i
  if (skew && k > 1L) {
    above <- as.vector(upper.tri(diag(k)))
    C <- rbind(matrix(crossprod(X, B), k * k, n)[above, , drop = FALSE], C)
  }
  C
}

## One uniform draw of a p x k frame: the Q factor, its columns' signs
## those of the diagonal of R, of a Gaussian matrix.
.uniform_frame <- function(p, k) {
  q <- qr(matrix(stats::rnorm(p * k), p, k))
  qr.Q(q) %*% diag(sign(diag(qr.R(q))), k)
}

## ---- Grassmann -----------------------------------------------------------

## The exponential map at X of the tangent vector V:
##   X W cos(S) W' + U sin(S) W',  H = U S W' the thin SVD of the horizontal
##   part H = V - X X'V  (Edelman, Arias & Smith 1998), retracted.
.exp_grassmann <- function(X, V, basis) {
  H <- V - X %*% crossprod(X, V)
  if (!all(is.finite(H))) {
    return(X * NaN)      # X'V overflows: entries near the largest double
  }
  s <- svd(H)
  if (!all(is.finite(s$d))) {
    return(X * NaN)      # so do the principal angles
  }
  .retract_frame((X %*% s$v) %*% (cos(s$d) * t(s$v)) +
                   s$u %*% (sin(s$d) * t(s$v)))
}

## The cut locus of X: the subspaces with a direction orthogonal to X, at
## a principal angle of pi/2: X'Y is singular, and the native solve() meets
## a singular system (with a warning on the console) and gives a zero
## vector, which is no logarithm. These are the points of arr for which the
## smallest singular value of X'Y is below sqrt(eps), an angle within about
## 1.5e-8 of pi/2 (points for which X'Y is not finite are left to the
## native routine). The SVD is taken only for points that a vectorised
## bound does not clear: a lower bound on the smallest eigenvalue of
## G = M'M, M = X'Y, its square. That is the eigenvalue itself for k <= 2,
## and min_j (G_jj - sum_{l != j} |G_jl|) (Gershgorin) for larger k; a bound
## far above eps leaves no doubt whatever the rounding.
.grassmann_cut <- function(arr, X) {
  exact <- function(i) {
    M <- crossprod(X, .slice(arr, i))
    if (!all(is.finite(M))) return(FALSE)
    s <- tryCatch(svd(M, 0L, 0L)$d, error = function(e) 1)
    min(s) < sqrt(.Machine$double.eps)
  }
  d <- dim(arr)
  k <- d[2L]
  unclear <- seq_len(d[3L])
  if (d[3L] > 0L && k > 0L && d[1L] > 0L) {
    M <- array(crossprod(X, matrix(arr, d[1L])), c(k, k, d[3L]))   # M_i = X'Y_i
    G <- function(j, l) colSums(matrix(M[, j, ], k) * matrix(M[, l, ], k))
    if (k == 2L) {
      a <- G(1L, 1L)
      b <- G(1L, 2L)
      c <- G(2L, 2L)
      bound <- (a + c) / 2 - sqrt(((a - c) / 2)^2 + b^2)
      scale <- pmax(1, a, c)
    } else {
      bound <- rep(Inf, d[3L])
      scale <- rep(1, d[3L])
      for (j in seq_len(k)) {
        row_j <- G(j, j)
        scale <- pmax(scale, row_j)
        for (l in setdiff(seq_len(k), j)) row_j <- row_j - abs(G(j, l))
        bound <- pmin(bound, row_j)
      }
    }
    unclear <- which(!(bound > 1e-6 * scale))
  }
  unclear[vapply(unclear, exact, NA)]
}

## Why the extrinsic mean is not unique: eigenvalues k and k + 1 of the
## average projector tie, so that no k leading eigenvectors are unique.
.grassmann_extrinsic_problem <- function(arr, tol) {
  d <- dim(arr)
  p <- d[1L]
  k <- d[2L]
  average <- tcrossprod(matrix(arr, p)) / d[3L]
  if (!all(is.finite(average))) {
    return("the average of the projectors is not finite")
  }
  if (k < p) {
    lam <- eigen(average, symmetric = TRUE, only.values = TRUE)$values
    gap <- lam[k] - lam[k + 1L]
    if (gap <= tol) {
      paste0("eigenvalues ", k, " and ", k + 1L, " of the average ",
             "projector are tied (", .show_near(lam[k], gap), " and ",
             .show_near(lam[k + 1L], gap), "), so no single ", k, "-dimensional ",
             "subspace is nearest to it")
    }
  }
}

## Grassmann: the injectivity radius is pi/2 (a largest principal angle of
## pi/2 is the cut locus) and the sectional curvature at most 2, so data in
## a ball of radius below pi/4 have a unique mean, which lies in that ball
## (Afsari 2011); every point is then within pi/2 of the mean.  A point at
## pi/2 or more from the mean shows that no such ball holds the data.
.grassmann_unique <- function(arr, weights, lengths) {
  .beyond_radius(arr, weights, lengths, pi / 2,
                 "the injectivity radius pi/2", "a distance")
}

## What re-centring (recenter()) and parallel transport (parallel_transport())
## need on grassmann: the members are described in R/transport.R.
.grassmann_transport <- list(
  gap = function(X, V) max(abs(crossprod(X, V))) / max(1, sqrt(sum(V^2))),
  project = function(X, V) V - X %*% crossprod(X, V),
  length = function(X, V) sqrt(sum(V^2)),
  # Edelman, Arias and Smith (1998, eq. 2.68): with H = log_X(Y) = U S W'
  # (thin SVD), the geodesic X(t) = X W cos(S t) W' + U sin(S t) W' and
  # tau V = (-X W sin(S) U' + U cos(S) U' + I - U U') V at X(1). The basis
  # X(1) spans the subspace of Y, which is the basis X(1) Q, Q = X(1)'Y
  # (orthogonal, taken as its polar factor); the tangent vector tau V at
  # X(1) is tau V Q at Y.
  transport = function(V, X, Y) {
    p <- nrow(X)
    k <- ncol(X)
    problem <- NULL
    H <- withCallingHandlers(
      tangent_vectors(manifold_sample(array(Y, c(p, k, 1L)), "grassmann",
                                      check = FALSE), X, check = FALSE),
      warning = function(w) {
        problem <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      })
    if (!is.null(problem) || !all(is.finite(H))) {
      .fail("parallel_transport: to has a principal angle of pi/2 from ",
            "from, so the geodesic between them is not unique")
    }
    s <- svd(matrix(H, p, k))
    cs <- cos(s$d)
    sn <- sin(s$d)
    X1 <- X %*% s$v %*% (cs * t(s$v)) + s$u %*% (sn * t(s$v))
    UtV <- crossprod(s$u, V)
    moved <- V - s$u %*% UtV + s$u %*% (cs * UtV) -
      X %*% s$v %*% (sn * UtV)
    q <- svd(crossprod(X1, Y))
    moved %*% q$u %*% t(q$v)
  },
  recenter = NULL
)

.grassmann_manifold <- list(
  name = "grassmann",
  # shapes
  shape_rule = function(p, k) if (k > p) "p x k matrices with k <= p",
  shape_name = "p x k",
  dimension = function(d) (d[1L] - d[2L]) * d[2L],
  embedded_length = function(d) d[1L] * d[1L],
  rows_are_points = FALSE,
  vector_is_point = FALSE,
  # points
  point_problem = function(X, tol) .frame_problem(X, tol),
  screen = function(arr, M, tol, margin) {
    !(.gram_deviation(arr) <= tol - margin)
  },
  project = function(X) .project_frame(X),
  hint = "do the points have finite values and orthonormal columns?",
  # names: the embedding X X' has the row variables on both sides, and the
  # columns of the mean are eigenvectors, which have no names
  labels = function(v) v,
  embedded_names = function(v, p, k) .entry_names(v[[1L]], v[[1L]], p, p),
  mean_labels = function(v) {
    v[2L] <- list(NULL)
    v
  },
  # the exponential map
  retract = function(Y) .retract_frame(Y),
  exp = function(X, V, basis) .exp_grassmann(X, V, basis),
  exp_uses_basis = FALSE,
  exp_is_point = FALSE,
  tangent_off = function(X, V) max(abs(crossprod(X, V))),
  tangent_rule = "horizontal at `at`: the largest entry of |at'V| is ",
  # tangent coordinates
  basis = function(X) .complement_basis(X),
  coordinates = function(L, X, basis) .frame_coordinates(L, X, basis, FALSE),
  coordinate_maps = function(X, basis) .frame_coordinate_maps(X, basis, FALSE),
  coordinate_names = function(v, p, k) .basis_names((p - k) * k),
  # the cut locus
  cut_locus = function(arr, X, not_finite) .grassmann_cut(arr, X),
  cut_from_logs = FALSE,
  cut_reason = function(ref, points) {
    paste0("has a principal angle of pi/2 with ", ref)
  },
  # means
  extrinsic_problem = function(arr, tol) .grassmann_extrinsic_problem(arr, tol),
  extrinsic_unsettled = "not unique: ",
  # the eigenvectors of the k largest eigenvalues of the average projector
  extrinsic_point = function(e, d) {
    a <- matrix(e, d[1L], d[1L])
    eigen((a + t(a)) / 2, symmetric = TRUE)$vectors[, seq_len(d[2L]), drop = FALSE]
  },
  extrinsic_clear = function(k, variation, tol) {
    .variation_clears(1 - variation, k, tol)
  },
  mean = list(unique = function(arr, weights, lengths) {
    .grassmann_unique(arr, weights, lengths)
  }),
  # samples
  uniform = list(shape = function(p, k) NULL,
                 draw = function(p, k) .uniform_frame(p, k)),
  no_uniform = NULL,
  angles_read_as = "grassmann",
  zero_dimension = "a single point",
  # re-centring and parallel transport
  transport = .grassmann_transport)
