#!/usr/bin/env bash
# Passes the tests: installs what is missing, builds the sanitizer configuration and runs every
# unit-test area, end-to-end script and fuzz-corpus replay through ctest, then runs the areas
# that hand work between threads again under ThreadSanitizer, and prints one closing line over
# all unit tests run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

echo "+ scripts/install-deps.sh"
scripts/install-deps.sh
echo "+ scripts/install-s3-peers.sh"
scripts/install-s3-peers.sh
echo "+ scripts/build.sh check"
scripts/build.sh check

build_dir=${QVN_BUILD_DIR:-build/check}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)
echo "+ ctest --test-dir $build_dir --output-on-failure -j $jobs"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" || status=$?

# The areas where threads hand work to each other: thread futures and their bridges to the loop,
# the cross-thread queue and task hand-over, shared references and arenas released on two threads,
# the allocator's thread exit, thread start, the thread pool and the TLS handshakes run on it.
tsan_areas=(
  /flow/ThreadFuture/ /flow/safeThreadFutureToFuture/ /flow/ThreadHelper/ /flow/Network/onMainThread
  /flow/ThreadSafeQueue/ /flow/TaskQueue/handOver /flow/Reference/threadSafeRelease
  /flow/Arena/ConcurrentRelease /flow/FastAlloc/threadExit /flow/Threads/ /flow/ThreadPool/
  /flow/TLS/Connection/
)
tsan_dir=${QVN_TSAN_BUILD_DIR:-build/tsan}
echo "+ scripts/build.sh tsan qvntest"
QVN_BUILD_DIR=$tsan_dir scripts/build.sh tsan qvntest
tsan_log=$tsan_dir/tsan-areas.log
listed=$("$tsan_dir/bin/qvntest" --list)
for area in "${tsan_areas[@]}"; do
  # An area renamed away would otherwise run nothing and pass.
  grep -q "^$area" <<<"$listed" || { echo "tsan: no test is named $area*"; status=1; }
done
echo "+ qvntest under ThreadSanitizer: ${tsan_areas[*]}"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  "$tsan_dir/bin/qvntest" "${tsan_areas[@]}" 2>&1 | tee "$tsan_log" || status=1

# One closing line over all unit-test areas, summed from the runner's own closing lines.
summary=$(awk '/^[0-9]+ passed, [0-9]+ failed/ {
    gsub(",", ""); passed += $1; failed += $3; if ($5 != "") skipped += $5; seen = 1 }
  END { if (!seen) exit 1
        line = passed " passed, " failed " failed"; if (skipped) line = line ", " skipped " skipped"
        print line }' "$build_dir/Testing/Temporary/LastTest.log" "$tsan_log") || { summary="no unit tests ran"; status=1; }
echo "$summary"
exit $status
