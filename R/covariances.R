## Covariance matrices of trials of multichannel signals, with the shrinkage
## estimators of Ledoit and Wolf (2004) and Chen, Wiesel, Eldar and Hero
## (2010) for trials with few samples.

## The trials as a list of finite numeric n_t x c matrices with one c, and
## the names of the trials and of the channels.
.signal_trials <- function(signals) {
  if (.numeric(signals) && length(dim(signals)) == 3L) {
    d <- dim(signals)
    trials <- lapply(seq_len(d[3L]), function(i) {
      matrix(signals[, , i], d[1L], d[2L])
    })
    dn <- dimnames(signals)
    names(trials) <- dn[[3L]]
    channels <- dn[[2L]]
  } else if (is.list(signals) && !is.data.frame(signals) &&
             !inherits(signals, "manifold_sample")) {
    trials <- lapply(signals, function(X) {
      if (is.data.frame(X)) X <- as.matrix(X)
      if (.numeric(X) && length(dim(X)) == 2L) X else NULL
    })
    bad <- which(vapply(trials, is.null, NA))
    if (length(bad) > 0L) {
      .fail("signals[[", bad[1L], "]] must be a numeric matrix of samples ",
            "(rows) by channels (columns)")
    }
    channels <- if (length(trials) > 0L) colnames(trials[[1L]])
  } else {
    .fail("signals must be a list of numeric matrices (samples in rows, ",
          "channels in columns) or an n x c x N numeric array of trials")
  }
  if (length(trials) == 0L) {
    .fail("signals must hold at least one trial")
  }
  c1 <- ncol(trials[[1L]])
  for (i in seq_along(trials)) {
    X <- trials[[i]]
    if (ncol(X) != c1) {
      .fail("every trial must have the same channels: trial ", i, " has ",
            ncol(X), " columns, trial 1 has ", c1)
    }
    if (ncol(X) < 1L || nrow(X) < 2L) {
      .fail("trial ", i, " has ", nrow(X), " samples of ", ncol(X),
            " channels; a covariance needs at least 2 samples and 1 channel")
    }
    if (!all(is.finite(X))) {
      .fail("trial ", i, " has non-finite values")
    }
  }
  list(trials = lapply(trials, function(X) {
    X <- unname(X)
    storage.mode(X) <- "double"
    X
  }), names = names(trials), channels = channels, c = c1)
}

## Ledoit and Wolf's (2004) estimator for one trial: with the centred
## samples x_k (k = 1..n) as rows of X, S = X'X/n, and the norm
## ||A||^2 = tr(A A') / p of the paper, m = tr(S) / p,
## d^2 = ||S - m I||^2, b^2 = min(d^2, (1/n^2) sum_k ||x_k x_k' - S||^2),
## the estimate (b^2 / d^2) m I + (1 - b^2 / d^2) S (S itself where d^2 = 0).
.ledoit_wolf <- function(X) {
  n <- nrow(X)
  p <- ncol(X)
  X <- sweep(X, 2L, colMeans(X))
  S <- crossprod(X) / n
  m <- sum(diag(S)) / p
  F <- S - diag(m, p)
  d2 <- sum(F^2) / p
  if (d2 == 0) {
    return(S)
  }
  # sum_k ||x_k x_k' - S||^2 = sum_k |x_k|^4 - n ||S||^2 p (as tr(AA'))
  r2 <- rowSums(X^2)
  bbar2 <- (sum(r2^2) - n * sum(S^2)) / (n^2 * p)
  b2 <- min(max(bbar2, 0), d2)
  (b2 / d2) * diag(m, p) + (1 - b2 / d2) * S
}

## The oracle approximating shrinkage of Chen et al. (2010, eq. 23) for one
## trial: with S = X'X/n of the centred samples and F = tr(S)/p I,
##   rho = min(1, ((1 - 2/p) tr(S^2) + tr(S)^2) /
##                ((n + 1 - 2/p) (tr(S^2) - tr(S)^2 / p))),
## the estimate (1 - rho) S + rho F.
.oas <- function(X) {
  n <- nrow(X)
  p <- ncol(X)
  X <- sweep(X, 2L, colMeans(X))
  S <- crossprod(X) / n
  tr <- sum(diag(S))
  tr2 <- sum(S^2)
  den <- (n + 1 - 2 / p) * (tr2 - tr^2 / p)
  rho <- if (den <= 0) 1 else min(1, ((1 - 2 / p) * tr2 + tr^2) / den)
  (1 - rho) * S + rho * diag(tr / p, p)
}

