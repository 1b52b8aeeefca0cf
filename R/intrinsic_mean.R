## The Frechet (Karcher) mean in the intrinsic geometry.

## What the iteration needs at a candidate mean m: the logarithms of the
## points at m, the Frechet function F(m) = mean |log_m x_i|^2 and the
## gradient direction G = mean log_m x_i, both measured in the metric at m
## through the tangent coordinates.
.frechet_state <- function(m, arr, manifold, weights) {
  V <- .logs(arr, m, manifold, "intrinsic_mean",
             "the current estimate of the mean")
  C <- .to_coordinates(V, m, manifold)
  list(mean = m,
       value = sum(weights * rowSums(C^2)),
       gradient = colSums(weights * V),
       length = sqrt(sum(colSums(weights * C)^2)))
}

## A valid start for the iteration: init if given, else the extrinsic mean,
## else (where that is no point of the manifold) the first point.
.mean_start <- function(x, arr, manifold, init) {
  if (!is.null(init)) {
    return(.as_point(init, x, "init", TRUE, 1e-6))
  }
  m <- .native("intrinsic_mean", `_Varnex_frechet_extrinsic`, x = arr,
               manifold)$x
  m <- matrix(as.double(m), dim(arr)[1L], dim(arr)[2L])
  if (is.null(.point_problem(m, manifold, 1e-6))) m else .slice(arr, 1L)
}

