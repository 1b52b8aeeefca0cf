## Inference for directions on the sphere: the maximum-likelihood fit of the
## von Mises-Fisher distribution and the Rayleigh test of uniformity.

## The unit vectors of a sample on the sphere, as a p x N matrix (and p, N).
.directions <- function(x, what) {
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  if (manifold != "sphere") {
    .fail(what, " needs a sample on \"sphere\"; x lies on ", .quote(manifold))
  }
  p <- dim(arr)[1L]
  n <- dim(arr)[3L]
  X <- matrix(arr, p, n)
  if (!all(is.finite(X))) {
    .fail(what, ": x has points with non-finite values")
  }
  # points accepted with check = FALSE need not be unit vectors
  off <- abs(sqrt(colSums(X^2)) - 1)
  if (any(!is.finite(off) | off > max(1e-6, .sample_tol(x)))) {
    .fail(what, ": x has points that are not unit vectors; make the sample ",
          "with check = TRUE or project = TRUE")
  }
  list(X = X, p = p, n = n)
}

## Weights of n points: NULL for equal ones; otherwise finite numbers >= 0,
## not all 0. Returned scaled to add up to n (divided by the largest first,
## so that weights near the largest double do not overflow their sum).
.point_weights <- function(weights, n) {
  if (is.null(weights)) {
    return(rep(1, n))
  }
  if (!.numeric(weights) || !is.null(dim(weights)) || length(weights) != n ||
      !all(is.finite(weights)) || any(weights < 0) || !any(weights > 0)) {
    .fail("weights must be NULL or ", n, " finite numbers >= 0, not all 0 ",
          "(one for each point of x)")
  }
  w <- as.double(weights) / max(weights)
  w / sum(w) * n
}

## exp(-k) I_nu(k) from besselI(, expon.scaled = TRUE), or NA where that is
## not usable: R gives 0 beyond k = 1e5, and the value underflows (with a
## warning of lost precision) where k is small beside nu.
.scaled_bessel <- function(k, nu) {
  v <- if (k <= 1e5) suppressWarnings(besselI(k, nu, expon.scaled = TRUE)) else NA
  if (is.finite(v) && v > 1e-280) v else NA_real_
}

## For large k, sqrt(2 pi k) exp(-k) I_nu(k) from Hankel's expansion
## sum_j (-1)^j a_j / k^j, a_j = prod_{i <= j} (4 nu^2 - (2i - 1)^2) / (j! 8^j)
## (Abramowitz and Stegun 9.7.1), summed up to its smallest term; NA unless
## that term is below 1e-16 of the sum.
.hankel_bessel <- function(k, nu) {
  mu <- 4 * nu^2
  term <- 1
  total <- 1
  for (j in 1:5000) {
    new <- -term * (mu - (2 * j - 1)^2) / (j * 8 * k)
    if (abs(new) > abs(term)) break
    term <- new
    total <- total + term
    if (abs(term) < 1e-16 * abs(total)) return(total)
  }
  NA_real_
}

## The ratio A_nu(kappa) = I_nu(kappa) / I_{nu - 1}(kappa) of modified
## Bessel functions of the first kind, nu = p/2 for the sphere in R^p: the
## ratio of the exponentially scaled functions, of their Hankel expansions
## beyond kappa = 1e5, and elsewhere (kappa small beside nu, where the
## scaled values underflow) the continued fraction of Gauss,
## 1 / A_nu(k) = b_0 + 1 / (b_1 + 1 / (b_2 + ...)), b_j = 2 (nu + j) / k,
## by the modified Lentz method, which converges in a few terms exactly
## there.
.bessel_ratio <- function(kappa, nu) {
  vapply(kappa, function(k) {
    if (k == 0) {
      return(0)
    }
    num <- .scaled_bessel(k, nu)
    den <- .scaled_bessel(k, nu - 1)
    if (!is.na(num) && !is.na(den)) {
      return(num / den)
    }
    if (k > 1e5) {
      num <- .hankel_bessel(k, nu)
      den <- .hankel_bessel(k, nu - 1)
      if (!is.na(num) && !is.na(den) && den > 0) {
        return(num / den)
      }
    }
    tiny <- 1e-300
    f <- 2 * nu / k
    C <- f
    D <- 0
    for (j in 1:1000000) {
      b <- 2 * (nu + j) / k
      D <- b + D
      D <- if (D == 0) 1 / tiny else 1 / D
      C <- b + 1 / C
      if (C == 0) C <- tiny
      delta <- C * D
      f <- f * delta
      if (abs(delta - 1) < 1e-16) break
    }
    1 / f
  }, 0)
}

