## Distances: the tables within and between samples (in row blocks on a
## future plan where asked), from a point to a sample, of two points, and
## the principal angles between two subspaces.

## The native tables: within one sample (y = NULL) with `within`, else
## between x and y with `between`, labelled by the point names.
.dist_table <- function(x, y, within, between, what, blocks = 1) {
  blocks <- .check_blocks(blocks)
  if (is.null(y)) {
    arr <- .sample_array(x, "x")
    d <- if (blocks == 1L) {
      .native(what, within, x = arr, .sample_manifold(x))
    } else {
      .blocked_table(what, within, between, arr, NULL, .sample_manifold(x), blocks)
    }
    return(.label(d, .point_names(arr)))
  }
  s <- .check_pair(x, y)
  d <- if (blocks == 1L) {
    .native(what, between, x = s$x, y = s$y, s$manifold)
  } else {
    .blocked_table(what, within, between, s$x, s$y, s$manifold, blocks)
  }
  .label(d, .point_names(s$x), .point_names(s$y))
}

.check_blocks <- function(blocks) {
  if (!is.numeric(blocks) || length(blocks) != 1L || is.na(blocks) ||
        blocks < 1 || blocks != round(blocks) || blocks > .Machine$integer.max) {
    .fail("blocks must be one whole number >= 1")
  }
  if (blocks > 1 && !requireNamespace("future", quietly = TRUE)) {
    .fail("blocks > 1 needs the package future; install it with ",
          "install.packages(\"future\")")
  }
  as.integer(blocks)
}

## Rows 1..n in `blocks` contiguous ranges of about equal work: row i of a
## table within one sample holds n - i pairs, of one between samples every
## column. Empty ranges are dropped.
.row_blocks <- function(n, blocks, within) {
  work <- if (within) cumsum(as.numeric(n - seq_len(n))) else as.numeric(seq_len(n))
  if (n == 0L) return(list())
  ends <- vapply(seq_len(blocks), function(b) {
    sum(work <= work[n] * b / blocks)
  }, numeric(1))
  ends[blocks] <- n
  starts <- c(1, utils::head(ends, -1) + 1)
  keep <- ends >= starts
  Map(seq, starts[keep], ends[keep])
}

## A table in row blocks, each block one future on the user's
## future::plan(). Within one sample, block b of rows R gives the pairs
## (i, j), i < j, with i in R: those inside R from the within-sample routine
## and those with j after R from the between-samples routine, the point of
## R first; every pair is thus kernel(x_i, x_j) as in the one-block table,
## which the result equals bit for bit.
##
## A call left before every block is in (an interrupt, a failing block, a
## worker that died) stops the workers still computing its blocks, so that
## none goes on with a table nobody waits for (.stop_blocks()).
.blocked_table <- function(what, within, between, x, y, manifold, blocks) {
  n <- dim(x)[3L]
  rows <- .row_blocks(n, blocks, is.null(y))
  names <- c(within = .routine_name(within), between = .routine_name(between))
  # a failure is told of the whole sample, as the one-block table tells it
  whole <- if (is.null(y)) list(x = x, manifold) else list(x = x, y = y, manifold)
  # The table comes first. Blocks are launched as workers are free, at most
  # one for each worker ahead of the block collected next, and each is
  # copied in as it arrives and let go, so that the session holds the table
  # and about one block per worker, not every block at once.
  d <- matrix(0, n, if (is.null(y)) n else dim(y)[3L])
  ahead <- future::nbrOfWorkers()
  futures <- list()
  complete <- FALSE
  on.exit(if (!complete) .stop_blocks(futures))
  tryCatch({
    for (b in seq_along(rows)) {
      while (length(futures) < min(b - 1 + ahead, length(rows))) {
        k <- length(futures) + 1L
        futures[[k]] <- .block_future(rows[[k]], x, y, manifold, names,
                                      paste0("Varnex ", what, ", block ", k))
      }
      part <- future::value(futures[[b]])
      futures[b] <- list(NULL)
      for (p in part) {
        if (!is.null(p$error)) .block_failure(what, p$error, whole)
      }
      r <- rows[[b]]
      if (!is.null(y)) {
        d[r, ] <- part[[1L]]$value
      } else {
        d[r, r] <- part[[1L]]$value
        if (max(r) < n) {
          after <- (max(r) + 1L):n
          d[r, after] <- part[[2L]]$value
          d[after, r] <- t(part[[2L]]$value)
        }
      }
      part <- NULL
    }
  }, FutureError = function(e) {
    complete <<- TRUE   # .worker_failure() sees to the workers
    .worker_failure(what, e, futures, rows)
  })
  complete <- TRUE
  d
}

