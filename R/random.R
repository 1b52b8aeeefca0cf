## Random samples: uniform on the compact manifolds, Wishart matrices, and
## von Mises-Fisher directions.  All draws use R's random number generator.

#' Uniform random samples on the sphere, Grassmann and Stiefel manifolds
#'
#' Draws points from the uniform distribution (the normalised Riemannian
#' volume, invariant under rotations) of a compact manifold.
#'
#' @param n the number of points, a whole number >= 0.
#' @param manifold `"sphere"`, `"grassmann"` or `"stiefel"`.  `"euclidean"`
#'   and `"spd"` have infinite volume and no uniform distribution.
#' @param p,k the shape of the points, p x k: unit vectors of length p on the
#'   sphere (k = 1), frames or subspaces of k orthonormal columns in R^p,
#'   1 <= k <= p, on Grassmann and Stiefel.
#' @return A `manifold_sample` of n points.
#' @details
#' A p x k matrix Z of independent standard normal entries is drawn and
#' factorised as Z = Q R (QR decomposition); the point is
#' \eqn{Q\, \mathrm{diag}(\mathrm{sign}(R_{jj}))}{Q diag(sign(R_jj))}, the
#' frame of Gram-Schmidt orthonormalisation of Z's columns, which is uniform
#' on the Stiefel manifold (Mezzadri 2007; Chikuse 2003, chapter 2), and
#' spans a subspace that is uniform on the Grassmann manifold.
#' On the sphere this is \eqn{z / \|z\|}{z / ||z||}.
#' @references
#' Chikuse, Y. (2003). *Statistics on Special Manifolds*. Springer.
#'
#' Mezzadri, F. (2007). How to generate random matrices from the classical
#' compact groups. *Notices of the AMS*, 54(5), 592--604.
#' @seealso [rvmf()] for concentrated directions, [rwishart_spd()] for SPD
#'   matrices.
#' @examples
#' set.seed(1)
#' runif_manifold(5, "sphere", 3)
#' f <- runif_manifold(100, "stiefel", 4, 2)
#' round(apply(as.array(f), c(1, 2), mean), 2)     # near 0
#' @export
runif_manifold <- function(n, manifold, p, k = 1) {
  .check_given(c("n", "manifold", "p"))
  n <- .check_count(n, "n", 0L)
  manifold <- .check_manifold(manifold)
  M <- .manifold(manifold)
  uniform <- M$uniform
  if (is.null(uniform)) {
    .fail("there is no uniform distribution on ", .quote(manifold),
          ", which has infinite volume; ", M$no_uniform)
  }
  p <- .check_count(p, "p", 1L)
  k <- .check_count(k, "k", 1L)
  why <- uniform$shape(p, k)
  if (!is.null(why)) {
    .fail(why)
  }
  if (k > p) {
    .fail("k (", k, ") must not exceed p (", p, ") on ", .quote(manifold))
  }
  .check_size(c(p, k), n)
  arr <- array(0, c(p, k, n))
  for (i in seq_len(n)) {
    arr[, , i] <- uniform$draw(p, k)
  }
  .new_sample(arr, manifold)
}

#' Random Wishart matrices
#'
#' Draws symmetric positive-definite matrices from the Wishart distribution
#' \eqn{W_p(\Sigma, \nu)}{W_p(Sigma, df)}: the distribution of
#' \eqn{\sum_{j=1}^{\nu} z_j z_j^T}{sum_j z_j z_j'} for independent
#' \eqn{z_j \sim N_p(0, \Sigma)}{z_j ~ N_p(0, Sigma)}, with mean
#' \eqn{\nu \Sigma}{df Sigma}.
#'
#' @param n the number of matrices, a whole number >= 0.
#' @param sigma the scale matrix \eqn{\Sigma}{Sigma}, a symmetric
#'   positive-definite p x p matrix.
#' @param df the degrees of freedom \eqn{\nu}{df}, a number >= p, so that
#'   every draw is positive definite.
#' @param covariance if `TRUE`, the draws divided by `df`, distributed
#'   like sample covariance matrices (see Details).
#' @return A `manifold_sample` of n points on `"spd"`: the Wishart draws W,
#'   or W / df with `covariance = TRUE`.
#' @details
#' The draws are those of [stats::rWishart()] (Bartlett's decomposition).
#' With `covariance = TRUE` the draws are divided by `df`: matrices
#' distributed like sample covariance matrices (with \eqn{\nu}{df} the
#' number of observations less one) with mean \eqn{\Sigma}{Sigma}. (A
#' sample has no arithmetic: `s / df` is an error that says so.)
#'
#' Every draw is a point of `"spd"`: exactly symmetric and positive
#' definite.  It is an error when a draw overflows (`df * sigma` near the
#' largest double, about 1e308) or is not positive definite in double
#' precision (a `sigma` so near singular, or so small, that the rounding of
#' a draw outweighs its smallest eigenvalue).
#' @seealso [stats::rWishart()], [runif_manifold()], [rvmf()].
#' @examples
#' set.seed(1)
#' s <- rwishart_spd(50, diag(c(2, 1)), df = 10)
#' intrinsic_mean(s)$mean / 10
#' covs <- rwishart_spd(50, diag(c(2, 1)), df = 10, covariance = TRUE)
#' extrinsic_mean(covs)$mean
#' @export
rwishart_spd <- function(n, sigma, df, covariance = FALSE) {
  .check_given(c("n", "sigma", "df"))
  covariance <- .check_flag(covariance, "covariance")
  n <- .check_count(n, "n", 0L)
  if (!.numeric(sigma) || length(dim(sigma)) != 2L || nrow(sigma) == 0L ||
      nrow(sigma) != ncol(sigma) || !all(is.finite(sigma))) {
    .fail("sigma must be a finite square numeric matrix")
  }
  sigma <- matrix(as.double(sigma), nrow(sigma))
  if (!is.null(.point_problem(sigma, "spd", 1e-6))) {
    .fail("sigma must be symmetric and positive definite")
  }
  p <- nrow(sigma)
  df <- .check_number(df, "df")
  if (df < p) {
    .fail("df must be at least p = ", p, ", the size of sigma, not ", df)
  }
  .check_size(c(p, p), n)
  # rWishart(0, ...) gives one matrix, not none
  arr <- if (n == 0L) array(0, c(p, p, 0L)) else stats::rWishart(n, df, (sigma + t(sigma)) / 2)
  arr <- .wishart_points(arr, df)
  # W / df: sample covariances; a draw whose entries fall below the
  # smallest double in the division is refused as one that is not positive
  # definite
  if (covariance) arr <- .wishart_points(arr / df, df)
  .new_sample(arr, "spd")
}

