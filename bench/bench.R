# Times each workload of Varnex against the plain R a user would write for
# it, at one thread and at the default number of threads, and prints a table
# of medians and ratios. Run with `make bench` (not part of the tests).
#
# Varnex's thread count is switched at run time with
# RhpcBLASctl::omp_set_num_threads(), which is also a check that the run-time
# route reaches Varnex's thread team.
lib <- Sys.getenv("VARNEX_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(Varnex)
  library(bench)
  library(RhpcBLASctl)
})

threads_default <- omp_get_max_threads()
call_native <- function(name, ...) {
  .Call(get(paste0("_Varnex_", name), envir = asNamespace("Varnex")), ...)
}

set.seed(2026)
unit_sample <- function(n, p) {
  z <- matrix(rnorm(n * p), p)
  z / rep(sqrt(colSums(z^2)), each = p)
}
spd_matrix <- function(p) {
  a <- matrix(rnorm(p * p), p)
  crossprod(a) / p + diag(p)
}
frame <- function(p, k) qr.Q(qr(matrix(rnorm(p * k), p)))
as_sample <- function(points) array(unlist(points), c(dim(points[[1]]), length(points)))

# ---- Plain R ----------------------------------------------------------------

plain_sphere_intrinsic <- function(X) acos(pmin(pmax(crossprod(X), -1), 1))
plain_sphere_extrinsic <- function(X) as.matrix(dist(t(X)))

# Affine-invariant distances, Cholesky factor of the row point once, then
# the eigenvalues of L^-1 Y L^-T for each pair.
plain_spd_table <- function(A, B = NULL) {
  within <- is.null(B)
  if (within) B <- A
  m <- length(A); k <- length(B)
  D <- matrix(0, m, k)
  for (i in seq_len(m)) {
    R <- chol(A[[i]])                      # A = R'R
    for (j in if (within) seq_len(k)[-seq_len(i)] else seq_len(k)) {
      W <- backsolve(R, t(backsolve(R, B[[j]], transpose = TRUE)), transpose = TRUE)
      lambda <- eigen(W, symmetric = TRUE, only.values = TRUE)$values
      D[i, j] <- sqrt(sum(log(lambda)^2))
      if (within) D[j, i] <- D[i, j]
    }
  }
  D
}

plain_logm_spd <- function(X) {
  e <- eigen(X, symmetric = TRUE)
  e$vectors %*% (log(e$values) * t(e$vectors))
}
plain_spd_log_euclidean <- function(P) {
  E <- t(vapply(P, function(X) as.vector(plain_logm_spd(X)), numeric(length(P[[1]]))))
  as.matrix(dist(E))
}

plain_grassmann_table <- function(P) {
  n <- length(P)
  D <- matrix(0, n, n)
  for (i in seq_len(n - 1)) for (j in (i + 1):n) {
    s <- svd(crossprod(P[[i]], P[[j]]), nu = 0, nv = 0)$d
    D[i, j] <- D[j, i] <- sqrt(sum(acos(pmin(s, 1))^2))
  }
  D
}

