## Exact nearest neighbours of the points of a sample, from the distance
## tables' own routines, in row blocks of the cross table: the full table
## never exists, only one block and the running neighbour lists of the
## points (O(block x N + N x k) numbers).
##
## The lists are ordered by distance and then by index; a NaN distance
## (points accepted with check = FALSE, square Stiefel frames in the two
## components of O(p)) ranks as Inf, after every number. Within one sample
## each pair (i, j), i < j, is computed once, with the lower index first as
## in dist_intrinsic(x), and goes into the lists of both points.

## The number of distances of one block: a block of rows of the cross table
## holds at most this many (about 32 MB), whatever the number of points.
.knn_block_size <- 2^22

## The rows of the first block of a search within one sample.
.knn_first_rows <- 256L

## Running neighbour lists of n points with m places each, in an
## environment so that merges write in place: idx (the indices, NA for an
## empty place) and dist (their distances, NA for an empty place).
.knn_lists <- function(n, m) {
  lists <- new.env(parent = emptyenv())
  lists$idx <- matrix(NA_integer_, n, m)
  lists$dist <- matrix(NA_real_, n, m)
  lists
}

## The ranking key of distances: NaN (and the NA of an empty place) as Inf.
.knn_key <- function(d) {
  d[is.na(d)] <- Inf
  d
}

## For the lists `rows`: the distance a candidate must not exceed to enter,
## the key of the last place of a full list, Inf for a list with an empty
## place. (A candidate at exactly that distance may still enter on a
## smaller index; the merge decides.)
.knn_bounds <- function(lists, rows) {
  m <- ncol(lists$idx)
  bound <- .knn_key(lists$dist[rows, m])
  bound[is.na(lists$idx[rows, m])] <- Inf
  bound
}

## Merges candidates into the lists: candidate c is index idx[c] at
## distance dist[c] for the list of point pts[c]. Each list keeps its m
## smallest by (key, index) among its old entries and its candidates; an
## empty place (index NA) ranks after every candidate.
.knn_merge <- function(lists, pts, idx, dist) {
  if (length(pts) == 0L) return(invisible(NULL))
  m <- ncol(lists$idx)
  rows <- which(tabulate(pts, nrow(lists$idx)) > 0L)
  p <- c(rep.int(rows, m), pts)
  i <- c(lists$idx[rows, , drop = FALSE], idx)
  d <- c(lists$dist[rows, , drop = FALSE], dist)
  o <- order(p, .knn_key(d), i, method = "radix")
  p <- p[o]
  starts <- which(c(TRUE, p[-1L] != p[-length(p)]))
  place <- seq_along(p) - rep.int(starts, diff(c(starts, length(p) + 1L))) + 1L
  keep <- place <= m
  at <- cbind(p[keep], place[keep])
  lists$idx[at] <- i[o][keep]
  lists$dist[at] <- d[o][keep]
  invisible(NULL)
}

## The positions of the entries of block S that may enter the lists they
## are candidates for: not above the bound of their list (`bound`, one per
## row of S, or with `by_column` one per column), NaN entries where the
## bound is Inf. One pass over S against the largest bound, then the few
## entries it leaves against their own list's bound, so that no bound is
## spread over the whole block.
.knn_hits <- function(S, bound, by_column = FALSE) {
  r <- nrow(S)
  line <- function(at) if (by_column) (at - 1L) %/% r + 1L else (at - 1L) %% r + 1L
  top <- max(bound)
  hit <- which(S <= top)
  if (length(hit) > 0L && any(bound < top)) hit <- hit[S[hit] <= bound[line(hit)]]
  open <- bound == Inf
  if (any(open) && anyNA(S)) {
    na <- which(is.na(S))
    hit <- c(hit, na[open[line(na)]])
  }
  hit
}

## Candidates from block S, whose row a is list point rows[a] and whose
## column b is the point of index cols[b]; with `self`, row a and column a
## are one point, which is not its own candidate. A list with an empty place
## takes every candidate, so for such rows the columns are taken in ranges
## that double (m, 2m, 4m, ...), each range against the bounds the earlier
## ones left.
.knn_add_rows <- function(lists, S, rows, cols, self = FALSE) {
  r <- nrow(S)
  nc <- ncol(S)
  m <- ncol(lists$idx)
  if (r == 0L || nc == 0L) return(invisible(NULL))
  bound <- .knn_bounds(lists, rows)
  ends <- nc
  if (any(bound == Inf) && nc > 2L * m) {
    ends <- unique(c(pmin(nc, m * 2^(0:ceiling(log2(nc / m)))), nc))
  }
  from <- 1L
  for (to in ends) {
    part <- if (from == 1L && to == nc) S else S[, from:to, drop = FALSE]
    if (from > 1L) bound <- .knn_bounds(lists, rows)
    hit <- .knn_hits(part, bound)
    a <- (hit - 1L) %% r + 1L
    b <- (hit - 1L) %/% r + from
    if (self) {
      own <- a != b
      hit <- hit[own]
      a <- a[own]
      b <- b[own]
    }
    .knn_merge(lists, rows[a], cols[b], part[hit])
    from <- to + 1L
  }
  invisible(NULL)
}

