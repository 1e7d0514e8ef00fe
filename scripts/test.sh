#!/usr/bin/env bash
# Passes the tests: installs what is missing, builds the sanitizer configuration and runs every
# unit-test area and end-to-end script through ctest, then prints the runner's closing line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "+ scripts/install-deps.sh"
scripts/install-deps.sh
echo "+ scripts/build.sh check"
scripts/build.sh check

build_dir=${QVN_BUILD_DIR:-build/check}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)
echo "+ ctest --test-dir $build_dir --output-on-failure -j $jobs"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" || status=$?

# One closing line over all unit-test areas, summed from the runner's own closing lines.
summary=$(awk '/^[0-9]+ passed, [0-9]+ failed/ {
    gsub(",", ""); passed += $1; failed += $3; if ($5 != "") skipped += $5; seen = 1 }
  END { if (!seen) exit 1
        line = passed " passed, " failed " failed"; if (skipped) line = line ", " skipped " skipped"
        print line }' "$build_dir/Testing/Temporary/LastTest.log") || { summary="no unit tests ran"; status=1; }
echo "$summary"
exit $status