# Zimmermann's Stiefel logarithm with eigen() for the matrix logarithm and
# exponential, as a user would write it.
plain_logm <- function(V) {
  e <- eigen(V)
  Re(e$vectors %*% diag(log(as.complex(e$values))) %*% solve(e$vectors))
}
plain_expm_skew <- function(C) {
  e <- eigen(C)
  Re(e$vectors %*% diag(exp(e$values), nrow(C)) %*% solve(e$vectors))
}
plain_stiefel_log <- function(x, y, tol = 1e-6, passes = 12345) {
  k <- ncol(x)
  M <- crossprod(x, y)
  q <- qr(y - x %*% M)
  Q <- qr.Q(q); N <- qr.R(q)
  S <- rbind(M, N)
  V <- qr.Q(qr(S), complete = TRUE)
  s <- svd(V[(k + 1):(2 * k), (k + 1):(2 * k)])
  V[, (k + 1):(2 * k)] <- V[, (k + 1):(2 * k)] %*% (s$v %*% t(s$u))
  V <- cbind(S, V[, (k + 1):(2 * k)])
  if (det(V) < 0) V[, k + 1] <- -V[, k + 1]
  for (pass in seq_len(passes)) {
    L <- plain_logm(V)
    C <- L[(k + 1):(2 * k), (k + 1):(2 * k), drop = FALSE]
    if (norm(C, "2") < tol) break
    V[, (k + 1):(2 * k)] <- V[, (k + 1):(2 * k)] %*% plain_expm_skew(-C)
  }
  x %*% L[1:k, 1:k, drop = FALSE] + Q %*% L[(k + 1):(2 * k), 1:k, drop = FALSE]
}
plain_stiefel_table <- function(P) {
  n <- length(P)
  D <- matrix(0, n, n)
  for (i in seq_len(n - 1)) for (j in (i + 1):n) {
    D[i, j] <- D[j, i] <- sqrt(sum(plain_stiefel_log(P[[i]], P[[j]])^2))
  }
  D
}

plain_sphere_mean <- function(X) {
  m <- rowMeans(X)
  m / sqrt(sum(m^2))
}
plain_spd_mean <- function(P) {
  L <- Reduce(`+`, lapply(P, plain_logm_spd)) / length(P)
  e <- eigen(L, symmetric = TRUE)
  e$vectors %*% (exp(e$values) * t(e$vectors))
}

# ---- Workloads --------------------------------------------------------------

sph2000 <- unit_sample(2000, 3)
spd5 <- replicate(200, spd_matrix(5), simplify = FALSE)
spd5b <- replicate(700, spd_matrix(5), simplify = FALSE)
spd20 <- replicate(60, spd_matrix(20), simplify = FALSE)
spd3a <- replicate(150, spd_matrix(3), simplify = FALSE)
spd3b <- replicate(150, spd_matrix(3), simplify = FALSE)
st25 <- replicate(25, frame(10, 3), simplify = FALSE)
gr300 <- replicate(300, frame(10, 3), simplify = FALSE)
sph1e6 <- unit_sample(1e6, 3)
spd2000 <- replicate(2000, spd_matrix(5), simplify = FALSE)

S <- list(sph2000 = array(sph2000, c(3, 1, 2000)), spd5 = as_sample(spd5),
          spd5b = as_sample(spd5b), spd20 = as_sample(spd20),
          spd3a = as_sample(spd3a), spd3b = as_sample(spd3b),
          st25 = as_sample(st25), gr300 = as_sample(gr300),
          sph1e6 = array(sph1e6, c(3, 1, 1e6)), spd2000 = as_sample(spd2000))