## Candidates from block S for the lists of its columns: column b is list
## point cols[b], row a the point of index rows[a]. As in .knn_add_rows(),
## while some list has an empty place the rows are taken in ranges that
## double, each against the bounds the earlier ones left.
.knn_add_cols <- function(lists, S, rows, cols) {
  r <- nrow(S)
  m <- ncol(lists$idx)
  if (r == 0L || ncol(S) == 0L) return(invisible(NULL))
  bound <- .knn_bounds(lists, cols)
  ends <- r
  if (any(bound == Inf) && r > 2L * m) {
    ends <- unique(c(pmin(r, m * 2^(0:ceiling(log2(r / m)))), r))
  }
  from <- 1L
  for (to in ends) {
    part <- if (from == 1L && to == r) S else S[from:to, , drop = FALSE]
    nr <- nrow(part)
    if (from > 1L) bound <- .knn_bounds(lists, cols)
    hit <- .knn_hits(part, bound, by_column = TRUE)
    .knn_merge(lists, cols[(hit - 1L) %/% nr + 1L], rows[(hit - 1L) %% nr + from],
               part[hit])
    from <- to + 1L
  }
  invisible(NULL)
}

## Candidates from block S, whose row a is point rows[a] and column b point
## cols[b], both ways: for the lists list_rows[a] of its rows and those
## list_cols[b] of its columns, two disjoint sets of lists. Where every one
## of them is full, one pass over S against the largest bound finds the
## candidates of both; else .knn_add_rows() and .knn_add_cols() take them
## in ranges.
.knn_add_both <- function(lists, S, rows, cols, list_rows, list_cols) {
  if (nrow(S) == 0L || ncol(S) == 0L) return(invisible(NULL))
  to_rows <- .knn_bounds(lists, list_rows)
  to_cols <- .knn_bounds(lists, list_cols)
  if (any(to_rows == Inf) || any(to_cols == Inf)) {
    .knn_add_rows(lists, S, list_rows, cols)
    .knn_add_cols(lists, S, rows, list_cols)
    return(invisible(NULL))
  }
  r <- nrow(S)
  hit <- which(S <= max(to_rows, to_cols))   # (a NaN enters no full list)
  d <- S[hit]
  a <- (hit - 1L) %% r + 1L
  b <- (hit - 1L) %/% r + 1L
  in_row <- d <= to_rows[a]
  .knn_merge(lists, list_rows[a[in_row]], cols[b[in_row]], d[in_row])
  in_col <- d <= to_cols[b]
  .knn_merge(lists, list_cols[b[in_col]], rows[a[in_col]], d[in_col])
  invisible(NULL)
}