## The Wishart draws as points of "spd": exactly symmetric, and refused
## where they overflow (df sigma beyond double range) or are not positive
## definite in double precision (sigma too small or too near singular).
.wishart_points <- function(arr, df) {
  arr <- (arr + aperm(arr, c(2L, 1L, 3L))) / 2
  bad <- which(colSums(!is.finite(matrix(arr, ncol = dim(arr)[3L]))) > 0)
  if (length(bad) > 0L) {
    .fail("rwishart_spd: draw ", bad[1L], " has non-finite values: df * ",
          "sigma, the mean of the draws, is too large for double precision ",
          "(df = ", df, "); give a smaller sigma or df")
  }
  for (i in which(!.cholesky_clear(arr))) {
    if (inherits(try(chol(.slice(arr, i)), silent = TRUE), "try-error")) {
      .fail("rwishart_spd: draw ", i, " is not positive definite in double ",
            "precision: sigma is too near singular (or too small); give a ",
            "better conditioned (or larger) sigma")
    }
  }
  arr
}

#' Random von Mises-Fisher directions
#'
#' Draws unit vectors from the von Mises-Fisher distribution on the sphere
#' in R^p, with density proportional to
#' \eqn{\exp(\kappa\, \mu^T x)}{exp(kappa mu'x)} with respect to the uniform
#' distribution.
#'
#' @param n the number of directions, a whole number >= 0.
#' @param mu the mean direction: a unit vector of length p >= 2, a p x 1
#'   matrix, or a one-point `manifold_sample` on `"sphere"`.
#' @param kappa the concentration, a number >= 0; 0 gives the uniform
#'   distribution.
#' @return A `manifold_sample` of n points on `"sphere"`.
#' @details
#' Wood's (1994) rejection algorithm: the component \eqn{w = \mu^T x}{w = mu'x}
#' is drawn by rejection from a transformed beta variable, with
#' \eqn{b = (p - 1) / (2\kappa + \sqrt{4\kappa^2 + (p - 1)^2})}{b = (p - 1) / (2 kappa + sqrt(4 kappa^2 + (p - 1)^2))},
#' \eqn{x_0 = (1 - b)/(1 + b)}{x0 = (1 - b)/(1 + b)},
#' \eqn{c = \kappa x_0 + (p - 1)\log(1 - x_0^2)}{c = kappa x0 + (p - 1) log(1 - x0^2)}:
#' draw \eqn{Z \sim \mathrm{Beta}((p-1)/2, (p-1)/2)}{Z ~ Beta((p - 1)/2, (p - 1)/2)}
#' and U uniform on (0, 1), set \eqn{w = (1 - (1 + b) Z) / (1 - (1 - b) Z)}{w = (1 - (1 + b) Z) / (1 - (1 - b) Z)},
#' and accept w if \eqn{\kappa w + (p - 1)\log(1 - x_0 w) - c \ge \log U}{kappa w + (p - 1) log(1 - x0 w) - c >= log(U)}.
#' The direction is then \eqn{x = w \mu + \sqrt{1 - w^2}\, B v}{x = w mu + sqrt(1 - w^2) B v},
#' with v uniform on the unit sphere of R^(p - 1) and B an orthonormal basis
#' of the complement of \eqn{\mu}{mu}.  The steps are computed in
#' \eqn{1 - w}{1 - w} and b, which are small for large \eqn{\kappa}{kappa},
#' so that the draws keep their accuracy up to the largest finite
#' \eqn{\kappa}{kappa}.  The mean of \eqn{\mu^T x}{mu'x} is
#' \eqn{I_{p/2}(\kappa) / I_{p/2 - 1}(\kappa)}{besselI(kappa, p/2) / besselI(kappa, p/2 - 1)}.
#' @references
#' Wood, A. T. A. (1994). Simulation of the von Mises Fisher distribution.
#' *Communications in Statistics - Simulation and Computation*, 23(1),
#' 157--164.
#' @seealso [runif_manifold()], [intrinsic_mean()].
#' @examples
#' set.seed(1)
#' s <- rvmf(200, c(0, 0, 1), kappa = 20)
#' intrinsic_mean(s)$mean
#' mean(as.array(s)[3, 1, ])      # near coth(20) - 1/20 = 0.95
#' @export
rvmf <- function(n, mu, kappa) {
  .check_given(c("n", "mu", "kappa"))
  n <- .check_count(n, "n", 0L)
  mu <- .point_on(mu, "sphere", "mu", TRUE, 1e-6)$point
  p <- nrow(mu)
  if (p < 2L) {
    .fail("mu must have at least 2 entries: the sphere in R^1 is two points")
  }
  kappa <- .check_number(kappa, "kappa", 0, or_equal = TRUE)
  .check_size(c(p, 1L), n)
  mu <- mu / sqrt(sum(mu^2))
  from_pole <- .wood_t(n, p, kappa)
  v <- matrix(stats::rnorm(n * (p - 1L)), p - 1L, n)
  v <- v / rep(sqrt(colSums(v^2)), each = p - 1L)
  B <- qr.Q(qr(mu), complete = TRUE)[, -1L, drop = FALSE]
  # x = w mu + sqrt(1 - w^2) B v, with w = 1 - t and 1 - w^2 = t (2 - t)
  X <- mu %*% t(1 - from_pole) +
    (B %*% v) * rep(sqrt(from_pole * (2 - from_pole)), each = p)
  X <- X / rep(sqrt(colSums(X^2)), each = p)
  .new_sample(array(X, c(p, 1L, n)), "sphere")
}

