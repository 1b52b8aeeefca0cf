# make demo       installs what is missing, builds Varnex and runs its demo
# make test       installs what is missing, builds Varnex and runs the tests
#                 (both install the built vignette too: vignette("statistics",
#                 package = "Varnex") with .lib on the library path)
# make docs       writes man/ and NAMESPACE from the roxygen comments in R/
# make docs-check fails when man/, NAMESPACE or DESCRIPTION are out of date
#                 with those comments
# make bench      times the main workloads against plain R (bench/bench.R);
#                 make bench LOAD=7 times them while 7 cores are kept busy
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

.PHONY: deps deps-docs install demo test docs docs-check check bench fuzz sanitize valgrind clean

deps:
	@bash tools/install-deps.sh

deps-docs:
	@bash tools/install-deps.sh roxygen2

# R's build does not track headers: objects older than a header are removed.
install: deps
	@mkdir -p "$(R_LIB)"
	@if [ -f src/Varnex.so ] && [ -n "$$(find src -name '*.h' -newer src/Varnex.so)" ]; then \
	  rm -f src/*.o src/*.so; fi
	MAKEFLAGS="-j$$(nproc)" R CMD INSTALL --no-multiarch -l "$(R_LIB)" .
	@answer="$$(VARNEX_LIB="$(R_LIB)" Rscript tools/build-vignettes.R | tail -n 1)"; \
	if [ "$$answer" = built ]; then R CMD INSTALL --no-multiarch -l "$(R_LIB)" . >/dev/null; \
	elif [ "$$answer" != current ]; then \
	  echo "the vignette could not be built, so vignette() will not find it; make check says why" >&2; fi

demo: install
	VARNEX_LIB="$(R_LIB)" Rscript -e '.libPaths(c(Sys.getenv("VARNEX_LIB"), .libPaths())); demo("varnex", package = "Varnex", ask = FALSE, echo = FALSE)'

# Tests and examples run with at most 2 OpenMP threads; the variable must be
# set before R starts, since the OpenMP runtime reads it when it is loaded.
test: install
	@bash tools/install-deps.sh circular energy MASS shapes uwot future.apply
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

# Not part of the tests: prints the tables of medians and ratios that the
# README's performance section shows, each row as it is measured. LOAD=N
# keeps N cores busy meanwhile (tools/busy-cores.sh) and prints the table at
# 1, 4 and 8 threads and the default; ONLY=regex times only the workloads
# whose names match.
LOAD ?= 0
ONLY ?=
bench: install
	@bash tools/install-deps.sh bench RhpcBLASctl
	VARNEX_LIB="$(R_LIB)" BENCH_LOAD="$(LOAD)" BENCH_ONLY="$(ONLY)" \
	  bash tools/busy-cores.sh "$(LOAD)" Rscript bench/bench.R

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
	rm -rf "$(R_LIB)" .check .lib-sanitize .sanitize .valgrind .fuzz inst/doc src/*.o src/*.so