## The future that computes rows r of a table. Its globals are the
## arguments of .table_block(), whose namespace the worker loads.
.block_future <- function(r, x, y, manifold, names, label) {
  future::future(.table_block(r, x, y, manifold, names),
                 globals = list(.table_block = .table_block, r = r, x = x, y = y,
                                manifold = manifold, names = names),
                 packages = "Varnex", seed = NULL, label = label)
}

## Rows r of a table, in a worker: a list of the results of the routines
## (called by name), each list(value = ) or list(error = the native text).
.table_block <- function(r, x, y, manifold, names) {
  part <- function(routine, ...) {
    tryCatch(list(value = .Call(routine, ..., PACKAGE = "Varnex")),
             error = function(e) list(error = conditionMessage(e)))
  }
  sub <- function(a, i) a[, , i, drop = FALSE]
  if (!is.null(y)) return(list(part(names[["between"]], sub(x, r), y, manifold)))
  after <- seq_len(dim(x)[3L])[-seq_len(max(r))]
  list(part(names[["within"]], sub(x, r), manifold),
       part(names[["between"]], sub(x, r), sub(x, after), manifold))
}

## A block's failure, told as .native() tells that of the whole table.
.block_failure <- function(what, native, whole) {
  if (.allocation_failure(native)) {
    stop(simpleError(native))
  }
  stop(structure(
    class = c("varnex_native_error", "error", "condition"),
    list(message = .native_text(what, native, whole), call = NULL,
         native_message = native)))
}

## Stops the workers still computing blocks of `futures` (those whose result
## has not come in) by their process ids: the installed future offers no
## cancellation, and a worker left alone finishes its block, holding up the
## next call until it has. Only the processes .future_process() finds are
## stopped; the others finish their blocks. A stopped multicore child is
## collected at once. A cluster keeps a dead worker, so the
## plan is set again, which gives it new workers; `cluster` (one with a dead
## worker) asks for that too.
.stop_blocks <- function(futures, cluster = NULL) {
  restart <- !is.null(cluster)
  for (f in futures) {
    if (!inherits(f, "Future") || identical(f$state, "finished")) next
    proc <- .future_process(f)
    if (is.null(proc)) next
    tools::pskill(proc$pid, tools::SIGKILL)
    if (proc$cluster) {
      cluster <- f$workers
      restart <- TRUE
    } else {
      # collected now, so that the next call does not warn of the lost job
      tryCatch(suppressWarnings(future::result(f)), error = function(e) NULL)
    }
  }
  if (restart) {
    .restart_plan(cluster)
  }
  invisible(NULL)
}

## The process that evaluates future f, when it runs on this machine and is
## the plan's own to stop: list(pid = , cluster = TRUE for a cluster
## worker), or NULL. A multicore future is a forked child; a cluster worker
## counts when the plan started it itself (.plan_owns_workers()) and
## .node_process() finds it. Futures of other backends give NULL.
.future_process <- function(f) {
  if (inherits(f, "MulticoreFuture")) {
    pid <- f$job$pid
    return(if (is.numeric(pid) && length(pid) == 1L) {
      list(pid = as.integer(pid), cluster = FALSE)
    })
  }
  node <- f$node
  if (!inherits(f, "ClusterFuture") || !is.numeric(node) || length(node) != 1L ||
        is.na(node) || node > length(f$workers) || !.plan_owns_workers()) {
    return(NULL)
  }
  .node_process(f$workers[[node]])
}

## A cluster node's process, when the node is on this machine (its host is
## "localhost" or this machine's name) and carries the pid its worker
## reported when it started (parallelly's nodes do), or NULL.
.node_process <- function(node) {
  pid <- node$session_info$process$pid
  host <- node$host
  local <- is.character(host) && length(host) == 1L &&
    (isTRUE(attr(host, "localhost")) ||
       host %in% c("localhost", "127.0.0.1", "::1", Sys.info()[["nodename"]]))
  if (!local || !is.numeric(pid) || length(pid) != 1L || is.na(pid) ||
        pid == Sys.getpid()) {
    return(NULL)
  }
  list(pid = as.integer(pid), cluster = TRUE)
}

