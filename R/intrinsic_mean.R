## The Frechet (Karcher) mean in the intrinsic geometry.

## ---- What each manifold adds to the mean ---------------------------------
## A few facts per manifold, each a small function, in the `mean` of the
## manifold's list (its file):
##   lengths(V, m)   the lengths of the logarithms at m (the rows of V) that
##                   the mean minimises, where they are not the distances of
##                   dist_intrinsic() (Stiefel);
##   cut(V, m)       the points whose logarithms at m came back from the cut
##                   locus of m, where no logarithm is unique (Stiefel);
##   exact(arr, w, start)  the mean without iterating, where it is known
##                   in closed form (the circle; Euclidean space, unless the
##                   iteration is given a start): list(mean, note), or NULL;
##   unique(arr, w, lengths)  why the mean may not be unique, or NULL.

.mean_facts <- function(manifold) .manifold(manifold)$mean

## Points with positive weight at a length of `radius` or more from the mean
## (`lengths`), as "point 3 lies beyond <radius> from it, at <what> of 1.7"
## or "4 points lie beyond <radius> from it (the farthest, point 3, at
## <what> of 1.7)".
.beyond_radius <- function(arr, weights, lengths, radius, beyond, what) {
  far <- which(weights > 0 & !(lengths < radius))
  if (length(far) == 0L) {
    return(NULL)
  }
  j <- far[which.max(lengths[far])]
  label <- .point_label(j, .point_names(arr))
  at <- paste(what, "of", .show(lengths[j]))
  if (length(far) == 1L) {
    paste0(label, " lies beyond ", beyond, " from it, at ", at)
  } else {
    paste0(length(far), " points lie beyond ", beyond, " from it (the ",
           "farthest, ", label, ", at ", at, ")")
  }
}

## ---- The iteration -------------------------------------------------------

## The lengths, at m, of the logarithms of the points of arr, as the mean
## measures them: the distances of dist_intrinsic() measured from m, or the
## manifold's own lengths of the logarithms (Stiefel).  `ref` and `points`
## name m and arr in the errors.
.mean_lengths <- function(arr, m, manifold, what, ref = "the mean",
                          points = "x") {
  own <- .mean_facts(manifold)$lengths
  if (is.null(own)) {
    return(.distances_from(m, arr, manifold, what, c(ref, points)))
  }
  own(.logarithms(arr, m, manifold, what, c(points, ref))$V, m)
}

## sum_i w_i l_i^2, the weighted mean square of the lengths l, over the
## points of positive weight only (a point of weight 0 counts for nothing,
## even at a length whose square overflows), and where the plain sum
## overflows, from the lengths divided by the largest, so that it is Inf
## only where the value itself lies beyond double range.
.mean_square <- function(lengths, weights) {
  pos <- weights > 0
  l <- lengths
  w <- weights
  if (!all(pos)) {
    l <- lengths[pos]
    w <- weights[pos]
  }
  v <- sum(w * l^2)
  if (is.finite(v) || anyNA(v)) {
    return(v)
  }
  s <- max(abs(l))
  if (!is.finite(s)) Inf else (s * sqrt(sum(w * (l / s)^2)))^2
}

## The weighted root mean square of the columns of C (`value` its square
## from the plain sums), without overflow on the way where the plain sums
## overflow.
.rms <- function(C, weights, value) {
  if (is.finite(value)) {
    return(sqrt(value))
  }
  s <- max(abs(C))
  if (!is.finite(s) || s == 0) s else s * sqrt(sum(weights * colSums((C / s)^2)))
}

## How far from the manifold a start may lie, in the terms of
## .point_problem(): a point of a sample accepted with check = FALSE, off
## by more than one half (| |x| - 1 | on the sphere, an entry of |X'X - I|
## for frames, the asymmetry of an SPD matrix relative to its entries), is
## no approximation of a point, and the logarithms and tangent coordinates
## there mean nothing (a vector of length 1e-323, a frame of ones); data
## off by a rounding, such as directions rounded to three decimals, start
## the iteration as they are, and its steps land on the manifold.
.start_tol <- 0.5

