# Results, console lines and failures do not depend on the number of
# threads. This file is about thread teams: it runs every routine on every
# manifold in children at 1, 2 and 4 OpenMP threads, on samples large enough
# that the work goes to a team.

set.seed(70)
unit_sample <- function(n, p) {
  z <- matrix(rnorm(n * p), p)
  array(z / rep(sqrt(colSums(z^2)), each = p), c(p, 1, n))
}
spd_sample <- function(n, p) sample_of(replicate(n, spd_matrix(p), FALSE))
frame_sample <- function(n, p, k) sample_of(replicate(n, frame(p, k), FALSE))

# name, table sample, point sample (cheap per point, so larger), a point.
thread_cases <- list(
  list("euclidean", array(rnorm(6 * 700), c(3, 2, 700)), array(rnorm(6 * 2e5), c(3, 2, 2e5)),
       matrix(rnorm(6), 3)),
  list("sphere", unit_sample(800, 3), unit_sample(2e5, 3), unit_sample(1, 3)[, , 1, drop = FALSE][, , 1]),
  list("spd", spd_sample(150, 3), spd_sample(3000, 3), spd_matrix(3)),
  list("grassmann", frame_sample(200, 6, 2), frame_sample(5000, 6, 2), frame(6, 2)),
  list("stiefel", frame_sample(30, 5, 2), frame_sample(120, 5, 2), frame(5, 2)))

thread_calls <- unlist(lapply(thread_cases, function(case) {
  name <- case[[1]]; S <- case[[2]]; P <- case[[3]]
  x <- matrix(case[[4]], dim(S)[1])
  half <- S[, , seq_len(dim(S)[3] %/% 2), drop = FALSE]
  list(
    list("pdist_intrinsic", list(S, name)), list("cpp_distint", list(S, name)),
    list("pdist_extrinsic", list(S, name)), list("cpp_distext", list(S, name)),
    list("cpp_dist2int", list(half, S, name)), list("cpp_dist2ext", list(half, S, name)),
    list("convert_3toM", list(P, name)), list("cpp_equivariant", list(P, name)),
    list("frechet_extrinsic", list(P, name)), list("frechet_intrinsic", list(x, P, name)),
    list("cpp_dispersion", list(P, x, name)))
}), recursive = FALSE)

# Console text and failures under threads: an SPD sample whose point 1 is
# the singular matrix of ones (solve warns at every pair of row 1, and the
# logarithm fails at some), and whose point 121 has a NaN (a failure at the
# latest at (1, 121)).
noisy <- spd_sample(300, 3)
noisy[, , 1] <- matrix(1, 3, 3)
noisy[, , 121] <- diag(c(1, 1, NaN))
thread_calls <- c(thread_calls, list(
  list("pdist_intrinsic", list(noisy, "spd")), list("cpp_dist2int", list(noisy[, , 1:50], noisy, "spd")),
  list("pdist_extrinsic", list(noisy, "spd")), list("convert_3toM", list(noisy, "spd")),
  list("cpp_dispersion", list(noisy, noisy[, , 41], "spd"))))

run_calls <- function(calls, record) lapply(calls, function(call) record(call[[1]], call[[2]]))

test_that("every routine gives the same values, console lines and failures at 1, 2 and 4 threads", {
  runs <- lapply(c(1, 2, 4), function(threads) {
    in_child(run_calls, list(thread_calls, console_record), threads = threads, timeout = 300)
  })
  for (i in seq_along(thread_calls)) {
    label <- paste(thread_calls[[i]][[1]], thread_calls[[i]][[2]][[length(thread_calls[[i]][[2]])]], i)
    expect_identical(runs[[2]][[i]], runs[[1]][[i]], label = paste(label, "at 2 threads"))
    expect_identical(runs[[3]][[i]], runs[[1]][[i]], label = paste(label, "at 4 threads"))
  }
  # The noisy table shows the serial loop: every line of row 1, in pair
  # order, up to its first failing pair, then that failure.
  noisy_run <- runs[[2]][[length(thread_calls) - 4]]
  row1 <- list()
  for (j in 2:121) {
    row1[[j - 1]] <- console_record("cpp_dist2int", list(noisy[, , 1, drop = FALSE],
                                                        noisy[, , j, drop = FALSE], "spd"))
    if (is.character(row1[[j - 1]]$value)) break
  }
  expect_identical(noisy_run$err, unlist(lapply(row1, `[[`, "err")))
  expect_identical(noisy_run$value, row1[[length(row1)]]$value)
  expect_match(noisy_run$value, "^error: ")
  expect_gt(sum(noisy_run$err == "warning: solve(): system is singular; attempting approx solution"), 5)
})

