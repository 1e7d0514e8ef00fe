#!/usr/bin/env bash
# Runs the main job: installs what is missing, builds the release configuration and starts the tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
scripts/build.sh release
build_dir=${QVN_BUILD_DIR:-build/release}
"$build_dir/bin/qvnbackup" --version