## What the iteration needs at a candidate mean m: the tangent coordinates
## c_i of the points of positive weight at m (one column each), the Frechet
## function F(m) = sum_i w_i |c_i|^2 = sum_i w_i |log_m x_i|^2, its root
## `rms`, and the gradient direction G = sum_i w_i log_m x_i, found as
## sum_i w_i c_i and mapped back to a tangent vector, with its length in
## the metric at m; and the points whose logarithms came from the cut locus
## of m (`cut`).
## With `tol`, m (a start, often a point of the sample) must be a point of
## the manifold to that tolerance (see .start_tol). `equal` says whether
## the weights are all equal (found once per mean, in .intrinsic_mean()).
.frechet_state <- function(m, arr, manifold, weights,
                           ref = "the current estimate of the mean",
                           tol = NULL, equal = FALSE) {
  # (a basis at m cannot be made from values that are not a point: a
  # sample accepted with check = FALSE)
  unusable <- function(e) {
    .fail("intrinsic_mean: the tangent coordinates at ", ref, " could not ",
          "be computed; ", .off_manifold_reason(
            stats::setNames(list(arr, m), c("x", ref)), manifold))
  }
  if (!is.null(tol) && !is.null(.point_problem(m, manifold, tol))) {
    unusable()
  }
  # logarithms and coordinates one point per column, as the native
  # routine gives them (no transposes of the sample's size, but for the
  # rows that the cut locus test of Stiefel reads)
  L <- .logs(arr, m, manifold, "intrinsic_mean", ref, columns = TRUE)
  find_cut <- .mean_facts(manifold)$cut
  basis <- NULL
  C <- tryCatch({
    basis <- .checked_basis(m, manifold, "intrinsic_mean", ref)
    .column_coordinates(L, m, manifold, basis)
  }, error = unusable)
  # the points of weight 0 count for nothing, even where their coordinates
  # overflow (0 * Inf would be NaN)
  pos <- weights > 0
  if (!all(pos)) C <- C[, pos, drop = FALSE]
  w <- weights[pos]
  # the gradient direction G in coordinates (below as a tangent vector at
  # m), and F: with equal weights the mean of the coordinates and their
  # spread about it by the native column moments, F = spread + |G|^2;
  # else sums in R
  moments <- if (equal) .column_moments(C)
  if (!is.null(moments)) {
    G <- moments$mean
    value <- moments$spread + sum(G^2)
  } else {
    WC <- C * rep(w, each = nrow(C))
    value <- sum(WC * C)
    G <- rowSums(WC)
  }
  len <- sqrt(sum(G^2))
  list(mean = m,
       basis = basis,
       coordinates = C,
       value = value,
       rms = .rms(C, w, value),
       gradient = as.vector(.from_coordinates(matrix(G, 1L), m, manifold,
                                              basis)),
       length = if (is.finite(len)) len else .norm2(G),
       cut = if (is.null(find_cut)) integer(0) else find_cut(t(L), m))
}

## The candidate starts, best first: the extrinsic mean (the projection of
## the Euclidean mean of the embedded points) where it is a point of the
## manifold, and the medoid of a subsample: of at most 16 evenly spaced
## points of positive weight, the one with the least weighted sum of squared
## lengths to the others.  They are ranked by F, the extrinsic mean first in
## a tie; a candidate whose F cannot be computed comes last.
.mean_candidates <- function(arr, manifold, weights) {
  d <- dim(arr)
  quiet <- function(expr, otherwise) {
    tryCatch(expr, varnex_native_error = function(e) otherwise)
  }
  out <- list()
  ext <- quiet(.native_extrinsic_mean(arr, manifold, "intrinsic_mean")$x,
               NULL)
  if (!is.null(ext)) {
    ext <- matrix(as.double(ext), d[1L], d[2L])
    if (is.null(.point_problem(ext, manifold, 1e-6))) out <- list(ext)
  }
  positive <- which(weights > 0)
  sub <- positive[unique(round(seq(1, length(positive),
                                   length.out = min(length(positive), 16L))))]
  small <- arr[, , sub, drop = FALSE]
  # the lengths among the subsample: one table of distances, or the
  # manifold's own lengths from each of its points
  among <- if (is.null(.mean_facts(manifold)$lengths)) {
    quiet(.native("intrinsic_mean", `_Varnex_pdist_intrinsic`, x = small,
                  manifold), NULL)
  }
  sums <- vapply(seq_along(sub), function(i) {
    l <- if (!is.null(among)) among[, i] else
      quiet(.mean_lengths(small, .slice(arr, sub[i]), manifold,
                          "intrinsic_mean"), NaN)
    .mean_square(l, weights[sub])
  }, 0)
  medoid <- sub[if (any(is.finite(sums))) which.min(sums) else 1L]
  out <- c(out, list(.slice(arr, medoid)))
  score <- vapply(out, function(m) {
    v <- .mean_square(quiet(.mean_lengths(arr, m, manifold, "intrinsic_mean"),
                            NaN), weights)
    if (is.na(v)) Inf else v
  }, 0)
  out[order(score)]
}