## Whether the current plan starts its cluster workers itself (multisession,
## or cluster with a number of workers or host names), and so starts new
## ones when it is set again; a cluster object the user made stays the
## user's.
.plan_owns_workers <- function() {
  s <- future::plan("next")
  inherits(s, "multisession") ||
    (inherits(s, "cluster") && !inherits(formals(s)$workers, "cluster"))
}

## Whether process pid exists and is not a zombie (a worker that died but
## has not been reaped).
.process_alive <- function(pid) {
  if (!isTRUE(tools::pskill(pid, 0L))) {
    return(FALSE)
  }
  stat <- sprintf("/proc/%d/stat", pid)
  line <- if (file.exists(stat)) tryCatch(readLines(stat, 1L), error = function(e) "")
  !(length(line) == 1L && grepl("^[^)]*\\) Z", line))
}

## Sets the current plan again, after every node of its cluster (when
## given) is stopped and its connection closed: future's own stop of the
## cluster gives up at the first dead worker and would leave the others
## running. The next future then starts new workers.
.restart_plan <- function(cluster = NULL) {
  for (i in seq_along(cluster)) {
    try(parallel::stopCluster(cluster[i]), silent = TRUE)
    try(close(cluster[[i]]$con), silent = TRUE)
  }
  future::plan(future::plan("list"), substitute = FALSE)
  invisible(NULL)
}

## A future that failed to launch or to return (a FutureError). When a
## worker of this machine is found dead, the error says which (and which
## rows it was computing) and the plan is given new workers, so that the
## next call works; otherwise the future's own error goes on. Either way
## the call's other blocks are stopped.
.worker_failure <- function(what, e, futures, rows) {
  seen <- Filter(function(f) inherits(f, "Future"), unique(c(futures, list(e$future))))
  cluster <- NULL
  procs <- list()
  for (f in seen) {
    if (inherits(f, "ClusterFuture") && .plan_owns_workers()) {
      cluster <- f$workers
      procs <- c(procs, lapply(cluster, .node_process))
    } else {
      procs <- c(procs, list(.future_process(f)))
    }
  }
  procs <- Filter(Negate(is.null), procs)
  dead <- unique(unlist(lapply(procs, function(p) if (!.process_alive(p$pid)) p$pid)))
  # the rows each dead worker was computing, before its block is stopped
  lost <- unlist(lapply(seq_along(futures), function(b) {
    p <- if (!identical(futures[[b]]$state, "finished")) .future_process(futures[[b]])
    if (!is.null(p) && p$pid %in% dead) b
  }))
  .stop_blocks(futures, if (length(dead)) cluster)
  if (!length(dead)) {
    stop(e)
  }
  rows_text <- vapply(lost, function(b) {
    paste(range(rows[[b]]), collapse = " to ")
  }, "")
  stop(structure(
    class = c("varnex_worker_error", "error", "condition"),
    list(message = paste0(
      what, ": worker process", if (length(dead) > 1L) "es", " ",
      paste(dead, collapse = " and "), " of the future plan ",
      if (length(lost)) paste0("died while computing rows ",
                               paste(rows_text, collapse = " and "),
                               " of the table") else
        if (length(dead) > 1L) "have died" else "has died",
      "; the next call runs on new workers"),
      call = NULL, pids = dead, future_error = e)))
}

## The registered name of a routine object, for calls by name in another R
## process.
.routine_name <- function(routine) routine$name

