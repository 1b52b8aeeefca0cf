# The library inside a user's session: forked children after a parallel
# table, interrupts that stop a long call at once, and failed allocations
# that give memory back. Each runs in a child R process under a timeout.

test_that("forked children compute every routine after the parent used a thread team", {
  fork_check <- function(S, x) {
    f <- function(name, ...) .Call(get(paste0("_Varnex_", name), envir = asNamespace("Varnex")), ...)
    calls <- list(
      function() f("pdist_intrinsic", S, "spd"), function() f("pdist_extrinsic", S, "spd"),
      function() f("cpp_distint", S, "spd"), function() f("cpp_distext", S, "spd"),
      function() f("cpp_dist2int", S, S, "spd"), function() f("cpp_dist2ext", S, S, "spd"),
      function() f("convert_3toM", S, "spd"), function() f("cpp_equivariant", S, "spd"),
      function() f("cpp_dispersion", S, x, "spd"), function() f("frechet_extrinsic", S, "spd"),
      function() f("frechet_intrinsic", x, S, "spd"))
    parent <- lapply(calls, function(call) call())   # on the team (4 threads)
    children <- parallel::mclapply(seq_along(calls), function(i) calls[[i]](), mc.cores = 4)
    one <- parallel::mcparallel(calls[[1]]())
    c(mapply(identical, children, parent), identical(parallel::mccollect(one)[[1]], parent[[1]]))
  }
  set.seed(80)
  S <- sample_of(replicate(300, spd_matrix(5), FALSE))
  same <- in_child(fork_check, list(S, spd_matrix(5)), threads = 4, timeout = 60)
  expect_identical(same, rep(TRUE, 12))
})

interrupt_script <- function(setup, call) {
  paste0(
    '.libPaths(c(', paste0(deparse(.libPaths()), collapse = ""), ')); ',
    'f <- function(name, ...) .Call(get(paste0("_Varnex_", name), envir = asNamespace("Varnex")), ...); ',
    setup, '; cat("started\\n"); ',
    'r <- tryCatch({ ', call, '; "finished" }, interrupt = function(e) "interrupted"); ',
    'cat(r, "\\n", sep = ""); ',
    # the session goes on working after the interrupt
    'cat("after", round(f("pdist_intrinsic", array(c(1, 0, 0, 1), c(2, 1, 2)), "sphere")[1, 2], 6), "\\n")')
}

test_that("an interrupt ends a long table, and a long Stiefel pair, within half a second", {
  cases <- list(
    # 12.5 million SPD pairs: about four seconds on the two threads of the child
    table = list(setup = 'set.seed(1); S <- array(replicate(5000, { a <- matrix(rnorm(9), 3); crossprod(a) + diag(3) }), c(3, 3, 5000))',
                 call = 'f("pdist_intrinsic", S, "spd")', delay = 1),
    # frames that are not orthonormal: every pair runs all 12345 passes
    stiefel = list(setup = 'S <- array(1, c(3, 2, 3))', call = 'f("pdist_intrinsic", S, "stiefel")', delay = 0.3),
    # the tangent data of such frames, one point at a time
    dispersion = list(setup = 'S <- array(1, c(3, 2, 4))', call = 'f("cpp_dispersion", S, matrix(1, 3, 2), "stiefel")',
                      delay = 0.3))
  for (name in names(cases)) {
    case <- cases[[name]]
    seen <- interrupt_latency(interrupt_script(case$setup, case$call), case$delay)
    expect_true("interrupted" %in% seen$lines, label = paste(name, "was interrupted"))
    expect_lt(seen$latency, 0.5, label = paste(name, "seconds from SIGINT to the end of the call"))
    expect_true("after 1.570796 " %in% seen$lines, label = paste(name, "the session goes on"))
  }
})

