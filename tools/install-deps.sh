#!/usr/bin/env bash
# Installs what building and testing Varnex needs and the machine lacks: R's
# build tools and headers; the R packages Rcpp, RcppArmadillo, cli, expm,
# testthat, knitr and rmarkdown; pandoc for the vignette; and the R packages
# named as arguments (roxygen2 for the help pages, processx for tools/fuzz.R,
# bench and RhpcBLASctl for bench/bench.R).
# As root with apt-get: Debian's packages (r-cran-<name>); a package Debian
# does not have comes from install.packages(). Otherwise: install.packages()
# from the repository configured in R, into the user's library.
set -euo pipefail

need="Rcpp RcppArmadillo cli expm testthat knitr rmarkdown $*"
missing=$(VARNEX_NEED="$need" Rscript --vanilla -e '
  need <- strsplit(trimws(Sys.getenv("VARNEX_NEED")), "[[:space:]]+")[[1]]
  have <- vapply(need, requireNamespace, logical(1), quietly = TRUE)
  headers <- file.exists(file.path(R.home("include"), "R.h"))
  cat(need[!have], if (!headers) "headers")' 2>/dev/null || echo "R")
pandoc=$(command -v pandoc >/dev/null 2>&1 || echo pandoc)

if [ -z "$missing" ] && [ -z "$pandoc" ] && command -v g++ >/dev/null 2>&1 &&
   command -v make >/dev/null 2>&1; then
  exit 0
fi
echo "installing: ${missing:-} ${pandoc:-}"

install_from_r() {
  VARNEX_NEED="$1" Rscript --vanilla -e '
    need <- strsplit(trimws(Sys.getenv("VARNEX_NEED")), "[[:space:]]+")[[1]]
    need <- need[nzchar(need)]
    need <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
    if (length(need)) {
      lib <- if (file.access(.libPaths()[1], 2) == 0) .libPaths()[1] else Sys.getenv("R_LIBS_USER")
      dir.create(lib, recursive = TRUE, showWarnings = FALSE)
      install.packages(need, lib = lib)
    }'
}

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  debs="r-base-dev ${pandoc:-}"
  from_r=""
  for p in $missing; do
    [ "$p" = headers ] || [ "$p" = R ] && continue
    deb="r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"
    if apt-cache show "$deb" >/dev/null 2>&1; then debs="$debs $deb"; else from_r="$from_r $p"; fi
  done
  apt-get install -y -qq $debs
  [ -z "$from_r" ] || install_from_r "$from_r"
else
  [ -z "$pandoc" ] || echo "pandoc is missing: the vignette cannot be built without it" >&2
  install_from_r "$need"
fi