test_that("RhpcBLASctl::omp_set_num_threads() at run time sets the team size", {
  skip_if_not_installed("RhpcBLASctl")
  skip_if(parallel::detectCores() < 2, "one core cannot keep two threads busy")
  cpu_per_second <- function() {
    f <- get("_Varnex_pdist_intrinsic", envir = asNamespace("Varnex"))
    set.seed(1)
    S <- array(replicate(1800, { a <- matrix(rnorm(9), 3); crossprod(a) + diag(3) }), c(3, 3, 1800))
    vapply(c(2, 1), function(threads) {
      RhpcBLASctl::omp_set_num_threads(threads)
      t <- system.time(.Call(f, S, "spd"))
      t[["user.self"]] / t[["elapsed"]]
    }, numeric(1))
  }
  ratio <- in_child(cpu_per_second, threads = 2)
  expect_gt(ratio[1], 1.4)   # two threads busy
  expect_lt(ratio[2], 1.2)   # one
})

test_that("a long run shows cli's progress bar as the option Varnex.progress and the session say", {
  bar_lines <- function(asked) {
    f <- get("_Varnex_pdist_intrinsic", envir = asNamespace("Varnex"))
    set.seed(1)
    S <- array(replicate(2500, { a <- matrix(rnorm(9), 3); crossprod(a) + diag(3) }), c(3, 3, 2500))
    options(Varnex.progress = asked, cli.progress_show_after = 0, cli.dynamic = TRUE)
    out <- utils::capture.output(err <- utils::capture.output(d <- .Call(f, S, "spd"), type = "message"))
    list(text = c(out, err), d = d[1:3, 1:3])
  }
  shown <- in_child(bar_lines, list(TRUE), threads = 1)
  quiet <- in_child(bar_lines, list(FALSE), threads = 1)
  expect_true(any(grepl("%", shown$text)))
  expect_identical(quiet$text, character(0))
  expect_identical(shown$d, quiet$d)
  # by default: none in batch runs and tests
  default <- in_child(bar_lines, list(NULL), threads = 1)
  expect_identical(default$text, character(0))
  # an interactive session shows it by default, and options(Varnex.progress
  # = FALSE) turns it off
  interactive_run <- function(option) {
    script <- tempfile(fileext = ".R")
    writeLines(c(
      sprintf(".libPaths(c(%s, .libPaths()))", paste(deparse(.libPaths()), collapse = "")),
      sprintf("options(Varnex.progress = %s, cli.progress_show_after = 0, cli.dynamic = TRUE)",
              deparse(option)),
      "f <- get('_Varnex_pdist_intrinsic', envir = asNamespace('Varnex'))",
      "set.seed(1)",
      "S <- array(replicate(2500, { a <- matrix(rnorm(9), 3); crossprod(a) + diag(3) }), c(3, 3, 2500))",
      "cat('session:', interactive(), fill = TRUE)", "invisible(.Call(f, S, 'spd'))"), script)
    env <- c("current", OMP_NUM_THREADS = "1", TESTTHAT = "false")
    r <- processx::run(file.path(R.home("bin"), "R"),
                       c("--interactive", "--no-save", "--no-restore", "-q"), stdin = script,
                       env = env, timeout = 120, error_on_status = FALSE)
    paste(r$stdout, r$stderr)
  }
  on <- interactive_run(NULL)
  expect_match(on, "session: TRUE")
  expect_match(on, "%")
  expect_false(grepl("%", interactive_run(FALSE)))
})