#' Distance Tables of Manifold Samples
#'
#' All pairwise distances within one sample, or all distances between the
#' points of two samples: intrinsic (along the manifold, in the geometry of
#' [tangent_vectors()]) or extrinsic (the Euclidean distance of the points'
#' images in the embedding space of [embed_sample()]).
#'
#' For points X and Y (x and y on the sphere) the distances are computed as
#'
#' | manifold | intrinsic | extrinsic |
#' |---|---|---|
#' | `"euclidean"` | \eqn{\|X - Y\|_F}{||X - Y||_F} | the same |
#' | `"sphere"` | the arc \eqn{\arccos(x^T y)}{acos(x'y)}, the cosine clamped to \[-1, 1\]; below about 6.1e-5 (a cosine above \eqn{1 - 2^{-29}}{1 - 2^-29}) \eqn{\mathrm{atan2}(\|v\|, x^T y)}{atan2(||v||, x'y)} with \eqn{v = (y - x) - (x^T (y - x))\, x}{v = (y - x) - (x'(y - x)) x}, exact to rounding | the chord \eqn{\|x - y\|}{||x - y||} |
#' | `"spd"` | affine-invariant: \eqn{\sqrt{\sum_j \log^2 \lambda_j(X^{-1} Y)}}{sqrt(sum_j log^2 lambda_j(X^-1 Y))} \eqn{= \|\log(X^{-1/2} Y X^{-1/2})\|_F}{= ||log(X^-1/2 Y X^-1/2)||_F} | log-Euclidean: \eqn{\|\log X - \log Y\|_F}{||log X - log Y||_F}, over all p^2 entries |
#' | `"grassmann"` | \eqn{\sqrt{\sum_i \theta_i^2}}{sqrt(sum_i theta_i^2)}, \eqn{\cos\theta_i}{cos theta_i} the singular values of \eqn{X^T Y}{X'Y} (small angles from their sines; see [principal_angles()]) | \eqn{\|X X^T - Y Y^T\|_F}{||X X' - Y Y'||_F} |
#' | `"stiefel"` | \eqn{\|\log_X(Y)\|_F}{||log_X(Y)||_F}, the Frobenius norm of the logarithm at X (see below) | \eqn{\|X - Y\|_F}{||X - Y||_F} |
#'
#' Here \eqn{\|\cdot\|_F}{||.||_F} is the Frobenius norm, \eqn{\log}{log}
#' the matrix logarithm, and \eqn{\lambda_j}{lambda_j} the eigenvalues.
#'
#' @section The SPD distance:
#' For X and Y that are exactly symmetric, with X = C C' (its Cholesky
#' factor) and every eigenvalue of \eqn{W = C^{-1} Y C^{-T}}{W = C^-1 Y C^-T}
#' positive, the eigenvalues \eqn{\lambda_j}{lambda_j} are those of the
#' symmetric W, found by LAPACK's symmetric eigensolver; this is exact for
#' ill-conditioned points too (`diag(c(1e8, 1e-8))` and the identity are at
#' \eqn{\sqrt 2 \log 10^8}{sqrt(2) log(1e8)}). For any other input (accepted
#' with `check = FALSE`) the distance is
#' \eqn{\sqrt{\mathrm{tr}(L^2)}}{sqrt(tr(L L))} with
#' \eqn{L = \log(X^{-1} Y)}{L = log(X^-1 Y)}, the real part of the complex
#' matrix logarithm of the solution of X Z = Y (a negative trace counts as
#' 0), which is where the native warnings and failures on such input come
#' from. The log-Euclidean embedding takes the same two routes.
#'
#' @section The Stiefel distance:
#' The logarithm \eqn{\Delta = \log_X(Y)}{Delta = log_X(Y)} is computed by
#' Zimmermann's (2017) iteration under the canonical metric, which stops
#' when its correction falls below 1e-6 or after 12345 passes (without a
#' warning when it stops there; a pending interrupt stops it between
#' passes). When \eqn{\det(X^T Y) < 0}{det(X'Y) < 0} the completion of
#' \eqn{[X^T Y; N]}{[X'Y; N]} is flipped first, as in Zimmermann's own
#' code, so that the iteration leads to Y; for square frames (k = p) X and
#' Y then lie in the two components of the orthogonal group, no logarithm
#' exists, and the distance is `NaN`. The distance is the Frobenius norm
#' \eqn{\|\Delta\|_F}{||Delta||_F}, not the canonical length of the
#' geodesic: with \eqn{A = X^T \Delta}{A = X' Delta},
#' \deqn{L_c^2 = \|\Delta\|_F^2 - \tfrac12 \|A\|_F^2, \qquad
#'   L_c \le \|\Delta\|_F \le \sqrt{2}\, L_c.}{L_c^2 = ||Delta||_F^2 - ||A||_F^2 / 2, so L_c <= ||Delta||_F <= sqrt(2) L_c.}
#' Being taken at the first point, it need not be symmetric: `d(x, y)` and
#' `d(y, x)` may differ in the last digits. [tangent_vectors()] gives
#' \eqn{\Delta}{Delta}, from which \eqn{L_c}{L_c} follows (see its example).
#'
#' @section Tables:
#' Within one sample each unordered pair is computed once, the lower index
#' first, so the table is exactly symmetric with a zero diagonal. Between
#' two samples every entry is computed, the point of `x` first, so
#' `dist_intrinsic(x, x)` can differ from `dist_intrinsic(x)` in the last
#' digits.
#'
#' @section Blocks:
#' With `blocks > 1` the session launches a block whenever a worker is free
#' and copies each result into the table as it arrives. An interrupt
#' (Ctrl-C) or an error stops the workers on this machine that are still
#' computing blocks of the call, by their process ids: multicore children,
#' and the workers of a multisession plan or of a cluster plan that started
#' them itself (a number of workers, or host names that are this machine).
#' A multisession or cluster plan is then set again, so that its next future
#' starts new workers; this ends any other future running on its workers. A
#' worker of this machine that dies during a call (killed, out of memory)
#' ends it with an error of class `"varnex_worker_error"` that names its
#' process, and the plan is given new workers in the same way, so that the
#' next call works. Workers on other machines, and those of a cluster object
#' you made and gave to the plan, are not stopped: they finish their
#' blocks, and the next call waits for them; a failure of one is the
#' error of the 'future' package, after which the plan must be set again.
#'
#' @param x a [manifold_sample()] of N points.
#' @param y `NULL`, or a second `manifold_sample` of K points on the same
#'   manifold with points of the same shape.
#' @param blocks the number of row blocks to compute the table in, each
#'   block a future on the [future::plan()] you have set (sequential,
#'   multisession, multicore, a cluster of machines, a batch scheduler
#'   through 'future.batchtools'). 1 (the default) computes the table in one
#'   call. The result is identical, bit for bit, for every number of blocks.
#'   Needs the suggested package 'future'. See the section on blocks for
#'   interrupts and workers that die.
#' @return A numeric matrix: N x N if `y` is `NULL`, else N x K, with entry
#'   (i, j) the distance of point i of `x` and point j of `y` (or of `x`).
#'   Point names label rows and columns. The N x N table can be given to
#'   [as.dist()] (and so to [hclust()]) and to [cmdscale()] directly. Empty
#'   samples give tables with no rows or no columns.
#' @seealso [dist_to_point()] for the distances from one point,
#'   [manifold_dist()] for two points, [principal_angles()].
#' @examples
#' s <- manifold_sample(rbind(a = c(1, 0, 0), b = c(0, 1, 0),
#'                            c = c(0, 0.6, 0.8)), "sphere")
#' dist_intrinsic(s)            # arc lengths
#' dist_extrinsic(s)            # chords
#' dist_intrinsic(s, s["a"])    # every point against a
#'
#' covs <- replicate(6, crossprod(matrix(rnorm(20), 5, 4)) / 5, simplify = FALSE)
#' d <- dist_intrinsic(manifold_sample(covs, "spd"))
#' plot(hclust(as.dist(d)))
#' cmdscale(d, k = 2)
#' @keywords multivariate
#' @export
dist_intrinsic <- function(x, y = NULL, blocks = 1) {
  .check_given("x")
  r <- .table_routines("intrinsic")
  .dist_table(x, y, r$within, r$between, "dist_intrinsic", blocks)
}