## The state at the first of the starts whose logarithms are all defined.
## A start at which the logarithm of a point fails (the antipode of the
## start on the sphere) is passed over for the next; when none is left the
## first failure is the error.  A start with points on its cut locus
## (Stiefel) is passed over likewise; when every start has them, the state
## at the first is returned with them, and the iteration does not begin.
.first_state <- function(starts, arr, manifold, weights, tol, equal) {
  failure <- NULL
  with_cut <- NULL
  for (m in starts) {
    state <- tryCatch(.frechet_state(m, arr, manifold, weights, tol = tol,
                                     equal = equal),
                      error = function(e) e)
    if (inherits(state, "error")) {
      if (is.null(failure)) failure <- state
      next
    }
    if (length(state$cut) == 0L) {
      return(state)
    }
    if (is.null(with_cut)) with_cut <- state
  }
  if (!is.null(with_cut)) with_cut else stop(failure)
}

## The descent of the Frechet function (Karcher's iteration)
##   m <- exp_m(h G),  G the weighted average of the logarithms
## at m.  h starts at `step` in each iteration and is halved, at most ten
## times, while the Frechet function would grow, so that a step too long for
## widely spread data cannot make the iteration oscillate; a step whose
## exponential, logarithms or F cannot be computed, that does not land on
## the manifold to 1e-10 (the Stiefel logarithm takes its exact route only
## for frames orthonormal to that), or that lands with a point on the cut
## locus, counts as one that lets F grow.  If no step
## lowers F, the iteration has stalled and stops.  It has converged when the
## gradient is shorter than tol * max(1, RMS distance to m), and only then.
.frechet_descent <- function(state, arr, manifold, weights, step, tol,
                             max_iter, equal) {
  done <- function(s) {
    isTRUE(s$length <= tol * max(1, s$rms)) && length(s$cut) == 0L
  }
  # equal values within rounding count as no growth
  lower <- function(trial, s) {
    if (is.null(trial) || length(trial$cut) > 0L) return(FALSE)
    if (is.finite(trial$value) && is.finite(s$value)) {
      return(trial$value <= s$value * (1 + 1e-12))
    }
    isTRUE(trial$rms <= s$rms * (1 + 5e-13)) || (is.finite(trial$rms) &&
                                                 !is.finite(s$rms))
  }
  d <- dim(arr)
  # (an exponential that is a point at any tolerance needs no check)
  exp_is_point <- .manifold(manifold)$exp_is_point
  attempt <- function(h) {
    tryCatch({
      m <- .exp_rows(state$mean, matrix(h * state$gradient, 1L), manifold,
                     "the step of intrinsic_mean from the current estimate",
                     basis = state$basis)
      m <- matrix(m, d[1L], d[2L])
      if (exp_is_point || is.null(.point_problem(m, manifold, 1e-10))) {
        .frechet_state(m, arr, manifold, weights, equal = equal)
      }
    }, error = function(e) NULL)
  }
  iterations <- 0L
  stalled <- FALSE
  while (length(state$cut) == 0L && !done(state) && iterations < max_iter &&
         !stalled) {
    h <- step
    accepted <- NULL
    for (halving in 0:10) {
      trial <- attempt(h)
      if (lower(trial, state)) {
        accepted <- trial
        break
      }
      h <- h / 2
    }
    stalled <- is.null(accepted)
    if (!stalled) {
      state <- accepted
      iterations <- iterations + 1L
    }
  }
  list(state = state, iterations = iterations, converged = done(state),
       stalled = stalled)
}

