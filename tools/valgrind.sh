#!/usr/bin/env bash
# make valgrind: the test suite and a fuzz sample under valgrind's memcheck
# (R -d valgrind), against the package installed in .lib/ by `make
# install`. Fails when memcheck reports an invalid read or write (or an
# invalid or mismatched free), or any byte definitely lost. Conditional jumps
# on uninitialised values are not counted: R's own startup makes some. The
# logs go to .valgrind/: one memcheck log per process of the test run, and
# the fuzz children's error consoles (memcheck writes there, between the
# fuzzer's case markers, so that each report names its case).
#
#   VALGRIND_TESTS        a regular expression of test files to run
#                         (testthat's filter, e.g. "geometry|entry-points");
#                         default: all
#   VALGRIND_FUZZ_CALLS   fuzz calls under memcheck (default 2000; 0: none)
#   VALGRIND_FUZZ_SEED    their seed (default 1)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/.valgrind"
lib=${VARNEX_LIB:-$root/.lib}

if ! command -v valgrind >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind
  else
    echo "valgrind: Debian's valgrind package is needed"; exit 2
  fi
fi

rm -rf "$out"; mkdir -p "$out"
runner="$root/tools/run-tests.R"
if [ -n "${VALGRIND_TESTS:-}" ]; then
  # The same runner, restricted to the test files that match.
  sed "s/package = \"Varnex\",/package = \"Varnex\", filter = Sys.getenv(\"VALGRIND_TESTS\"),/" \
    "$runner" > "$out/run-tests.R"
  runner="$out/run-tests.R"
fi

echo "valgrind: the test suite under memcheck${VALGRIND_TESTS:+ (files matching $VALGRIND_TESTS)}"
start=$(date +%s)
VARNEX_LIB="$lib" OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive \
  R -d "valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 --log-file=$out/memcheck-%p.log" \
  --vanilla --no-echo -f "$runner" >"$out/tests.log" 2>&1
test_status=$?
echo "valgrind: $(tail -n 1 "$out/tests.log") in $(( $(date +%s) - start )) s"

calls=${VALGRIND_FUZZ_CALLS:-2000}
fuzz_status=0
if [ "$calls" -gt 0 ]; then
  echo "valgrind: $calls fuzz calls under memcheck (seed ${VALGRIND_FUZZ_SEED:-1})"
  start=$(date +%s)
  # memcheck needs its own address space and runs code some 30 times slower.
  VARNEX_LIB="$lib" FUZZ_CALLS="$calls" FUZZ_SEED="${VALGRIND_FUZZ_SEED:-1}" FUZZ_SECONDS=0 \
    FUZZ_MEMORY_MB=0 FUZZ_HANG_SECONDS=300 FUZZ_LARGE_SECONDS=600 OMP_WAIT_POLICY=passive \
    FUZZ_LOGDIR="$out/fuzz" FUZZ_FINDINGS="$out/fuzz-findings.txt" \
    FUZZ_CHILD_DEBUGGER="valgrind --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 --log-fd=2" \
    Rscript tools/fuzz.R >"$out/fuzz.log" 2>&1
  fuzz_status=$?
  sed -n '/^fuzz: seed/,/^  sanitizer/p' "$out/fuzz.log"
  echo "valgrind: the fuzz sample took $(( $(date +%s) - start )) s"
fi

logs=("$out"/memcheck-*.log)
[ "$calls" -gt 0 ] && logs+=("$out"/fuzz/worker-*.log)
invalid=$(cat "${logs[@]}" | grep -cE '^==[0-9]+== (Invalid (read|write) of size|Invalid free|Mismatched free)')
[ "$invalid" -eq 0 ] || [ ! -f "$out/fuzz-findings.txt" ] ||
  echo "the fuzz cases behind them are listed under \"sanitizer\" in $out/fuzz-findings.txt"
lost=$(sed -nE 's/^==[0-9]+== +definitely lost: ([0-9,]+) bytes.*/\1/p' "${logs[@]}" | tr -d , |
       awk '{s += $1} END {print s + 0}')
possibly=$(sed -nE 's/^==[0-9]+== +possibly lost: ([0-9,]+) bytes.*/\1/p' "${logs[@]}" | tr -d , |
           awk '{s += $1} END {print s + 0}')
echo "valgrind: $invalid invalid read(s)/write(s)/free(s), $lost byte(s) definitely lost" \
     "($possibly possibly lost, not counted)"
# Every error memcheck counted, of any kind, per process.
grep -hE 'ERROR SUMMARY' "${logs[@]}" | sed -E 's/^==[0-9]+== /  /' | sort | uniq -c
if [ "$invalid" -gt 0 ] || [ "$lost" -gt 0 ]; then
  echo "the first reports, with their stacks:"
  for f in "${logs[@]}"; do
    awk '/(Invalid (read|write) of size|Invalid free|Mismatched free|are definitely lost)/ {p = 1}
         p && /^==[0-9]+== $/ {p = 0; print ""; n++} p {print} n >= 6 {exit}' "$f"
  done | head -n 150
fi

failed=0
[ "$test_status" -eq 0 ] || { echo "valgrind: the test suite failed under valgrind (see $out/tests.log)"; failed=1; }
crashes=$(sed -n 's/^  crashes *\([0-9]*\)$/\1/p' "$out/fuzz.log" 2>/dev/null)
[ "${crashes:-0}" = 0 ] || { echo "valgrind: $crashes fuzz child(ren) crashed"; failed=1; }
[ "$fuzz_status" -le 1 ] || { echo "valgrind: the fuzzer itself failed (see $out/fuzz.log)"; failed=1; }
[ "$invalid" -eq 0 ] && [ "$lost" -eq 0 ] || failed=1
exit "$failed"