## The neighbour lists that rows r (a contiguous range) give, with m places
## each; the routines (`names`: within, between) are called by name, so
## that this runs in a worker process too. `tick(pairs)` is told of the
## pairs of each block.
##
## Within x (y NULL): the lists of points min(r)..N, from the pairs (i, j),
## i < j, i in r. A block R of rows takes the pairs inside R from the
## within-sample routine and those with j after R from the between-samples
## routine, the point of R first; the pairs with j before R are the mirrors
## of earlier blocks, already in R's lists. Every distance is thus that of
## dist_intrinsic(x) (or dist_extrinsic(x)), bit for bit. Blocks start at
## .knn_first_rows rows (or m + 1) and double up to the block size: the
## lists the earlier blocks filled bound the candidates of the later ones,
## and a call of a few rows would leave most of the thread team idle.
##
## Between (y given): the lists of the points r of y among all of x.
##
## The value is list(value = list(idx, dist)) or list(error = the text of
## the first failure).
.knn_part <- function(r, x, y, m, manifold, names, size, first_rows, tick = NULL) {
  native <- function(routine, ...) .Call(names[[routine]], ..., PACKAGE = "Varnex")
  sub <- function(a, i) a[, , i, drop = FALSE]
  tryCatch({
    first <- r[1L]
    last <- r[length(r)]
    if (is.null(y)) {
      n <- dim(x)[3L]
      lists <- .knn_lists(n - first + 1L, m)
      rows_per_block <- max(1L, size %/% n)
      done <- first - 1L
      while (done < last) {
        rows <- min(last - done, rows_per_block,
                    max(first_rows, m + 1L, done - first + 1L))
        R <- (done + 1L):(done + rows)
        xr <- sub(x, R)
        .knn_add_rows(lists, native("within", xr, manifold), R - first + 1L, R,
                      self = TRUE)
        if (max(R) < n) {
          after <- (max(R) + 1L):n
          B <- native("between", xr, sub(x, after), manifold)
          .knn_add_both(lists, B, R, after, R - first + 1L, after - first + 1L)
          B <- NULL
        }
        if (!is.null(tick)) tick(rows * (rows - 1) / 2 + rows * (n - max(R)))
        done <- max(R)
      }
    } else {
      n <- dim(x)[3L]
      lists <- .knn_lists(length(r), m)
      rows_per_block <- max(1L, size %/% max(1L, n))
      for (s in seq(first, last, by = rows_per_block)) {
        R <- s:min(last, s + rows_per_block - 1L)
        B <- native("between", sub(y, R), x, manifold)
        .knn_add_rows(lists, B, R - first + 1L, seq_len(n))
        B <- NULL
        if (!is.null(tick)) tick(length(R) * n)
      }
    }
    list(value = list(idx = lists$idx, dist = lists$dist))
  }, error = function(e) list(error = conditionMessage(e)))
}

## The future that computes the lists of rows r (see .knn_part()); its
## globals are the arguments, and the worker loads the package's namespace,
## where the helpers of .knn_part() live.
.knn_future <- function(r, x, y, m, manifold, names, size, first_rows, label) {
  future::future(.knn_part(r, x, y, m, manifold, names, size, first_rows),
                 globals = list(.knn_part = .knn_part, r = r, x = x, y = y, m = m,
                                manifold = manifold, names = names, size = size,
                                first_rows = first_rows),
                 packages = "Varnex", seed = NULL, label = label)
}

## Whether a progress bar is wanted, as the native routines decide it: the
## option Varnex.progress (TRUE, FALSE), and when it is unset in interactive
## sessions outside knitting and testthat's runs.
.knn_progress_wanted <- function() {
  asked <- getOption("Varnex.progress")
  if (isTRUE(asked)) return(TRUE)
  if (!is.null(asked)) return(FALSE)
  interactive() && !isTRUE(getOption("knitr.in.progress")) &&
    !identical(Sys.getenv("TESTTHAT"), "true")
}

## The neighbour lists of every row of the cross table (m places each) in
## `blocks` parts: one part in this session, or one future::future() per
## part on the user's plan, launched as workers are free and merged as they
## come in, the parts balanced by pairs (.row_blocks()). An interrupt, a
## failure or a worker that died stops the workers of unfinished parts, as
## the blocked tables do (.stop_blocks(), .worker_failure()). A failure is
## told of the whole sample, as the one-call table tells it. `size` bounds
## the distances of one block and `first_rows` gives the rows of the first
## (see .knn_part()); the tests make them small.
.knn_search <- function(what, x, y, m, manifold, routines, blocks,
                        size = .knn_block_size, first_rows = .knn_first_rows) {
  n <- dim(x)[3L]
  nrows <- if (is.null(y)) n else dim(y)[3L]
  lists <- .knn_lists(nrows, m)
  if (nrows == 0L || m == 0L) return(lists)
  whole <- if (is.null(y)) list(x = x, manifold) else list(y = y, x = x, manifold)
  pairs <- if (is.null(y)) as.double(n) * (n - 1) / 2 else as.double(nrows) * n
  tick <- NULL
  if (.knn_progress_wanted()) {
    bar <- cli::cli_progress_bar(total = pairs, .auto_close = FALSE)
    on.exit(cli::cli_progress_done(id = bar), add = TRUE)
    # one bar for the whole search, none for each block's call
    old <- options(Varnex.progress = FALSE)
    on.exit(options(old), add = TRUE)
    tick <- function(done) cli::cli_progress_update(inc = done, id = bar)
  }
  take <- function(part, r) {
    if (!is.null(part$error)) .block_failure(what, part$error, whole)
    v <- part$value
    if (!is.null(y)) {
      lists$idx[r, ] <- v$idx
      lists$dist[r, ] <- v$dist
      return(invisible(NULL))
    }
    own <- !is.na(v$idx)
    .knn_merge(lists, (row(v$idx) + r[1L] - 1L)[own], v$idx[own], v$dist[own])
  }
  if (blocks == 1L) {
    take(.knn_part(seq_len(nrows), x, y, m, manifold, routines, size, first_rows, tick),
         seq_len(nrows))
    return(lists)
  }
  parts <- .row_blocks(nrows, blocks, is.null(y))
  ahead <- future::nbrOfWorkers()
  futures <- list()
  complete <- FALSE
  on.exit(if (!complete) .stop_blocks(futures), add = TRUE)
  tryCatch({
    for (b in seq_along(parts)) {
      while (length(futures) < min(b - 1 + ahead, length(parts))) {
        k <- length(futures) + 1L
        futures[[k]] <- .knn_future(parts[[k]], x, y, m, manifold, routines, size, first_rows,
                                    paste0("Varnex ", what, ", block ", k))
      }
      part <- future::value(futures[[b]])
      futures[b] <- list(NULL)
      take(part, parts[[b]])
      part <- NULL
      if (!is.null(tick)) {
        r <- parts[[b]]
        tick(if (is.null(y)) sum(as.double(n - r)) else length(r) * as.double(n))
      }
    }
  }, FutureError = function(e) {
    complete <<- TRUE   # .worker_failure() sees to the workers
    .worker_failure(what, e, futures, parts)
  })
  complete <- TRUE
  lists
}

