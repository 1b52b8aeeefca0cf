# Exact nearest neighbours in row blocks: the lists the full table gives,
# bit for bit, however the rows are blocked.

set.seed(20)
knn_cases <- list(
  sphere = manifold_sample(t(apply(matrix(rnorm(3 * 40), 40), 1, function(v) v / sqrt(sum(v^2)))), "sphere"),
  spd = manifold_sample(replicate(31, spd_matrix(3), simplify = FALSE), "spd"),
  grassmann = manifold_sample(replicate(27, frame(4, 2), simplify = FALSE), "grassmann"))

# The k nearest of each row of a distance table d, by (distance, index),
# NaN as Inf: positions and distances, from base R's order().
table_knn <- function(d, k) {
  idx <- t(apply(d, 1, function(r) order(ifelse(is.na(r), Inf, r), seq_along(r))[seq_len(k)]))
  dim(idx) <- c(nrow(d), k)
  list(idx = idx, dist = matrix(d[cbind(as.vector(row(idx)), as.vector(idx))], nrow(d), k))
}

expect_table_knn <- function(nn, d, k, label) {
  ref <- table_knn(d, k)
  expect_identical(unname(nn$idx), ref$idx, label = paste(label, "positions"))
  expect_identical(unname(nn$dist), ref$dist, label = paste(label, "distances"))
}

test_that("the neighbours are the k smallest entries of each row of the full table, bit for bit", {
  for (name in names(knn_cases)) {
    x <- knn_cases[[name]]
    y <- x[c(3, 1, 8)]
    for (geometry in c("intrinsic", "extrinsic")) {
      table <- if (geometry == "intrinsic") dist_intrinsic else dist_extrinsic
      label <- paste(name, geometry)
      # within the sample each point is its own first neighbour, at 0
      nn <- manifold_knn(x, 10, geometry = geometry)
      expect_table_knn(nn, table(x), 10, label)
      expect_identical(nn$idx[, 1], seq_len(length(x)))
      # the points of y among x: the table dist(y, x), y's point first
      expect_table_knn(manifold_knn(x, 10, y = y, geometry = geometry), table(y, x), 10,
                       paste(label, "between"))
    }
  }
})

test_that("small blocks and small first blocks keep every list exact", {
  # blocks of 1 to 7 rows, so that the pairs before a block come from the
  # mirrors of earlier blocks and the lists of later points fill from columns
  for (name in names(knn_cases)) {
    x <- knn_cases[[name]]
    arr <- as.array(x)
    n <- dim(arr)[3L]
    d <- dist_intrinsic(x)
    routines <- Varnex:::.knn_routines$intrinsic
    for (rows in c(1L, 3L, 7L)) {
      for (m in c(1L, 4L, 9L)) {
        lists <- Varnex:::.knn_search("test", arr, NULL, m, Varnex:::.sample_manifold(x), routines, 1L,
                                      size = rows * n, first_rows = 1L)
        # the point itself left out (no entry of d is Inf here)
        ref <- table_knn(d + diag(Inf, n), m)
        expect_identical(lists$idx, ref$idx, label = paste(name, rows, m))
        expect_identical(lists$dist, ref$dist, label = paste(name, rows, m))
      }
    }
    y <- x[5:1]
    lists <- Varnex:::.knn_search("test", arr, as.array(y), 6L, Varnex:::.sample_manifold(x), routines, 1L,
                                  size = 2L * n)
    expect_identical(lists$idx, table_knn(dist_intrinsic(y, x), 6)$idx)
  }
})

