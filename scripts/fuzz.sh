#!/usr/bin/env bash
# Builds the serialization fuzz target (tests/fuzz/serialize_fuzz.cpp) with clang and libFuzzer
# and runs it: scripts/fuzz.sh [seconds, default 300] [extra libFuzzer options...]. Not part of
# CI or the default build. The flow library is built plainly in build/fuzz (or $QVN_BUILD_DIR);
# the readers are header templates, so they are instrumented where the target instantiates them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
build_dir=${QVN_BUILD_DIR:-build/fuzz}
case "$build_dir" in /*) ;; *) build_dir=$root/$build_dir ;; esac

export CCACHE_DIR=${CCACHE_DIR:-$root/.ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" --target flow

target=$build_dir/serialize_fuzz
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$root/flow/include" \
  "$root/tests/fuzz/serialize_fuzz.cpp" "$build_dir/flow/libflow.a" \
  -lfmt -lxxhash -lb64 -lssl -lcrypto -lboost_filesystem -lboost_system -lpthread -ldl \
  -o "$target"

corpus=$build_dir/serialize_corpus
mkdir -p "$corpus"
cd "$build_dir"
QVN_FUZZ_SEED_DIR=$corpus "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "$@" "$corpus"