#' Covariance Matrices of Trials, with Shrinkage
#'
#' Estimates one covariance matrix for each trial of a multichannel signal
#' (EEG epochs, windows of returns), as a sample on `"spd"`: the sample
#' covariance, or the shrinkage estimators of Ledoit and Wolf (2004) and of
#' Chen et al. (2010), which stay positive definite for trials shorter than
#' the number of channels.
#'
#' @param signals the trials: a list of numeric n x c matrices (n samples
#'   in rows, c channels in columns; n may differ between trials), or an
#'   n x c x N array of N trials. Data frames are taken as matrices.
#' @param estimator `"scm"`, `"lw"` or `"oas"` (see Details).
#' @return A [manifold_sample()] of N c x c points on `"spd"`, named by the
#'   names of the list (or the third dimnames of the array), with the
#'   channel names (the column names) as the names of rows and columns.
#' @details
#' \describe{
#'   \item{`"scm"`}{the sample covariance matrix, [cov()] of each trial
#'     (divisor n - 1). It is singular when a trial has no more samples
#'     than channels, or when its channels are linearly dependent: such a
#'     trial is an error that points to `"lw"` and `"oas"`.}
#'   \item{`"lw"`}{Ledoit and Wolf's (2004) shrinkage towards
#'     \eqn{\mu I}{mu I}: with the trial centred, \eqn{S = X^T X / n}{S = X'X/n},
#'     the norm \eqn{\|A\|^2 = \mathrm{tr}(A A^T)/c}{||A||^2 = tr(AA')/c} of
#'     the paper, \eqn{\mu = \mathrm{tr}(S)/c}{mu = tr(S)/c},
#'     \eqn{\delta^2 = \|S - \mu I\|^2}{delta^2 = ||S - mu I||^2} and
#'     \eqn{\beta^2 = \min(\delta^2, n^{-2}\sum_k \|x_k x_k^T - S\|^2)}{beta^2 = min(delta^2, sum_k ||x_k x_k' - S||^2 / n^2)},
#'     the estimate
#'     \eqn{(\beta^2/\delta^2)\,\mu I + (1 - \beta^2/\delta^2)\, S}{(beta^2/delta^2) mu I + (1 - beta^2/delta^2) S}.}
#'   \item{`"oas"`}{the oracle approximating shrinkage of Chen, Wiesel,
#'     Eldar and Hero (2010), towards the same target
#'     \eqn{F = \mathrm{tr}(S)/c\; I}{F = tr(S)/c I}:
#'     \eqn{(1 - \rho) S + \rho F}{(1 - rho) S + rho F} with
#'     \eqn{\rho = \min\big(1, \frac{(1 - 2/c)\,\mathrm{tr}(S^2) + \mathrm{tr}^2(S)}{(n + 1 - 2/c)(\mathrm{tr}(S^2) - \mathrm{tr}^2(S)/c)}\big)}{rho = min(1, ((1 - 2/c) tr(S^2) + tr(S)^2) / ((n + 1 - 2/c) (tr(S^2) - tr(S)^2 / c)))}.}
#' }
#' Both shrinkage estimates are positive definite for a trial of n >= 2
#' samples whose channels are not all constant, with one exception that
#' the formula of Ledoit and Wolf implies: when every centred sample is
#' plus or minus one vector (always so for n = 2), each
#' \eqn{x_k x_k^T}{x_k x_k'} equals S, the intensity
#' \eqn{\beta^2}{beta^2} is 0 and the estimate is the singular S; such a
#' trial is an error that points to `"oas"`. A trial whose channels are all
#' constant has the zero matrix as every estimate and is an error.
#' @references
#' Chen, Y., Wiesel, A., Eldar, Y. C. and Hero, A. O. (2010). Shrinkage
#' algorithms for MMSE covariance estimation. *IEEE Transactions on Signal
#' Processing*, 58(10), 5016--5029.
#'
#' Ledoit, O. and Wolf, M. (2004). A well-conditioned estimator for
#' large-dimensional covariance matrices. *Journal of Multivariate
#' Analysis*, 88(2), 365--411.
#' @seealso [mdm()], [recenter()], [intrinsic_mean()].
#' @examples
#' set.seed(1)
#' trials <- replicate(5, matrix(rnorm(8 * 16), 8, 16), simplify = FALSE)
#' covs <- covariances(trials, "oas")    # 8 samples of 16 channels
#' covs
#' try(covariances(trials, "scm"))
#' @export
covariances <- function(signals, estimator = c("scm", "lw", "oas")) {
  .check_given("signals")
  estimator <- .check_choice(estimator, c("scm", "lw", "oas"), "estimator")
  s <- .signal_trials(signals)
  p <- s$c
  N <- length(s$trials)
  arr <- array(0, c(p, p, N))
  for (i in seq_len(N)) {
    X <- s$trials[[i]]
    n <- nrow(X)
    if (all(abs(sweep(X, 2L, X[1L, ])) == 0)) {
      .fail("trial ", i, " has the same values in every sample, so its ",
            "covariance is the zero matrix")
    }
    if (estimator == "scm" && n <= p) {
      .fail("trial ", i, " has ", n, " samples of ", p, " channels: its ",
            "sample covariance is singular; use estimator = \"lw\" or ",
            "\"oas\", which shrink it to a positive definite matrix")
    }
    # every estimator is equivariant under scale: computed on X / s and
    # multiplied by s^2, so that neither large nor tiny values overflow
    s_max <- max(abs(X))
    X <- X / s_max
    S <- switch(estimator, scm = stats::cov(X), lw = .ledoit_wolf(X),
                oas = .oas(X))
    S <- (S + t(S)) / 2 * s_max^2
    if (!all(is.finite(S)) || max(abs(S)) < .Machine$double.xmin) {
      .fail("trial ", i, ": its covariance ",
            if (s_max > 1) "overflows" else "underflows", " in double ",
            "precision; rescale the signals")
    }
    # positive definite to working precision: the smallest eigenvalue above
    # c eps times the largest (the numerical rank of the matrix is c), so
    # that a singular matrix that rounding lifts just above 0 is refused
    ev <- eigen(S, symmetric = TRUE, only.values = TRUE)$values
    ok <- ev[p] > p * .Machine$double.eps * ev[1L]
    if (!ok) {
      .fail("trial ", i, ": ", switch(estimator,
        scm = paste0("its sample covariance is singular (its channels are ",
                     "linearly dependent); use estimator = \"lw\" or \"oas\""),
        lw = paste0("the Ledoit-Wolf intensity is 0 and its sample ",
                    "covariance is singular (its centred samples are plus ",
                    "or minus one vector, as for any two samples); use ",
                    "estimator = \"oas\""),
        oas = "its shrunk covariance is not positive definite"))
    }
    arr[, , i] <- S
  }
  dimnames(arr) <- if (!is.null(s$names) || !is.null(s$channels)) {
    list(s$channels, s$channels, s$names)
  }
  manifold_sample(arr, "spd")
}