test_that("ties go to the smaller index, NaN ranks after every number, duplicates follow the point", {
  # a point repeated: distances 0 to itself and to its copies
  p <- c(1, 0, 0)
  q <- c(0, 0.6, 0.8)
  x <- manifold_sample(rbind(q, p, q, p, q, c(0, 1, 0)), "sphere")
  nn <- manifold_knn(x, 4)
  expect_identical(unname(nn$idx), rbind(c(1L, 3L, 5L, 6L), c(2L, 4L, 1L, 3L), c(3L, 1L, 5L, 6L),
                                         c(4L, 2L, 1L, 3L), c(5L, 1L, 3L, 6L), c(6L, 1L, 3L, 5L)))
  expect_identical(unname(nn$dist[, 2]), c(0, 0, 0, 0, 0, dist_intrinsic(x)[6, 1]))
  # square Stiefel frames of the two components of O(2): NaN distances
  r <- function(a) matrix(c(cos(a), sin(a), -sin(a), cos(a)), 2)
  f <- function(a) matrix(c(cos(a), sin(a), sin(a), -cos(a)), 2)
  s <- manifold_sample(list(r(0), f(0.1), r(0.3), f(0.2), r(0.2)), "stiefel")
  d <- dist_intrinsic(s)
  expect_true(anyNA(d))
  nn <- manifold_knn(s, 5)
  expect_table_knn(nn, d, 5, "stiefel O(2)")
  expect_identical(unname(nn$idx[1, ]), c(1L, 5L, 3L, 2L, 4L))
})

test_that("the result names its points, prints its size, and refuses bad arguments in words", {
  x <- manifold_sample(`rownames<-`(as.matrix(knn_cases$sphere[1:6]), letters[1:6]), "sphere")
  nn <- manifold_knn(x, 2)
  expect_identical(rownames(nn$idx), letters[1:6])
  expect_identical(rownames(manifold_knn(x, 1, y = x[c("c", "a")])$dist), c("c", "a"))
  expect_identical(capture.output(print(manifold_knn(x, 2, geometry = "extrinsic")))[1],
                   "2 nearest neighbours (extrinsic distance) of 6 points, each its own first, on \"sphere\"")
  expect_identical(capture.output(print(manifold_knn(x, 1, y = x[1])))[1],
                   "1 nearest neighbour (intrinsic distance) of 1 point among 6 points on \"sphere\"")
  # k = 1 within the sample: each point alone
  expect_identical(unname(manifold_knn(x, 1)$idx), matrix(1:6))
  g <- knn_cases$grassmann
  expect_errors(list(
    too_many = list(quote(manifold_knn(x, 7)), "k (7) must not exceed the number of points of x (6)"),
    other_manifold = list(quote(manifold_knn(x, 2, y = g)),
                          "y lies on \"grassmann\", not on \"sphere\" like x"),
    other_shape = list(quote(manifold_knn(g, 2, y = manifold_sample(replicate(2, frame(5, 2), simplify = FALSE), "grassmann"))),
                       "y has points of shape 5 x 2, not 4 x 2 like x"),
    blocks = list(quote(manifold_knn(x, 2, blocks = 0)), "blocks must be one whole number >= 1"),
    geometry = list(quote(manifold_knn(x, 2, geometry = "chord")), error_of(mdm(x, 1:6, geometry = "chord")))))
})

test_that("blocks on the future plan give the same lists as one block", {
  skip_if_not_installed("future")
  for (plan in c("sequential", "multisession")) {
    old <- if (plan == "sequential") future::plan(future::sequential) else
      future::plan(future::multisession, workers = 2)
    for (name in names(knn_cases)) {
      x <- knn_cases[[name]]
      expect_identical(manifold_knn(x, 10, blocks = 3), manifold_knn(x, 10), label = name)
      expect_identical(manifold_knn(x, 4, y = x[1:9], blocks = 3), manifold_knn(x, 4, y = x[1:9]))
    }
    future::plan(old)
  }
})