## The registered routines of a geometry, by name.
.knn_routines <- list(
  intrinsic = c(within = "_Varnex_pdist_intrinsic", between = "_Varnex_cpp_dist2int"),
  extrinsic = c(within = "_Varnex_pdist_extrinsic", between = "_Varnex_cpp_dist2ext"))

#' Exact Nearest Neighbours on a Manifold
#'
#' The k nearest neighbours of every point of a sample among its own points,
#' or of every point of `y` among the points of `x`, in the intrinsic or
#' the extrinsic distance, found without the full distance table: in row
#' blocks of the table, keeping only each point's k nearest so far.
#'
#' The distances are those of [dist_intrinsic()] (or [dist_extrinsic()]),
#' bit for bit: entry `dist[i, j]` is `dist_intrinsic(x)[i, idx[i, j]]`, or
#' `dist_intrinsic(y, x)[i, idx[i, j]]` when `y` is given. Within one sample
#' each pair is computed once, the lower index first, as in the table, and
#' enters the lists of both its points. The neighbours of a point are
#' ordered by distance, ties by the smaller index; a `NaN` distance (points
#' accepted with `check = FALSE`, square Stiefel frames in the two
#' components of the orthogonal group) ranks as `Inf`, after every number.
#' When `y` is `NULL` each point is its own first neighbour, at distance 0,
#' even where another point lies at distance 0 too (duplicates follow it);
#' this is the form of precomputed neighbours that `uwot::umap()` takes as
#' `nn_method`.
#'
#' @section Memory and time:
#' The cross table is computed in blocks of rows of at most about 4 million
#' distances (32 MB), each block one call of the native routine on all
#' threads; the session holds one block and the lists, O(block x N + N x k)
#' numbers, where the table of 20,000 points would take 3.2 GB (the search
#' of 20,000 sphere points runs under a 3 GB address-space limit, in about
#' 300 MB). The first block has 256 rows and the blocks double in size up to
#' that bound, so that the lists the earlier blocks fill bound the candidates
#' of the later ones: beyond the distances themselves, time goes to the few
#' that can still enter a list, merged in R on one thread. For 2,500 SPD
#' 3 x 3 points the search takes about as long as the full table on one
#' thread, and about 1.4 times as long on 15. An interrupt (Ctrl-C) stops the
#' search within a block, and in interactive sessions a search longer than
#' two seconds shows one progress bar (see [dist_intrinsic()] for the option
#' `Varnex.progress`).
#'
#' With `blocks > 1` the rows are shared out among that many futures on your
#' [future::plan()], balanced by pairs, each working in the same bounded
#' blocks; the lists they return (O(N x k) each) are merged as they come in.
#' Interrupts, failures and workers that die are handled as for the blocked
#' tables (see the section on blocks of [dist_intrinsic()]). The result is
#' identical for every number of blocks.
#'
#' @section The neighbour graph:
#' `as(nn, "sparseMatrix")` (with the suggested package 'Matrix') gives the
#' graph as a `dgCMatrix` of distances in the layout of `uwot`: column i
#' holds the neighbours of point i, entry (j, i) the distance from point i
#' of `y` (or `x`) to point j of `x`; a point is not its own neighbour
#' there. A neighbour at distance 0 (a duplicate) is kept as an explicit 0,
#' which `uwot` ignores; `t()` of the matrix has one row per point.
#' `igraph::graph_from_adjacency_matrix(g, mode = "max", weighted = TRUE)`
#' makes the undirected k-nearest-neighbour graph of it.
#'
#' @param x a [manifold_sample()] of N points, among which neighbours are
#'   sought; for `print()`, a `manifold_knn` object.
#' @param k the number of neighbours, a whole number from 1 to N (with
#'   `y = NULL` the point itself counts as the first).
#' @param y `NULL`, or a `manifold_sample` of points on the manifold of `x`
#'   with points of the same shape, whose neighbours among `x` are sought.
#' @param geometry `"intrinsic"` ([dist_intrinsic()]) or `"extrinsic"`
#'   ([dist_extrinsic()]).
#' @param blocks the number of futures to share the rows among, on your
#'   [future::plan()] (needs the suggested package 'future'); 1 (the default)
#'   computes in this session.
#' @param ... ignored.
#' @return An object of class `"manifold_knn"`, a list with
#'   \item{idx}{an integer matrix with one row per point of `y` (of `x` when
#'     `y` is `NULL`) and k columns: the positions in `x` of its neighbours,
#'     nearest first; rows are named by the point names.}
#'   \item{dist}{the numeric matrix of their distances, of the same shape.}
#'   \item{geometry, manifold}{the geometry and the name of the manifold.}
#'   \item{size}{N, the number of points of `x`.}
#'   \item{self}{`TRUE` when `y` was `NULL` (each point its own first
#'     neighbour).}
#' @seealso [knn_classifier()], [dist_intrinsic()].
#' @aliases coerce,manifold_knn,sparseMatrix-method
#' @examples
#' set.seed(1)
#' z <- matrix(rnorm(300), 100)
#' s <- manifold_sample(z / sqrt(rowSums(z^2)), "sphere")
#' nn <- manifold_knn(s, 5)
#' nn
#' nn$idx[1:3, ]
#' # the same distances as the full table
#' d <- dist_intrinsic(s)
#' identical(nn$dist[1, ], d[1, nn$idx[1, ]])
#'
#' # neighbours of new points among s
#' manifold_knn(s, 3, y = s[1:2])$idx
#'
#' if (requireNamespace("Matrix", quietly = TRUE)) {
#'   g <- as(nn, "sparseMatrix")
#'   dim(g)
#' }
#' @keywords multivariate
#' @export
manifold_knn <- function(x, k, y = NULL, geometry = c("intrinsic", "extrinsic"),
                         blocks = 1) {
  .check_given(c("x", "k"))
  arr <- .sample_array(x, "x")
  manifold <- .sample_manifold(x)
  geometry <- .check_choice(geometry, c("intrinsic", "extrinsic"), "geometry")
  n <- dim(arr)[3L]
  k <- .check_count(k, "k", 1L)
  if (k > n) {
    .fail("k (", k, ") must not exceed the number of points of x (", n, ")")
  }
  ya <- NULL
  if (!is.null(y)) ya <- .knn_same_space(y, dim(arr)[1:2], manifold, "y")
  blocks <- .check_blocks(blocks)
  self <- is.null(ya)
  m <- if (self) k - 1L else k
  lists <- .knn_search("manifold_knn", arr, ya, m, manifold, .knn_routines[[geometry]],
                       blocks)
  idx <- lists$idx
  dist <- lists$dist
  if (self) {
    idx <- cbind(seq_len(n), idx)
    dist <- cbind(0, dist)
  }
  names <- .point_names(if (self) arr else ya)
  dimnames(idx) <- dimnames(dist) <- if (!is.null(names)) list(names, NULL)
  structure(list(idx = idx, dist = dist, geometry = geometry, manifold = manifold,
                 size = n, self = self),
            class = "manifold_knn")
}

