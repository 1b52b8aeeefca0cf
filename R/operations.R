## The operations over samples. Each validates in R what it hands over
## (sample, manifold, shapes) and then calls one native routine.

## Calls a native routine. Its failures (met on data accepted with
## check = FALSE: matrices that are not positive definite, frames that are
## not orthonormal, non-finite values) come back as R errors of class
## "varnex_native_error" whose message names the R function (`what`), says
## which step could not be computed and why: the first point of the
## arguments that is not on the manifold, or else the question what the
## points should be. Armadillo's own text, which it also writes on the
## error console, is kept in the condition's `native_message` only. The
## arguments in `...` are the routine's, the manifold's name last; the
## names given to them ("x", "at", ...) name the points in the message.
.native <- function(what, routine, ...) {
  tryCatch(.Call(routine, ...), error = function(e) {
    native <- conditionMessage(e)
    # a result too large for memory: R's own error, as R gives it
    if (.allocation_failure(native)) stop(e)
    stop(structure(
      class = c("varnex_native_error", "error", "condition"),
      list(message = .native_text(what, native, list(...)), call = NULL,
           native_message = native)))
  })
}

## Whether an error text is R's own for memory it could not allocate
## ("cannot allocate vector of size 6.7 Gb"), in the session's language.
.allocation_failure <- function(text) {
  formats <- gettext(c("cannot allocate vector of size %0.1f Gb",
                       "cannot allocate vector of size %0.1f Mb",
                       "cannot allocate vector of size %0.f Kb",
                       "vector memory exhausted (limit reached?)"), domain = "R")
  any(vapply(strsplit(formats, "%0\\.1?f"), function(around) {
    startsWith(text, around[1L]) &&
      (length(around) == 1L || endsWith(text, around[2L]))
  }, NA))
}

## The step that fails, for each of the failure texts of the native code,
## found in this order (pinv()'s text speaks of its svd, "sqrtmat" holds
## "qr"). Size and index errors follow a decomposition that failed without
## an error of its own and left an empty result behind.
.native_broken <- paste0("the computation broke down (a decomposition ",
                         "failed and left a matrix of the wrong size)")
.native_steps <- c(
  "logmat()" = "the matrix logarithm of a point could not be computed",
  "expmat()" = "a matrix exponential could not be computed",
  "sqrtmat()" = "a matrix square root could not be computed",
  "pinv()" = "a pseudo-inverse could not be computed",
  "solve()" = "a linear system in the points could not be solved",
  "svd" = "a singular value decomposition could not be computed",
  "eig_sym()" = "an eigendecomposition could not be computed",
  "chol()" = "a Cholesky factorisation could not be computed",
  "qr" = "a QR decomposition could not be computed",
  "incompatible" = .native_broken,
  "out of bounds" = .native_broken,
  "incorrectly used" = .native_broken,
  "copy into submatrix" = .native_broken)

## What the points of each manifold must be, asked when no point of the
## arguments is found to break it.
.native_hints <- c(
  euclidean = "are the values finite?",
  sphere = "are the points finite unit vectors?",
  spd = "are the points symmetric positive definite?",
  grassmann = "do the points have finite values and orthonormal columns?",
  stiefel = "do the points have finite values and orthonormal columns?")

.native_text <- function(what, native, args) {
  if (grepl("more than 2^31 - 1", native, fixed = TRUE) ||
        grepl("requested size is too large", native, fixed = TRUE)) {
    return(paste0(what, ": the result would be too large: it would have more ",
                  "than 2^31 - 1 rows, columns or entries"))
  }
  hit <- names(.native_steps)[vapply(names(.native_steps), grepl, NA,
                                     x = native, fixed = TRUE)]
  step <- if (length(hit)) .native_steps[[hit[1L]]] else
    "the computation failed in the native library"
  manifold <- args[[length(args)]]
  if (!is.character(manifold) || length(manifold) != 1L ||
        !manifold %in% .manifolds) {
    return(paste0(what, ": ", step))
  }
  paste0(what, ": ", step, "; ",
         .off_manifold_reason(args[-length(args)], manifold))
}

## The first point among `args` that is not on the manifold (see
## .off_manifold()), or else the question what the points should be.
.off_manifold_reason <- function(args, manifold) {
  culprit <- .off_manifold(args, manifold)
  if (is.null(culprit)) .native_hints[[manifold]] else culprit
}