## log I_nu(kappa): from the scaled Bessel function, from Hankel's
## expansion beyond kappa = 1e5, or, where the scaled value underflows
## (kappa small beside nu), from the power series
## I_nu(k) = (k/2)^nu / Gamma(nu + 1) sum_j (k^2/4)^j / (j! (nu + 1)_j).
.log_bessel_i <- function(kappa, nu) {
  v <- .scaled_bessel(kappa, nu)
  if (!is.na(v)) {
    return(log(v) + kappa)
  }
  if (kappa > 1e5) {
    h <- .hankel_bessel(kappa, nu)
    if (!is.na(h) && h > 0) {
      return(kappa - log(2 * pi * kappa) / 2 + log(h))
    }
  }
  q <- kappa^2 / 4
  term <- 1
  total <- 1
  for (j in 1:100000) {
    term <- term * q / (j * (nu + j))
    total <- total + term
    if (term < 1e-17 * total) break
  }
  nu * log(kappa / 2) - lgamma(nu + 1) + log(total)
}

## The log-likelihood per unit weight of the vMF on the sphere in R^p at
## concentration kappa, where the mean resultant length along mu is rbar:
## log C_p(kappa) + kappa rbar, with
## C_p(kappa) = kappa^(p/2 - 1) / ((2 pi)^(p/2) I_{p/2 - 1}(kappa))
## (the density with respect to the surface measure). At kappa = 0 it is
## minus the log of the area of the sphere.
.vmf_loglik <- function(kappa, rbar, p) {
  if (kappa == 0) {
    return(lgamma(p / 2) - log(2) - (p / 2) * log(pi))
  }
  (p / 2 - 1) * log(kappa) - (p / 2) * log(2 * pi) -
    .log_bessel_i(kappa, p / 2 - 1) + kappa * rbar
}

## The root of A_p(kappa) = rbar, 0 < rbar < 1: Newton's steps from Sra's
## (2012) approximation kappa0 = rbar (p - rbar^2) / (1 - rbar^2), with
## A'(kappa) = 1 - A^2 - (p - 1) A / kappa. A is increasing and concave, so
## that after the first step the iterates rise to the root from below; the
## iteration stops when a step is below 1e-14 of kappa.
.vmf_kappa <- function(rbar, p) {
  nu <- p / 2
  kappa <- rbar * (p - rbar^2) / (1 - rbar^2)
  for (it in seq_len(100L)) {
    a <- .bessel_ratio(kappa, nu)
    slope <- 1 - a^2 - (p - 1) * a / kappa
    if (!is.finite(slope) || slope <= 0) break
    step <- (a - rbar) / slope
    new <- kappa - step
    if (new <= 0) new <- kappa / 2
    done <- abs(new - kappa) <= 1e-14 * kappa
    kappa <- new
    if (done) break
  }
  kappa
}

