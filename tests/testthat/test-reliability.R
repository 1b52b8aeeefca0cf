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

# Runs `code` in Rscript: it prints "started" just before the long call and
# "interrupted" or "finished" after it; SIGINT is sent `delay` seconds after
# "started". Returns the seconds from the signal to "interrupted", and the
# child's further output.
interrupt_latency <- function(code, delay, threads = 2) {
  p <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("-e", code),
                             stdout = "|", stderr = "|",
                             env = c("current", OMP_NUM_THREADS = as.character(threads)))
  on.exit(p$kill())
  lines <- character()
  deadline <- Sys.time() + 60
  while (!"started" %in% lines && Sys.time() < deadline) {
    p$poll_io(1000)
    lines <- c(lines, p$read_output_lines())
  }
  Sys.sleep(delay)
  sent <- Sys.time()
  p$interrupt()
  while (!any(lines %in% c("interrupted", "finished")) && Sys.time() < deadline) {
    p$poll_io(50)
    lines <- c(lines, p$read_output_lines())
  }
  latency <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
  p$wait(30000)
  list(latency = latency, lines = c(lines, p$read_all_output_lines()))
}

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
  layer_check <- function() {
    unit_rows <- function(n) {
      z <- matrix(rnorm(3 * n), 3)
      Varnex::manifold_sample(t(z / rep(sqrt(colSums(z^2)), each = 3)), "sphere")
    }
    x <- unit_rows(30000)
    calls <- list(
      within = function() Varnex::dist_intrinsic(x),
      extrinsic = function() Varnex::dist_extrinsic(x),
      between = function() Varnex::dist_intrinsic(x, x))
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
  for (name in c("within", "extrinsic", "between")) {
    expect_identical(got[[name]], r_error("6.7 Gb"), label = name)
  }
  expect_identical(dim(run$value$still), c(2L, 2L))
})
