# The door to R: registration, argument conversion, error conditions.

routine_table <- data.frame(
  name = c("pdist_intrinsic", "pdist_extrinsic", "convert_3toM", "cpp_equivariant",
           "cpp_distint", "cpp_dist2int", "cpp_distext", "cpp_dist2ext",
           "cpp_dispersion", "frechet_extrinsic", "frechet_intrinsic"),
  nargs = c(2, 2, 2, 2, 2, 3, 2, 3, 3, 2, 3))

test_that("exactly the eleven routines are registered, with their argument counts", {
  reg <- getDLLRegisteredRoutines("Varnex")
  expect_length(reg$.C, 0)
  expect_length(reg$.Fortran, 0)
  expect_length(reg$.External, 0)
  calls <- reg$.Call
  expect_identical(names(calls), paste0("_Varnex_", routine_table$name))
  expect_identical(vapply(calls, `[[`, numeric(1), "numParameters"),
                   setNames(routine_table$nargs, names(calls)))
  # dynamic lookup is off: an unregistered symbol cannot be reached
  expect_error(.Call("R_init_Varnex", PACKAGE = "Varnex"), "not available")
  expect_error(.Call("pdist_intrinsic", 1, 1, PACKAGE = "Varnex"), "not available")
})

test_that("conversion failures carry the converters' messages", {
  S <- sample_of(list(c(1, 0, 0), c(0, 1, 0)))
  cube_dims <- "Error converting object to arma::Cube<T>:\nInput array must have exactly 3 dimensions.\n"
  cases <- list(
    list(sample = matrix(1, 3, 2), type = "sphere", msg = cube_dims),
    list(sample = c(1, 2, 3), type = "sphere",
         msg = "Not compatible with requested type: [type=NULL; target=integer]."),
    list(sample = array("a", c(3, 1, 2)), type = "sphere",
         msg = "Not compatible with requested type: [type=character; target=double]."),
    list(sample = list(1, 2), type = "sphere",
         msg = "Not compatible with requested type: [type=list; target=double]."),
    list(sample = S, type = c("sphere", "spd"),
         msg = "Expecting a single string value: [type=character; extent=2]."),
    list(sample = S, type = 1, msg = "Expecting a single string value: [type=double; extent=1]."),
    list(sample = S, type = character(0),
         msg = "Expecting a single string value: [type=character; extent=0]."),
    # both bad: the last argument is converted first
    list(sample = matrix(1, 3, 2), type = 1,
         msg = "Expecting a single string value: [type=double; extent=1].")
  )
  for (case in cases) {
    expect_error(routine("pdist_intrinsic", case$sample, case$type), case$msg, fixed = TRUE)
  }
  # a point without dim; the point's message beats the first sample's
  expect_error(routine("frechet_intrinsic", c(1, 0, 0), S, "sphere"), "Not a matrix.", fixed = TRUE)
  expect_error(routine("cpp_dispersion", 1:3, c(1, 0, 0), "sphere"), "Not a matrix.", fixed = TRUE)
  expect_error(routine("cpp_dist2int", matrix(1), array("a", c(1, 1, 1)), "sphere"),
               "[type=character; target=double]", fixed = TRUE)
})

