#!/usr/bin/env bash
# Installs what building and testing Varnex needs and the machine lacks:
# R's build tools and headers, Rcpp, RcppArmadillo, expm, testthat, and knitr,
# rmarkdown and pandoc for the vignette.
# As root with apt-get: Debian's packages. Otherwise: install.packages() from
# the repository configured in R, into the user's library.
set -euo pipefail

missing=$(Rscript --vanilla -e '
  need <- c("Rcpp", "RcppArmadillo", "expm", "testthat", "knitr", "rmarkdown")
  have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
  headers <- file.exists(file.path(R.home("include"), "R.h"))
  cat(need[!have], if (!headers) "headers")' 2>/dev/null || echo "R")

if [ -z "$missing" ] && command -v g++ >/dev/null 2>&1 && command -v make >/dev/null 2>&1 &&
   command -v pandoc >/dev/null 2>&1; then
  exit 0
fi
echo "installing: ${missing:-build tools}"

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-expm \
    r-cran-testthat r-cran-knitr r-cran-rmarkdown pandoc
else
  Rscript --vanilla -e '
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    need <- c("Rcpp", "RcppArmadillo", "expm", "testthat", "knitr", "rmarkdown")
    need <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
    if (length(need)) install.packages(need, lib = lib)'
fi
