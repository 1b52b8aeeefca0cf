# make demo   installs what is missing, builds Varnex and runs its demo
# make test   installs what is missing, builds Varnex and runs the tests
# The package is installed into .lib/ inside this tree.
R_LIB := $(CURDIR)/.lib
# Tests, examples and the vignette run with at most two OpenMP threads: the
# library's Armadillo opens a thread team even for small matrices, which on
# many cores costs CPU time without saving any.
OMP_CAP := OMP_NUM_THREADS=2

.PHONY: deps install demo test check clean

deps:
	@bash tools/install-deps.sh

install: deps
	@mkdir -p "$(R_LIB)"
	R CMD INSTALL --no-multiarch -l "$(R_LIB)" .

demo: install
	VARNEX_LIB="$(R_LIB)" Rscript -e '.libPaths(c(Sys.getenv("VARNEX_LIB"), .libPaths())); demo("varnex", package = "Varnex", ask = FALSE, echo = FALSE)'

test: install
	$(OMP_CAP) VARNEX_LIB="$(R_LIB)" Rscript tools/run-tests.R

# R CMD build and R CMD check of the source tarball, in a scratch folder.
check: deps
	rm -rf .check && mkdir .check
	cd .check && $(OMP_CAP) R CMD build .. && $(OMP_CAP) _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual Varnex_*.tar.gz

clean:
	rm -rf "$(R_LIB)" .check src/*.o src/*.so
