# Tables in row blocks through the future framework: bit for bit the
# one-block table, on any plan.

set.seed(90)
block_cases <- list(
  sphere = manifold_sample(t(apply(matrix(rnorm(3 * 23), 23), 1, function(v) v / sqrt(sum(v^2)))), "sphere"),
  spd = manifold_sample(replicate(17, spd_matrix(3), simplify = FALSE), "spd"),
  stiefel = manifold_sample(replicate(9, frame(4, 2), simplify = FALSE), "stiefel"))

check_blocks <- function(blocks) {
  for (name in names(block_cases)) {
    x <- block_cases[[name]]
    y <- x[1:5]
    for (f in list(dist_intrinsic, dist_extrinsic)) {
      expect_identical(f(x, blocks = blocks), f(x), label = paste(name, blocks, "within"))
      expect_identical(f(y, x, blocks = blocks), f(y, x), label = paste(name, blocks, "between"))
    }
  }
}

test_that("blocked tables equal the one-block table on the sequential plan", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old))
  for (blocks in c(2, 3, 7, 40)) check_blocks(blocks)
  # more blocks than rows, an empty sample, a one-point sample
  x <- block_cases$spd
  expect_identical(dist_intrinsic(x[1], blocks = 4), dist_intrinsic(x[1]))
  expect_identical(dist_intrinsic(x[0], blocks = 4), dist_intrinsic(x[0]))
  expect_identical(dist_intrinsic(x[0], x, blocks = 4), dist_intrinsic(x[0], x))
})

test_that("blocked tables equal the one-block table on two multisession workers", {
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  check_blocks(2)
  check_blocks(5)
})

test_that("blocked tables equal the one-block table on two multicore workers", {
  skip_if_not_installed("future")
  skip_if_not(future::supportsMulticore(), "forked workers are not available here")
  old <- future::plan(future::multicore, workers = 2)
  on.exit(future::plan(old))
  check_blocks(3)
})

test_that("blocks are balanced by pairs, and refused in words", {
  rows <- Varnex:::.row_blocks(100, 4, within = TRUE)
  pairs <- vapply(rows, function(r) sum(100 - r), numeric(1))
  expect_identical(unlist(rows), 1:100)
  expect_lt(max(pairs) / min(pairs), 1.2)
  expect_identical(Varnex:::.row_blocks(3, 5, within = FALSE), list(1:1, 2:2, 3:3))
  x <- block_cases$sphere
  expect_errors(list(
    zero = list(quote(dist_intrinsic(x, blocks = 0)), "blocks must be one whole number >= 1"),
    half = list(quote(dist_extrinsic(x, blocks = 1.5)), "blocks must be one whole number >= 1"),
    na = list(quote(dist_intrinsic(x, blocks = NA)), "blocks must be one whole number >= 1")))
  # a failure inside a block reads like the one-block failure
  bad <- manifold_sample(array(c(1, 0, 0, 1, 0, 0, 1, NaN), c(2, 2, 2)), "spd", check = FALSE)
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old))
  # (Armadillo's own line is on the console in both cases, and checked)
  seen <- console_of(dist_intrinsic(bad))
  expect_identical(seen$err, "error: logmat(): transformation failed")
  blocked <- console_of(suppressWarnings(dist_intrinsic(bad, blocks = 2)))
  expect_identical(blocked$err, seen$err)
  expect_identical(conditionMessage(blocked$value), conditionMessage(seen$value))
})
