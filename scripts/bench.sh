#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark program, optionally filtered by a
# Google Benchmark regular expression: scripts/bench.sh [filter]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh release
build_dir=${QVN_BUILD_DIR:-build/release}
filter=${1:-.}
for program in "$build_dir"/bench/*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" --benchmark_filter="$filter"
done
