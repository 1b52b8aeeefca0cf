#!/usr/bin/env bash
# Installs what building and testing Varnex needs and the machine lacks:
# R's build tools and headers, Rcpp, RcppArmadillo and testthat, and the R
# packages named as arguments (e.g. processx for tools/fuzz.R).
# As root with apt-get: Debian's packages. Otherwise: install.packages() from
# the repository configured in R, into the user's library.
set -euo pipefail

need="Rcpp RcppArmadillo testthat $*"
missing=$(VARNEX_NEED="$need" Rscript --vanilla -e '
  need <- strsplit(trimws(Sys.getenv("VARNEX_NEED")), "[[:space:]]+")[[1]]
  have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
  headers <- file.exists(file.path(R.home("include"), "R.h"))
  cat(need[!have], if (!headers) "headers")' 2>/dev/null || echo "R")

if [ -z "$missing" ] && command -v g++ >/dev/null 2>&1 && command -v make >/dev/null 2>&1; then
  exit 0
fi
echo "installing: ${missing:-build tools}"

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  debs="r-base-dev"
  for p in $need; do debs="$debs r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"; done
  apt-get install -y -qq $debs
else
  VARNEX_NEED="$need" Rscript --vanilla -e '
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    need <- strsplit(trimws(Sys.getenv("VARNEX_NEED")), "[[:space:]]+")[[1]]
    need <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
    if (length(need)) install.packages(need, lib = lib)'
fi
