#!/usr/bin/env bash
# The blob-store client against s3rver on a free loopback port. s3rver checks Signature Version 4,
# so every operation but the listings runs signed, and a wrong secret must be refused. It signs a
# listing path "/<b>/" as "/<b>", so listings run unsigned. Its listings also leave out folders
# whose objects lie two or more levels down, which the container scenario needs: the scenario
# runs on moto (s3_moto.sh) instead. Installed by scripts/install-s3-peers.sh; skipped with a
# message when it is not installed. The server is stopped by its PID.
set -euo pipefail
bin=$1
prefix=${QVN_S3_PEERS_DIR:-/opt/qvn-s3-peers}
cli=$prefix/node_modules/@20minutes/s3rver/lib/cli.js
if [ ! -f "$cli" ] || ! command -v node >/dev/null 2>&1; then
  echo "SKIP: s3rver is not installed in $prefix (run scripts/install-s3-peers.sh)"
  exit 0
fi
data=$(mktemp -d)
log=$data.log
NODE_OPTIONS=--openssl-legacy-provider node -e \
  "require(process.argv[1]).parseAsync(process.argv.slice(2), {from: 'user'})" \
  "$cli" -d "$data" -a 127.0.0.1 -p 0 --silent >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$data" "$log"' EXIT
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/.*S3rver listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n1)
  [ -n "$port" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "s3rver did not start:"; cat "$log"
  exit 1
fi
export QVN_S3_PEER="127.0.0.1:$port" QVN_S3_PEER_CREDS="S3RVER:S3RVER" QVN_S3_PEER_REGION="us-east-1"
export QVN_S3_PEER_UNSIGNED_LISTINGS=1 QVN_S3_PEER_CHECKS_SIGNATURES=1
timeout 600 "$bin/qvntest" /backup/s3peer/operations /backup/s3peer/wrongSecret
