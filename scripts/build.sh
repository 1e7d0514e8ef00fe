#!/usr/bin/env bash
# Configures and builds one configuration: release (optimised, with benchmarks), check
# (AddressSanitizer + UndefinedBehaviorSanitizer, for tests) or tsan (ThreadSanitizer).
# The build folder is build/<config>, or $QVN_BUILD_DIR when set. Targets after the
# configuration build only those: scripts/build.sh tsan qvntest.
set -euo pipefail
config=${1:-release}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QVN_BUILD_DIR:-build/$config}
case "$build_dir" in /*) ;; *) build_dir=$root/$build_dir ;; esac

case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVN_BENCHMARKS=ON) ;;
  check)   flags=(-DCMAKE_BUILD_TYPE=Debug -DQVN_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1") ;;
  tsan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DQVN_TSAN=ON -DCMAKE_CXX_FLAGS_DEBUG="-g -O1") ;;
  *) echo "usage: $0 [release|check|tsan]" >&2; exit 2 ;;
esac

export CCACHE_DIR=${CCACHE_DIR:-$root/.ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
# Debug builds in several checkouts share one cache only when the build folder is left out of
# the hash; debuggers then resolve sources relative to the build folder.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja "${flags[@]}"
fi
# Many builds may share this machine: hold back new jobs while the load is high. A sanitized
# compile of the larger test files takes up to 3 GiB: run no more of them than memory holds.
targets=()
for target in "$@"; do targets+=(--target "$target"); done
memory_kib=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)
jobs=$(( memory_kib / (3 * 1024 * 1024) ))
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le "$(nproc)" ] || jobs=$(nproc)
cmake --build "$build_dir" "${targets[@]}" -- -k 0 -j "$jobs" -l "$(( $(nproc) + 2 ))"
