#!/usr/bin/env bash
# Every program name is a link to the one executable, each answers "--version" under its own
# name, and a name that is none of the six is refused whatever follows it.
set -euo pipefail
bin=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for name in qvnbackup qvnrestore qvndr fastrestore_tool backup_agent dr_agent; do
  out=$("$bin/$name" --version)
  first=$(printf '%s\n' "$out" | sed -n 1p)
  third=$(printf '%s\n' "$out" | sed -n 3p)
  if [ "$first" != "Quorvane 7.3 (v7.3.63)" ] || [ "$third" != "protocol e7a00b073000000" ]; then
    echo "FAIL: $name --version printed: $out" >&2
    exit 1
  fi
done

# The kind is the name's ending: any directory, letter case and one ".debug" are ignored.
ln -s "$bin/qvnbackup" "$scratch/My_QVNRestore.DEBUG"
out=$("$scratch/My_QVNRestore.DEBUG" --version | sed -n 1p)
[ "$out" = "Quorvane 7.3 (v7.3.63)" ] || { echo "FAIL: renamed restore tool printed: $out" >&2; exit 1; }

ln -s "$bin/qvnbackup" "$scratch/qvnbackup.debug.debug"
set +e
err=$("$scratch/qvnbackup.debug.debug" --version 2>&1 >/dev/null)
status=$?
set -e
expected="Quorvane 7.3 (v7.3.63)
ERROR: Unable to determine program type based on executable \`$scratch/qvnbackup.debug.debug'"
if [ "$status" != 1 ] || [ "$err" != "$expected" ]; then
  echo "FAIL: unknown name gave status $status and: $err" >&2
  exit 1
fi
echo "all six program names answer"