#' @rdname dist_intrinsic
#' @export
dist_extrinsic <- function(x, y = NULL, blocks = 1) {
  .check_given("x")
  r <- .table_routines("extrinsic")
  .dist_table(x, y, r$within, r$between, "dist_extrinsic", blocks)
}

## The native routines of the distance tables of one geometry
## ("intrinsic" or "extrinsic"): within one sample and between two.
.table_routines <- function(geometry) {
  if (geometry == "intrinsic") {
    list(within = `_Varnex_pdist_intrinsic`, between = `_Varnex_cpp_dist2int`)
  } else {
    list(within = `_Varnex_pdist_extrinsic`, between = `_Varnex_cpp_dist2ext`)
  }
}

## The intrinsic distances from the point P to the points of arr, measured
## from P, by the native routine; `names` name P and arr in its errors.
.distances_from <- function(P, arr, manifold, what, names = c("point", "x")) {
  d <- .native(what, `_Varnex_frechet_intrinsic`, P, arr, manifold,
               .names = names)
  dim(d) <- NULL   # in place: as.vector() would copy the N distances
  d
}

#' Geodesic Distances from a Point to a Sample
#'
#' The intrinsic distance from one point to every point of a sample: the
#' values from which the Frechet function of the sample at that point,
#' \eqn{F(P) = \frac{1}{N}\sum_i d(P, X_i)^2}{F(P) = (1/N) sum_i d(P, X_i)^2},
#' is built.
#'
#' Entry i is \eqn{d(P, X_i)}{d(P, X_i)}, the intrinsic distance of
#' [dist_intrinsic()] with P as the first point (on `"stiefel"`, the
#' Frobenius norm of the logarithm at P).
#'
#' @param x a [manifold_sample()].
#' @param point the point P: a p x k matrix of the shape of the points of
#'   `x` (a data frame or a Matrix object will do), a `manifold_sample` of
#'   one point, or, when the points are p x 1, a numeric vector of length p.
#' @param check if `TRUE`, `point` is tested against the manifold as in
#'   [manifold_sample()].
#' @param tol the tolerance of that test; `NULL` (the default) for the
#'   tolerance of `x`.
#' @return A numeric vector of length N, named by the point names of `x`;
#'   `numeric(0)` for an empty sample.
#' @examples
#' s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
#' d <- dist_to_point(s, c(0, 0, 1))
#' d
#' mean(d^2)    # the Frechet function at the north pole
#' @keywords multivariate
#' @export
dist_to_point <- function(x, point, check = TRUE, tol = NULL) {
  .check_given(c("x", "point"))
  point <- .as_point(point, x, "point", check, tol)
  arr <- .sample_array(x)
  d <- .distances_from(point, arr, .sample_manifold(x), "dist_to_point")
  nm <- .point_names(arr)
  if (!is.null(nm)) names(d) <- nm
  d
}