## The first point among `args` (p x k matrices and p x k x N arrays, named
## by the names of the list) that has non-finite values, or else the first
## that is off the manifold at the default tolerance, as "point 2 of x is
## ...", or NULL.
.off_manifold <- function(args, manifold) {
  labels <- names(args)
  if (is.null(labels)) labels <- character(length(args))
  points <- list()
  for (j in seq_along(args)) {
    a <- args[[j]]
    d <- dim(a)
    if (!is.numeric(a) || !length(d) %in% 2:3 || any(d == 0L)) next
    if (length(d) == 2L) {
      label <- if (nzchar(labels[j])) labels[j] else "the reference point"
      points[[length(points) + 1L]] <- list(X = a, label = label)
      next
    }
    nm <- .point_names(a)
    of <- if (nzchar(labels[j])) paste(" of", labels[j]) else ""
    for (i in seq_len(d[3L])) {
      points[[length(points) + 1L]] <- list(
        X = .slice(a, i), label = paste0(.point_label(i, nm), of))
    }
  }
  for (p in points) {
    if (!all(is.finite(p$X))) return(paste(p$label, "has non-finite values"))
  }
  for (p in points) {
    why <- .point_problem(p$X, manifold, .default_tol)
    if (!is.null(why)) return(paste(p$label, why))
  }
  NULL
}

## Two samples that are to be compared must lie on one manifold and have
## points of one shape.
.check_pair <- function(x, y) {
  ax <- .sample_array(x, "x")
  ay <- .sample_array(y, "y")
  mx <- .sample_manifold(x)
  my <- .sample_manifold(y)
  if (mx != my) {
    .fail("x and y lie on different manifolds (", .quote(mx), " and ",
          .quote(my), ")")
  }
  if (!identical(dim(ax)[1:2], dim(ay)[1:2])) {
    .fail("x and y have points of different shapes (",
          .shape_text(dim(ax)), " and ", .shape_text(dim(ay)), ")")
  }
  list(x = ax, y = ay, manifold = mx)
}

## One point as a plain double matrix: a p x k matrix (or data frame, or
## Matrix object), a one-point manifold_sample on `manifold`, or a vector
## taken as a p x 1 column. With `d`, the point must have that shape, like
## `like` ("the points of x"); without, it must follow the manifold's shape
## rule. The values are not checked here.
.point_matrix <- function(point, manifold, what, d = NULL,
                          like = "the points of x") {
  if (inherits(point, "manifold_sample")) {
    pa <- .sample_array(point, what)
    if (.sample_manifold(point, what) != manifold) {
      .fail(what, " lies on ", .quote(.sample_manifold(point, what)),
            ", not on ", .quote(manifold), if (!is.null(d)) paste0(" like ", sub(
              "^the points of ", "", like)))
    }
    if (dim(pa)[3L] != 1L) {
      .fail(what, " must be one point, not a sample of ", dim(pa)[3L])
    }
    point <- .slice(pa, 1L)
  }
  point <- .as_plain(point, what)
  if (!is.numeric(point)) {
    .fail(what, " must be a numeric ",
          if (!is.null(d)) paste0(.shape_text(d), " "), "matrix")
  }
  if (is.null(dim(point)) && (is.null(d) || (d[2L] == 1L &&
                                               length(point) == d[1L]))) {
    point <- matrix(point, ncol = 1L)
  }
  pd <- dim(point)
  if (is.null(d)) {
    if (length(pd) != 2L) {
      .fail(what, " must be a matrix, not an array with ", length(pd),
            " dimensions")
    }
    .check_shape(pd, manifold, what = paste0(what, " is not a point: "))
  } else if (length(pd) != 2L ||
               !identical(as.integer(pd), as.integer(d))) {
    got <- if (length(pd) == 2L) {
      .shape_text(pd)
    } else if (is.null(pd)) {
      paste("a vector of length", length(point))
    } else {
      paste("an array with", length(pd), "dimensions")
    }
    .fail(what, " must be a ", .shape_text(d), " matrix like ", like,
          ", not ", got)
  }
  matrix(as.double(point), pd[1L], pd[2L])
}

