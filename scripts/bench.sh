#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark program, optionally filtered by a
# Google Benchmark regular expression: scripts/bench.sh [filter]. Ends with a summary of every
# ratio against its named baseline, with its goal and whether it was met. Exits non-zero when a
# program fails; a goal not met is reported, not an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh release
build_dir=${QVN_BUILD_DIR:-build/release}
filter=${1:-.}

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
status=0
for program in "$build_dir"/bench/*; do
  # The folder also holds CMake's own files: only the programs run.
  [ -f "$program" ] && [ -x "$program" ] || continue
  name=$(basename "$program")
  echo "== $name"
  output=$(mktemp)
  "$program" --benchmark_filter="$filter" | tee "$output" || { echo "$name: failed" >>"$summary"; status=1; }
  # Without the console reporter's colour codes, which may stand before a ratio line.
  sed 's/\x1b\[[0-9;]*m//g' "$output" | grep -E '\(goal <= [0-9.]+x\): (met|NOT met)$|: not measured \(' |
    sed "s|^|$name: |" >>"$summary" || true
  rm -f "$output"
done

echo
echo "== summary"
cat "$summary"
met=$(grep -c ': met$' "$summary" || true)
unmet=$(grep -c ': NOT met$' "$summary" || true)
echo "$met goals met, $unmet NOT met"
exit $status