#' Maximum-Likelihood Fit of the von Mises-Fisher Distribution
#'
#' Fits the von Mises-Fisher distribution, with density proportional to
#' \eqn{\exp(\kappa\, \mu^T x)}{exp(kappa mu'x)}, to unit vectors on the
#' sphere in R^p by maximum likelihood.
#'
#' @param x a [manifold_sample()] on `"sphere"`, of points of length p >= 2.
#' @param weights `NULL` for equal weights, or one finite weight >= 0 for
#'   each point (not all 0); they are scaled to add up to N, the number of
#'   points, so that they count as frequencies relative to equal weights.
#' @return A list with
#'   \item{mu}{the mean direction, a p x 1 matrix: the weighted resultant
#'     \eqn{\sum_i w_i x_i}{sum_i w_i x_i} divided by its length;}
#'   \item{kappa}{the maximum-likelihood concentration;}
#'   \item{kappa_se}{its standard error from the observed information;}
#'   \item{loglik}{the maximised log-likelihood (density with respect to the
#'     surface measure of the sphere);}
#'   \item{n}{the number of points;}
#'   \item{rbar}{the mean resultant length
#'     \eqn{\bar R = \|\sum_i w_i x_i\| / \sum_i w_i}{Rbar = ||sum_i w_i x_i|| / sum_i w_i}.}
#' @details
#' The concentration is the root of
#' \eqn{A_p(\kappa) = \bar R}{A_p(kappa) = Rbar} with
#' \eqn{A_p(\kappa) = I_{p/2}(\kappa) / I_{p/2-1}(\kappa)}{A_p(kappa) = I_{p/2}(kappa) / I_{p/2-1}(kappa)},
#' the exact maximum-likelihood estimate, not an approximation of it. It is
#' found by Newton's steps from Sra's (2012) approximation
#' \eqn{\kappa_0 = \bar R (p - \bar R^2) / (1 - \bar R^2)}{kappa0 = Rbar (p - Rbar^2) / (1 - Rbar^2)},
#' with \eqn{A_p'(\kappa) = 1 - A_p^2 - (p - 1) A_p / \kappa}{A_p'(kappa) = 1 - A_p^2 - (p - 1) A_p / kappa},
#' to the last digits. The Bessel functions are exponentially scaled
#' ([besselI()] with `expon.scaled = TRUE`), so that the fit works up to
#' \eqn{\kappa = 10^6}{kappa = 1e6} and p = 1000; where the scaled values
#' underflow (\eqn{\kappa}{kappa} small beside p) the ratio comes from its
#' continued fraction.
#'
#' At the maximum the log-likelihood
#' \eqn{\ell = n(\log C_p(\kappa) + \kappa \mu^T \bar x)}{l = n (log C_p(kappa) + kappa mu' xbar)}
#' has no cross term between \eqn{\mu}{mu} and \eqn{\kappa}{kappa} (the
#' resultant is parallel to \eqn{\hat\mu}{mu hat}), and the observed
#' information of \eqn{\kappa}{kappa} is
#' \eqn{n A_p'(\hat\kappa)}{n A_p'(kappa hat)}: the standard error is
#' \eqn{1 / \sqrt{n A_p'(\hat\kappa)}}{1 / sqrt(n A_p'(kappa hat))}.
#'
#' A sample with a mean resultant length of 0 has no mean direction, and
#' one whose points all coincide (\eqn{\bar R = 1}{Rbar = 1}, as for a
#' single point) has no finite concentration: both are errors, and so is
#' \eqn{1 - \bar R < 10^{-10}}{1 - Rbar < 1e-10}, a concentration of about
#' \eqn{(p - 1) / (2 (1 - \bar R)) > 10^{10}}{(p - 1) / (2 (1 - Rbar)) > 1e10},
#' which double precision does not resolve.
#' @references
#' Mardia, K. V. and Jupp, P. E. (2000). *Directional Statistics*. Wiley,
#' sections 10.3.1 and 10.3.2.
#'
#' Sra, S. (2012). A short note on parameter approximation for von
#' Mises-Fisher distributions: and a fast implementation of I_s(x).
#' *Computational Statistics*, 27(1), 177--190.
#' @seealso [rvmf()] to draw from the distribution, [rayleigh_test()] for
#'   the test of uniformity.
#' @examples
#' set.seed(1)
#' s <- rvmf(100, c(0, 0, 1), kappa = 10)
#' fit <- vmf_fit(s)
#' fit$kappa
#' fit$kappa + c(-1, 1) * qnorm(0.975) * fit$kappa_se   # a 95% interval
#' t(fit$mu)
#' @export
vmf_fit <- function(x, weights = NULL) {
  .check_given("x")
  d <- .directions(x, "vmf_fit")
  if (d$p < 2L) {
    .fail("vmf_fit needs points of length >= 2: the sphere in R^1 is two points")
  }
  if (d$n == 0L) {
    .fail("vmf_fit needs at least one point; x is empty")
  }
  w <- .point_weights(weights, d$n)
  resultant <- drop(d$X %*% w) / d$n
  rbar <- sqrt(sum(resultant^2))
  if (rbar <= 1e-15) {
    .fail("vmf_fit: the mean resultant length of x is 0, so it has no mean ",
          "direction (the points balance)")
  }
  if (rbar >= 1 - 1e-10) {
    .fail("vmf_fit: the points of x coincide (mean resultant length 1",
          if (rbar < 1) " to within 1e-10", "), so the concentration is ",
          "infinite or beyond what double precision estimates (about ",
          "(p - 1) / (2 (1 - Rbar)))")
  }
  mu <- matrix(resultant / rbar, d$p, 1L)
  kappa <- .vmf_kappa(rbar, d$p)
  a <- .bessel_ratio(kappa, d$p / 2)
  info <- d$n * (1 - a^2 - (d$p - 1) * a / kappa)
  list(mu = mu, kappa = kappa, kappa_se = 1 / sqrt(info),
       loglik = d$n * .vmf_loglik(kappa, rbar, d$p), n = d$n, rbar = rbar)
}

