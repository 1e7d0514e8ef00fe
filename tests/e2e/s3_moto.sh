#!/usr/bin/env bash
# The blob-store client and container against moto_server on a free loopback port: every
# operation, multipart, paged listings, the container scenario and container listing. Skipped
# with a message when moto_server is not installed; a server that is installed but does not
# come up fails the test. The server is stopped by its PID.
set -euo pipefail
bin=$1
if ! command -v moto_server >/dev/null 2>&1; then
  echo "SKIP: moto_server is not installed (scripts/install-deps.sh says how to get it)"
  exit 0
fi
log=$(mktemp)
moto_server -H 127.0.0.1 -p 0 >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$log"' EXIT
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/.*Running on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n1)
  [ -n "$port" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "moto_server did not start:"; cat "$log"
  exit 1
fi
export QVN_S3_PEER="127.0.0.1:$port" QVN_S3_PEER_CREDS="testing:testing" QVN_S3_PEER_REGION="us-west-2"
timeout 600 "$bin/qvntest" /backup/s3peer/