#' Intrinsic (Frechet) mean of a manifold sample
#'
#' The Frechet, or Karcher, mean: the point that minimises the mean squared
#' intrinsic distance to the points of the sample, in the geometry of
#' [dist_intrinsic()] (affine-invariant on SPD, great circles on the sphere,
#' principal angles on Grassmann, the canonical metric on Stiefel).
#'
#' @param x a [manifold_sample()] of N >= 1 points; for `print()`, an
#'   `intrinsic_mean` object.
#' @param init the starting point: `NULL` for the best of a few candidates
#'   (see Details), or a p x k matrix, a vector for p x 1 points, or a
#'   one-point `manifold_sample`.  Not used on the circle.
#' @param step the step size h, a number in (0, 1].
#' @param tol the tolerance of the stopping rule, a number >= 0 (see
#'   Details).
#' @param max_iter the largest number of iterations, a whole number >= 0.
#' @param weights `NULL` for equal weights, or N numbers >= 0 with a positive
#'   sum, rescaled to sum to 1 (after division by the largest, so that no
#'   sum overflows): the mean then minimises the weighted mean of the
#'   squared distances.
#' @return An object of class `"intrinsic_mean"`, a list with
#'   \item{mean}{the mean, a p x k matrix of the shape of the points, with
#'     their row and column names (the row names alone on Grassmann, whose
#'     mean is one basis of a subspace).}
#'   \item{variance}{the mean squared intrinsic distance from the mean to the
#'     points, \eqn{\frac1N \sum_i d(\hat\mu, X_i)^2}{(1/N) sum_i d(mu, X_i)^2}
#'     (weighted with `weights`), with the distance of [dist_intrinsic()],
#'     and on Stiefel with the canonical length that the mean minimises
#'     (see Details).}
#'   \item{iterations}{the number of iterations made.}
#'   \item{converged}{`TRUE` if the stopping rule was met.}
#'
#'   `print()` writes the iterations, the variance and the mean, and returns
#'   `x` invisibly.
#' @details
#' The mean is found by the fixed-point (gradient) iteration
#' \deqn{\mu \leftarrow \exp_\mu\Big(h \cdot \frac1N \sum_i \log_\mu X_i\Big),}{mu <- exp_mu(h (1/N) sum_i log_mu(X_i)),}
#' with the logarithms of [tangent_vectors()] and the exponential of
#' [exp_map()] (Pennec 2006; Afsari, Tron and Vidal 2013).  The average of the
#' logarithms is minus one half of the gradient of the Frechet function
#' \eqn{F(\mu) = \frac1N \sum_i d(\mu, X_i)^2}{F(mu) = (1/N) sum_i d(mu, X_i)^2}:
#' the mean is where it vanishes.
#'
#' The iteration finds a minimum of \eqn{F}, which on spread data need not
#' be the global one.  It therefore starts, unless `init` is given, from the
#' best (the lowest \eqn{F}) of two candidates: the extrinsic mean of
#' [extrinsic_mean()], where that is a point of the manifold, and the
#' sample point with the least weighted sum of squared distances to the
#' points of a subsample (at most 16 points of positive weight, evenly
#' spaced in the order of `x`).  The choice uses no random numbers.
#'
#' Each iteration starts with the step `step`; while the step would increase
#' \eqn{F} it is halved, at most ten times, so that widely spread data cannot
#' make the iteration oscillate.  The iteration has converged when the length
#' of the average logarithm, in the metric at \eqn{\mu} (the length of the
#' average row of [tangent_coordinates()]), is at most
#' `tol * max(1, sqrt(F(mu)))`, and `converged` is `TRUE` only then.  It
#' stops with a warning after `max_iter` iterations, or when even the
#' shortest step would increase \eqn{F} (near the cut locus of a point,
#' where \eqn{F} is not smooth, or where \eqn{F} cannot be computed).
#'
#' With the defaults, step 1 from the extrinsic mean, concentrated data (the
#' covariance matrices, directions and subspaces of the examples and the
#' vignette) converge in 3 to 12 iterations.  Two means are found without
#' iterating: on `"euclidean"` the mean is the arithmetic mean (in one
#' iteration from an `init`), and on the circle, the `"sphere"` with
#' p = 2, it is the exact global minimiser of \eqn{F}, found among the N
#' weighted means of the angles unwrapped at each gap between neighbouring
#' points (Hotz and Huckemann 2015), in O(N log N) operations; `init`,
#' `step`, `tol` and `max_iter` are not used there.
#'
#' A warning says when the mean may not be unique, because the points are
#' spread too far for a unique minimum to be certain: on the sphere when
#' they lie in no open hemisphere (within one the mean is unique; Afsari
#' 2011), on the circle when \eqn{F} takes its least value at two points or
#' more, and on Grassmann when a point lies at a distance of pi/2 or more
#' from the mean, the injectivity radius (a largest principal angle of pi/2
#' is the cut locus).  Data in a ball of radius below pi/4 have a unique
#' mean, within pi/2 of every point, so such a point shows that no such ball
#' holds them.  Stiefel data are tested in the same way with pi/2 in the
#' canonical length, a conservative radius (the injectivity radius of the
#' canonical metric is pi on St(p, 1) and not known in closed form in
#' general).  The result is then one minimum of \eqn{F}, the lowest found
#' from the start.
#'
#' The tolerance 1e-10 suits the sphere, SPD, Grassmann and Euclidean
#' data, whose logarithms are exact to rounding.  The Stiefel logarithm is
#' iterative and accurate to about 1e-6: the default usually still
#' converges on nearby frames, and where it does not, `tol = 1e-6` matches
#' the accuracy of the logarithm (and of the mean).
#'
#' On `"stiefel"` the iteration uses the canonical metric: the mean
#' minimises the mean squared canonical length of the logarithms,
#' \eqn{\|D\|_F^2 - \frac12\|\mu^T D\|_F^2}{||D||_F^2 - ||mu'D||_F^2 / 2}
#' for the logarithm D at \eqn{\mu}, and `variance` is that mean squared
#' length, the one [manifold_kmeans()], [mdm()] and [tangent_pca()] use
#' too.  [dist_intrinsic()] gives the Frobenius norm
#' \eqn{\|D\|_F}{||D||_F} instead, which lies between the canonical length
#' and \eqn{\sqrt 2}{sqrt(2)} times it (see [tangent_coordinates()]).  Where
#' a point lies on the cut locus of the start (its logarithm there is not
#' tangent, as for the opposite frame -X on St(p, 1)), the next candidate
#' start is taken; where every start has such a point, the iteration stops
#' before it begins, with a warning that names the cut locus.  On
#' `"grassmann"` the mean is one orthonormal basis of the mean subspace.
#'
#' The logarithm at every estimate must be defined for every point; if it is
#' not (a point opposite the estimate on the sphere), the mean is not unique
#' and the error says which point is the cause: a start `init` elsewhere can
#' help.
#' @references
#' Afsari, B. (2011). Riemannian Lp center of mass: existence, uniqueness,
#' and convexity. *Proceedings of the American Mathematical Society*,
#' 139(2), 655--673.
#'
#' Afsari, B., Tron, R. and Vidal, R. (2013). On the convergence of gradient
#' descent for finding the Riemannian center of mass. *SIAM Journal on
#' Control and Optimization*, 51(3), 2230--2260.
#'
#' Hotz, T. and Huckemann, S. (2015). Intrinsic means on the circle:
#' uniqueness, locus and asymptotics. *Annals of the Institute of
#' Statistical Mathematics*, 67(1), 177--193.
#'
#' Karcher, H. (1977). Riemannian center of mass and mollifier smoothing.
#' *Communications on Pure and Applied Mathematics*, 30(5), 509--541.
#'
#' Lawson, C. L. and Hanson, R. J. (1974). *Solving Least Squares
#' Problems*. Prentice-Hall (for the test of the open hemisphere).
#'
#' Pennec, X. (2006). Intrinsic statistics on Riemannian manifolds: basic
#' tools for geometric measurements. *Journal of Mathematical Imaging and
#' Vision*, 25(1), 127--154.
#' @seealso [extrinsic_mean()], [tangent_coordinates()], [tangent_pca()],
#'   [mdm()], [manifold_kmeans()].
#' @examples
#' # the geometric mean of positive numbers is their intrinsic mean on SPD
#' s <- manifold_sample(array(c(1, 4, 16), c(1, 1, 3)), "spd")
#' intrinsic_mean(s)$mean                  # 4
#'
#' covs <- lapply(split(iris[1:4], iris$Species), cov)
#' m <- intrinsic_mean(manifold_sample(covs, "spd"))
#' m
#' m$iterations
#' round(m$mean, 3)
#'
#' # directions: the mean of points symmetric about the north pole
#' z <- cos(pi / 6)
#' d <- manifold_sample(rbind(c(0.5, 0, z), c(-0.5, 0, z), c(0, 0.5, z)), "sphere")
#' intrinsic_mean(d)$mean
#'
#' # angles on the circle: the exact global mean
#' a <- c(0.1, 0.5, 2.9, 3.3, 5.9)
#' m <- intrinsic_mean(manifold_sample(cbind(cos(a), sin(a)), "sphere"))
#' atan2(m$mean[2], m$mean[1])
#' @export
intrinsic_mean <- function(x, init = NULL, step = 1, tol = 1e-10,
                           max_iter = 100, weights = NULL) {
  .check_given("x")
  .check_finite_points(.sample_array(x), "intrinsic_mean")
  structure(.intrinsic_mean(x, init, step, tol, max_iter, weights),
            class = "intrinsic_mean")
}

