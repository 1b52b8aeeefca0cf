#!/usr/bin/env bash
# Installs what building and testing Varnex needs and the machine lacks: R's
# build tools and headers; the R packages Rcpp, RcppArmadillo, cli, expm,
# testthat, knitr and rmarkdown; pandoc for the vignette; and the R packages
# named as arguments (roxygen2 for the help pages, processx for tools/fuzz.R,
# bench and RhpcBLASctl for bench/bench.R).
#
# As root with apt-get: Debian's packages (r-cran-<name>); a package Debian
# does not have comes from install.packages(). Otherwise: install.packages()
# into the user's library (R_LIBS_USER, made if need be). install.packages()
# uses the repository configured in R (options("repos"), as set by the site
# profile or ~/.Rprofile, which is why R runs here without --vanilla); when
# none is set, the script stops and says how to set one.
set -euo pipefail

need="Rcpp RcppArmadillo cli expm testthat knitr rmarkdown $*"
missing=$(VARNEX_NEED="$need" Rscript -e '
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

# install.packages() of the packages named in $1 that R cannot load, from
# the configured repository, into the first library on the path that the
# user may write to, else into R_LIBS_USER.
install_from_r() {
  VARNEX_NEED="$1" Rscript -e '
    need <- strsplit(trimws(Sys.getenv("VARNEX_NEED")), "[[:space:]]+")[[1]]
    need <- need[nzchar(need)]
    need <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
    if (length(need)) {
      repos <- getOption("repos")
      if (!length(repos) || all(repos %in% c("", "@CRAN@"))) {
        message("install-deps: no package repository is set in R, so ",
                paste(need, collapse = ", "), " cannot be installed.\n",
                "Set one, for example with chooseCRANmirror() in R, or with ",
                "options(repos = c(CRAN = \"<the address of a CRAN mirror>\")) ",
                "in ~/.Rprofile, and run this again.")
        quit(status = 1)
      }
      writable <- .libPaths()[file.access(.libPaths(), 2) == 0]
      lib <- if (length(writable)) writable[1] else path.expand(Sys.getenv("R_LIBS_USER"))
      dir.create(lib, recursive = TRUE, showWarnings = FALSE)
      .libPaths(c(lib, .libPaths()))
      install.packages(need, lib = lib)
      failed <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
      if (length(failed)) {
        message("install-deps: could not install ", paste(failed, collapse = ", "))
        quit(status = 1)
      }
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
