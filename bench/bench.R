# Times Varnex's workloads and prints them as tables, each row as soon as it
# is measured. Run with `make bench` (not part of the tests):
#
#   make bench          on an idle machine: each native routine against the
#                       plain R a user would write for it, at one thread and
#                       at the default thread count; the statistics functions
#                       against plain R with a hand-written Karcher loop; and
#                       what each R function adds to the time of its routine.
#   make bench LOAD=N   while N busy processes (tools/busy-cores.sh) keep N
#                       cores busy, as other jobs would: every workload at
#                       1, 4 and 8 threads and at the default count, which
#                       should be no slower than one thread and within 1.25x
#                       of the best of the three; the counts are timed in
#                       turn, round after round, so that a change in the
#                       load touches them alike.
#   make bench ONLY=re  the workloads whose names match the regular
#                       expression re (with LOAD=N too).
#
# Medians of bench::mark(). The thread count is switched at run time with
# RhpcBLASctl::omp_set_num_threads(), which is also a check that the run-time
# route reaches Varnex's thread team; setting it back to the count it had at
# the start is Varnex's default again (src/work.h, "Threads"), unless
# OMP_NUM_THREADS was set.
lib <- Sys.getenv("VARNEX_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(Varnex)
  library(bench)
  library(RhpcBLASctl)
})

load <- as.integer(Sys.getenv("BENCH_LOAD", "0"))
if (is.na(load) || load < 0) stop("BENCH_LOAD must be a whole number >= 0")
only <- Sys.getenv("BENCH_ONLY")   # a regular expression: those workloads alone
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
as_list <- function(arr) lapply(seq_len(dim(arr)[3]), function(i) arr[, , i])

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

# The affine-invariant Karcher mean by the fixed-point iteration
# M <- M^1/2 exp(G) M^1/2, G the average of log(M^-1/2 X M^-1/2), with
# eigen() for every square root, logarithm and exponential; from the
# arithmetic mean, until |G| < tol.
plain_spd_karcher <- function(P, start = Reduce(`+`, P) / length(P), tol = 1e-10,
                              max_iter = 100) {
  M <- start
  for (iteration in seq_len(max_iter)) {
    e <- eigen(M, symmetric = TRUE)
    root <- e$vectors %*% (sqrt(e$values) * t(e$vectors))
    iroot <- e$vectors %*% (t(e$vectors) / sqrt(e$values))
    G <- Reduce(`+`, lapply(P, function(X) plain_logm_spd(iroot %*% X %*% iroot))) / length(P)
    g <- eigen(G, symmetric = TRUE)
    M <- root %*% (g$vectors %*% (exp(g$values) * t(g$vectors))) %*% root
    M <- (M + t(M)) / 2
    if (sqrt(sum(G^2)) < tol) break
  }
  M
}

# k-means with the affine-invariant distance: k-means++ seeds, then Lloyd's
# iteration with the Karcher mean of each cluster (from its last centre).
plain_spd_distances_from <- function(C, P) {
  R <- chol(C)
  vapply(P, function(X) {
    W <- backsolve(R, t(backsolve(R, X, transpose = TRUE)), transpose = TRUE)
    sqrt(sum(log(eigen(W, symmetric = TRUE, only.values = TRUE)$values)^2))
  }, 0)
}
plain_spd_kmeans <- function(P, k, iter_max = 20) {
  n <- length(P)
  seeds <- sample.int(n, 1)
  nearest <- rep(Inf, n)
  while (length(seeds) < k) {
    nearest <- pmin(nearest, plain_spd_distances_from(P[[seeds[length(seeds)]]], P))
    seeds <- c(seeds, sample.int(n, 1, prob = nearest^2))
  }
  centres <- P[seeds]
  cluster <- NULL
  for (iteration in seq_len(iter_max)) {
    d <- vapply(centres, plain_spd_distances_from, numeric(n), P = P)
    assigned <- max.col(-d, ties.method = "first")
    if (identical(assigned, cluster)) break
    cluster <- assigned
    centres <- lapply(seq_len(k), function(j) {
      plain_spd_karcher(P[cluster == j], start = centres[[j]])
    })
  }
  list(cluster = cluster, centres = centres)
}