## intrinsic_mean() with, for the functions built on it, `start`: a point
## of the manifold to start from, taken as it is (not checked, and not
## named in errors as init would be); and `coordinates`: with TRUE, the
## result also has the tangent coordinates of the points at the mean (as
## .tangent_coordinates() gives them) where the iteration has them for
## every point, else NULL.
.intrinsic_mean <- function(x, init = NULL, step = 1, tol = 1e-10,
                            max_iter = 100, weights = NULL, start = NULL,
                            coordinates = FALSE) {
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  n <- dim(arr)[3L]
  if (n == 0L) {
    .fail("the intrinsic mean of an empty sample is undefined")
  }
  controls <- .mean_controls(step, tol, max_iter)
  weights <- .mean_weights(weights, n)
  if (!is.null(init)) {
    start <- .as_point(init, x, "init", TRUE, 1e-6)
  }
  facts <- .mean_facts(manifold)
  exact <- if (!is.null(facts$exact)) facts$exact(arr, weights, start)
  C <- NULL
  if (!is.null(exact)) {
    fit <- list(mean = exact$mean, iterations = 0L, converged = TRUE)
    if (!is.null(exact$note)) warning(exact$note, call. = FALSE)
  } else {
    starts <- if (is.null(start)) .mean_candidates(arr, manifold, weights) else
      list(start)
    equal <- diff(range(weights)) == 0
    fit <- .frechet_descent(.first_state(starts, arr, manifold, weights,
                                         max(.sample_tol(x), .start_tol),
                                         equal),
                            arr, manifold, weights, controls$step,
                            controls$tol, controls$max_iter, equal)
    .mean_warnings(fit, arr, controls, given = !is.null(init),
                   several = length(starts) > 1L)
    if (coordinates && NCOL(fit$state$coordinates) == n) {
      C <- t(fit$state$coordinates)
      dimnames(C) <- list(.point_names(arr), .coordinate_names(arr, manifold))
    }
    fit <- list(mean = fit$state$mean, iterations = fit$iterations,
                converged = fit$converged)
  }
  lengths <- .mean_lengths(arr, fit$mean, manifold, "intrinsic_mean")
  if (is.null(exact) && !is.null(facts$unique)) {
    why <- facts$unique(arr, weights, lengths)
    if (!is.null(why)) {
      warning("intrinsic_mean: the mean may not be unique: ", why,
              call. = FALSE)
    }
  }
  c(list(mean = .labelled_point(fit$mean, arr, manifold),
         variance = .mean_square(lengths, weights),
         iterations = fit$iterations, converged = fit$converged),
    if (coordinates) list(coordinates = C))
}

