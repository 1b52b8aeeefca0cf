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