# Tangent PCA on the sphere, vectorised: the Karcher mean by
# m <- exp_m(mean of log_m(x_i)), then prcomp() of the logarithms in a basis
# of the tangent plane at m.
plain_sphere_logs <- function(m, X) {
  cosines <- pmin(pmax(drop(crossprod(m, X)), -1), 1)
  V <- X - outer(m, cosines)
  s <- sqrt(colSums(V^2))
  V * rep(ifelse(s > 0, acos(cosines) / s, 0), each = nrow(X))
}
plain_sphere_karcher <- function(X, tol = 1e-10, max_iter = 100) {
  m <- rowMeans(X)
  m <- m / sqrt(sum(m^2))
  for (iteration in seq_len(max_iter)) {
    g <- rowMeans(plain_sphere_logs(m, X))
    t <- sqrt(sum(g^2))
    if (t < tol) break
    m <- cos(t) * m + sin(t) * g / t
    m <- m / sqrt(sum(m^2))
  }
  m
}
plain_sphere_pca <- function(X) {
  m <- plain_sphere_karcher(X)
  basis <- qr.Q(qr(m), complete = TRUE)[, -1]
  prcomp(t(crossprod(basis, plain_sphere_logs(m, X))), center = FALSE)
}

# The k nearest neighbours of every point of X (unit columns) by great-circle
# distance, in blocks of rows of the table.
plain_sphere_knn <- function(X, k, block = 1000) {
  n <- ncol(X)
  index <- matrix(0L, n, k)
  distance <- matrix(0, n, k)
  for (rows in split(seq_len(n), ceiling(seq_len(n) / block))) {
    D <- acos(pmin(pmax(crossprod(X[, rows, drop = FALSE], X), -1), 1))
    for (r in seq_along(rows)) {
      nearest <- order(D[r, ])[seq_len(k)]
      index[rows[r], ] <- nearest
      distance[rows[r], ] <- D[r, nearest]
    }
  }
  list(index = index, distance = distance)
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

# The statistics layer's data: 1e5 SPD 3x3 matrices about the identity; 1e4
# in five clusters (Wishart about five centres, each 4 times the last); 1e5
# directions about the north pole (von Mises-Fisher, kappa = 20); 2e4
# uniform directions.
spd_1e5 <- rwishart_spd(1e5, diag(3) / 10, 10)
spd_clusters <- do.call(c, lapply(1:5, function(j) rwishart_spd(2000, spd_matrix(3) * 4^j / 40, 40)))
sph_1e5 <- rvmf(1e5, c(0, 0, 1), 20)
sph_2e4 <- runif_manifold(2e4, "sphere", 3)
P <- list(spd_1e5 = as_list(as.array(spd_1e5)), spd_clusters = as_list(as.array(spd_clusters)),
          sph_1e5 = matrix(as.array(sph_1e5), 3), sph_2e4 = matrix(as.array(sph_2e4), 3))
has_knn <- exists("manifold_knn", envir = asNamespace("Varnex"), inherits = FALSE)

# name, plain R, Varnex, the speed-up asked of Varnex over plain R (at one
# thread for the routines, at the default count for the statistics).
routines <- list(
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
statistics <- list(
  list("intrinsic_mean(), 1e5 SPD 3x3",
       quote(plain_spd_karcher(P$spd_1e5)),
       quote(intrinsic_mean(spd_1e5)), 10),
  list("manifold_kmeans(k = 5), 1e4 SPD 3x3",
       quote({ set.seed(5); plain_spd_kmeans(P$spd_clusters, 5) }),
       quote({ set.seed(5); manifold_kmeans(spd_clusters, 5) }), 10),
  list("tangent_pca(), 1e5 sphere 3x1",
       quote(plain_sphere_pca(P$sph_1e5)),
       quote(tangent_pca(sph_1e5)), 10),
  list("manifold_knn(k = 10), 2e4 sphere 3x1",
       quote(plain_sphere_knn(P$sph_2e4, 10)),
       if (has_knn) quote(Varnex::manifold_knn(sph_2e4, 10)), 10),
  list("dist_intrinsic(), 2e4 sphere 3x1 (the full table, beside k-NN)",
       NULL, quote(dist_intrinsic(sph_2e4)), NA)
)

# R function, its routine on the same data (both at the default thread
# count).
overhead_data <- list(
  sph2000 = manifold_sample(t(sph2000), "sphere", check = FALSE),
  spd3a = manifold_sample(spd3a, "spd", check = FALSE),
  spd3b = manifold_sample(spd3b, "spd", check = FALSE),
  sph1e6 = manifold_sample(t(sph1e6), "sphere", check = FALSE),
  spd2000 = manifold_sample(spd2000, "spd", check = FALSE))
O <- overhead_data
north <- c(0, 0, 1)
spd_at <- diag(5)
overhead <- list(
  list("dist_intrinsic(), sphere, N = 2000", quote(dist_intrinsic(O$sph2000)),
       quote(call_native("pdist_intrinsic", S$sph2000, "sphere"))),
  list("dist_extrinsic(), sphere, N = 2000", quote(dist_extrinsic(O$sph2000)),
       quote(call_native("pdist_extrinsic", S$sph2000, "sphere"))),
  list("dist_intrinsic(x, y), SPD 3x3, 150 x 150", quote(dist_intrinsic(O$spd3a, O$spd3b)),
       quote(call_native("cpp_dist2int", S$spd3a, S$spd3b, "spd"))),
  list("dist_extrinsic(x, y), SPD 3x3, 150 x 150", quote(dist_extrinsic(O$spd3a, O$spd3b)),
       quote(call_native("cpp_dist2ext", S$spd3a, S$spd3b, "spd"))),
  list("dist_to_point(), sphere, N = 1e6", quote(dist_to_point(O$sph1e6, north)),
       quote(call_native("frechet_intrinsic", matrix(north), S$sph1e6, "sphere"))),
  list("dist_to_point(), SPD 5x5, N = 2000", quote(dist_to_point(O$spd2000, spd_at)),
       quote(call_native("frechet_intrinsic", spd_at, S$spd2000, "spd"))),
  list("embed_sample(), sphere, N = 1e6", quote(embed_sample(O$sph1e6)),
       quote(call_native("cpp_equivariant", S$sph1e6, "sphere"))),
  list("embed_sample(), SPD 5x5, N = 2000", quote(embed_sample(O$spd2000)),
       quote(call_native("cpp_equivariant", S$spd2000, "spd"))),
  list("extrinsic_mean(), sphere, N = 1e6", quote(extrinsic_mean(O$sph1e6)),
       quote(call_native("frechet_extrinsic", S$sph1e6, "sphere"))),
  list("extrinsic_mean(), SPD 5x5, N = 2000", quote(extrinsic_mean(O$spd2000)),
       quote(call_native("frechet_extrinsic", S$spd2000, "spd"))),
  list("tangent_vectors(), sphere, N = 1e6", quote(tangent_vectors(O$sph1e6, north)),
       quote(call_native("cpp_dispersion", S$sph1e6, matrix(north), "sphere"))),
  list("tangent_vectors(), SPD 5x5, N = 2000", quote(tangent_vectors(O$spd2000, spd_at)),
       quote(call_native("cpp_dispersion", S$spd2000, spd_at, "spd")))
)

# ---- Timing -----------------------------------------------------------------

set_threads <- function(threads) {
  omp_set_num_threads(threads)
  if (omp_get_max_threads() != threads) stop("omp_set_num_threads() did not take effect")
}
# Medians over iterations without a garbage collection, where gc_free: R's
# collector costs the same whoever allocates, and would hide the scaling of
# the work. The statistics functions allocate as they go, and keep theirs.
# A first run sets the number of iterations (about 2 s of them, 3 to 30);
# a workload that takes over 2 s and is asked for one iteration is timed
# by that first run alone (the plain-R references of the statistics take
# minutes).
median_of <- function(expr, threads, gc_free = TRUE, at_least = 3L) {
  set_threads(threads)
  on.exit(set_threads(threads_default))
  invisible(gc())
  first <- system.time(suppressWarnings(eval(expr, globalenv())))[["elapsed"]]
  if (at_least == 1L && first > 2) {
    return(first)
  }
  n <- max(at_least, min(30L, as.integer(2 / max(first, 1e-4))))
  m <- suppressWarnings(bench::mark(eval(expr, globalenv()), iterations = n,
                                    check = FALSE, filter_gc = gc_free, time_unit = "s"))
  as.numeric(m$median)
}

fmt <- function(x) ifelse(is.na(x), "", formatC(x, format = "f", digits = 1))
sec <- function(x) ifelse(is.na(x), "", formatC(x, format = "f", digits = 4))
say <- function(...) {
  cat(..., sep = "")
  flush(stdout())
}

cpu <- gsub("\\s+", " ", system("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2", intern = TRUE))
say(sprintf("Varnex %s, R %s, %d threads by default, %s%s\n", packageVersion("Varnex"),
            getRversion(), threads_default, cpu,
            if (load > 0) sprintf(", %d cores kept busy", load) else ""))
say("load average before: ", paste(readLines("/proc/loadavg"), collapse = " "), "\n")

# ---- Idle: against plain R, and the R layer ---------------------------------

idle_tables <- function() {
  say("\n| workload | plain R (s) | Varnex, 1 thread (s) | Varnex, ", threads_default,
      " threads (s) | faster than plain R, 1 thread | target | ", threads_default,
      " threads vs 1 |\n|---|---|---|---|---|---|---|\n")
  short <- slower <- character(0)
  for (w in routines) {
    plain <- median_of(w[[2]], threads_default)
    one <- median_of(w[[3]], 1L)
    all <- median_of(w[[3]], threads_default)
    say("| ", w[[1]], " | ", sec(plain), " | ", sec(one), " | ", sec(all), " | ",
        fmt(plain / one), "x | ", if (is.na(w[[4]])) "" else paste0(fmt(w[[4]]), "x"),
        " | ", fmt(one / all), "x |\n")
    if (!is.na(w[[4]]) && plain / one < w[[4]]) short <- c(short, w[[1]])
    if (all > one * 1.1) slower <- c(slower, w[[1]])
  }
  if (length(short)) say("\nbelow the target speed-up at one thread: ", paste(short, collapse = "; "), "\n")
  if (length(slower)) say("\nslower at the default thread count than at one: ", paste(slower, collapse = "; "), "\n")

  say("\n| statistics | plain R (s) | Varnex, 1 thread (s) | Varnex, ", threads_default,
      " threads (s) | faster than plain R, ", threads_default, " threads | target |\n",
      "|---|---|---|---|---|---|\n")
  short <- character(0)
  for (w in statistics) {
    if (is.null(w[[3]])) {
      say("| ", w[[1]], " | | | | (not yet in Varnex) | |\n")
      next
    }
    plain <- if (is.null(w[[2]])) NA else median_of(w[[2]], threads_default, FALSE, 1L)
    one <- median_of(w[[3]], 1L, FALSE, 1L)
    all <- median_of(w[[3]], threads_default, FALSE)
    say("| ", w[[1]], " | ", sec(plain), " | ", sec(one), " | ", sec(all), " | ",
        if (is.na(plain)) "" else paste0(fmt(plain / all), "x"), " | ",
        if (is.na(w[[4]])) "" else paste0(fmt(w[[4]]), "x"), " |\n")
    if (!is.na(w[[4]]) && !is.na(plain) && plain / all < w[[4]]) short <- c(short, w[[1]])
  }
  if (length(short)) say("\nbelow 10x plain R at the default thread count: ", paste(short, collapse = "; "), "\n")

  say("\n| R function | R function (s) | its routine (s) | added (ms) | added | allowed (ms): 10% + 1 ms |\n",
      "|---|---|---|---|---|---|\n")
  over <- character(0)
  for (w in overhead) {
    # the function and its routine in turn
    t <- in_turn(w[2:3], rep(threads_default, 2L), TRUE)
    r <- t[1]
    native <- t[2]
    added <- r - native
    allowed <- 0.1 * native + 1e-3
    say("| ", w[[1]], " | ", sec(r), " | ", sec(native), " | ",
        formatC(1e3 * added, format = "f", digits = 2), " | ",
        formatC(100 * added / native, format = "f", digits = 0), "% | ",
        formatC(1e3 * allowed, format = "f", digits = 2), " |\n")
    if (added > allowed) over <- c(over, w[[1]])
  }
  if (length(over)) say("\nthe R layer adds more than 10% + 1 ms: ", paste(over, collapse = "; "), "\n")
}

# ---- Loaded: 1, 4, 8 threads and the default --------------------------------

# Timings to be compared are taken in rounds, each round a few runs of
# every expression (exprs[[j]] at counts[j] threads) in turn, so that a
# change in the load from other processes or in the speed of the machine
# touches them alike; the median of each one's runs (without a garbage
# collection, where gc_free) over all rounds. Each round starts from the
# next expression, so that none always follows the same one (whose idle
# workers may still be spinning). The first expression, run once at its
# count first, sets the number of runs.
in_turn <- function(exprs, counts, gc_free) {
  set_threads(counts[1])
  first <- system.time(suppressWarnings(eval(exprs[[1]], globalenv())))[["elapsed"]]
  set_threads(threads_default)
  runs <- max(1L, min(10L, as.integer(0.3 / max(first, 1e-4))))
  rounds <- if (first > 2) 3L else 5L
  times <- vector("list", length(exprs))
  for (round in seq_len(rounds)) {
    for (j in (seq_along(exprs) + round - 2L) %% length(exprs) + 1L) {
      set_threads(counts[j])
      m <- suppressWarnings(bench::mark(eval(exprs[[j]], globalenv()), iterations = runs,
                                        check = FALSE, filter_gc = FALSE, time_unit = "s"))
      t <- as.numeric(m$time[[1]])
      if (gc_free) {
        clean <- rowSums(as.matrix(m$gc[[1]])) == 0
        if (any(clean)) t <- t[clean]
      }
      times[[j]] <- c(times[[j]], t)
    }
  }
  set_threads(threads_default)
  vapply(times, stats::median, 0)
}

loaded_table <- function() {
  counts <- c(1L, 4L, 8L, threads_default)
  # a call that runs on one thread at every count (too small for a team)
  # takes the same code path at each; under load their medians still
  # differ by up to about 5% from round to round
  noise <- 1.05
  say("\n| workload | 1 thread (s) | 4 threads (s) | 8 threads (s) | default, ", threads_default,
      " at most (s) | default vs best fixed | default vs 1 thread |\n|---|---|---|---|---|---|---|\n")
  bad <- character(0)
  for (w in c(routines, statistics)) {
    if (is.null(w[[3]])) {
      say("| ", w[[1]], " | | | | | (not yet in Varnex) | |\n")
      next
    }
    # the statistics allocate as they go: their collections count
    gc_free <- !any(vapply(statistics, function(s) identical(s[[1]], w[[1]]), NA))
    t <- in_turn(rep(list(w[[3]]), length(counts)), counts, gc_free)
    fixed <- t[1:3]
    default <- t[4]
    say("| ", w[[1]], " | ", paste(sec(fixed), collapse = " | "), " | ", sec(default), " | ",
        formatC(default / min(fixed), format = "f", digits = 2), "x | ",
        formatC(default / fixed[1], format = "f", digits = 2), "x |\n")
    if (default > noise * fixed[1] || default > 1.25 * min(fixed)) bad <- c(bad, w[[1]])
  }
  if (length(bad)) {
    say("\nthe default loses (slower than one thread beyond the noise, or above 1.25x ",
        "the best fixed count): ", paste(bad, collapse = "; "), "\n")
  }
}

if (nzchar(only)) {
  keep <- function(ws) Filter(function(w) grepl(only, w[[1]]), ws)
  routines <- keep(routines)
  statistics <- keep(statistics)
  overhead <- keep(overhead)
}
if (load > 0) loaded_table() else idle_tables()
say("\nload average after: ", paste(readLines("/proc/loadavg"), collapse = " "), "\n")
