# Shared fixtures: access to the registered routines, random points on each
# manifold, test-only reference maps (exponential maps, matrix functions)
# computed independently in base R, and console capture.

routine <- function(name, ...) {
  .Call(get(paste0("_Varnex_", name), envir = asNamespace("Varnex")), ...)
}

# A p x k x N array from a list of p x k points (vectors become p x 1).
sample_of <- function(points) {
  points <- lapply(points, as.matrix)
  array(unlist(points), c(dim(points[[1]]), length(points)))
}
empty_sample <- function(p, k) array(0, c(p, k, 0))

unit_vector <- function(p) { v <- rnorm(p); matrix(v / sqrt(sum(v^2))) }
spd_matrix <- function(p) { a <- matrix(rnorm(p * p), p); crossprod(a) / p + diag(p) }
frame <- function(p, k) qr.Q(qr(matrix(rnorm(p * k), p)))
rotation <- function(k) qr.Q(qr(matrix(rnorm(k * k), k)))
fro <- function(a) sqrt(sum(a^2))

# The polar factor X (X'X)^-1/2, the nearest matrix with orthonormal columns.
polar <- function(X) {
  e <- eigen(crossprod(X), symmetric = TRUE)
  X %*% e$vectors %*% diag(1 / sqrt(e$values), ncol(X)) %*% t(e$vectors)
}

# Matrix functions of a symmetric matrix through its eigen-decomposition.
sym_fun <- function(S, f) {
  e <- eigen((S + t(S)) / 2, symmetric = TRUE)
  e$vectors %*% diag(f(e$values), nrow(S)) %*% t(e$vectors)
}
# exp of a general square matrix: scaling and squaring with a Taylor sum.
expm_ref <- function(A) {
  s <- max(0, ceiling(log2(max(1, sum(abs(A))))) + 4)
  B <- A / 2^s
  E <- term <- diag(nrow(A))
  for (j in 1:20) { term <- term %*% B / j; E <- E + term }
  for (j in seq_len(s)) E <- E %*% E
  E
}

# Exponential maps, the inverses of the logarithms under test (exp_ref, so
# that they do not hide the package's exp_map() in the tests).
exp_ref <- list(
  euclidean = function(x, v) x + v,
  sphere = function(x, v) {
    n <- fro(v)
    if (n == 0) x else cos(n) * x + sin(n) * v / n
  },
  spd = function(X, V) {
    R <- sym_fun(X, sqrt); Ri <- sym_fun(X, function(l) 1 / sqrt(l))
    R %*% sym_fun(Ri %*% V %*% Ri, exp) %*% R
  },
  grassmann = function(X, V) {        # geodesic of Edelman, Arias & Smith
    s <- svd(V)
    X %*% s$v %*% diag(cos(s$d), length(s$d)) %*% t(s$v) +
      s$u %*% diag(sin(s$d), length(s$d)) %*% t(s$v)
  },
  stiefel = function(X, D) {          # canonical metric
    k <- ncol(X); A <- crossprod(X, D)
    q <- qr(D - X %*% A); Q <- qr.Q(q); R <- qr.R(q)
    blk <- rbind(cbind(A, -t(R)), cbind(R, matrix(0, k, k)))
    cbind(X, Q) %*% expm_ref(blk)[, 1:k]
  }
)

# Output lines (R's output console) and message lines (its error console)
# written while evaluating expr; the value is kept in attr "value".
console_of <- function(expr) {
  value <- NULL
  err <- utils::capture.output(
    out <- utils::capture.output(value <- tryCatch(expr, error = function(e) e)),
    type = "message")
  list(out = out, err = err[nzchar(err)], value = value)
}

# The error of the native code that `expr` raises, with what Armadillo writes
# on the error console on the way: its last line must be "error: " and the
# message, which must contain `message` (fixed text). Returns the condition,
# so that the console holds none of it when the tests run.
expect_native_error <- function(expr, message) {
  seen <- console_of(expr)
  expect_s3_class(seen$value, "error")
  expect_match(conditionMessage(seen$value), message, fixed = TRUE)
  expect_identical(utils::tail(seen$err, 1L),
                   paste("error:", conditionMessage(seen$value)))
  invisible(seen$value)
}
