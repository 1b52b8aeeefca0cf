#!/usr/bin/env bash
# make sanitize: builds Varnex with AddressSanitizer and UndefinedBehavior-
# Sanitizer into .lib-sanitize/, then runs the test suite and a fuzz sample
# with the sanitizer runtime preloaded, and fails when either reports
# anything ("runtime error:" of UBSan, "ERROR: AddressSanitizer"), when a test
# fails, or when a fuzz child crashes.
#
# The compiler flags come from a private Makevars file handed to R CMD INSTALL
# through R_MAKEVARS_USER; the user's ~/.R/Makevars is neither read nor
# changed. The package is built from a source tarball in a scratch folder, so
# the objects in src/ of the tree are not touched either.
#
#   SANITIZE_FUZZ_CALLS   fuzz calls under the sanitizers (default 20000)
#   SANITIZE_FUZZ_SEED    their seed (default 1)
# Logs go to .sanitize/: tests.log, fuzz.log, fuzz-findings.txt, fuzz/.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
lib="$root/.lib-sanitize"
out="$root/.sanitize"
calls=${SANITIZE_FUZZ_CALLS:-20000}
seed=${SANITIZE_FUZZ_SEED:-1}

asan=$(gcc -print-file-name=libasan.so)
if [ ! -f "$asan" ]; then
  echo "sanitize: gcc's libasan.so was not found (gcc -print-file-name=libasan.so)"
  exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
flags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer"
cat > "$scratch/Makevars" <<MAKEVARS
CFLAGS = $flags
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MAKEVARS

rm -rf "$lib" "$out"
mkdir -p "$lib" "$out"
echo "sanitize: building Varnex with $flags"
(cd "$scratch" && R CMD build --no-build-vignettes --no-manual "$root" >"$out/build.log" 2>&1) || {
  cat "$out/build.log"; echo "sanitize: R CMD build failed"; exit 2; }
# The test load would run without the runtime preloaded; the tests load it.
R_MAKEVARS_USER="$scratch/Makevars" R CMD INSTALL --no-multiarch --no-test-load \
  -l "$lib" "$scratch"/Varnex_*.tar.gz >"$out/install.log" 2>&1 || {
  tail -n 30 "$out/install.log"; echo "sanitize: R CMD INSTALL failed"; exit 2; }

# The runtime first in the process; R itself is not leak-clean, so leak
# detection is off. UBSan prints a stack with every report.
san_env=(LD_PRELOAD="$asan" ASAN_OPTIONS="detect_leaks=0"
         UBSAN_OPTIONS="print_stacktrace=1" OMP_NUM_THREADS=2 VARNEX_LIB="$lib")

echo "sanitize: the test suite"
env "${san_env[@]}" Rscript tools/run-tests.R >"$out/tests.log" 2>&1
test_status=$?
tail -n 1 "$out/tests.log"

echo "sanitize: $calls fuzz calls (seed $seed)"
# No address-space limit (the sanitizer reserves terabytes of shadow
# memory), and a longer hang limit: sanitized code runs a few times slower.
env "${san_env[@]}" FUZZ_CALLS="$calls" FUZZ_SEED="$seed" FUZZ_SECONDS=0 \
  FUZZ_MEMORY_MB=0 FUZZ_HANG_SECONDS=40 FUZZ_LOGDIR="$out/fuzz" \
  FUZZ_FINDINGS="$out/fuzz-findings.txt" Rscript tools/fuzz.R >"$out/fuzz.log" 2>&1
fuzz_status=$?
sed -n '/^fuzz: seed/,/^  sanitizer/p' "$out/fuzz.log"
crashes=$(sed -n 's/^  crashes *\([0-9]*\)$/\1/p' "$out/fuzz.log")

pattern='runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer'
reports=$(grep -hE "$pattern" "$out/tests.log" "$out"/fuzz/worker-*.log 2>/dev/null | wc -l)
echo
echo "sanitize: $reports sanitizer report(s)"
if [ "$reports" -gt 0 ]; then
  echo "distinct reports (count, message):"
  grep -hE "$pattern" "$out/tests.log" "$out"/fuzz/worker-*.log |
    sed -E 's/^==[0-9]+==//; s/0x[0-9a-f]+/0x.../g' | sort | uniq -c | sort -rn
  echo "in the test suite: $(grep -cE "$pattern" "$out/tests.log")" \
       "(see $out/tests.log); in the fuzz sample: the cases are listed in" \
       "$out/fuzz-findings.txt under \"sanitizer\""
fi

failed=0
[ "$test_status" -eq 0 ] || { echo "sanitize: the test suite failed under the sanitizers"; failed=1; }
[ "${crashes:-0}" = 0 ] || { echo "sanitize: $crashes fuzz child(ren) crashed"; failed=1; }
[ "$fuzz_status" -le 1 ] || { echo "sanitize: the fuzzer itself failed (see $out/fuzz.log)"; failed=1; }
[ "$reports" -eq 0 ] || failed=1
exit "$failed"
