#!/usr/bin/env bash
# make valgrind: the test suite under valgrind's memcheck (R -d valgrind),
# against the package installed in .lib/ by `make install`. Fails when
# memcheck reports an invalid read or write (or an invalid or mismatched
# free), or any byte definitely lost. Conditional jumps on uninitialised
# values are not counted: R's own startup makes some. One valgrind log per
# process goes to .valgrind/.
#
#   VALGRIND_TESTS   a regular expression of test files to run (testthat's
#                    filter, e.g. "geometry|entry-points"); default: all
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

logs=("$out"/memcheck-*.log)
invalid=$(cat "${logs[@]}" | grep -cE '^==[0-9]+== (Invalid (read|write) of size|Invalid free|Mismatched free)')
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
[ "$invalid" -eq 0 ] && [ "$lost" -eq 0 ] || failed=1
exit "$failed"