## The warning of an iteration that stopped short: on the cut locus of its
## start (`given`: init was the start; `several`: every candidate was
## tried), after max_iter iterations, or stalled.
.mean_warnings <- function(fit, arr, controls, given, several) {
  state <- fit$state
  if (length(state$cut) > 0L) {
    start <- if (given) "init" else if (several) "every start it tried" else
      "the start"
    several_points <- length(state$cut) > 1L
    warning("intrinsic_mean stopped before iterating: ",
            .which_points(state$cut, .point_names(arr)),
            if (several_points) " lie" else " lies", " on the cut locus of ",
            start, ", where ", if (several_points) "their logarithms are" else
              "its logarithm is", " not defined; the mean may not be unique. ",
            "Try another init", call. = FALSE)
    return(invisible())
  }
  if (!fit$converged) {
    warning("intrinsic_mean did not converge",
            if (fit$stalled) {
              paste0(": after ", fit$iterations, " iterations no step along ",
                     "the average logarithm lowers the mean squared distance")
            } else {
              paste0(" in ", controls$max_iter, " iterations")
            },
            "; the average logarithm has length ",
            format(signif(state$length, 3)), ", above the tolerance ",
            controls$tol, " times max(1, RMS distance). Try ",
            if (!fit$stalled) "a larger max_iter, ",
            "a smaller step, or another init", call. = FALSE)
  }
  invisible()
}

