#!/usr/bin/env bash
# Every program name is a link to the one executable, and each answers to its own name.
set -euo pipefail
bin=$1
for name in qvnbackup qvnrestore qvndr fastrestore_tool backup_agent dr_agent; do
  out=$("$bin/$name" --version)
  case "$out" in
    "$name version "*) ;;
    *) echo "FAIL: $name --version printed: $out" >&2; exit 1 ;;
  esac
done
echo "all six program names answer"