test_that("conditions have the class chain of the C++ exception", {
  S <- sample_of(list(c(1, 0, 0)))
  chain <- function(expr) class(console_of(expr)$value)
  expect_identical(chain(routine("cpp_dispersion", S, matrix(1, 2, 1), "euclidean")),
                   c("std::logic_error", "C++Error", "error", "condition"))
  expect_identical(chain(routine("convert_3toM", empty_sample(3, 1), "sphere")),
                   c("std::out_of_range", "C++Error", "error", "condition"))
  expect_identical(chain(routine("pdist_intrinsic", matrix(1), "sphere")),
                   c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_identical(chain(routine("pdist_intrinsic", S, 1)),
                   c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  e <- expect_native_error(routine("cpp_dispersion", S, matrix(1, 2, 1), "euclidean"),
                           "subtraction: incompatible matrix dimensions")
  expect_identical(conditionMessage(e), "subtraction: incompatible matrix dimensions: 3x1 and 2x1")
})

test_that("Armadillo writes its errors and its decomposition warnings on the error console", {
  S <- sample_of(list(c(1, 0, 0)))
  seen <- console_of(routine("cpp_dispersion", S, matrix(1, 2, 1), "euclidean"))
  expect_identical(seen$err, "error: subtraction: incompatible matrix dimensions: 3x1 and 2x1")
  expect_identical(seen$out, character(0))
  # a failed eigen-decomposition warns (warning level 3), then k > 0 columns fail
  seen <- console_of(routine("frechet_extrinsic", array(NaN, c(3, 1, 2)), "grassmann"))
  expect_true("warning: eig_sym(): decomposition failed" %in% seen$err)
  expect_identical(tail(seen$err, 1), "error: Mat::tail_cols(): size out of bounds")
  expect_identical(conditionMessage(seen$value), "Mat::tail_cols(): size out of bounds")
})

test_that("integer, logical and double input give the same results, also under gctorture", {
  set.seed(11)
  ints <- array(c(1L, 0L, 2L, -1L, 3L, 1L, 0L, 2L, 2L, 5L, 4L, 1L), c(2, 2, 3))
  spd_ints <- array(c(2L, 1L, 1L, 2L, 3L, 0L, 0L, 1L, 4L, 1L, 1L, 3L), c(2, 2, 3))
  calls <- list(
    function(s) routine("pdist_intrinsic", s, "euclidean"),
    function(s) routine("pdist_extrinsic", s, "spd"),
    function(s) routine("convert_3toM", s, "spd"),
    function(s) routine("cpp_equivariant", s, "euclidean"),
    function(s) routine("cpp_distint", s, "spd"),
    function(s) routine("cpp_dist2int", s, s, "spd"),
    function(s) routine("cpp_distext", s, "euclidean"),
    function(s) routine("cpp_dist2ext", s, s, "spd"),
    function(s) routine("cpp_dispersion", s, matrix(c(2L, 0L, 0L, 2L), 2), "spd"),
    function(s) routine("frechet_extrinsic", s, "spd"),
    function(s) routine("frechet_intrinsic", matrix(c(2L, 0L, 0L, 2L), 2), s, "spd"))
  on.exit(gctorture(FALSE))
  for (f in calls) {
    want <- f(array(as.double(spd_ints), dim(spd_ints)))
    gctorture(TRUE)
    got <- f(spd_ints)
    gctorture(FALSE)
    expect_identical(got, want)
  }
  lgl <- array(c(TRUE, FALSE, FALSE, TRUE), c(2, 1, 2))
  expect_identical(routine("pdist_extrinsic", lgl, "euclidean"),
                   routine("pdist_extrinsic", array(c(1, 0, 0, 1), c(2, 1, 2)), "euclidean"))
  expect_identical(routine("pdist_intrinsic", ints, "euclidean"),
                   routine("pdist_intrinsic", array(as.double(ints), dim(ints)), "euclidean"))
})

test_that("results carry their dimensions, also when empty", {
  expect_identical(dim(routine("pdist_intrinsic", empty_sample(3, 1), "nothing")), c(0L, 0L))
  expect_identical(dim(routine("frechet_intrinsic", matrix(1, 3, 1), empty_sample(3, 1), "nothing")),
                   c(0L, 1L))
  expect_identical(dim(routine("frechet_intrinsic", matrix(c(1, 0)), sample_of(list(c(1, 0))), "sphere")),
                   c(1L, 1L))
})

test_that("no routine changes its arguments", {
  S <- sample_of(list(spd_matrix(3), spd_matrix(3)))
  x <- spd_matrix(3)
  S0 <- S + 0; x0 <- x + 0
  routine("cpp_dispersion", S, x, "spd")
  routine("frechet_extrinsic", S, "spd")
  routine("frechet_intrinsic", x, S, "stiefel")
  expect_identical(S, S0)
  expect_identical(x, x0)
})
