## The symmetric positive-definite p x p matrices with the affine-invariant
## metric (Pennec, Fillard & Ayache 2006). What is computed at a point X
## starts from its symmetric square roots X^1/2 and X^-1/2, made once by
## .spd_roots() and reused by the exponential map and the coordinates.

## What makes a finite p x p matrix X no SPD matrix within tol, or NULL.
.spd_problem <- function(X, tol) {
  asym <- max(abs(X - t(X)))
  # relative to the size of the entries, as for tangent vectors
  bound <- tol * max(1, max(abs(X)))
  if (asym > bound) {
    paste0("is not symmetric: the largest |X[i,j] - X[j,i]| is ",
           .show(asym), " (tolerance ", tol, " times max(1, max |X[i,j]|)",
           if (bound != tol) paste0(" = ", .show(bound)), ")")
  } else if (inherits(try(chol(X), silent = TRUE), "try-error")) {
    "is not positive definite: its Cholesky factorisation fails"
  }
}

## The screen of SPD points: their asymmetry, and a Cholesky factorisation
## of all of them at once (.cholesky_clear()).
.spd_screen <- function(arr, M, tol, margin) {
  d <- dim(arr)
  p <- d[1L]
  k <- d[2L]
  n <- d[3L]
  asym <- .col_max(abs(M - matrix(aperm(arr, c(2L, 1L, 3L)), p * k, n)))
  bound <- tol * pmax(1, .col_max(abs(M)))
  !(asym <= bound - margin * bound) | !.cholesky_clear(arr)
}

## The nearest SPD matrix to a finite X: the symmetric part S = (X + X')/2
## with its eigenvalues raised to at least 1e-8 times the largest (S itself
## when none is below), the nearest matrix whose condition number is at
## most 1e8.
.spd_floor <- 1e-8

.project_spd <- function(X) {
  # (halved first, so that entries near the largest double cannot
  # overflow; eigenvalues beyond double range are those of S / scale)
  S <- X / 2 + t(X) / 2
  e <- .sym_eigen(S)
  top <- e$values[1L]
  if (!(top > 0)) {
    return(list(point = NULL,
                problem = "its symmetric part has no positive eigenvalue"))
  }
  floor <- .spd_floor * top
  if (min(e$values) < floor) {
    S <- e$vectors %*% (pmax(e$values, floor) * t(e$vectors))
    S <- (S / 2 + t(S) / 2) * e$scale
  }
  list(point = S)
}

## The retraction: Y / 2 + Y' / 2, exactly symmetric (halved first, so that
## entries near the largest double cannot overflow).
.retract_spd <- function(Y) Y / 2 + t(Y) / 2

## The symmetric square roots of X, root = X^1/2 and iroot = X^-1/2 (NaN
## where X is not finite or has eigenvalues that are not positive).
.spd_roots <- function(X) {
  if (!all(is.finite(X))) {
    return(list(root = X * NaN, iroot = X * NaN))
  }
  e <- .sym_eigen(X)
  root <- e$values
  root[!(root > 0)] <- NaN
  root <- sqrt(root) * sqrt(e$scale)
  list(root = e$vectors %*% (root * t(e$vectors)),
       iroot = e$vectors %*% (t(e$vectors) / root))
}

## The exponential map at X of the tangent vector V, `roots` those of X:
##   X^1/2 exp(X^-1/2 V X^-1/2) X^1/2   (affine-invariant; Pennec, Fillard &
##   Ayache 2006), retracted.
.exp_spd <- function(X, V, roots) {
  W <- roots$iroot %*% V %*% roots$iroot
  if (!all(is.finite(W + t(W)))) {
    return(X * NaN)
  }
  e <- eigen((W + t(W)) / 2, symmetric = TRUE)
  # exp() of an eigenvalue below log(double.xmin) is not a normal positive
  # number: the result would be singular in double precision
  if (min(e$values) < log(.Machine$double.xmin)) {
    return("is not positive definite in double precision")
  }
  E <- e$vectors %*% (exp(e$values) * t(e$vectors))
  Y <- .retract_spd(roots$root %*% ((E + t(E)) / 2) %*% roots$root)
  if (!all(is.finite(Y))) {
    return(Y)
  }
  if (inherits(try(chol(Y), silent = TRUE), "try-error")) {
    return("is not positive definite in double precision")
  }
  Y
}

