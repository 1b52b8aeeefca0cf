## The geometric median on a manifold: the minimiser of the weighted sum of
## intrinsic distances, by the Weiszfeld iteration of Fletcher,
## Venkatasubramanian and Joshi (2009), in the orthonormal tangent
## coordinates of tangent_coordinates() (whose Euclidean lengths are the
## lengths of the metric) and the exponential map of exp_map().

## Tangent coordinates of the points of x at m; an error names the cause
## where a logarithm is not defined (a point on the cut locus of m).
.median_coordinates <- function(x, m) {
  problem <- NULL
  C <- withCallingHandlers(
    tangent_coordinates(x, m, check = FALSE),
    warning = function(w) {
      problem <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    })
  if (!is.null(problem) || !all(is.finite(C))) {
    .fail("intrinsic_median: the logarithm at the current estimate is not ",
          "defined for every point of x",
          if (!is.null(problem)) paste0(" (", problem, ")"),
          "; the geometric median is not unique there")
  }
  unname(C)
}

#' The Geometric Median on a Manifold
#'
#' The intrinsic (geometric) median of a sample: the point m that minimises
#' the weighted sum of intrinsic distances
#' \eqn{\sum_i w_i\, d(m, x_i)}{sum_i w_i d(m, x_i)}, a centre that
#' outliers move much less than the mean.
#'
#' @param x a [manifold_sample()] of N >= 1 points.
#' @param weights `NULL` for equal weights, or one finite weight >= 0 for
#'   each point, not all 0.
#' @param tol the iteration stops when the length of the weighted mean of
#'   the unit logarithms, the gradient of the mean distance, is at most
#'   `tol`.
#' @param max_iter the largest number of iterations, a whole number >= 0.
#' @return A list with `median`, the median as a p x k matrix on the
#'   manifold, `iterations`, the number of Weiszfeld steps taken, and
#'   `converged`, whether the gradient condition (or, at a point of the
#'   sample, its optimality condition) was met; a warning says when it was
#'   not.
#' @details
#' The iteration of Fletcher, Venkatasubramanian and Joshi (2009) is the
#' Riemannian form of Weiszfeld's: with
#' \eqn{u_i = \log_{m_k}(x_i)}{u_i = log_m(x_i)} and
#' \eqn{d_i = \|u_i\|}{d_i = ||u_i||} the intrinsic distance,
#' \deqn{m_{k+1} = \exp_{m_k}\Big(\sum_{i \in I_k} w_i u_i / d_i \Big/ \sum_{i \in I_k} w_i / d_i\Big),}{m_(k+1) = exp_m( sum_{i in I} w_i u_i / d_i / sum_{i in I} w_i / d_i ),}
#' where, as in the paper, the sums run over the points
#' \eqn{I_k}{I} that do not coincide with the estimate
#' \eqn{m_k}{m} (a point within 1e-12 of it, relative to the largest
#' distance, counts as coinciding). The logarithms are the coordinates of
#' [tangent_coordinates()], whose lengths are those of the metric, and each
#' step ends with the retraction of [exp_map()], so that the estimate lies
#' on the manifold to rounding.
#'
#' The iteration starts from the weighted medoid: the point of the sample
#' (of at most 500 evenly spaced ones for large samples) with the least
#' weighted sum of distances. At an estimate that coincides with points of
#' the sample of total weight \eqn{w_m}{w_m}, the median is that point
#' exactly when
#' \eqn{\|\sum_{i \in I_k} w_i u_i / d_i\| \le w_m}{||sum_{i in I} w_i u_i / d_i|| <= w_m}
#' (the subgradient of the sum contains 0), and the iteration stops there
#' with `converged = TRUE`; otherwise the step above moves away from it.
#' Elsewhere it stops when the weighted mean of the unit logarithms,
#' \eqn{\|\sum_i w_i u_i / d_i\| / \sum_i w_i}{||sum_i w_i u_i / d_i|| / sum_i w_i},
#' is at most `tol`.
#'
#' Where a point lies on the cut locus of an estimate (the antipode on the
#' sphere), its logarithm is not defined and the median is not unique
#' there: that is an error.
#' @references
#' Fletcher, P. T., Venkatasubramanian, S. and Joshi, S. (2009). The
#' geometric median on Riemannian manifolds with application to robust
#' atlas estimation. *NeuroImage*, 45(1), S143--S152.
#'
#' Weiszfeld, E. (1937). Sur le point pour lequel la somme des distances de
#' n points donnes est minimum. *Tohoku Mathematical Journal*, 43, 355--386.
#' @seealso [intrinsic_mean()].
#' @examples
#' # positive numbers: the median of their logarithms
#' s <- manifold_sample(array(c(1, 2, 4, 8, 1000), c(1, 1, 5)), "spd")
#' intrinsic_median(s)$median              # 4
#'
#' # directions with far outliers
#' set.seed(1)
#' d <- c(rvmf(40, c(0, 0, 1), 50), rvmf(10, c(1, 0, 0), 50))
#' t(intrinsic_median(d)$median)
#' t(intrinsic_mean(d)$mean)
#' @export
intrinsic_median <- function(x, weights = NULL, tol = 1e-10, max_iter = 1000) {
  .check_given("x")
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  n <- dim(arr)[3L]
  if (n == 0L) {
    .fail("the intrinsic median of an empty sample is undefined")
  }
  if (!all(is.finite(arr))) {
    .fail("intrinsic_median: x has points with non-finite values")
  }
  w <- .point_weights(weights, n)
  tol <- .check_tol(tol)
  max_iter <- .check_count(max_iter, "max_iter", 0L)
  cand <- unique(round(seq(1, n, length.out = min(n, 500L))))
  D <- as.matrix(dist_intrinsic(x[cand], x))
  if (!all(is.finite(D))) {
    .fail("intrinsic_median: the intrinsic distances between the points of ",
          "x have non-finite values")
  }
  m <- matrix(arr[, , cand[which.min(drop(D %*% w))]], dim(arr)[1L],
              dim(arr)[2L])
  total <- sum(w)
  converged <- FALSE
  iterations <- 0L
  repeat {
    C <- .median_coordinates(x, m)
    d <- sqrt(rowSums(C^2))
    here <- d <= 1e-12 * max(1, d)
    pull <- colSums(C[!here, , drop = FALSE] * (w[!here] / d[!here]))
    strength <- sqrt(sum(pull^2))
    if (strength <= sum(w[here]) || strength <= tol * total) {
      converged <- TRUE
      break
    }
    if (iterations >= max_iter) break
    step <- pull / sum(w[!here] / d[!here])
    V <- coordinates_to_tangent(matrix(step, 1L), m, manifold = manifold,
                                check = FALSE)
    m <- exp_map(m, V, manifold = manifold, check = FALSE)[[1L]]
    iterations <- iterations + 1L
  }
  if (!converged) {
    warning("intrinsic_median: the iteration stopped after max_iter = ",
            max_iter, " steps, before the mean unit logarithm fell below ",
            "tol (it is ", format(signif(strength / total, 3)), ")",
            call. = FALSE)
  }
  dimnames(m) <- NULL
  list(median = m, iterations = iterations, converged = converged)
}
