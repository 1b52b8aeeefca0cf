# make demo       installs what is missing, builds Varnex and runs its demo
# make test       installs what is missing, builds Varnex and runs the tests
# make fuzz       seeded fuzzing of the native routines and the R functions
# make sanitize   tests and a fuzz sample under ASan and UBSan
# make valgrind   the tests under valgrind's memcheck
# The package is installed into .lib/ inside this tree (.lib-sanitize/ for
# the sanitized build). See README.md, "Development".
R_LIB := $(CURDIR)/.lib

# make fuzz FUZZ_CALLS=... FUZZ_SEED=... FUZZ_SECONDS=... (a time budget; 0 =
# none); tools/fuzz.R reads more options from the environment.
FUZZ_CALLS ?= 100000
FUZZ_SEED ?= 1
FUZZ_SECONDS ?= 0

.PHONY: deps install demo test check clean fuzz sanitize valgrind

deps:
	@bash tools/install-deps.sh

install: deps
	@mkdir -p "$(R_LIB)"
	R CMD INSTALL --no-multiarch -l "$(R_LIB)" .

demo: install
	VARNEX_LIB="$(R_LIB)" Rscript -e '.libPaths(c(Sys.getenv("VARNEX_LIB"), .libPaths())); demo("varnex", package = "Varnex", ask = FALSE, echo = FALSE)'

test: install
	VARNEX_LIB="$(R_LIB)" Rscript tools/run-tests.R

# R CMD build and R CMD check of the source tarball, in a scratch folder.
check: deps
	rm -rf .check && mkdir .check
	cd .check && R CMD build .. && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual Varnex_*.tar.gz

fuzz: install
	@bash tools/install-deps.sh processx
	VARNEX_LIB="$(R_LIB)" FUZZ_CALLS="$(FUZZ_CALLS)" FUZZ_SEED="$(FUZZ_SEED)" \
	  FUZZ_SECONDS="$(FUZZ_SECONDS)" Rscript tools/fuzz.R

sanitize: deps
	@bash tools/install-deps.sh processx
	@bash tools/sanitize.sh

valgrind: install
	@VARNEX_LIB="$(R_LIB)" bash tools/valgrind.sh

clean:
	rm -rf "$(R_LIB)" .check .lib-sanitize .sanitize .valgrind .fuzz src/*.o src/*.so