## The array of sample `s` (named `what`), which must lie on `manifold` with
## points of shape d (p and k), like `of`.
.knn_same_space <- function(s, d, manifold, what, of = "x") {
  sa <- .sample_array(s, what)
  own <- .sample_manifold(s, what)
  if (own != manifold) {
    .fail(what, " lies on ", .quote(own), ", not on ", .quote(manifold), " like ", of)
  }
  if (!identical(as.integer(dim(sa)[1:2]), as.integer(d))) {
    .fail(what, " has points of shape ", dim(sa)[1L], " x ", dim(sa)[2L], ", not ",
          d[1L], " x ", d[2L], " like ", of)
  }
  sa
}

#' @rdname manifold_knn
#' @method print manifold_knn
#' @export
print.manifold_knn <- function(x, ...) {
  o <- .check_knn(x, "x")
  n <- nrow(o$idx)
  cat(ncol(o$idx), if (ncol(o$idx) == 1L) " nearest neighbour" else
        " nearest neighbours", " (", o$geometry, " distance) of ", n,
      if (n == 1L) " point" else " points", if (isTRUE(o$self)) ", each its own first," else
        paste0(" among ", o$size, if (o$size == 1L) " point" else " points"),
      " on ", .quote(o$manifold), "\n", sep = "")
  if (n > 0L && ncol(o$idx) > 0L) {
    cat("Distance to the farthest neighbour: median ",
        format(signif(stats::median(o$dist[, ncol(o$dist)]), 4)), ", range ",
        paste(format(signif(range(o$dist[, ncol(o$dist)]), 4)), collapse = " to "),
        "\n", sep = "")
  }
  invisible(x)
}

