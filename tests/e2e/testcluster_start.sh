#!/usr/bin/env bash
# Starting and stopping qvn_testcluster as the end-to-end scripts do: the READY line, the cluster
# file it writes, a clean exit on SIGTERM, and the exit statuses of a bad flag and a taken port.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin/qvn_testcluster" --listen 127.0.0.1:0 --cluster-file "$work/f.cluster" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 40); do grep -q '^READY ' "$work/out" && break; sleep 0.05; done
line=$(head -n1 "$work/out")
[[ $line =~ ^READY\ (testcluster:0000000000000001@127\.0\.0\.1:([0-9]+))\ control=(127\.0\.0\.1:[0-9]+/[0-9a-f]{32})$ ]] ||
  fail "no READY line within 2 s: '$line'"
connection=${BASH_REMATCH[1]}
port=${BASH_REMATCH[2]}
control=${BASH_REMATCH[3]}

# The controls: answered with the token, refused without it.
version=$("$bin/qvn_testcluster" ctl "$control" version) || fail "ctl version failed"
[[ $version =~ ^[0-9]+$ ]] || fail "ctl version answered '$version'"
[ "$("$bin/qvn_testcluster" ctl "$control" split m)" == ok ] || fail "ctl split"
"$bin/qvn_testcluster" ctl "$control" shards | grep -q '^m ' || fail "ctl shards lacks the new boundary"
status=0
"$bin/qvn_testcluster" ctl "${control%/*}/00000000000000000000000000000000" version 2>"$work/refused" || status=$?
[ "$status" -eq 1 ] || fail "a wrong control token gave status $status"
grep -q "qvn_testcluster ctl: " "$work/refused" || fail "no message for a wrong control token"

expected=$(printf '# DO NOT EDIT!\n# This file is auto-generated, it is not to be edited by hand\n%s\n' "$connection")
[ "$(cat "$work/f.cluster")" == "$expected" ] || fail "cluster file differs"
[ "$(head -c 77 "$work/f.cluster" | wc -c)" -eq 77 ] || fail "short header"

# The same port again: a message and status 1.
status=0
"$bin/qvn_testcluster" --listen "127.0.0.1:$port" --cluster-file "$work/g.cluster" 2>"$work/taken" || status=$?
[ "$status" -eq 1 ] || fail "taken port gave status $status"
grep -q "qvn_testcluster: cannot listen on 127.0.0.1:$port" "$work/taken" || fail "taken port message"

kill -TERM "$pid"
for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "still running 1 s after SIGTERM"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGTERM exit status $status"

status=0
"$bin/qvn_testcluster" --listen 127.0.0.1:0 --cluster-file "$work/h.cluster" --storage 0 2>"$work/bad" || status=$?
[ "$status" -eq 2 ] || fail "bad flag gave status $status"
grep -q "^qvn_testcluster: invalid value \`0' for --storage$" "$work/bad" || fail "bad flag message"
grep -q "^usage: qvn_testcluster" "$work/bad" || fail "usage missing"
echo "testcluster start: ok"