# fun() evaluated in an Rscript child limited to 3 GB of address space
# (ulimit -v), within two minutes: its exit status and its value (NULL when
# it gave none).
in_small_child <- function(fun) {
  script <- tempfile(fileext = ".rds")
  saveRDS(fun, script)
  out <- tempfile(fileext = ".rds")
  code <- sprintf('.libPaths(c(%s)); saveRDS(readRDS("%s")(), "%s")',
                  paste0(deparse(.libPaths()), collapse = ""), script, out)
  status <- system2("bash", c("-c", shQuote(sprintf("ulimit -v 3000000; OMP_NUM_THREADS=2 '%s' -e %s",
                                                 file.path(R.home("bin"), "Rscript"), shQuote(code)))),
                    stdout = FALSE, stderr = FALSE, timeout = 120)
  list(status = status, value = if (file.exists(out)) readRDS(out))
}

test_that("a table that cannot fit fails with R's out-of-memory error and gives its memory back", {
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")),
          "AddressSanitizer's shadow memory does not fit in the address-space limit")
  memory_check <- function() {
    f <- function(name, ...) .Call(get(paste0("_Varnex_", name), envir = asNamespace("Varnex")), ...)
    rss <- function() as.numeric(gsub("[^0-9]", "", grep("^VmRSS", readLines("/proc/self/status"), value = TRUE))) / 1024
    z <- matrix(rnorm(3 * 30000), 3)
    X <- array(z / rep(sqrt(colSums(z^2)), each = 3), c(3, 1, 30000))
    Y <- X[, , rep(1:30000, length.out = 70000), drop = FALSE]
    invisible(gc())
    before <- rss()
    why <- c(replicate(3, tryCatch({ f("pdist_intrinsic", X, "sphere"); "ok" }, error = conditionMessage)),
             tryCatch({ f("pdist_extrinsic", X, "spd"); "ok" }, error = conditionMessage),
             # more than 2^32 entries: past Armadillo's 32-bit index limit
             tryCatch({ f("cpp_dist2ext", Y, Y, "sphere"); "ok" }, error = conditionMessage))
    invisible(gc())
    list(why = why, grew = rss() - before, still = f("pdist_intrinsic", X[, , 1:2, drop = FALSE], "sphere"))
  }
  # 3 GB of address space: a 30,000-point table needs 6.7 GB, 70,000 x 70,000 36.5 GB
  run <- in_small_child(memory_check)
  expect_identical(run$status, 0L)
  got <- run$value
  expect_identical(got$why, c(rep("cannot allocate vector of size 6.7 Gb", 4),
                              "cannot allocate vector of size 36.5 Gb"))
  expect_lt(got$grew, 50)
  expect_identical(dim(got$still), c(2L, 2L))
})

test_that("through the R layer too, a table that cannot fit fails with R's own error", {
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")),
          "AddressSanitizer's shadow memory does not fit in the address-space limit")
  skip_if_not_installed("future")
  layer_check <- function() {
    unit_rows <- function(n) {
      z <- matrix(rnorm(3 * n), 3)
      Varnex::manifold_sample(t(z / rep(sqrt(colSums(z^2)), each = 3)), "sphere")
    }
    x <- unit_rows(30000)
    y <- unit_rows(18000)
    future::plan(future::sequential)
    calls <- list(
      within = function() Varnex::dist_intrinsic(x),
      extrinsic = function() Varnex::dist_extrinsic(x),
      between = function() Varnex::dist_intrinsic(x, x),
      blocks = function() Varnex::dist_intrinsic(x, blocks = 3),
      # the 2.4 GB table fits, its first block (with the table) does not
      block = function() Varnex::dist_intrinsic(y, blocks = 2))
    why <- lapply(calls, function(call) {
      tryCatch({ call(); "ok" }, error = function(e) {
        list(message = conditionMessage(e), class = class(e), call = conditionCall(e))
      })
    })
    list(why = why, still = Varnex::dist_intrinsic(x[1:2]))
  }
  run <- in_small_child(layer_check)
  expect_identical(run$status, 0L)
  r_error <- function(size) list(message = paste("cannot allocate vector of size", size),
                                 class = c("simpleError", "error", "condition"), call = NULL)
  got <- run$value$why
  for (name in c("within", "extrinsic", "between", "blocks")) {
    expect_identical(got[[name]], r_error("6.7 Gb"), label = name)
  }
  expect_match(got$block$message, "^cannot allocate vector of size [0-9.]+ (Mb|Gb)$")
  expect_identical(got$block[-1], r_error("")[-1])
  expect_identical(dim(run$value$still), c(2L, 2L))
})