## n draws of t = 1 - w, w = mu'x, by Wood's rejection step for dimension p.
## The step is written in t and b, small for large kappa, so that it keeps
## its accuracy there: with w = (1 - (1 + b) Z) / (1 - (1 - b) Z) and
## x0 = (1 - b) / (1 + b),
##   t = 1 - w       = 2 b Z / (1 - (1 - b) Z)
##   w - x0          = 2 b / (1 + b) - t
##   1 - x0 w        = 2 b / (1 + b) + x0 t
##   1 - x0^2        = 4 b / (1 + b)^2
## and the test  kappa w + (p - 1) log(1 - x0 w) - c >= log U  becomes
##   kappa (w - x0) + (p - 1) (log(1 - x0 w) - log(1 - x0^2)) >= log U.
## b = (p - 1) / (2 kappa + sqrt(4 kappa^2 + (p - 1)^2)) = r / (1 + sqrt(1 + r^2)),
## r = (p - 1) / (2 kappa), which does not overflow.
.wood_t <- function(n, p, kappa) {
  m1 <- p - 1
  b <- if (kappa == 0) 1 else {
    r <- (m1 / 2) / kappa
    # for kappa so small that r^2 overflows (or r itself), the same value in
    # 1 / r, which tends to 1
    if (r < 1e150) r / (1 + sqrt(1 + r^2)) else 1 / (1 / r + sqrt(1 / r^2 + 1))
  }
  if (b == 0) {
    return(rep(0, n))     # kappa so large that x is mu to double precision
  }
  x0 <- (1 - b) / (1 + b)
  gap <- 2 * b / (1 + b)
  log_c <- log(4 * b / (1 + b)^2)
  out <- numeric(0)
  # the acceptance rate is above one half for every kappa and p (Wood 1994);
  # the bound on the rounds only keeps a numerical fault from hanging R
  for (round in seq_len(1000L)) {
    if (length(out) >= n) break
    draws <- ceiling(1.2 * (n - length(out))) + 10L
    z <- stats::rbeta(draws, m1 / 2, m1 / 2)
    u <- stats::runif(draws)
    cand <- 2 * b * z / ((1 - z) + b * z)
    keep <- kappa * (gap - cand) + m1 * (log(gap + x0 * cand) - log_c) >= log(u)
    out <- c(out, cand[keep & !is.na(keep)])
  }
  if (length(out) < n) {
    .fail("rvmf: the rejection sampler accepts no draws for kappa = ", kappa,
          " in dimension ", p)
  }
  out[seq_len(n)]
}