## Fails unless the matrix X is a point of `manifold` within tol.
.check_point <- function(X, manifold, what, tol) {
  why <- .point_problem(X, manifold, tol)
  if (!is.null(why)) {
    .fail(what, " ", why)
  }
  X
}

## A single point given to an operation on sample x: a p x k matrix, a one-point
## manifold_sample, or, for p x 1 points, a numeric vector of length p (also a
## data frame or Matrix object). With check = TRUE its values are tested
## against the manifold within tol; tol = NULL means the sample's tolerance.
.as_point <- function(point, x, what, check, tol = NULL,
                      like = "the points of x") {
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  point <- .point_matrix(point, manifold, what, dim(arr)[1:2], like)
  check <- .check_flag(check, "check")
  tol <- if (is.null(tol)) .sample_tol(x) else .check_tol(tol)
  if (check) {
    .check_point(point, manifold, what, tol)
  }
  point
}

.label <- function(m, rows, cols = rows) {
  if (!is.null(rows) || !is.null(cols)) {
    dimnames(m) <- list(rows, cols)
  }
  m
}

## The row and column names that label a point's entries: those kept with
## the sample, where an SPD point with names on one side only takes them
## for both (it is symmetric).
.point_labels <- function(arr, manifold) {
  v <- .variable_names(arr)
  if (manifold == "spd") {
    v <- list(if (is.null(v[[1L]])) v[[2L]] else v[[1L]],
              if (is.null(v[[2L]])) v[[1L]] else v[[2L]])
  }
  v
}

## Names of the entries of vec(M), M a p x k matrix with row names `rows`
## and column names `cols`: "a:b" for entry (a, b), read column by column,
## with the position standing in for a missing name. A single column without
## a name gives just the row names. NULL when there are no names at all.
.entry_names <- function(rows, cols, p, k) {
  if (is.null(rows) && is.null(cols)) {
    return(NULL)
  }
  if (k == 1L && is.null(cols)) {
    return(rows)
  }
  if (is.null(rows)) rows <- seq_len(p)
  if (is.null(cols)) cols <- seq_len(k)
  paste(rep(rows, times = k), rep(cols, each = p), sep = ":")
}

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
  .dist_table(x, y, `_Varnex_pdist_intrinsic`, `_Varnex_cpp_dist2int`,
              "dist_intrinsic", blocks)
}

