# Builds the vignettes with the Varnex installed in VARNEX_LIB and puts their
# HTML, sources and R code into inst/doc (not committed), from where the next
# R CMD INSTALL of this tree installs them with their index, so that
# vignette("statistics", package = "Varnex") opens them. Prints "current" when
# every built vignette is newer than the vignettes, R/ and src/, and does
# nothing else then; "built" otherwise.
lib <- Sys.getenv("VARNEX_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
sources <- list.files("vignettes", pattern = "\\.Rmd$", full.names = TRUE)
outputs <- file.path("inst", "doc", sub("\\.Rmd$", ".html", basename(sources)))
inputs <- c(sources, list.files(c("R", "src"), full.names = TRUE))
newest <- max(file.mtime(inputs))
if (all(file.exists(outputs)) && all(file.mtime(outputs) > newest)) {
  cat("current\n")
  quit(status = 0)
}
dir.create(file.path("inst", "doc"), recursive = TRUE, showWarnings = FALSE)
work <- tempfile("vignettes")
dir.create(work)
file.copy(list.files("vignettes", full.names = TRUE), work, recursive = TRUE)
for (f in file.path(work, basename(sources))) {
  # what the vignette's code prints on the way (packages that announce
  # themselves when loaded) must not reach this script's one-word answer
  utils::capture.output(
    made <- tools::buildVignette(f, dir = work, tangle = TRUE, quiet = TRUE))
  file.copy(c(f, file.path(work, basename(made))), file.path("inst", "doc"),
            overwrite = TRUE)
}
unlink(work, recursive = TRUE)
cat("built\n")
