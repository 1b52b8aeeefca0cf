#!/usr/bin/env bash
# Installs what building and testing Varnex needs and the machine lacks:
# R's build tools and headers, Rcpp, RcppArmadillo, expm, testthat, and
# knitr, rmarkdown and pandoc for the vignette; with the argument "docs",
# also roxygen2, which writes the help pages.
# As root with apt-get: Debian's packages. Otherwise: install.packages() from
# the repository configured in R, into the user's library.
set -euo pipefail

r_need='"Rcpp", "RcppArmadillo", "expm", "testthat", "knitr", "rmarkdown"'
debian_need="r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-expm r-cran-testthat"
debian_need="$debian_need r-cran-knitr r-cran-rmarkdown pandoc"
if [ "${1:-}" = docs ]; then
  r_need="$r_need, \"roxygen2\""
  debian_need="$debian_need r-cran-roxygen2"
fi

missing=$(Rscript --vanilla -e '
  need <- c('"$r_need"')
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
  apt-get install -y -qq $debian_need
else
  Rscript --vanilla -e '
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    need <- c('"$r_need"')
    need <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
    if (length(need)) install.packages(need, lib = lib)'
fi
