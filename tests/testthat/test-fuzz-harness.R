# The fuzzer (tools/fuzz.R, in the source tree but not in the package) draws
# the arguments of every exported function and S3 method from a table keyed
# by the functions' real argument names. These tests run only in the source
# tree, where the script is.

fuzz_script <- function() {
  script <- normalizePath(file.path("..", "..", "tools", "fuzz.R"), mustWork = FALSE)
  skip_if_not(file.exists(script), "tools/fuzz.R is not in this tree")
  script
}

varnex_lib <- function() dirname(system.file(package = "Varnex"))

# Runs Rscript with `args`, for at most five minutes; its exit status and the
# lines it wrote.
rscript <- function(args) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), args,
                                  stdout = TRUE, stderr = TRUE, timeout = 300))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"),
       output = out)
}

test_that("the argument table names every formal of every exported function and method", {
  fuzz <- new.env()
  sys.source(fuzz_script(), envir = fuzz)
  targets <- fuzz$r_targets()
  expect_identical(fuzz$check_table(targets), character(0))
  # what a new function, a new argument and a removed one look like
  t <- targets[[match("exp_map", vapply(targets, `[[`, "", "label"))]]
  new_fun <- list(call = "exp_map2", fun = function(at, v) NULL, method_of = NULL,
                  label = "exp_map2")
  grown <- t
  grown$fun <- function(at, v, manifold = NULL, check = TRUE, tol = 1e-6, retract = TRUE) NULL
  shrunk <- t
  shrunk$fun <- function(at, v, manifold = NULL, check = TRUE) NULL
  others <- Filter(function(x) x$label != "exp_map", targets)
  expect_identical(fuzz$check_table(c(others, list(t, new_fun))),
                   "exp_map2 has no entry in R_ARGS (tools/fuzz.R)")
  expect_identical(fuzz$check_table(c(others, list(grown))),
                   "exp_map has the argument retract, which its entry in R_ARGS does not describe")
  expect_identical(fuzz$check_table(c(others, list(shrunk))),
                   "the entry of exp_map in R_ARGS describes an argument tol, which it does not have")
  expect_identical(fuzz$check_table(others),
                   "R_ARGS has an entry for exp_map, which the package does not export")
})

test_that("the fuzzer stops with exit status 2, naming the function, when one has no entry", {
  script <- fuzz_script()
  code <- sprintf(paste0("fuzz <- new.env(); sys.source(%s, envir = fuzz); ",
                         "fuzz$load_varnex(%s); fuzz$R_ARGS$tangent_pca <- NULL; ",
                         "fuzz$require_table(fuzz$r_targets())"),
                  deparse(script), deparse(varnex_lib()))
  res <- rscript(c("-e", shQuote(code)))
  expect_identical(res$status, 2L)
  expect_true(any(res$output == "fuzz: tangent_pca has no entry in R_ARGS (tools/fuzz.R)"))
})

test_that("the valid draws of every function are what their roles say, and run", {
  # three cases of each R function with all arguments valid: the harness
  # draws, runs and judges them without failing itself, and each check of a
  # result refuses a value of the wrong kind
  res <- rscript(c(shQuote(fuzz_script()), "--self-test", "3", "--lib", shQuote(varnex_lib())))
  expect_identical(res$status, 0L)
  expect_true(any(res$output == "self-test: the harness drew, ran and judged every case"))
})

test_that("the fuzzer takes the package's documented results for what they are, and no more", {
  fuzz <- new.env()
  sys.source(fuzz_script(), envir = fuzz)
  # a case of function `target` called on `args`, its sample on `m` with
  # points of shape d, every argument valid; `info` as the generators leave it
  judged <- function(target, call, args, m, d, info, tamper = identity) {
    ctx <- new.env()
    ctx$m <- m
    ctx$d <- d
    ctx$points_ok <- TRUE
    ctx$info <- info
    case <- list(kind = "r", target = target, entry = fuzz$R_ARGS[[target]], ctx = ctx,
                 given = args, given_names = names(args), args = args, all_valid = TRUE,
                 call = call, env = list2env(args))
    fuzz$judge(case, tamper(fuzz$execute(case)))$verdict
  }
  # the extrinsic mean of antipodal points, returned with its warning
  poles <- manifold_sample(rbind(c(0, 0, 1), c(0, 0, -1)), "sphere")
  mean_of <- function(tamper = identity) {
    judged("extrinsic_mean", quote(Varnex::extrinsic_mean(x)), list(x = poles), "sphere",
           c(3L, 1L), list(x = list(n = 2L)), tamper)
  }
  expect_identical(mean_of(), "ok")
  expect_identical(mean_of(function(out) { out$warnings <- list(); out }), "off-manifold")
  # the proportions of variance of points all at the point of tangency
  same <- manifold_sample(rbind(c(0, 1, 0), c(0, 1, 0)), "sphere")
  summary_of <- function(tamper = identity) {
    judged("summary.tangent_pca", quote(summary(object)),
           list(object = tangent_pca(same, at = c(0, 1, 0))), "sphere", c(3L, 1L),
           list(object = list(n = 2L, r = 2L)), tamper)
  }
  expect_identical(summary_of(), "ok")
  expect_identical(summary_of(function(out) {
    out$value$importance[1L, ] <- c(1, 0)
    out
  }), "silent-nan")
})

test_that("a valid sample of the fuzzer is one the package accepts", {
  fuzz <- new.env()
  sys.source(fuzz_script(), envir = fuzz)
  fuzz$load_varnex(varnex_lib())
  # an extreme draw: an SPD matrix of condition 1e16 (eigenvalues 1e8 and
  # 2e-9) whose Cholesky factorisation fails, next to a plain one; it is no
  # valid sample, and plain points are drawn in its place
  edge <- array(c(16287900.790503608, -36925524.598698288, -36925524.598698288,
                  83712099.209496379, 2, 1, 1, 2), c(2, 2, 2))
  expect_error(manifold_sample(edge, "spd"), "is not positive definite")
  fuzz$family_array <- function(m, d, n) list(arr = edge, family = "extreme")
  set.seed(16)
  s <- fuzz$valid_sample("spd", c(2L, 2L), 2L, names = FALSE)
  expect_identical(s$family, "spread")
  expect_identical(as.array(manifold_sample(s$arr, "spd")), s$arr)
  expect_identical(as.array(s$x), s$arr)
})