#' The Distance of Two Points
#'
#' The intrinsic or extrinsic distance of two points given as matrices,
#' without building samples: the entry of [dist_intrinsic()] or
#' [dist_extrinsic()] for a one-point sample of `a` against one of `b`.
#'
#' @param a,b the two points: p x k matrices of one shape (data frames or
#'   Matrix objects will do), one-point samples, or, for p x 1 points,
#'   numeric vectors.
#' @param manifold the name of the manifold, as in [manifold_sample()];
#'   it may be left out when `a` or `b` is a `manifold_sample`, which
#'   carries its manifold.
#' @param type `"intrinsic"` or `"extrinsic"`.
#' @param check if `TRUE`, both points are tested against the manifold as in
#'   [manifold_sample()].
#' @param tol the tolerance of that test.
#' @return One number, \eqn{d(a, b)}{d(a, b)}, `a` first (which matters on
#'   `"stiefel"`, whose distance is taken at the first point).
#' @seealso [dist_intrinsic()] for the formulas, [principal_angles()].
#' @examples
#' manifold_dist(c(1, 0, 0), c(0, 0.6, 0.8), "sphere")   # acos(0)
#' manifold_dist(diag(2), diag(c(1, exp(2))), "spd")      # 2
#' manifold_dist(diag(2), diag(c(1, exp(2))), "spd", type = "extrinsic")
#' km <- manifold_kmeans(sphere_from_latlon(c(0, 5, 80, 85), c(0, 5, 0, 10)), 2)
#' manifold_dist(km$centers[1], km$centers[2])     # samples carry the manifold
#' @keywords multivariate
#' @export
manifold_dist <- function(a, b, manifold = NULL,
                          type = c("intrinsic", "extrinsic"), check = TRUE,
                          tol = 1e-6) {
  .check_given(c("a", "b"))
  manifold <- .manifold_of(manifold, list(a = a, b = b))
  type <- .check_choice(type, c("intrinsic", "extrinsic"), "type")
  check <- .check_flag(check, "check")
  tol <- .check_tol(tol)
  A <- .point_matrix(a, manifold, "a")
  if (check) {
    .check_point(A, manifold, "a", tol)
  }
  x <- .new_sample(array(A, c(dim(A), 1L)), manifold, tol)
  B <- .as_point(b, x, "b", check, tol, like = "a")
  y <- .new_sample(array(B, c(dim(B), 1L)), manifold, tol)
  .dist_table(x, y, NULL, .table_routines(type)$between,
              "manifold_dist")[1L, 1L]
}