#' Rayleigh Test of Uniformity on the Sphere
#'
#' Tests whether unit vectors come from the uniform distribution on the
#' sphere, against a unimodal alternative, by the length of their mean.
#'
#' @param x a [manifold_sample()] on `"sphere"` of N >= 1 points of length
#'   p >= 2.
#' @return An object of class `"htest"` with `statistic`, `parameter`,
#'   `p.value`, `method`, `data.name` and `estimate`, the mean resultant
#'   length \eqn{\bar R}{Rbar}.
#' @details
#' On the circle (p = 2) the statistic is \eqn{Z = N \bar R^2}{Z = N Rbar^2}
#' and the p-value is \eqn{e^{-Z}}{exp(-Z)} times the correction of
#' Greenwood and Durand (1955) for N < 50,
#' \eqn{1 + (2Z - Z^2)/(4N) - (24Z - 132Z^2 + 76Z^3 - 9Z^4)/(288N^2)}{1 + (2Z - Z^2)/(4N) - (24Z - 132Z^2 + 76Z^3 - 9Z^4)/(288N^2)},
#' held in \[0, 1\]: the p-value of `circular::rayleigh.test()`. The
#' parameter is N.
#'
#' For p >= 3, \eqn{S = p N \bar R^2}{S = p N Rbar^2} is approximately
#' \eqn{\chi^2_p}{chi-squared on p degrees of freedom} under uniformity;
#' the test uses Jupp's (2001) modified statistic
#' \eqn{S^* = (1 - \frac{1}{2N}) S + \frac{S^2}{2N(p + 2)}}{S* = (1 - 1/(2N)) S + S^2 / (2N(p + 2))},
#' whose \eqn{\chi^2_p}{chi-squared} approximation has an error of order
#' \eqn{N^{-2}}{1/N^2} in place of \eqn{N^{-1}}{1/N}. The parameter is the
#' degrees of freedom, p.
#' @references
#' Greenwood, J. A. and Durand, D. (1955). The distribution of length and
#' components of the sum of n random unit vectors. *Annals of Mathematical
#' Statistics*, 26(2), 233--246.
#'
#' Jupp, P. E. (2001). Modifications of the Rayleigh and Bingham tests for
#' uniformity of directions. *Journal of Multivariate Analysis*, 77(1),
#' 1--20.
#'
#' Mardia, K. V. and Jupp, P. E. (2000). *Directional Statistics*. Wiley,
#' section 10.4.1.
#' @seealso [vmf_fit()].
#' @examples
#' set.seed(1)
#' rayleigh_test(runif_manifold(30, "sphere", 3))
#' rayleigh_test(rvmf(30, c(0, 0, 1), kappa = 1))
#' @export
rayleigh_test <- function(x) {
  .check_given("x")
  dname <- deparse1(substitute(x))
  d <- .directions(x, "rayleigh_test")
  if (d$p < 2L) {
    .fail("rayleigh_test needs points of length >= 2: the sphere in R^1 is ",
          "two points")
  }
  n <- d$n
  if (n == 0L) {
    .fail("rayleigh_test needs at least one point; x is empty")
  }
  rbar <- sqrt(sum(rowSums(d$X)^2)) / n
  if (d$p == 2L) {
    z <- n * rbar^2
    correction <- if (n < 50L) {
      1 + (2 * z - z^2) / (4 * n) -
        (24 * z - 132 * z^2 + 76 * z^3 - 9 * z^4) / (288 * n^2)
    } else {
      1
    }
    stat <- c(Z = z)
    par <- c(n = n)
    pval <- min(max(exp(-z) * correction, 0), 1)
    method <- "Rayleigh test of uniformity on the circle"
  } else {
    s <- d$p * n * rbar^2
    modified <- (1 - 1 / (2 * n)) * s + s^2 / (2 * n * (d$p + 2))
    stat <- c("S*" = modified)
    par <- c(df = d$p)
    pval <- stats::pchisq(modified, d$p, lower.tail = FALSE)
    method <- "Rayleigh test of uniformity on the sphere (Jupp's modified statistic)"
  }
  structure(list(statistic = stat, parameter = par, p.value = pval,
                 estimate = c("mean resultant length" = rbar),
                 method = method, data.name = dname),
            class = "htest")
}