## The weights divided by their largest and then by their sum, so that
## neither sum overflows nor underflows.
.mean_weights <- function(weights, n) {
  if (is.null(weights)) {
    return(rep(1 / n, n))
  }
  if (!.numeric(weights) || length(weights) != n || !all(is.finite(weights)) ||
      any(weights < 0) || !any(weights > 0)) {
    .fail("weights must be ", n, " finite numbers >= 0 (one per point) ",
          "with a positive sum")
  }
  w <- as.double(weights) / max(weights)
  w / sum(w)
}

## The step, tolerance and iteration limit of the iteration, checked.
.mean_controls <- function(step = 1, tol = 1e-10, max_iter = 100) {
  if (!.numeric(step) || length(step) != 1L || !is.finite(step) ||
      step <= 0 || step > 1) {
    .fail("step must be one number in (0, 1]")
  }
  list(step = as.double(step), tol = .check_tol(tol),
       max_iter = .check_count(max_iter, "max_iter", 0L))
}

## The further arguments (`...`) that mdm() and manifold_kmeans() give to
## intrinsic_mean(): step, tol and max_iter (names matched as R matches
## arguments, a unique abbreviation will do), each checked, and for mdm()
## (`x`, the sample, given) also init, a start for every class. Returns
## them as a list under their full names.
.mean_options <- function(..., x = NULL) {
  options <- list(...)
  given <- names(options)
  if (is.null(given)) given <- character(length(options))
  known <- c(names(formals(.mean_controls)), if (!is.null(x)) "init")
  full <- known[pmatch(given, known, duplicates.ok = FALSE)]
  wrong <- which(is.na(full))
  if (length(wrong) > 0L) {
    j <- wrong[1L]
    .fail("the further arguments go to intrinsic_mean() and are ",
          if (is.null(x)) "step, tol and max_iter" else
            "step, tol, max_iter and init",
          ", each at most once; ",
          if (!nzchar(given[j])) paste("further argument", j, "has no name") else
            if (given[j] %in% given[-j] || any(startsWith(known, given[j]))) {
              paste0(.quote(given[j]), " is given twice or is ambiguous")
            } else {
              paste0(.quote(given[j]), " is not one of them")
            })
  }
  names(options) <- full
  if (!is.null(options$init)) {
    .as_point(options$init, x, "init", TRUE, 1e-6)
  }
  do.call(.mean_controls, options[names(options) != "init"])
  invisible(options)
}

#' @rdname intrinsic_mean
#' @param digits for `print()`, the significant digits shown.
#' @param ... ignored.
#' @method print intrinsic_mean
#' @export
print.intrinsic_mean <- function(x, digits = max(3L, getOption("digits") - 3L),
                                 ...) {
  o <- .check_intrinsic_mean(x, "x")
  digits <- .check_digits(digits)
  cat("Intrinsic mean (", .shape_text(dim(o$mean)), "), ",
      if (o$converged) "converged" else "not converged", " after ",
      o$iterations, if (o$iterations == 1L) " iteration" else " iterations",
      "; mean squared distance ", format(signif(o$variance, digits)), "\n",
      sep = "")
  print(o$mean, digits = digits)
  invisible(x)
}
