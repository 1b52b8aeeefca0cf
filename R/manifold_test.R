## A permutation test that groups of points come from one distribution, on
## any manifold, by a statistic of the intrinsic distance table: the table
## is computed once, and each permutation only re-indexes it.

## The groups of n points as integer codes 1..k, with their names; each of
## at least two groups must hold at least two points.
.test_groups <- function(groups, n) {
  ok <- is.atomic(groups) && !is.null(groups) && length(dim(groups)) <= 1L &&
    length(groups) == n && !anyNA(groups)
  if (!ok) {
    .fail("groups must be a vector or factor of ", n, " labels without NA, ",
          "one for each point of x")
  }
  g <- droplevels(as.factor(as.vector(groups)))
  sizes <- tabulate(g, nlevels(g))
  if (length(sizes) < 2L) {
    .fail("groups must have at least two different labels")
  }
  if (any(sizes < 2L)) {
    .fail("each group must have at least two points; group ",
          .quote(levels(g)[which(sizes < 2L)[1L]]), " has one")
  }
  list(codes = as.integer(g), levels = levels(g), sizes = sizes)
}

## Szekely and Rizzo's k-sample energy statistic on the distance table D,
## for the group codes g with sizes n_j: the sum over pairs of groups of
## n_i n_j / (n_i + n_j) (2 M_ij - M_ii - M_jj), where M_ij is the mean
## distance between a point of group i and one of group j (the zero
## distances of a point to itself included in M_ii).
.energy_statistic <- function(D, g, sizes) {
  S <- rowsum(t(rowsum(D, g, reorder = TRUE)), g, reorder = TRUE)
  M <- S / outer(sizes, sizes)
  k <- length(sizes)
  e <- 0
  for (i in seq_len(k - 1L)) {
    for (j in (i + 1L):k) {
      e <- e + sizes[i] * sizes[j] / (sizes[i] + sizes[j]) *
        (2 * M[i, j] - M[i, i] - M[j, j])
    }
  }
  e
}

## Dubey and Mueller's (2019) Frechet analysis of variance statistic on the
## table of squared distances D2. The Frechet variance of a group and the
## squared distances of its points to its Frechet mean come from the table
## by Huygens' identity (the double centring of classical scaling),
##   V_j = (1 / (2 n_j^2)) sum_{a, b in j} d^2(x_a, x_b),
##   d^2(x_i, mu_j) = (1 / n_j) sum_{b in j} d^2(x_i, x_b) - V_j,
## exact in Euclidean space, where the Frechet mean is the average. With
## lambda_j = n_j / n, V_j and sigma_j^2 the mean and the variance of the
## d^2(x_i, mu_j) of group j, and the pooled variance V_p (which no
## permutation changes),
##   F_n = V_p - sum_j lambda_j V_j,
##   U_n = sum_{j < l} lambda_j lambda_l (V_j - V_l)^2 / (sigma_j^2 sigma_l^2),
##   T_n = n U_n / sum_j (lambda_j / sigma_j^2) + n F_n^2 / sum_j lambda_j^2 sigma_j^2.
## A group whose squared distances to its mean do not vary gives Inf.
.frechet_statistic <- function(D2, g, sizes, pooled) {
  n <- length(g)
  k <- length(sizes)
  sums <- rowsum(D2, g, reorder = TRUE)          # k x n: sum_{b in j} d^2(b, i)
  V <- s2 <- numeric(k)
  for (j in seq_len(k)) {
    idx <- which(g == j)
    V[j] <- sum(sums[j, idx]) / (2 * sizes[j]^2)
    d2 <- sums[j, idx] / sizes[j] - V[j]
    s2[j] <- max(mean(d2^2) - mean(d2)^2, 0)
  }
  if (!all(s2 > 1e-14 * max(1, V^2))) {
    return(Inf)
  }
  lambda <- sizes / n
  Fn <- pooled - sum(lambda * V)
  Un <- 0
  for (j in seq_len(k - 1L)) {
    for (l in (j + 1L):k) {
      Un <- Un + lambda[j] * lambda[l] * (V[j] - V[l])^2 / (s2[j] * s2[l])
    }
  }
  n * Un / sum(lambda / s2) + n * Fn^2 / sum(lambda^2 * s2)
}