test_that("a failure in a block is told of the whole sample, as the table tells it", {
  # point 7 has a NaN: the SPD routines fail on it
  arr <- array(diag(2), c(2, 2, 9))
  arr[2, 2, ] <- 1 + (1:9) / 10
  arr[2, 2, 7] <- NaN
  bad <- manifold_sample(arr, "spd", check = FALSE)
  # Armadillo's line on the error console, the same for the table and the
  # search, which is captured so that it is checked and not printed
  failure <- function(expr) {
    seen <- console_of(expr)
    expect_identical(seen$err, "error: logmat(): transformation failed")
    conditionMessage(seen$value)
  }
  table <- failure(dist_intrinsic(bad))
  expect_match(table, "point 7 of x has non-finite values", fixed = TRUE)
  expect_identical(failure(manifold_knn(bad, 3)),
                   sub("^dist_intrinsic", "manifold_knn", table))
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old))
  expect_identical(suppressWarnings(failure(manifold_knn(bad, 3, blocks = 2))),
                   sub("^dist_intrinsic", "manifold_knn", table))
})

test_that("the neighbour graph is a dgCMatrix of distances that uwot and igraph take", {
  skip_if_not_installed("Matrix")
  x <- knn_cases$spd
  nn <- manifold_knn(x, 5)
  g <- as(nn, "sparseMatrix")
  expect_s4_class(g, "dgCMatrix")
  # column i: the four other neighbours of point i at their distances
  dense <- matrix(0, 31, 31)
  for (i in 1:31) dense[nn$idx[i, -1], i] <- nn$dist[i, -1]
  expect_identical(unname(as.matrix(g)), dense)
  expect_identical(diff(g@p), rep(4L, 31))
  # between samples every neighbour is kept, a point of y at 0 (or at a
  # rounding error from itself: dist_intrinsic(x, x) need not be 0) too
  nb <- manifold_knn(x, 3, y = x[1:4])
  between <- as(nb, "sparseMatrix")
  expect_identical(dim(between), c(31L, 4L))
  expect_identical(diff(between@p), rep(3L, 4))
  expect_identical(between[cbind(as.vector(nb$idx), rep(1:4, 3))], as.vector(nb$dist))
  if (requireNamespace("igraph", quietly = TRUE)) {
    graph <- igraph::graph_from_adjacency_matrix(g, mode = "max", weighted = TRUE)
    expect_identical(igraph::vcount(graph), 31L)
    expect_gte(igraph::ecount(graph), 31 * 4 / 2)
  }
  skip_if_not_installed("uwot")
  set.seed(1)
  layout <- uwot::umap(X = NULL, nn_method = nn, n_components = 2, n_epochs = 20)
  expect_identical(dim(layout), c(31L, 2L))
  expect_true(all(is.finite(layout)))
})

test_that("20,000 sphere points run under a 3 GB address-space limit, where the table needs 3.2 GB", {
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")),
          "AddressSanitizer's shadow memory does not fit in the address-space limit")
  search <- function() {
    set.seed(3)
    z <- matrix(rnorm(3 * 20000), ncol = 3)
    s <- Varnex::manifold_sample(z / sqrt(rowSums(z^2)), "sphere")
    nn <- Varnex::manifold_knn(s, 10)
    table <- tryCatch({ Varnex::dist_intrinsic(s); "fits" }, error = conditionMessage)
    rows <- c(1, 777, 20000)
    near <- lapply(rows, function(i) {
      d <- Varnex::dist_intrinsic(s, s[i])[, 1]
      order(d, seq_along(d))[1:10]
    })
    list(idx = nn$idx[rows, ], near = do.call(rbind, near), table = table)
  }
  script <- tempfile(fileext = ".rds")
  saveRDS(search, script)
  out <- tempfile(fileext = ".rds")
  code <- sprintf('.libPaths(c(%s)); saveRDS(readRDS("%s")(), "%s")',
                  paste0(deparse(.libPaths()), collapse = ""), script, out)
  status <- system2("bash", c("-c", shQuote(sprintf("ulimit -v 3000000; OMP_NUM_THREADS=2 '%s' -e %s",
                                                 file.path(R.home("bin"), "Rscript"), shQuote(code)))),
                    stdout = FALSE, stderr = FALSE, timeout = 120)
  expect_identical(status, 0L)
  got <- readRDS(out)
  expect_identical(got$table, "cannot allocate vector of size 3.0 Gb")
  expect_identical(unname(got$idx), got$near)
})