# Blocked tables on the future framework: workers are processes of their
# own, which an interrupt of the session does not reach and which can die.

# SPD 3x3 points, enough for a table of about ten seconds on two one-thread
# workers, and 40 of them for a short one.
spd_rows <- function(n) {
  set.seed(1)
  Varnex::manifold_sample(replicate(n, { a <- matrix(rnorm(9), 3); crossprod(a) + diag(3) },
                                    simplify = FALSE), "spd")
}

# Run in an Rscript child: sets the plan, says which worker processes it
# has (multisession and cluster; multicore children exist only while they
# compute), computes a long blocked table, and after it has been
# interrupted times a short one.
interrupted_table <- function(plan, spd_rows) {
  strategy <- get(plan, envir = asNamespace("future"))
  if (plan == "multicore") {
    future::plan(strategy, workers = 2)
  } else {
    # cluster workers start with the default library paths otherwise
    future::plan(strategy, workers = 2, rscript_libs = .libPaths())
  }
  pids <- if (plan != "multicore") {
    vapply(lapply(1:2, function(i) future::future(Sys.getpid())), future::value, 1L)
  }
  x <- spd_rows(8000)
  small <- x[1:40]
  cat("workers", pids, "\n")
  cat("started\n")
  r <- tryCatch({ Varnex::dist_intrinsic(x, blocks = 4); "finished" },
                interrupt = function(e) "interrupted")
  cat(r, "\n")
  t0 <- Sys.time()
  same <- identical(Varnex::dist_intrinsic(small, blocks = 2), Varnex::dist_intrinsic(small))
  cat("after", same, as.numeric(difftime(Sys.time(), t0, units = "secs")), "\n")
}

# CPU seconds of each process, NA for one that is gone (or a zombie).
cpu_seconds <- function(pids) {
  vapply(pids, function(pid) {
    tryCatch({
      h <- ps::ps_handle(pid)
      if (ps::ps_status(h) == "zombie") NA_real_ else sum(ps::ps_cpu_times(h)[c("user", "system")])
    }, error = function(e) NA_real_)
  }, numeric(1))
}

test_that("after an interrupt of a blocked table the workers stop within a second, and the next call works", {
  skip_if_not_installed("future")
  skip_if_not_installed("ps")
  for (plan in c("multisession", "multicore", "cluster")) {
    script <- tempfile(fileext = ".rds")
    saveRDS(interrupted_table, script)
    code <- sprintf('.libPaths(c(%s)); readRDS("%s")("%s", %s)',
                    paste0(deparse(.libPaths()), collapse = ""), script, plan,
                    paste0(deparse(spd_rows), collapse = "\n"))
    p <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("-e", code),
                               stdout = "|", stderr = "|",
                               env = c("current", OMP_NUM_THREADS = "1"))
    pids <- integer(0)
    on.exit({ p$kill(); tools::pskill(pids, tools::SIGKILL) }, add = TRUE)
    lines <- character()
    deadline <- Sys.time() + 60
    while (!"started" %in% lines && p$is_alive() && Sys.time() < deadline) {
      p$poll_io(1000)
      lines <- c(lines, p$read_output_lines())
    }
    pids <- as.integer(strsplit(trimws(sub("^workers", "", grep("^workers", lines, value = TRUE))), " ")[[1]])
    Sys.sleep(1.5)
    # the forked children of a multicore plan
    children <- tryCatch(vapply(ps::ps_children(ps::ps_handle(p$get_pid())), ps::ps_pid, 1L),
                         error = function(e) integer(0))
    pids <- union(pids, children)
    computing <- cpu_seconds(pids)
    p$interrupt()
    Sys.sleep(1)
    at_1s <- cpu_seconds(pids)
    Sys.sleep(1)
    at_2s <- cpu_seconds(pids)
    while (!any(grepl("^after", lines)) && p$is_alive() && Sys.time() < deadline) {
      p$poll_io(200)
      lines <- c(lines, p$read_output_lines())
    }
    p$wait(10000)
    lines <- c(lines, p$read_output_lines())
    expect_identical(length(pids), 2L, label = paste(plan, "workers seen"))
    # both had been computing the table for most of the 1.5 s
    expect_true(all(computing > 0.5), label = paste(plan, "workers busy before the interrupt"))
    expect_true("interrupted " %in% lines, label = paste(plan, "the call was interrupted"))
    # a second after the interrupt each worker is gone or gains no CPU time
    # (the clock counts in hundredths of a second)
    stopped <- is.na(at_1s) | (!is.na(at_2s) & at_2s - at_1s < 0.02)
    expect_true(all(stopped), label = paste(plan, "workers stopped within a second"))
    # the next call works, on new workers (which take about a second to
    # start), instead of waiting some eight seconds for the old blocks
    after <- strsplit(grep("^after", lines, value = TRUE), " ")[[1]]
    expect_identical(after[2], "TRUE", label = paste(plan, "the next call's table"))
    expect_lt(as.numeric(after[3]), 4, label = paste(plan, "seconds of the next call"))
  }
})