## The parts of a "manifold_knn" object that its methods use, checked;
## `what` names it in the errors.
.check_knn <- function(x, what) {
  o <- unclass(x)
  why <- if (!is.list(o)) {
    paste0("it is an object of type ", .quote(typeof(o)), ", not a list")
  } else if (!is.integer(o$idx) || length(dim(o$idx)) != 2L) {
    "its idx is not an integer matrix"
  } else if (!is.double(o$dist) || !identical(dim(o$dist), dim(o$idx))) {
    "its dist is not a numeric matrix of the shape of idx"
  } else if (!is.character(o$geometry) || length(o$geometry) != 1L ||
               !o$geometry %in% c("intrinsic", "extrinsic")) {
    "its geometry is not \"intrinsic\" or \"extrinsic\""
  } else if (!is.character(o$manifold) || length(o$manifold) != 1L || is.na(o$manifold)) {
    "its manifold is not a manifold's name"
  } else if (!.numeric(o$size) || length(o$size) != 1L || !is.finite(o$size) ||
               o$size < 0 || o$size != round(o$size)) {
    "its size is not a whole number >= 0"
  } else if (!is.logical(o$self) || length(o$self) != 1L || is.na(o$self)) {
    "its self is not TRUE or FALSE"
  } else if (anyNA(o$idx) || any(o$idx < 1L) || any(o$idx > o$size)) {
    paste("its idx has entries that are not positions from 1 to", o$size)
  } else if (o$self && nrow(o$idx) != o$size) {
    "its idx does not have one row per point"
  }
  if (!is.null(why)) {
    .fail(what, " is not a valid manifold_knn object: ", why)
  }
  o
}

## The neighbour graph as a sparse matrix (see manifold_knn()): column i the
## neighbours of point i, the point itself left out.
.knn_sparse <- function(from) {
  o <- .check_knn(from, "from")
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    .fail("the neighbour graph as a sparse matrix needs the package Matrix; ",
          "install it with install.packages(\"Matrix\")")
  }
  n <- nrow(o$idx)
  i <- as.vector(o$idx)
  j <- rep(seq_len(n), ncol(o$idx))
  d <- as.vector(o$dist)
  if (o$self) {
    keep <- col(o$idx) > 1L
    i <- i[keep]
    j <- j[keep]
    d <- d[keep]
  }
  Matrix::sparseMatrix(i = i, j = j, x = d, dims = c(o$size, n),
                       dimnames = list(if (o$self) rownames(o$idx), rownames(o$idx)))
}

## as(nn, "sparseMatrix"). (The class "sparseMatrix" is the suggested
## package Matrix's, unknown here until Matrix is loaded: the method is
## stored under its name all the same, and setAs() says so in a message.)
## The class and the method are registered when the package's namespace is
## built; roxygen's reading of the sources (into an environment that is no
## namespace, whose package cannot be loaded) leaves them out. as() finds
## the method without an export of the generic coerce.
#' @importFrom methods setAs setOldClass
NULL
if (isNamespace(topenv(environment()))) {
  methods::setOldClass("manifold_knn")
  suppressMessages(methods::setAs("manifold_knn", "sparseMatrix",
                                  function(from) .knn_sparse(from)))
}
