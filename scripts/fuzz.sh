#!/usr/bin/env bash
# Builds the serialization fuzz target (tests/fuzz/serialize_fuzz.cpp) with clang and libFuzzer
# and runs it: scripts/fuzz.sh [seconds, default 300] [extra libFuzzer options...]. Installs clang
# and its libFuzzer runtime when missing. Starts from the committed corpus
# (tests/fuzz/corpus/serialize, which ctest replays on every build) and keeps new inputs in
# build/fuzz/serialize_corpus; with QVN_FUZZ_MERGE=1 it then merges the inputs that add coverage
# into the committed corpus. The flow library is built plainly in build/fuzz (or $QVN_BUILD_DIR);
# the readers are header templates, so they are instrumented where the target instantiates them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
build_dir=${QVN_BUILD_DIR:-build/fuzz}
case "$build_dir" in /*) ;; *) build_dir=$root/$build_dir ;; esac

"$root/scripts/install-deps.sh"
install_packages() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$@"
}
command -v clang++ >/dev/null || install_packages clang
# The libFuzzer runtime comes in the compiler-rt package of clang's own major version.
fuzzer_runtime() { clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a; }
if [ ! -f "$(fuzzer_runtime)" ]; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  install_packages "libclang-rt-$major-dev" || install_packages "libclang-common-$major-dev"
fi

export CCACHE_DIR=${CCACHE_DIR:-$root/.ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" --target flow -- -l "$(( $(nproc) + 2 ))"

target=$build_dir/serialize_fuzz
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$root/flow/include" \
  "$root/tests/fuzz/serialize_fuzz.cpp" "$build_dir/flow/libflow.a" \
  -lfmt -lxxhash -lb64 -lssl -lcrypto -lboost_filesystem -lboost_system -lpthread -ldl \
  -o "$target"

committed=$root/tests/fuzz/corpus/serialize
corpus=$build_dir/serialize_corpus
mkdir -p "$corpus"
cd "$build_dir"
QVN_FUZZ_SEED_DIR=$corpus "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "$@" "$corpus" "$committed"
if [ "${QVN_FUZZ_MERGE:-0}" = 1 ]; then
  "$target" -merge=1 -rss_limit_mb=4096 "$committed" "$corpus"
fi