test_that("a search shows one progress bar as the option Varnex.progress says, and none by default", {
  skip_if_not_installed("callr")
  bar_lines <- function(asked) {
    set.seed(1)
    S <- Varnex::manifold_sample(replicate(600, { a <- matrix(rnorm(9), 3); crossprod(a) + diag(3) },
                                           simplify = FALSE), "spd")
    options(Varnex.progress = asked, cli.progress_show_after = 0, cli.dynamic = TRUE)
    out <- utils::capture.output(err <- utils::capture.output(nn <- Varnex::manifold_knn(S, 4),
                                                              type = "message"))
    list(text = c(out, err), idx = nn$idx, option = getOption("Varnex.progress"))
  }
  shown <- in_child(bar_lines, list(TRUE), threads = 1)
  quiet <- in_child(bar_lines, list(FALSE), threads = 1)
  default <- in_child(bar_lines, list(NULL), threads = 1)
  expect_true(any(grepl("%", shown$text)))
  expect_identical(quiet$text, character(0))
  expect_identical(default$text, character(0))
  expect_identical(shown$idx, quiet$idx)
  # the option is given back as it was
  expect_identical(shown$option, TRUE)
})

test_that("an interrupt ends a long search within half a second, and the session goes on", {
  skip_if_not_installed("processx")
  # 12.5 million SPD pairs: seconds on the two threads of the child
  code <- paste0(
    '.libPaths(c(', paste0(deparse(.libPaths()), collapse = ""), ')); ',
    'set.seed(1); S <- Varnex::manifold_sample(replicate(5000, { a <- matrix(rnorm(9), 3); ',
    'crossprod(a) + diag(3) }, simplify = FALSE), "spd"); cat("started\\n"); ',
    'r <- tryCatch({ Varnex::manifold_knn(S, 10); "finished" }, interrupt = function(e) "interrupted"); ',
    'cat(r, "\\n", sep = ""); ',
    'cat("after", Varnex::manifold_knn(S[1:3], 2)$idx[3, 1], "\\n")')
  seen <- interrupt_latency(code, delay = 1)
  lines <- seen$lines
  latency <- seen$latency
  expect_true("interrupted" %in% lines)
  expect_lt(latency, 0.5)
  expect_true("after 3 " %in% lines)
})

test_that("a worker that dies during a search is named in the error, and the next search works", {
  skip_if_not_installed("future")
  skip_if_not_installed("processx")
  lost_worker <- function() {
    future::plan(future::multisession, workers = 2, rscript_libs = .libPaths())
    pids <- function() vapply(lapply(1:2, function(i) future::future(Sys.getpid())), future::value, 1L)
    set.seed(2)
    x <- Varnex::manifold_sample(replicate(8000, { a <- matrix(rnorm(9), 3); crossprod(a) + diag(3) },
                                           simplify = FALSE), "spd")
    small <- x[1:40]
    reference <- Varnex::manifold_knn(small, 5)
    busy <- pids()
    killer <- processx::process$new("sh", c("-c", sprintf("sleep 1; kill -9 %d", busy[1])))
    t0 <- Sys.time()
    during <- tryCatch({ Varnex::manifold_knn(x, 10, blocks = 4); "ok" },
                       error = function(e) list(message = conditionMessage(e), class = class(e)))
    seconds <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
    list(busy = busy, during = during, seconds = seconds,
         after = identical(Varnex::manifold_knn(small, 5, blocks = 2), reference))
  }
  got <- in_child(lost_worker, threads = 1, timeout = 120)
  first <- range(Varnex:::.row_blocks(8000, 4, within = TRUE)[[1]])
  expect_identical(got$during, list(
    message = sprintf(paste("manifold_knn: worker process %d of the future plan died while",
                            "computing rows %d to %d of the table; the next call runs on new workers"),
                      got$busy[1], first[1], first[2]),
    class = c("varnex_worker_error", "error", "condition")))
  expect_lt(got$seconds, 4)
  expect_true(got$after)
})