## The statistic on the columns of `perms` (each a permutation of the
## points), in chunks on the workers of the user's future plan when
## future.apply is installed and the plan has more than one worker, else in
## this process. The permutations are drawn before, in this process, so that
## the result is the same on every plan.
.permuted_statistics <- function(stat, perms) {
  nperm <- ncol(perms)
  workers <- if (requireNamespace("future.apply", quietly = TRUE) &&
                 requireNamespace("future", quietly = TRUE)) {
    future::nbrOfWorkers()
  } else {
    1L
  }
  run <- function(cols) vapply(cols, function(b) stat(perms[, b]), 0)
  if (workers <= 1L || nperm < 2L) {
    return(run(seq_len(nperm)))
  }
  chunks <- split(seq_len(nperm), cut(seq_len(nperm), min(workers, nperm),
                                      labels = FALSE))
  unlist(future.apply::future_lapply(chunks, run, future.seed = NULL),
         use.names = FALSE)
}

#' Permutation Test of Equal Distributions on a Manifold
#'
#' Tests whether groups of points of one sample come from one distribution,
#' on any of the manifolds, by a permutation test on the intrinsic distance
#' table.
#'
#' @param x a [manifold_sample()].
#' @param groups the group of each point: a vector or factor of N labels
#'   without `NA`, with at least two groups of at least two points.
#' @param nperm the number of random permutations, a whole number >= 0;
#'   0 gives the statistic alone, without a p-value.
#' @param statistic `"energy"` or `"frechet"` (see Details).
#' @return An object of class `"htest"`: `statistic`, `parameter` (the
#'   number of permutations), `p.value` (left out when `nperm = 0`),
#'   `method`, `data.name`, and `estimate`, the group sizes.
#' @details
#' The table D of [dist_intrinsic()] is computed once; a permutation of the
#' group labels only re-indexes it. The p-value is
#' \eqn{(1 + \#\{b: T_b \ge T\}) / (1 + B)}{(1 + #{b: T_b >= T}) / (1 + B)}
#' for the statistic T of the data and \eqn{T_1, \dots, T_B}{T_1, ..., T_B}
#' of B = `nperm` permutations (a permuted statistic within 1e-10 relative
#' of T counts as reaching it, so that rounding in the re-indexed sums does
#' not decide), which is exact under exchangeability whatever the
#' statistic.
#'
#' `"energy"` is Szekely and Rizzo's k-sample energy statistic,
#' \deqn{E = \sum_{i < j} \frac{n_i n_j}{n_i + n_j}(2 M_{ij} - M_{ii} - M_{jj}),}{E = sum_{i < j} n_i n_j / (n_i + n_j) (2 M_ij - M_ii - M_jj),}
#' where \eqn{M_{ij}}{M_ij} is the mean intrinsic distance between a point of
#' group i and one of group j (over all \eqn{n_i n_j}{n_i n_j} pairs): the
#' statistic of `energy::eqdist.etest()` on the same table as a `dist`
#' object. It is consistent against every alternative on a metric space of
#' strong negative type, such as the sphere and the Euclidean space, and
#' powerful elsewhere.
#'
#' `"frechet"` is Dubey and Mueller's (2019) Frechet analysis of variance
#' statistic, which compares the groups' Frechet means and variances:
#' with \eqn{\lambda_j = n_j / N}{lambda_j = n_j / N}, \eqn{V_j}{V_j} and
#' \eqn{\sigma_j^2}{sigma_j^2} the mean and the variance of the squared
#' distances of group j to its Frechet mean, and \eqn{V_p}{V_p} the pooled
#' Frechet variance,
#' \deqn{T = \frac{N U}{\sum_j \lambda_j / \sigma_j^2} + \frac{N F^2}{\sum_j \lambda_j^2 \sigma_j^2},}{T = N U / sum_j (lambda_j / sigma_j^2) + N F^2 / sum_j lambda_j^2 sigma_j^2,}
#' \eqn{F = V_p - \sum_j \lambda_j V_j}{F = V_p - sum_j lambda_j V_j},
#' \eqn{U = \sum_{j < l} \lambda_j \lambda_l (V_j - V_l)^2 / (\sigma_j^2 \sigma_l^2)}{U = sum_{j < l} lambda_j lambda_l (V_j - V_l)^2 / (sigma_j^2 sigma_l^2)}.
#' So that the statistic depends on the table alone, the Frechet variances
#' and the squared distances to the Frechet means come from it by Huygens'
#' identity (the double centring of classical scaling):
#' \eqn{V_j = \frac{1}{2 n_j^2}\sum_{a, b \in j} d^2(x_a, x_b)}{V_j = sum_{a, b in j} d^2(x_a, x_b) / (2 n_j^2)}
#' and \eqn{d^2(x_i, \mu_j) = \frac{1}{n_j}\sum_{b \in j} d^2(x_i, x_b) - V_j}{d^2(x_i, mu_j) = sum_{b in j} d^2(x_i, x_b) / n_j - V_j},
#' which is exact in Euclidean space (where the Frechet mean is the
#' average) and a second-order approximation near the mean on a curved
#' manifold. The permutation p-value does not rely on the asymptotic
#' \eqn{\chi^2_{k-1}}{chi-squared} law of T.
#'
#' The permutations are drawn with R's random number generator before any
#' is evaluated, so that the result is reproducible under [set.seed()];
#' when the future.apply package is installed and the user's future plan
#' ([future::plan()]) has several workers, they are evaluated there in
#' chunks, with the same result.
#' @references
#' Dubey, P. and Mueller, H.-G. (2019). Frechet analysis of variance for
#' random objects. *Biometrika*, 106(4), 803--821.
#'
#' Szekely, G. J. and Rizzo, M. L. (2004). Testing for equal distributions
#' in high dimension. *InterStat*, November (5).
#'
#' Lyons, R. (2013). Distance covariance in metric spaces. *Annals of
#' Probability*, 41(5), 3284--3305.
#' @seealso [dist_intrinsic()], [intrinsic_mean()].
#' @examples
#' set.seed(1)
#' a <- rwishart_spd(15, diag(3), df = 10)
#' b <- rwishart_spd(15, 2 * diag(3), df = 10)
#' manifold_test(c(a, b), rep(c("a", "b"), each = 15), nperm = 199)
#' @export
manifold_test <- function(x, groups, nperm = 999,
                          statistic = c("energy", "frechet")) {
  .check_given(c("x", "groups"))
  dname <- paste(deparse1(substitute(x)), "by", deparse1(substitute(groups)))
  arr <- .sample_array(x)
  n <- dim(arr)[3L]
  grp <- .test_groups(groups, n)
  nperm <- .check_count(nperm, "nperm", 0L)
  statistic <- .check_choice(statistic, c("energy", "frechet"), "statistic")
  D <- unname(as.matrix(dist_intrinsic(x)))
  if (!all(is.finite(D))) {
    .fail("manifold_test: the intrinsic distance table of x has non-finite ",
          "values (points off the manifold, or square Stiefel frames in the ",
          "two components of O(p))")
  }
  g <- grp$codes
  sizes <- grp$sizes
  stat <- if (statistic == "energy") {
    function(perm) .energy_statistic(D, g[perm], sizes)
  } else {
    # T does not change with the unit of distance: the table is divided by
    # its largest entry first, so that no square or fourth power overflows
    D2 <- (D / max(D, .Machine$double.xmin))^2
    pooled <- sum(D2) / (2 * n^2)
    function(perm) .frechet_statistic(D2, g[perm], sizes, pooled)
  }
  observed <- stat(seq_len(n))
  if (statistic == "frechet" && !is.finite(observed)) {
    .fail("manifold_test: the squared distances of a group to its Frechet ",
          "mean do not vary, so the \"frechet\" statistic is undefined; use ",
          "statistic = \"energy\"")
  }
  names(observed) <- if (statistic == "energy") "E" else "T"
  out <- list(statistic = observed, parameter = c(nperm = nperm),
              method = paste0("Permutation test of equal distributions on \"",
                              .sample_manifold(x), "\" (",
                              if (statistic == "energy") "energy" else
                                "Frechet ANOVA", " statistic, intrinsic distances)"),
              data.name = dname,
              estimate = stats::setNames(sizes, paste("size", grp$levels)))
  if (nperm > 0L) {
    perms <- vapply(seq_len(nperm), function(b) sample.int(n), integer(n))
    perms <- matrix(perms, n, nperm)
    permuted <- .permuted_statistics(stat, perms)
    reach <- permuted >= observed - 1e-10 * abs(observed)
    out$p.value <- (1 + sum(reach)) / (1 + nperm)
  }
  structure(out[c("statistic", "parameter", "p.value", "estimate", "method",
                  "data.name")[c(TRUE, TRUE, nperm > 0L, TRUE, TRUE, TRUE)]],
            class = "htest")
}