# In a child (callr): kills the worker of the first block of a long blocked
# table after one second, then, on the new workers, one that is idle; each
# time the call after works.
lost_workers <- function(plan, spd_rows) {
  strategy <- get(plan, envir = asNamespace("future"))
  if (plan == "multicore") {
    future::plan(strategy, workers = 2)
  } else {
    # cluster workers start with the default library paths otherwise
    future::plan(strategy, workers = 2, rscript_libs = .libPaths())
  }
  pids <- function() vapply(lapply(1:2, function(i) future::future(Sys.getpid())), future::value, 1L)
  x <- spd_rows(8000)
  small <- x[1:40]
  reference <- Varnex::dist_intrinsic(small)
  run <- function(code) {
    tryCatch({ code; "ok" }, error = function(e) list(message = conditionMessage(e), class = class(e)))
  }
  busy <- pids()
  killer <- processx::process$new("sh", c("-c", sprintf("sleep 1; kill -9 %d", busy[1])))
  t0 <- Sys.time()
  during <- run(Varnex::dist_intrinsic(x, blocks = 4))
  seconds <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  after_busy <- identical(Varnex::dist_intrinsic(small, blocks = 2), reference)
  idle <- pids()
  tools::pskill(idle[2], tools::SIGKILL)
  Sys.sleep(0.5)
  before <- run(Varnex::dist_intrinsic(small, blocks = 2))
  after_idle <- identical(Varnex::dist_intrinsic(small, blocks = 2), reference)
  list(busy = busy, idle = idle, during = during, seconds = seconds, after_busy = after_busy,
       before = before, after_idle = after_idle)
}

test_that("a worker that dies is named in the error, and the next call works", {
  skip_if_not_installed("future")
  for (plan in c("multisession", "cluster")) {
    got <- in_child(lost_workers, list(plan, spd_rows), threads = 1, timeout = 120)
    first <- range(Varnex:::.row_blocks(8000, 4, within = TRUE)[[1]])
    worker_error <- c("varnex_worker_error", "error", "condition")
    expect_identical(got$during, list(
      message = sprintf(paste("dist_intrinsic: worker process %d of the future plan died while",
                              "computing rows %d to %d of the table; the next call runs on new workers"),
                        got$busy[1], first[1], first[2]),
      class = worker_error), label = plan)
    # the error comes when the worker's connection closes, not after the
    # other blocks (some eight seconds)
    expect_lt(got$seconds, 4, label = plan)
    expect_true(got$after_busy, label = plan)
    expect_false(any(got$idle %in% got$busy), label = plan)
    expect_identical(got$before, list(
      message = sprintf(paste("dist_intrinsic: worker process %d of the future plan has died;",
                              "the next call runs on new workers"), got$idle[2]),
      class = worker_error), label = plan)
    expect_true(got$after_idle, label = plan)
  }
})
