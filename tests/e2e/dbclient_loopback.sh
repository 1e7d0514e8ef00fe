#!/usr/bin/env bash
# The database client's process-level checks, each in a process of its own (see
# tests/dbclient_loopback): set-up once, run once, pending knobs, statistics logging.
set -euo pipefail
bin=$1
passed=0
failed=0
for c in second-setup not-setup restart pending-knobs rejected-knob statistics-disabled; do
  if timeout 60 "$bin/dbclient_loopback" "$c"; then
    passed=$((passed + 1))
  else
    echo "FAIL $c" >&2
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