## The iteration  m <- exp_m(h G),  G the weighted average of the logarithms
## at m.  h starts at `step` in each iteration and is halved, at most ten
## times, while the Frechet function would grow, so that a step too long for
## widely spread data cannot make the iteration oscillate; if no step lowers
## it, the iteration has stalled and stops.  It has converged when the
## gradient is shorter than tol * max(1, RMS distance to m).
.karcher <- function(x, arr, manifold, weights, init, step, tol, max_iter) {
  state <- .frechet_state(.mean_start(x, arr, manifold, init), arr, manifold,
                          weights)
  done <- function(s) s$length <= tol * max(1, sqrt(s$value))
  iterations <- 0L
  stalled <- FALSE
  while (!done(state) && iterations < max_iter && !stalled) {
    h <- step
    for (halving in 0:10) {
      m <- .exp_rows(state$mean, matrix(h * state$gradient, 1L), manifold,
                     "the step of intrinsic_mean from the current estimate")
      trial <- .frechet_state(matrix(m, dim(arr)[1L], dim(arr)[2L]), arr,
                              manifold, weights)
      # equal values within rounding count as no growth
      if (trial$value <= state$value * (1 + 1e-12)) break
      h <- h / 2
    }
    stalled <- trial$value > state$value * (1 + 1e-12)
    if (!stalled) {
      state <- trial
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
#' @param x a [manifold_sample()] of N >= 1 points.
#' @param init the starting point: `NULL` for the extrinsic mean of
#'   [extrinsic_mean()] (the first point of `x` where that is not a point of
#'   the manifold), or a p x k matrix, a vector for p x 1 points, or a
#'   one-point `manifold_sample`.
#' @param step the step size h, a number in (0, 1].
#' @param tol the tolerance of the stopping rule, a number >= 0 (see
#'   Details).
#' @param max_iter the largest number of iterations, a whole number >= 0.
#' @param weights `NULL` for equal weights, or N numbers >= 0 with a positive
#'   sum, rescaled to sum to 1: the mean then minimises the weighted mean of
#'   the squared distances.
#' @return A list with
#'   \item{mean}{the mean, a p x k matrix of the shape of the points.}
#'   \item{variance}{the mean squared intrinsic distance from the mean to the
#'     points, \eqn{\frac1N \sum_i d(\hat\mu, X_i)^2}{(1/N) sum_i d(mu, X_i)^2}
#'     with the distance of [dist_intrinsic()] (weighted with `weights`).}
#'   \item{iterations}{the number of iterations made.}
#'   \item{converged}{`TRUE` if the stopping rule was met.}
#' @details
#' The mean is found by the fixed-point (gradient) iteration
#' \deqn{\mu \leftarrow \exp_\mu\Big(h \cdot \frac1N \sum_i \log_\mu X_i\Big),}{mu <- exp_mu(h (1/N) sum_i log_mu(X_i)),}
#' with the logarithms of [tangent_vectors()] and the exponential of
#' [exp_map()] (Pennec 2006; Afsari, Tron and Vidal 2013).  The average of the
#' logarithms is minus one half of the gradient of the Frechet function
#' \eqn{F(\mu) = \frac1N \sum_i d(\mu, X_i)^2}{F(mu) = (1/N) sum_i d(mu, X_i)^2}:
#' the mean is where it vanishes.
#'
#' Each iteration starts with the step `step`; while the step would increase
#' \eqn{F} it is halved, at most ten times, so that widely spread data cannot
#' make the iteration oscillate.  The iteration has converged when the length
#' of the average logarithm, in the metric at \eqn{\mu} (the length of the
#' average row of [tangent_coordinates()]), is at most
#' `tol * max(1, sqrt(F(mu)))`.  It stops with a warning after `max_iter`
#' iterations, or when even the shortest step would increase \eqn{F} (near
#' the cut locus of a point, where \eqn{F} is not smooth).
#'
#' With the defaults, step 1 from the extrinsic mean, concentrated data (the
#' covariance matrices, directions and subspaces of the examples and the
#' vignette) converge in 3 to 12 iterations.  On `"euclidean"` the mean is
#' the arithmetic mean, reached without iterating (in one iteration from an
#' `init`).
#'
#' The tolerance 1e-10 suits the sphere, SPD, Grassmann and Euclidean
#' data, whose logarithms are exact to rounding.  The Stiefel logarithm is
#' iterative and accurate to about 1e-6: the default usually still
#' converges on nearby frames, and where it does not, `tol = 1e-6` matches
#' the accuracy of the logarithm (and of the mean).
#'
#' On `"stiefel"` the iteration uses the canonical metric, so the mean
#' minimises the mean squared canonical length of the logarithms; `variance`
#' is measured with Varnex's Stiefel distance, the Frobenius norm of the
#' logarithm (see [tangent_coordinates()] for the relation).  On
#' `"grassmann"` the mean is one orthonormal basis of the mean subspace.
#'
#' The logarithm at every estimate must be defined for every point; if it is
#' not (a point opposite the estimate on the sphere), the mean is not unique
#' and the error says which point is the cause: a start `init` elsewhere can
#' help.
#' @references
#' Afsari, B., Tron, R. and Vidal, R. (2013). On the convergence of gradient
#' descent for finding the Riemannian center of mass. *SIAM Journal on
#' Control and Optimization*, 51(3), 2230--2260.
#'
#' Karcher, H. (1977). Riemannian center of mass and mollifier smoothing.
#' *Communications on Pure and Applied Mathematics*, 30(5), 509--541.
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
#' m$iterations
#' round(m$mean, 3)
#'
#' # directions: the mean of points symmetric about the north pole
#' z <- cos(pi / 6)
#' d <- manifold_sample(rbind(c(0.5, 0, z), c(-0.5, 0, z), c(0, 0.5, z)), "sphere")
#' intrinsic_mean(d)$mean
#' @export
intrinsic_mean <- function(x, init = NULL, step = 1, tol = 1e-10,
                           max_iter = 100, weights = NULL) {
  .check_given("x")
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  n <- dim(arr)[3L]
  if (n == 0L) {
    .fail("the intrinsic mean of an empty sample is undefined")
  }
  controls <- .mean_controls(step, tol, max_iter)
  step <- controls$step
  tol <- controls$tol
  max_iter <- controls$max_iter
  weights <- .mean_weights(weights, n)
  if (manifold == "euclidean" && is.null(init)) {
    init <- matrix(apply(arr, c(1L, 2L), function(v) sum(weights * v)),
                   dim(arr)[1L], dim(arr)[2L])
  }
  fit <- .karcher(x, arr, manifold, weights, init, step, tol, max_iter)
  if (!fit$converged) {
    warning("intrinsic_mean did not converge",
            if (fit$stalled) {
              paste0(": after ", fit$iterations, " iterations no step along ",
                     "the average logarithm lowers the mean squared distance")
            } else {
              paste0(" in ", max_iter, " iterations")
            },
            "; the average logarithm has length ",
            format(signif(fit$state$length, 3)), ", above the tolerance ",
            tol, " times max(1, RMS distance). Try ",
            if (!fit$stalled) "a larger max_iter, ",
            "a smaller step, or another init", call. = FALSE)
  }
  m <- fit$state$mean
  d <- .native("intrinsic_mean", `_Varnex_frechet_intrinsic`,
               `the mean` = m, x = arr, manifold)
  list(mean = m, variance = sum(weights * as.vector(d)^2),
       iterations = fit$iterations, converged = fit$converged)
}

.mean_weights <- function(weights, n) {
  if (is.null(weights)) {
    return(rep(1 / n, n))
  }
  if (!.numeric(weights) || length(weights) != n || !all(is.finite(weights)) ||
      any(weights < 0) || sum(weights) <= 0) {
    .fail("weights must be ", n, " finite numbers >= 0 (one per point) ",
          "with a positive sum")
  }
  as.double(weights) / sum(weights)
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
## (`x`, the sample, given) also init, a start for every class.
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
  options$init <- NULL
  do.call(.mean_controls, options)
  invisible()
}
