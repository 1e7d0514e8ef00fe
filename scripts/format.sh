#!/usr/bin/env bash
# Applies the project's clang-format style to every C++ source and header.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format -i
