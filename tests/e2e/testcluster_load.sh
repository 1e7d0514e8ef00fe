#!/usr/bin/env bash
# Load on one test cluster: four client processes of 64 actors each run conflicting increments of
# one counter and unique inserts for 15 s. Every acknowledged insert must read back, the counter
# must equal the acknowledged increments, and the cluster's memory must stay bounded.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin/qvn_testcluster" --listen 127.0.0.1:0 --cluster-file "$work/f.cluster" --commit-proxies 2 \
  --shards load/insert/c,load/insert/e >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do grep -q '^READY ' "$work/out" && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ $line =~ ^READY\ [^@]*@([0-9.]+:[0-9]+)\  ]] || fail "no READY line: '$line'"
address=${BASH_REMATCH[1]}

clients=()
for name in a b c d; do
  "$bin/qvn_testcluster" load "$address" 15 64 "$name" >"$work/load.$name" 2>&1 &
  clients+=($!)
done
for client in "${clients[@]}"; do wait "$client" || fail "a load client failed: $(cat "$work"/load.*)"; done

total=0
for name in a b c d; do
  read -r _ acknowledged _ _ _ missing <"$work/load.$name"
  [ "$missing" -eq 0 ] || fail "client $name lost $missing acknowledged inserts"
  total=$((total + acknowledged))
done
[ "$total" -gt 0 ] || fail "nothing was acknowledged"
read -r _ _ _ counter _ _ < <("$bin/qvn_testcluster" load "$address" 0 0 final)
[ "$counter" -eq "$total" ] || fail "counter $counter, acknowledged increments $total"

rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
[ "$rss" -lt 2097152 ] || fail "the cluster holds ${rss} kB"
kill -TERM "$pid"
wait "$pid" || fail "cluster exit status $?"
echo "testcluster load: ok ($total acknowledged increments, ${rss} kB)"