## The coordinate map at X and its inverse: W = X^-1/2 V X^-1/2, its upper
## triangle column by column with the off-diagonal entries times sqrt(2),
## so that |c| = ||W||_F.
.spd_coordinate_maps <- function(X, roots) {
  p <- nrow(X)
  upper <- upper.tri(X, diag = TRUE)
  weight <- ifelse(row(X) == col(X), 1, sqrt(2))[upper]
  list(
    to = function(v) {
      W <- roots$iroot %*% matrix(v, p) %*% roots$iroot
      weight * ((W + t(W)) / 2)[upper]
    },
    from = function(cc) {
      W <- matrix(0, p, p)
      W[upper] <- cc / weight
      W <- W + t(W) - diag(diag(W), p)
      V <- roots$root %*% W %*% roots$root
      (V + t(V)) / 2
    })
}

## The coordinates of the finite tangent vectors in the columns of L (one
## column of coordinates each), as .spd_coordinate_maps()$to computes them
## one at a time, with the same products for all vectors at once: the
## blocks X^-1/2 V_i stacked as rows and multiplied by X^-1/2 on the right.
.spd_coordinates <- function(L, X, roots) {
  p <- nrow(X)
  n <- ncol(L)
  B <- matrix(L, p)
  upper <- upper.tri(X, diag = TRUE)
  weight <- ifelse(row(X) == col(X), 1, sqrt(2))[upper]
  left <- array(roots$iroot %*% B, c(p, p, n))                 # X^-1/2 V_i
  stacked <- matrix(aperm(left, c(1L, 3L, 2L)), p * n)        # row r + (i-1) p
  W <- aperm(array(stacked %*% roots$iroot, c(p, n, p)), c(1L, 3L, 2L))
  S <- (W + aperm(W, c(2L, 1L, 3L))) / 2
  matrix(S, p * p)[as.vector(upper), , drop = FALSE] * weight
}

## What re-centring (recenter()) and parallel transport (parallel_transport())
## need on spd: the members are described in R/transport.R.
.spd_transport <- list(
  gap = function(X, V) max(abs(V - t(V))) / max(1, abs(V)),
  project = function(X, V) (V + t(V)) / 2,
  # the affine-invariant length |X^-1/2 V X^-1/2|_F
  length = function(X, V) {
    W <- .spd_power(X, -1 / 2, "parallel_transport")
    sqrt(sum((W %*% V %*% W)^2))
  },
  # E V E' with E = (Y X^-1)^1/2 = X^1/2 (X^-1/2 Y X^-1/2)^1/2 X^-1/2
  transport = function(V, X, Y) {
    h <- .spd_power(X, 1 / 2, "parallel_transport")
    hi <- .spd_power(X, -1 / 2, "parallel_transport")
    E <- h %*% .spd_power(hi %*% Y %*% hi, 1 / 2, "parallel_transport") %*% hi
    W <- E %*% V %*% t(E)
    (W + t(W)) / 2
  },
  # the congruence X -> M^-1/2 X M^-1/2, an isometry of the
  # affine-invariant metric, which takes M to the identity; computed as
  # B'B with B = L'M^-1/2 for the Cholesky factor X = L L', which is
  # symmetric and positive semi-definite whatever the rounding
  recenter = function(arr, M) {
    W <- .spd_power(M, -1 / 2, "recenter")
    for (i in seq_len(dim(arr)[3L])) {
      L <- tryCatch(chol(arr[, , i]), error = function(e) NULL)
      Y <- if (is.null(L)) NULL else crossprod(L %*% W)
      if (is.null(Y) || !all(is.finite(Y)) ||
          inherits(try(chol(Y), silent = TRUE), "try-error")) {
        .fail("recenter: point ", i, " of x is not positive definite in ",
              "double precision after the congruence by at^-1/2 (its ",
              "eigenvalues relative to the mean span too many orders of ",
              "magnitude)")
      }
      arr[, , i] <- Y
    }
    arr
  }
)