#' Principal Angles between Two Subspaces
#'
#' The principal angles between the subspaces spanned by the orthonormal
#' columns of `x` and of `y`, the angles whose root sum of squares is the
#' Grassmann distance of [dist_intrinsic()].
#'
#' With \eqn{\sigma_1 \ge \dots \ge \sigma_m}{sigma_1 >= ... >= sigma_m} the
#' singular values of \eqn{X^T Y}{X'Y} ([svd()] of `crossprod(x, y)`),
#' \eqn{\theta_i = \arccos(\min(\sigma_i, 1))}{theta_i = acos(min(sigma_i, 1))},
#' the clamp removing cosines that rounding puts above 1. An angle whose
#' cosine is above \eqn{1 - 2^{-29}}{1 - 2^-29} (below about 6.1e-5), where
#' the arc cosine would keep only about 1e-16 / theta of it, is taken from
#' its sine instead: the singular values of \eqn{Y - X (X^T Y)}{Y - X (X'Y)}
#' (of \eqn{X - Y (Y^T X)}{X - Y (Y'X)} when x has fewer columns), so that
#' small angles keep their relative accuracy and a subspace is at angle 0
#' from itself. The angles come in increasing order,
#' \eqn{0 \le \theta_1 \le \dots \le \theta_m \le \pi/2}{0 <= theta_1 <= ... <= theta_m <= pi/2},
#' and \eqn{\sqrt{\sum_i \theta_i^2}}{sqrt(sum(theta^2))} is the Grassmann
#' distance computed by the native code the same way.
#'
#' @param x,y p x k_x and p x k_y matrices with orthonormal columns (data
#'   frames or Matrix objects will do), or one-point samples on
#'   `"grassmann"` or `"stiefel"`; a vector is one column. `k_x` and `k_y`
#'   may differ.
#' @param check if `TRUE`, the columns are tested for orthonormality as in
#'   [manifold_sample()].
#' @param tol the tolerance of that test.
#' @return A numeric vector of the m = min(k_x, k_y) angles in radians,
#'   smallest first.
#' @examples
#' x <- diag(3)[, 1:2]
#' y <- cbind(c(1, 0, 0), c(0, cos(0.3), sin(0.3)))
#' principal_angles(x, y)                       # 0 and 0.3
#' sqrt(sum(principal_angles(x, y)^2))
#' manifold_dist(x, y, "grassmann")
#' @keywords multivariate
#' @export
principal_angles <- function(x, y, check = TRUE, tol = 1e-6) {
  .check_given(c("x", "y"))
  check <- .check_flag(check, "check")
  tol <- .check_tol(tol)
  frame <- function(z, what) {
    # a matrix spans a subspace; a one-point sample is read as its
    # manifold says (a Stiefel frame as one, any other as a subspace)
    m <- if (inherits(z, "manifold_sample")) {
      .manifold(.sample_manifold(z, what))$angles_read_as
    } else "grassmann"
    Z <- .point_matrix(z, m, what)
    if (check) .check_point(Z, m, what, tol) else Z
  }
  X <- frame(x, "x")
  Y <- frame(y, "y")
  if (nrow(X) != nrow(Y)) {
    .fail("x and y must have one number of rows (x has ", nrow(X),
          ", y has ", nrow(Y), ")")
  }
  # values that are not checked must still be finite, and so must x'y
  for (z in list(list(X, "x"), list(Y, "y"))) {
    if (!all(is.finite(z[[1L]]))) .fail(z[[2L]], " has non-finite values")
  }
  M <- crossprod(X, Y)
  if (!all(is.finite(M))) {
    .fail("the entries of x and y are too large for x'y to be computed")
  }
  cosines <- svd(M, nu = 0L, nv = 0L)$d
  theta <- acos(pmin(cosines, 1))
  small <- cosines > .small_angle_cosine
  if (any(small)) {
    # the sines: the singular values of the part of the frame with fewer
    # columns orthogonal to the other, ascending
    sines <- if (ncol(X) <= ncol(Y)) X - Y %*% t(M) else Y - X %*% M
    if (!all(is.finite(sines))) {
      .fail("the entries of x and y are too large for the principal angles ",
            "to be computed")
    }
    sines <- rev(svd(sines, nu = 0L, nv = 0L)$d)
    theta[small] <- asin(pmin(sines[small], 1))
  }
  theta
}

## The cosine above which an angle is taken from its sine, as in the native
## distances: 1 - sqrt(eps)/8 = 1 - 2^-29, angles below about 6.1e-5.
.small_angle_cosine <- 1 - 2^-29