workloads <- list(
  list("sphere 3x1, N = 2000, intrinsic",
       quote(plain_sphere_intrinsic(sph2000)),
       quote(call_native("pdist_intrinsic", S$sph2000, "sphere")), 1.7),
  list("sphere 3x1, N = 2000, extrinsic",
       quote(plain_sphere_extrinsic(sph2000)),
       quote(call_native("pdist_extrinsic", S$sph2000, "sphere")), 3),
  list("SPD 5x5, N = 200, affine-invariant",
       quote(plain_spd_table(spd5)),
       quote(call_native("pdist_intrinsic", S$spd5, "spd")), 6),
  list("SPD 5x5, N = 700, affine-invariant",
       quote(plain_spd_table(spd5b)),
       quote(call_native("pdist_intrinsic", S$spd5b, "spd")), NA),
  list("SPD 20x20, N = 60, affine-invariant",
       quote(plain_spd_table(spd20)),
       quote(call_native("pdist_intrinsic", S$spd20, "spd")), 1.3),
  list("SPD 3x3, 150 x 150 cross table",
       quote(plain_spd_table(spd3a, spd3b)),
       quote(call_native("cpp_dist2int", S$spd3a, S$spd3b, "spd")), 14),
  list("Stiefel 10x3, N = 25",
       quote(plain_stiefel_table(st25)),
       quote(call_native("pdist_intrinsic", S$st25, "stiefel")), 20),
  list("Grassmann 10x3, N = 300",
       quote(plain_grassmann_table(gr300)),
       quote(call_native("pdist_intrinsic", S$gr300, "grassmann")), 11),
  list("SPD 5x5, N = 200, log-Euclidean",
       quote(plain_spd_log_euclidean(spd5)),
       quote(call_native("pdist_extrinsic", S$spd5, "spd")), 5),
  list("sphere 3x1, N = 1e6, extrinsic mean",
       quote(plain_sphere_mean(sph1e6)),
       quote(call_native("frechet_extrinsic", S$sph1e6, "sphere")), 2),
  list("SPD 5x5, N = 2000, extrinsic mean",
       quote(plain_spd_mean(spd2000)),
       quote(call_native("frechet_extrinsic", S$spd2000, "spd")), 8)
)

median_of <- function(expr, threads) {
  omp_set_num_threads(threads)
  if (omp_get_max_threads() != threads) stop("omp_set_num_threads() did not take effect")
  invisible(gc())
  # iterations with a garbage collection are left out: R's collector costs
  # the same whoever allocates, and would hide the scaling of the work
  m <- suppressWarnings(bench::mark(eval(expr, globalenv()), iterations = iterations(expr),
                                    check = FALSE, filter_gc = TRUE, time_unit = "s"))
  as.numeric(m$median)
}
iterations <- function(expr) {
  t <- system.time(eval(expr, globalenv()))[["elapsed"]]
  max(3L, min(30L, as.integer(2 / max(t, 1e-4))))
}

rows <- lapply(workloads, function(w) {
  plain <- median_of(w[[2]], threads_default)
  one <- median_of(w[[3]], 1L)
  all <- median_of(w[[3]], threads_default)
  data.frame(workload = w[[1]], plain_R = plain, varnex_1 = one, varnex_all = all,
             speedup_1 = plain / one, speedup_all = plain / all,
             scaling = one / all, asked_1 = w[[4]])
})
omp_set_num_threads(threads_default)
tab <- do.call(rbind, rows)

cat(sprintf("Varnex %s, R %s, %d threads by default, %s\n",
            packageVersion("Varnex"), getRversion(), threads_default,
            gsub("\\s+", " ", system("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2", intern = TRUE))))
fmt <- function(x) ifelse(is.na(x), "", formatC(x, format = "f", digits = 1))
sec <- function(x) formatC(x, format = "f", digits = 4)
cat("\n| workload | plain R (s) | Varnex, 1 thread (s) | Varnex, ", threads_default,
    " threads (s) | faster than plain R, 1 thread | target | ", threads_default,
    " threads vs 1 |\n|---|---|---|---|---|---|---|\n", sep = "")
for (i in seq_len(nrow(tab))) {
  r <- tab[i, ]
  cat("| ", r$workload, " | ", sec(r$plain_R), " | ", sec(r$varnex_1), " | ",
      sec(r$varnex_all), " | ", fmt(r$speedup_1), "x | ",
      if (is.na(r$asked_1)) "" else paste0(fmt(r$asked_1), "x"), " | ",
      fmt(r$scaling), "x |\n", sep = "")
}
short <- !is.na(tab$asked_1) & tab$speedup_1 < tab$asked_1
slower <- tab$varnex_all > tab$varnex_1 * 1.1
if (any(short)) cat("\nbelow the target speed-up at one thread:", paste(tab$workload[short], collapse = "; "), "\n")
if (any(slower)) cat("\nslower at the default thread count than at one:", paste(tab$workload[slower], collapse = "; "), "\n")
