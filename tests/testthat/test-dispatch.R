# Manifold names: exact matching, and what each operation does with a name
# outside the catalogue.

line <- function(op, name) sprintf("Qorvel::manifunc_%s : %s is not yet implemented.", op, name)

test_that("only exact names match; others print one line per kernel call", {
  S <- sample_of(list(c(1, 0), c(0, 1), c(-1, 0)))
  for (name in c("Euclidean", "SPHERE", "sphere ", "", "NA", "sph")) {
    seen <- console_of(routine("pdist_intrinsic", S, name))
    expect_identical(seen$out, rep(line("dist", name), 3))
    expect_identical(seen$value, matrix(c(0, NA, NA, NA, 0, NA, NA, NA, 0), 3))
  }
  expect_identical(console_of(routine("pdist_intrinsic", S, NA_character_))$out,
                   rep(line("dist", "NA"), 3))
})

test_that("each operation has its own line; distances give NA, the others fail with an empty message", {
  S <- sample_of(list(c(1, 0), c(0, 1)))
  x <- matrix(c(1, 0))
  cases <- list(
    list(call = function() routine("cpp_dist2ext", S, S, "circle"), out = rep(line("extdist", "circle"), 4)),
    list(call = function() routine("pdist_extrinsic", S, "circle"), out = line("extdist", "circle")),
    list(call = function() routine("frechet_intrinsic", x, S, "circle"), out = rep(line("dist", "circle"), 2)),
    list(call = function() routine("cpp_dispersion", S, x, "circle"), out = line("log", "circle")),
    list(call = function() routine("convert_3toM", S, "circle"), out = line("equiv", "circle")),
    list(call = function() routine("cpp_equivariant", S, "circle"), out = line("equiv", "circle")),
    list(call = function() routine("frechet_extrinsic", S, "circle"), out = line("equiv", "circle")))
  for (case in cases) {
    seen <- console_of(case$call())
    expect_identical(seen$out, case$out)
    if (inherits(seen$value, "error")) {
      expect_identical(conditionMessage(seen$value), "")
      expect_s3_class(seen$value, "Rcpp::exception")
    }
  }
  value <- function(expr) console_of(expr)$value
  expect_identical(value(routine("pdist_extrinsic", S, "circle")), matrix(c(0, NA, NA, 0), 2))
  expect_identical(value(routine("cpp_dist2ext", S, S, "circle")), matrix(NA_real_, 2, 2))
  expect_identical(value(routine("frechet_intrinsic", x, S, "circle")), matrix(NA_real_, 2, 1))
})

test_that("empty samples never reach the kernel, so an unknown name is silent", {
  E <- empty_sample(2, 1)
  S <- sample_of(list(c(1, 0)))
  x <- matrix(c(1, 0))
  for (call in list(
    function() routine("pdist_intrinsic", E, "circle"),
    function() routine("pdist_extrinsic", S, "circle"),     # one point, no pair
    function() routine("cpp_dist2int", E, S, "circle"),
    function() routine("cpp_dist2ext", S, E, "circle"),
    function() routine("frechet_intrinsic", x, E, "circle"),
    function() routine("cpp_dispersion", E, x, "circle"))) {
    seen <- console_of(call())
    expect_identical(seen$out, character(0))
    expect_false(inherits(seen$value, "error"))
  }
  expect_identical(routine("pdist_extrinsic", S, "circle"), matrix(0))
  expect_identical(dim(routine("cpp_dist2int", E, S, "circle")), c(0L, 1L))
  expect_identical(dim(routine("cpp_dispersion", E, matrix(0, 3, 2), "circle")), c(6L, 0L))
})
