## Vectorised screening of a sample's points against their manifold.
##
## Checking a large sample point by point in R costs far more than the native
## work that follows, so the checks are first made on all points at once,
## with vector arithmetic over the third dimension of the array. The screen
## flags every point that the exact check of .point_problem() may refuse
## (a superset: its thresholds are a little looser, so that rounding cannot
## hide a failing point); .check_points() then runs the exact check on the
## flagged points only, in order, so that the first refused point and its
## message are those of the point-by-point loop.

## Positions of the points of the p x k x N array `arr` that may be off
## `manifold` at tolerance `tol`.
.screen_points <- function(arr, manifold, tol) {
  d <- dim(arr)
  n <- d[3L]
  if (n == 0L) return(integer(0))
  M <- matrix(arr, d[1L] * d[2L], n)
  margin <- 1e-12                      # rounding the screen must not decide
  # Non-finite values make every criterion of a screen NaN or Inf, and so
  # flagged (a comparison with NaN is NA, kept by the last line).
  flagged <- .manifold(manifold)$screen(arr, M, tol, margin)
  which(is.na(flagged) | flagged)
}

## The largest entry of each column of a numeric matrix (NaN-free input).
.col_max <- function(A) {
  m <- A[1L, ]
  for (r in seq_len(nrow(A))[-1L]) m <- pmax(m, A[r, ])
  m
}

## max |X'X - I| for every point, its entries summed over the rows of all
## points at once; NaN or Inf where X'X cannot be formed.
.gram_deviation <- function(arr) {
  d <- dim(arr)
  k <- d[2L]
  dev <- numeric(d[3L])
  for (a in seq_len(k)) {
    xa <- arr[, a, , drop = FALSE]
    for (b in seq_len(a)) {
      g <- colSums(matrix(xa * arr[, b, , drop = FALSE], d[1L], d[3L]))
      dev <- pmax(dev, abs(g - (a == b)))
    }
  }
  dev
}

## TRUE for the points whose Cholesky factorisation (from the upper
## triangle, as chol() reads it) has every pivot clearly positive: the
## factorisation of all points at once, entry by entry. A pivot within
## 1e-8 of the matrix's scale is left for chol() itself to judge.
.cholesky_clear <- function(arr) {
  p <- dim(arr)[1L]
  n <- dim(arr)[3L]
  a <- function(i, j) arr[min(i, j), max(i, j), ]
  scale <- numeric(n)
  for (j in seq_len(p)) scale <- pmax(scale, abs(a(j, j)))
  R <- array(0, c(p, p, n))          # X = R'R, R upper triangular
  clear <- rep(TRUE, n)
  for (j in seq_len(p)) {
    pivot <- a(j, j)
    for (m in seq_len(j - 1L)) pivot <- pivot - R[m, j, ]^2
    clear <- clear & is.finite(pivot) & pivot > 1e-8 * scale
    root <- sqrt(pmax(pivot, .Machine$double.xmin))
    R[j, j, ] <- root
    for (i in seq_len(p)[-seq_len(j)]) {
      s <- a(j, i)
      for (m in seq_len(j - 1L)) s <- s - R[m, j, ] * R[m, i, ]
      R[j, i, ] <- s / root
    }
  }
  clear
}