.spd_manifold <- list(
  name = "spd",
  # shapes
  shape_rule = function(p, k) if (p != k) "square p x p matrices",
  shape_name = "p x p",
  dimension = function(d) d[1L] * (d[1L] + 1L) / 2L,
  embedded_length = function(d) d[1L] * d[1L],
  rows_are_points = FALSE,
  vector_is_point = FALSE,
  # points
  point_problem = function(X, tol) .spd_problem(X, tol),
  screen = function(arr, M, tol, margin) .spd_screen(arr, M, tol, margin),
  project = function(X) .project_spd(X),
  hint = "are the points symmetric positive definite?",
  # names: a point is symmetric, so names on one side only serve for both;
  # the embedding log X is p x p
  labels = function(v) {
    list(if (is.null(v[[1L]])) v[[2L]] else v[[1L]],
         if (is.null(v[[2L]])) v[[1L]] else v[[2L]])
  },
  embedded_names = function(v, p, k) .entry_names(v[[1L]], v[[2L]], p, p),
  mean_labels = function(v) v,
  # the exponential map
  retract = function(Y) .retract_spd(Y),
  exp = function(X, V, basis) .exp_spd(X, V, basis),
  exp_uses_basis = TRUE,
  exp_is_point = TRUE,   # exactly symmetric, its Cholesky factor made
  tangent_off = function(X, V) max(abs(V - t(V))),
  tangent_rule = "symmetric: the largest |V[i,j] - V[j,i]| is ",
  # tangent coordinates
  basis = function(X) .spd_roots(X),
  coordinates = function(L, X, basis) .spd_coordinates(L, X, basis),
  coordinate_maps = function(X, basis) .spd_coordinate_maps(X, basis),
  # the upper triangle of W column by column: a diagonal entry by its
  # variable's name ("DAX"), an off-diagonal one "a:b" ("DAX:SMI"), with
  # v1, v2, ... where the variables have no names
  coordinate_names = function(v, p, k) {
    vars <- if (is.null(v[[1L]])) paste0("v", seq_len(p)) else v[[1L]]
    upper <- which(upper.tri(diag(p), diag = TRUE), arr.ind = TRUE)
    ifelse(upper[, 1L] == upper[, 2L], vars[upper[, 1L]],
           paste(vars[upper[, 1L]], vars[upper[, 2L]], sep = ":"))
  },
  # the cut locus: none (the manifold is a Hadamard manifold)
  cut_locus = NULL,
  cut_from_logs = FALSE,
  cut_reason = NULL,
  # means
  extrinsic_problem = function(arr, tol) NULL,
  extrinsic_unsettled = "not well defined: ",
  # exp of the symmetric part of the average logarithm
  extrinsic_point = function(e, d) {
    a <- matrix(e, d[1L], d[1L])
    ev <- eigen((a + t(a)) / 2, symmetric = TRUE)
    m <- ev$vectors %*% (exp(ev$values) * t(ev$vectors))
    (m + t(m)) / 2
  },
  extrinsic_clear = function(k, variation, tol) TRUE,
  mean = list(),
  # samples
  uniform = NULL,
  no_uniform = "draw SPD matrices with rwishart_spd()",
  angles_read_as = "grassmann",
  zero_dimension = NULL,
  # re-centring and parallel transport
  transport = .spd_transport)
