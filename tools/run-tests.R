# Runs the test suite against the installed package and prints the closing
# line "N passed, N failed" (tests, i.e. test_that() blocks); exits non-zero
# when any test fails or errors.
lib <- Sys.getenv("VARNEX_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(testthat))

results <- as.data.frame(testthat::test_dir(
  "tests/testthat", package = "Varnex", load_package = "installed",
  reporter = "summary", stop_on_failure = FALSE))

bad <- results$failed > 0 | results$error
skipped <- !bad & results$skipped
cat(sprintf("%d passed, %d failed%s\n", sum(!bad & !skipped), sum(bad),
            if (any(skipped)) sprintf(", %d skipped", sum(skipped)) else ""))
if (any(bad)) quit(status = 1)