#' @rdname dist_intrinsic
#' @export
dist_extrinsic <- function(x, y = NULL, blocks = 1) {
  .check_given("x")
  .dist_table(x, y, `_Varnex_pdist_extrinsic`, `_Varnex_cpp_dist2ext`,
              "dist_extrinsic", blocks)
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
  d <- .native("dist_to_point", `_Varnex_frechet_intrinsic`, point = point,
               x = arr, .sample_manifold(x))
  d <- as.vector(d)
  names(d) <- .point_names(arr)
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
  between <- if (type == "intrinsic") `_Varnex_cpp_dist2int` else
    `_Varnex_cpp_dist2ext`
  .dist_table(x, y, NULL, between, "manifold_dist")[1L, 1L]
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
    m <- if (inherits(z, "manifold_sample") &&
               identical(.sample_manifold(z, what), "stiefel")) "stiefel" else
      "grassmann"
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

## Length of the embedded vector of one p x k point.
.embedded_length <- function(d, manifold) {
  if (manifold %in% c("spd", "grassmann")) d[1L] * d[1L] else d[1L] * d[2L]
}

## Names of the columns of the embedded sample: vec(X) for most, vec(log X)
## for "spd" and vec(X X') for "grassmann", whose rows and columns are both
## the row variables.
.embedded_names <- function(arr, manifold) {
  v <- .point_labels(arr, manifold)
  p <- dim(arr)[1L]
  switch(manifold,
    spd = .entry_names(v[[1L]], v[[2L]], p, p),
    grassmann = .entry_names(v[[1L]], v[[1L]], p, p),
    .entry_names(v[[1L]], v[[2L]], p, dim(arr)[2L]))
}

#' A Manifold Sample as a Real Data Matrix
#'
#' Maps every point of a sample into a Euclidean space by the manifold's
#' equivariant embedding, giving an ordinary data matrix with one row per
#' point, ready for Euclidean methods ([prcomp()], [kmeans()], [lm()], ...).
#' `as.matrix()` of a sample gives the same.
#'
#' A point X is embedded as the vector \eqn{\mathrm{vec}(E(X))}{vec(E(X))},
#' the matrix \eqn{E(X)}{E(X)} read column by column, where
#'
#' | manifold | \eqn{E(X)}{E(X)} | length |
#' |---|---|---|
#' | `"euclidean"`, `"sphere"`, `"stiefel"` | \eqn{X} | p k |
#' | `"spd"` | \eqn{\log X}{log X}, the matrix logarithm, all p^2 entries | p^2 |
#' | `"grassmann"` | \eqn{X X^T}{X X'}, the projector onto the subspace | p^2 |
#'
#' The extrinsic distance of [dist_extrinsic()] is the Euclidean distance of
#' these rows.
#'
#' @param x a [manifold_sample()] of N points.
#' @return A numeric N x L matrix, L the length given above, whose row i is
#'   the embedded point i. Rows are named by the point names. When the
#'   points' rows or columns have names (the variables), column `"a:b"` is
#'   entry (a, b) of \eqn{E(X)}{E(X)}, with a position standing in for a
#'   missing name; p x 1 points give just the row names. An empty sample
#'   gives a 0 x L matrix. Points accepted with `check = FALSE` whose
#'   embeddings are not finite (frames with entries near 1e200, whose
#'   \eqn{X X^T}{X X'} overflows) give rows with non-finite values and a
#'   warning that names them.
#' @examples
#' covs <- lapply(split(iris[1:4], iris$Species), cov)
#' e <- embed_sample(manifold_sample(covs, "spd"))
#' dim(e)
#' colnames(e)[1:5]
#' prcomp(e)$sdev
#' @keywords multivariate
#' @export
embed_sample <- function(x) {
  .check_given("x")
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  if (dim(arr)[3L] == 0L) {
    m <- matrix(numeric(0), 0L, .embedded_length(dim(arr), manifold))
  } else {
    m <- .native("embed_sample", `_Varnex_cpp_equivariant`, x = arr, manifold)
  }
  # points accepted with check = FALSE may embed to values beyond double
  # range (X X' of frames with entries near 1e200): said, as for tangent
  # vectors, with the first point that is off the manifold
  bad <- which(rowSums(!is.finite(m)) > 0L)
  if (length(bad) > 0L) {
    several <- length(bad) > 1L
    warning("embed_sample: the embedding", if (several) "s", " of ",
            .which_points(bad, .point_names(arr)), " of x",
            if (several) " have" else " has", " non-finite values; ",
            .off_manifold_reason(list(x = arr), manifold), call. = FALSE)
  }
  .label(m, .point_names(arr), .embedded_names(arr, manifold))
}

## Why the extrinsic mean of arr is not a (unique) point, from the average
## of the embedded points, or NULL:
##   sphere     the average x-bar is (nearly) zero: no direction;
##   grassmann  eigenvalues k and k + 1 of the average projector tie: no
##              unique k leading eigenvectors;
##   stiefel    the average frame has rank < k: its polar factor is not an
##              orthonormal frame.
.mean_reason <- function(arr, manifold, tol) {
  d <- dim(arr)
  p <- d[1L]
  k <- d[2L]
  average <- switch(manifold,
    sphere = , stiefel = rowMeans(arr, dims = 2L),
    grassmann = tcrossprod(matrix(arr, p)) / d[3L],
    NULL)
  if (!all(is.finite(average))) {
    return(paste0("the average of the ", if (manifold == "grassmann")
      "projectors" else "points", " is not finite"))
  }
  switch(manifold,
    sphere = {
      rbar <- .norm2(average)
      if (rbar <= tol) {
        paste0("the points average to ", if (rbar == 0) "the zero vector" else
          paste0("almost the zero vector (length ", .show(rbar), ")"),
          ", which has no direction")
      }
    },
    grassmann = if (k < p) {
      lam <- eigen(average, symmetric = TRUE, only.values = TRUE)$values
      gap <- lam[k] - lam[k + 1L]
      if (gap <= tol) {
        paste0("eigenvalues ", k, " and ", k + 1L, " of the average ",
               "projector are tied (", .show_near(lam[k], gap), " and ",
               .show_near(lam[k + 1L], gap), "), so no single ", k, "-dimensional ",
               "subspace is nearest to it")
      }
    },
    stiefel = {
      sv <- svd(average, nu = 0L, nv = 0L)$d
      if (sv[k] <= tol) {
        paste0("the average frame has rank ", sum(sv > tol), " < ", k,
               " (its smallest singular value is ", .show(sv[k]), "), so it ",
               "has no unique nearest orthonormal frame")
      }
    },
    NULL)
}

#' Extrinsic Mean of a Manifold Sample
#'
#' The extrinsic mean of a sample: the points are embedded in a Euclidean
#' space (see [embed_sample()]), averaged there, and the average is mapped
#' back to the manifold. Its variation measures the spread of the sample
#' about it.
#'
#' With \eqn{e_i}{e_i} the embedded point i and
#' \eqn{\bar e = \frac{1}{N}\sum_i e_i}{ebar = (1/N) sum_i e_i}, the mean
#' \eqn{\hat\mu}{mu} is computed as
#'
#' | manifold | mean |
#' |---|---|
#' | `"euclidean"` | the element-wise mean of the points |
#' | `"sphere"` | \eqn{\bar x / \|\bar x\|}{xbar / ||xbar||}, \eqn{\bar x}{xbar} the average of the points |
#' | `"spd"` | the log-Euclidean mean \eqn{\exp(\frac{1}{N}\sum_i \log X_i)}{exp((1/N) sum_i log X_i)} (the exponential of the symmetric part of the average) |
#' | `"grassmann"` | the k eigenvectors of the largest eigenvalues of the average projector \eqn{\bar P = \frac{1}{N}\sum_i X_i X_i^T}{Pbar = (1/N) sum_i X_i X_i'}, the largest first |
#' | `"stiefel"` | the polar factor \eqn{\bar X (\bar X^T \bar X)^{-1/2}}{Xbar (Xbar' Xbar)^-1/2} of the average frame \eqn{\bar X = \frac{1}{N}\sum_i X_i}{Xbar = (1/N) sum_i X_i} (with a pseudo-inverse) |
#'
#' The variation is the mean squared distance, in the embedding space,
#' between the sample and the embedded mean:
#' \eqn{V = \frac{1}{N}\sum_i \|e_i - E(\hat\mu)\|^2}{V = (1/N) sum_i ||e_i - E(mu)||^2}.
#' For `"euclidean"` it is the mean squared Frobenius distance from the mean
#' (divided by N, not N - 1). On the sphere it is the mean squared chord,
#' \eqn{V = 2(1 - \bar R)}{V = 2 (1 - Rbar)}, with
#' \eqn{\bar R = \|\bar x\|}{Rbar = ||xbar||} the length of the mean
#' resultant vector; the circular (spherical) variance is
#' \eqn{1 - \bar R = V / 2}{1 - Rbar = V / 2}.
#'
#' @section Warnings:
#' The mean is judged within the tolerance `tol` of the sample (see
#' [manifold_sample()]). A warning says why whenever the result is not a
#' valid point of the manifold, or not the only candidate:
#' * `"sphere"`: the points average to the zero vector (or to a vector of
#'   length at most `tol`), which has no direction; the mean then has
#'   non-finite values (or is a direction set by rounding);
#' * `"grassmann"`: eigenvalues k and k + 1 of \eqn{\bar P}{Pbar} differ by
#'   at most `tol`, so the mean subspace is not unique (two lines at right
#'   angles, say); the result is one of the candidates;
#' * `"stiefel"`: \eqn{\bar X}{Xbar} has a singular value at most `tol`
#'   (rank deficient: \{F, -F\} averages to zero; a frame with one column's
#'   sign flipped averages to a matrix of rank k - 1), so the result does
#'   not have orthonormal columns;
#' * any manifold: the result fails the check of [manifold_sample()] (for
#'   example non-finite values).
#'
#' The mean of an empty sample is undefined and gives an error.
#'
#' @param x a [manifold_sample()] of N >= 1 points.
#' @return A list with
#'   \item{mean}{the mean, a p x k matrix of the shape of the points, with
#'     the points' row and column names (row names only on `"grassmann"`,
#'     whose mean's columns are eigenvectors); it can be given as a point
#'     to [dist_to_point()] and [tangent_vectors()].}
#'   \item{variation}{the variation V, one number >= 0.}
#' @examples
#' s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
#' m <- extrinsic_mean(s)
#' m$mean
#' m$variation
#' 1 - m$variation / 2          # Rbar, the mean resultant length
#'
#' covs <- lapply(split(iris[1:4], iris$Species), cov)
#' extrinsic_mean(manifold_sample(covs, "spd"))
#'
#' ## a frame and its negative have no extrinsic mean
#' f <- diag(3)[, 1:2]
#' m <- extrinsic_mean(manifold_sample(list(f, -f), "stiefel"))
#' @keywords multivariate
#' @export
extrinsic_mean <- function(x) {
  .check_given("x")
  arr <- .sample_array(x)
  if (dim(arr)[3L] == 0L) {
    .fail("the extrinsic mean of an empty sample is undefined")
  }
  manifold <- .sample_manifold(x)
  r <- .native("extrinsic_mean", `_Varnex_frechet_extrinsic`, x = arr,
               manifold)
  mean <- matrix(as.double(r$x), dim(arr)[1L], dim(arr)[2L])
  tol <- .sample_tol(x)
  reason <- .mean_reason(arr, manifold, tol)
  invalid <- .point_problem(mean, manifold, tol)
  if (!is.null(reason) || !is.null(invalid)) {
    warning("the extrinsic mean on ", .quote(manifold), " is ",
            if (!is.null(invalid)) "not a valid point: " else
              if (manifold == "grassmann") "not unique: " else
                "not well defined: ",
            reason, if (!is.null(reason) && !is.null(invalid)) "; ",
            if (!is.null(invalid)) paste("the result", invalid),
            call. = FALSE)
  }
  v <- .point_labels(arr, manifold)
  if (manifold == "grassmann") v[2L] <- list(NULL)
  dimnames(mean) <- .tidy_dimnames(v)
  list(mean = mean, variation = as.vector(r$variation))
}

#' Tangent Vectors of a Sample at a Reference Point
#'
#' Carries a sample into the tangent space at a reference point P by the
#' logarithmic map: the tangent vector at P that points towards each sample
#' point, in ambient coordinates (a p x k matrix like the points, read
#' column by column).
#'
#' Row i is \eqn{\mathrm{vec}(\log_P X_i)}{vec(log_P(X_i))}, computed as
#'
#' | manifold | \eqn{\log_P(X)}{log_P(X)} | its Frobenius norm |
#' |---|---|---|
#' | `"euclidean"` | \eqn{X - P} | the distance |
#' | `"sphere"` | \eqn{v = (x - p) - (p^T (x - p))\, p}{v = (x - p) - (p'(x - p)) p}, scaled to length \eqn{\theta}{theta}, the distance of [dist_intrinsic()], when \eqn{\theta > 10^{-6}}{theta > 1e-6} (left unscaled below) | the distance |
#' | `"spd"` | \eqn{P \log(P^{-1} X)}{P log(P^-1 X)}, symmetrised; it equals \eqn{P^{1/2} \log(P^{-1/2} X P^{-1/2}) P^{1/2}}{P^1/2 log(P^-1/2 X P^-1/2) P^1/2} | not the distance |
#' | `"grassmann"` | \eqn{U \arctan(S) V^T}{U atan(S) V'} from the thin SVD \eqn{(I - P P^T) X (P^T X)^{-1} = U S V^T}{(I - P P') X (P'X)^-1 = U S V'} | the distance |
#' | `"stiefel"` | \eqn{\Delta}{Delta} of Zimmermann's iteration (canonical metric; see [dist_intrinsic()]) | the Stiefel distance |
#'
#' These are ambient vectors, not coordinates in a basis of the tangent
#' space. On `"spd"` the affine-invariant length of V is
#' \eqn{\|P^{-1/2} V P^{-1/2}\|_F}{||P^-1/2 V P^-1/2||_F}, which is the
#' distance, while \eqn{\|V\|_F}{||V||_F} is not and changes with the units
#' of the data; for coordinates whose Euclidean lengths are the distances,
#' see [tangent_coordinates()]. On `"stiefel"` the canonical length is
#' \eqn{\sqrt{\|\Delta\|_F^2 - \frac12 \|P^T\Delta\|_F^2}}{sqrt(||Delta||_F^2 - ||P'Delta||_F^2 / 2)}
#' (see the example).
#'
#' The logarithm is not defined on the cut locus of P: at the antipode of P
#' on the sphere, on Grassmann at a subspace with a principal angle of
#' pi/2 from P (\eqn{P^T X}{P'X} singular, to within an angle of about
#' 1.5e-8), and on Stiefel with square frames (k = p) at a frame in the other
#' component of the orthogonal group (\eqn{\det(P^T X) < 0}{det(P'X) < 0}).
#' The rows of such points are `NaN` and a warning names the points. A
#' warning also names the points whose tangent vectors have non-finite
#' values for other reasons (points off the manifold, accepted with
#' `check = FALSE`).
#'
#' @param x a [manifold_sample()] of N points.
#' @param at the reference point P: a p x k matrix of the shape of the points
#'   of `x` (a data frame or a Matrix object will do), a `manifold_sample`
#'   of one point, or, when the points are p x 1, a numeric vector of
#'   length p. The mean of [extrinsic_mean()] is a natural choice.
#' @param check if `TRUE`, `at` is tested against the manifold as in
#'   [manifold_sample()].
#' @param tol the tolerance of that test; `NULL` (the default) for the
#'   tolerance of `x`.
#' @return A numeric N x (p k) matrix whose row i is the tangent vector
#'   towards point i; rows are named by the point names, and columns as in
#'   [embed_sample()] (`"a:b"` for entry (a, b) of the p x k logarithm) when
#'   the points' rows or columns have names. An empty sample gives a
#'   0 x (p k) matrix.
#' @seealso [tangent_coordinates()] for the same tangent data in an
#'   orthonormal basis, [exp_map()] for the inverse map.
#' @examples
#' s <- manifold_sample(rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0.6, 0.8)), "sphere")
#' at <- extrinsic_mean(s)$mean
#' v <- tangent_vectors(s, at)
#' v
#' rowSums(v^2)            # squared geodesic distances to the mean
#' dist_to_point(s, at)^2
#'
#' ## Stiefel: the canonical length beside the distance
#' f <- manifold_sample(list(diag(3)[, 1:2],
#'                           qr.Q(qr(diag(3)[, 1:2] + 0.2))), "stiefel")
#' at <- f[[1]]
#' delta <- matrix(tangent_vectors(f, at)[2, ], 3, 2)
#' canonical <- sqrt(sum(delta^2) - sum(crossprod(at, delta)^2) / 2)
#' c(canonical = canonical, distance = dist_to_point(f, at)[2])
#' @keywords multivariate
#' @export
tangent_vectors <- function(x, at, check = TRUE, tol = NULL) {
  .check_given(c("x", "at"))
  at <- .as_point(at, x, "at", check, tol)
  arr <- .sample_array(x)
  manifold <- .sample_manifold(x)
  # points on the cut locus (Grassmann; square Stiefel frames) are handed
  # over as `at` itself, so that the native routine meets no singular
  # system; their rows become NaN
  cut <- switch(manifold, grassmann = .grassmann_cut(arr, at),
                stiefel = .stiefel_cut(arr, at), integer(0))
  given <- arr
  if (length(cut) > 0L) given[, , cut] <- at
  v <- t(.native("tangent_vectors", `_Varnex_cpp_dispersion`, x = given,
                 at = at, manifold))
  if (manifold == "sphere") {
    cut <- .sphere_cut(arr, at, v)
  }
  v[cut, ] <- NaN
  nm <- .point_names(arr)
  if (length(cut) > 0L) {
    warning("the logarithm at `at` is not defined for ", .which_points(cut, nm),
            ": ", .cut_reason(manifold, length(cut), "`at`"), " (on its cut ",
            "locus); ", if (length(cut) > 1L) "their rows are" else "its row is",
            " NaN", call. = FALSE)
  }
  other <- setdiff(which(rowSums(!is.finite(v)) > 0L), cut)
  if (length(other) > 0L) {
    several <- length(other) > 1L
    warning("the tangent vector", if (several) "s", " of ",
            .which_points(other, nm), if (several) " have" else " has",
            " non-finite values; ",
            .off_manifold_reason(list(x = arr, at = at), manifold),
            call. = FALSE)
  }
  lab <- .point_labels(arr, manifold)
  .tangent_at(.label(v, nm, .entry_names(lab[[1L]], lab[[2L]], dim(arr)[1L],
                                         dim(arr)[2L])), at, manifold)
}

## The logarithm at X is not defined on the cut locus of X:
##   sphere     the antipode -x, where the native formula gives NaN;
##   grassmann  a subspace with a direction orthogonal to X, at a principal
##              angle of pi/2: X'Y is singular, and the native solve() meets
##              a singular system (with a warning on the console) and gives a
##              zero vector, which is no logarithm.
## .grassmann_cut(): the points of arr for which the smallest singular value
## of X'Y is below sqrt(eps), an angle within about 1.5e-8 of pi/2 (points
## for which X'Y is not finite are left to the native routine). The SVD is
## taken only for points that a vectorised bound does not clear: a lower
## bound on the smallest eigenvalue of G = M'M, M = X'Y, its square. That is
## the eigenvalue itself for k <= 2, and min_j (G_jj - sum_{l != j} |G_jl|)
## (Gershgorin) for larger k; a bound far above eps leaves no doubt
## whatever the rounding.
.grassmann_cut <- function(arr, X) {
  exact <- function(i) {
    M <- crossprod(X, .slice(arr, i))
    if (!all(is.finite(M))) return(FALSE)
    s <- tryCatch(svd(M, 0L, 0L)$d, error = function(e) 1)
    min(s) < sqrt(.Machine$double.eps)
  }
  d <- dim(arr)
  k <- d[2L]
  unclear <- seq_len(d[3L])
  if (d[3L] > 0L && k > 0L && d[1L] > 0L) {
    M <- array(crossprod(X, matrix(arr, d[1L])), c(k, k, d[3L]))   # M_i = X'Y_i
    G <- function(j, l) colSums(matrix(M[, j, ], k) * matrix(M[, l, ], k))
    if (k == 2L) {
      a <- G(1L, 1L)
      b <- G(1L, 2L)
      c <- G(2L, 2L)
      bound <- (a + c) / 2 - sqrt(((a - c) / 2)^2 + b^2)
      scale <- pmax(1, a, c)
    } else {
      bound <- rep(Inf, d[3L])
      scale <- rep(1, d[3L])
      for (j in seq_len(k)) {
        row_j <- G(j, j)
        scale <- pmax(scale, row_j)
        for (l in setdiff(seq_len(k), j)) row_j <- row_j - abs(G(j, l))
        bound <- pmin(bound, row_j)
      }
    }
    unclear <- which(!(bound > 1e-6 * scale))
  }
  unclear[vapply(unclear, exact, NA)]
}

## .stiefel_cut(): for square frames (k = p), the points Y with
## det(X'Y) < 0, which lie in the other component of the orthogonal group
## from X, where no logarithm exists (the native result is NaN).
.stiefel_cut <- function(arr, X) {
  if (nrow(X) != ncol(X) || !all(is.finite(X))) {
    return(integer(0))
  }
  which(vapply(seq_len(dim(arr)[3L]), function(i) {
    M <- crossprod(X, .slice(arr, i))
    all(is.finite(M)) && det(M) < 0
  }, NA))
}

## .sphere_cut(): the points of arr, finite like x, whose native logarithms
## (the rows of V) are not finite: the antipodes of x.
.sphere_cut <- function(arr, x, V) {
  if (!all(is.finite(x))) {
    return(integer(0))
  }
  finite <- vapply(seq_len(dim(arr)[3L]),
                   function(i) all(is.finite(arr[, , i])), NA)
  which(rowSums(!is.finite(V)) > 0L & finite)
}

## Why the logarithm at `ref` is not defined for n points of its cut locus,
## `points` naming the points ("x", "y").
.cut_reason <- function(manifold, n, ref, points = "x") {
  paste0(if (n > 1L) "each " else "it ",
         switch(manifold,
                sphere = paste0("is the antipode of ", ref),
                grassmann = paste0("has a principal angle of pi/2 with ", ref),
                stiefel = paste0("lies in the other component of the orthogonal ",
                                 "group from ", ref, " (det(", ref, "'", points,
                                 ") < 0)")))
}