test_that("within-sample tables of 40 points and more are exactly symmetric at 1 and 2 threads", {
  # the upper triangle is mirrored from the lower one in tiles of 32 rows,
  # on the team from 1024 points on
  set.seed(71)
  cases <- list(
    euclidean = manifold_sample(array(rnorm(6 * 45), c(3, 2, 45)), "euclidean"),
    sphere = manifold_sample(unit_sample(45, 3), "sphere"),
    sphere_1100 = manifold_sample(unit_sample(1100, 3), "sphere"),
    spd = manifold_sample(spd_sample(70, 3), "spd"),
    grassmann = manifold_sample(frame_sample(45, 5, 2), "grassmann"),
    stiefel = manifold_sample(frame_sample(41, 4, 2), "stiefel"))
  tables <- function(cases) {
    lapply(cases, function(x) list(intrinsic = Varnex::dist_intrinsic(x),
                                   extrinsic = Varnex::dist_extrinsic(x)))
  }
  for (threads in 1:2) {
    got <- in_child(tables, list(cases), threads = threads)
    for (name in names(cases)) {
      for (type in c("intrinsic", "extrinsic")) {
        d <- got[[name]][[type]]
        label <- paste(name, type, threads, "threads")
        expect_identical(d, t(d), label = label)
        expect_identical(diag(d), rep(0, nrow(d)), label = label)
      }
    }
  }
})

# The team of one call that is worth a team, seen from the system: a fresh
# child's threads after the call less those before it, plus the calling
# thread (GNU OpenMP keeps the threads of the largest team it has made).
# `env` is set for the child and OMP_NUM_THREADS is taken out of its
# environment unless given; `setup` runs in the child first.
team_of_call <- function(env = character(), setup = function() NULL) {
  run <- function(setup) {
    threads <- function() {
      line <- grep("^Threads:", readLines("/proc/self/status"), value = TRUE)
      as.integer(sub("^Threads:[[:space:]]*", "", line))
    }
    # what loading the packages starts (cli's timer thread) is counted before
    f <- get("_Varnex_pdist_intrinsic", envir = asNamespace("Varnex"))
    if (requireNamespace("RhpcBLASctl", quietly = TRUE)) RhpcBLASctl::omp_get_max_threads()
    before <- threads()
    setup()
    set.seed(1)
    S <- array(replicate(700, { a <- matrix(rnorm(9), 3); crossprod(a) + diag(3) }), c(3, 3, 700))
    .Call(f, S, "spd")
    threads() - before + 1L
  }
  unset <- setdiff(c("OMP_NUM_THREADS", "OMP_DYNAMIC", "OMP_THREAD_LIMIT"), names(env))
  withr::with_envvar(stats::setNames(rep(NA_character_, length(unset)), unset), {
    callr::r(run, list(setup), libpath = .libPaths(),
             env = c(callr::rcmd_safe_env(), env), timeout = 120)
  })
}

test_that("the default team leaves the cores that other processes keep busy, and an explicit choice is obeyed", {
  skip_on_os(c("windows", "mac", "solaris"))   # reads /proc
  skip_if_not_installed("processx")
  cores <- parallel::detectCores()
  skip_if(cores < 4, "too few cores to keep half of them busy")
  busy <- cores %/% 2
  hogs <- lapply(seq_len(busy), function(i) processx::process$new("sh", c("-c", "while :; do :; done")))
  on.exit(for (h in hogs) h$kill(), add = TRUE)
  Sys.sleep(0.5)
  # by default: at most the free cores (one more for a busy process that was
  # between time slices when the load was read)
  expect_lte(team_of_call(), cores - busy + 1)
  # setting the count back to its value at load time is the default again
  back <- function() {
    n <- RhpcBLASctl::omp_get_max_threads()
    RhpcBLASctl::omp_set_num_threads(3)
    RhpcBLASctl::omp_set_num_threads(n)
  }
  if (requireNamespace("RhpcBLASctl", quietly = TRUE)) {
    expect_lte(team_of_call(setup = back), cores - busy + 1)
  }
  # explicit choices, obeyed whatever the load
  expect_identical(team_of_call(c(OMP_NUM_THREADS = "3")), 3L)
  expect_identical(team_of_call(c(OMP_NUM_THREADS = "4", OMP_THREAD_LIMIT = "2")), 2L)
  expect_lte(team_of_call(c(OMP_THREAD_LIMIT = "2")), 2L)
  # OMP_DYNAMIC = false: no adjustment, so a team of every core
  expect_identical(team_of_call(c(OMP_DYNAMIC = "false")), cores)
  if (requireNamespace("RhpcBLASctl", quietly = TRUE)) {
    expect_identical(team_of_call(setup = function() RhpcBLASctl::omp_set_num_threads(3)), 3L)
  }
  for (h in hogs) h$kill()
  expect_false(any(vapply(hogs, function(h) h$is_alive(), NA)))
})
