# make demo   installs what is missing, builds Varnex and runs its demo
# make test   installs what is missing, builds Varnex and runs the tests
# make docs   writes man/ and NAMESPACE from the roxygen comments in R/
# make docs-check   fails when man/, NAMESPACE or DESCRIPTION are out of date
#                   with those comments
# The package is installed into .lib/ inside this tree.
R_LIB := $(CURDIR)/.lib

.PHONY: deps deps-docs install demo test docs docs-check check clean

deps:
	@bash tools/install-deps.sh

deps-docs:
	@bash tools/install-deps.sh docs

install: deps
	@mkdir -p "$(R_LIB)"
	R CMD INSTALL --no-multiarch -l "$(R_LIB)" .

demo: install
	VARNEX_LIB="$(R_LIB)" Rscript -e '.libPaths(c(Sys.getenv("VARNEX_LIB"), .libPaths())); demo("varnex", package = "Varnex", ask = FALSE, echo = FALSE)'

# Tests and examples run with at most 2 OpenMP threads; the variable must be
# set before R starts, since the OpenMP runtime reads it when it is loaded.
test: install
	OMP_NUM_THREADS=2 VARNEX_LIB="$(R_LIB)" Rscript tools/run-tests.R

# The help pages and NAMESPACE are generated from the comments in R/ and
# committed, so that building and checking the package need no roxygen2.
docs: deps-docs
	Rscript --vanilla -e 'roxygen2::roxygenise()'

docs-check: deps-docs
	@bash tools/check-docs.sh

# R CMD build and R CMD check of the source tarball, in a scratch folder.
check: deps
	rm -rf .check && mkdir .check
	cd .check && R CMD build .. && OMP_NUM_THREADS=2 _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual Varnex_*.tar.gz

clean:
	rm -rf "$(R_LIB)" .check src/*.o src/*.so
