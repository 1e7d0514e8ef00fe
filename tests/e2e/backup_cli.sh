#!/usr/bin/env bash
# The programs' front end as users meet it: usage without arguments, help, version and build
# information, and bad options and values, each with its exit status and exact standard error.
set -euo pipefail
bin=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failures=0

# run NAME EXPECTED_STATUS EXPECTED_STDERR ARGS...: runs $bin/NAME ARGS; stdout goes to ./out.
run() {
  local name=$1 status=$2 expected=$3
  shift 3
  set +e
  "$bin/$name" "$@" >out 2>err
  local got=$?
  set -e
  if [ "$got" != "$status" ] || [ "$(cat err)" != "$expected" ]; then
    echo "FAIL: $name $* gave status $got (wanted $status), stderr:" >&2
    cat err >&2
    echo "--- wanted:" >&2
    printf '%s\n' "$expected" >&2
    failures=$((failures + 1))
  fi
}

# expect_out PATTERN: the last run's stdout has a line matching PATTERN (fixed text).
expect_out() {
  if ! grep -qF -- "$1" out; then
    echo "FAIL: stdout lacks: $1" >&2
    failures=$((failures + 1))
  fi
}

help() { echo "Try \`$bin/$1 --help' for more information."; }

# Without arguments the tools and agents print their usage and fail.
run qvnbackup 1 ""
expect_out "Usage: qvnbackup [TOP_LEVEL_OPTIONS] "
run backup_agent 1 ""
expect_out "Usage: backup_agent [OPTIONS]"
run fastrestore_tool 1 ""
[ "$(sed -n 1p out)" = " NOTE: Fast restore aims to support the same qvnrestore option list." ] ||
  { echo "FAIL: fast-restore usage does not open with its note" >&2; failures=$((failures + 1)); }

# Help, developer help, version and build information end with status 0, wherever they stand.
run qvnbackup 0 "" --help
expect_out "Usage: qvnbackup [TOP_LEVEL_OPTIONS] "
# Developer help belongs to the command tables, not to the bare tool.
run qvnbackup 1 "ERROR: unknown option \`--dev-help'
$(help qvnbackup)" --dev-help
run qvnbackup 0 "" -h --no-such-option
run qvndr 0 "" -v
expect_out "protocol e7a00b073000000"
run dr_agent 0 "" --build-flags
expect_out '"qvn_version": "7.3.63"'
[ "$(grep -c '": ' out)" = 11 ] || { echo "FAIL: build information has not 11 members" >&2; failures=$((failures + 1)); }
run backup_agent 0 "" --help
expect_out "  -m SIZE, --memory SIZE"
run qvnrestore 0 "" -h
expect_out "Usage: qvnrestore [TOP_LEVEL_OPTIONS] "
run fastrestore_tool 0 "" --help
expect_out " Supported options are: --dest-cluster-file, -r, --waitfordone, --logdir"
expect_out "Usage: qvnrestore [TOP_LEVEL_OPTIONS] "
run qvndr 1 ""
expect_out "Usage: qvndr [TOP_LEVEL_OPTIONS] "
run dr_agent 0 "" --dev-help
expect_out "Usage: dr_agent [OPTIONS]"

# Unknown command words and options.
run qvnbackup 1 "ERROR: Unknown backup option value \`launch'
$(help qvnbackup)" launch
run qvndr 1 "ERROR: Unknown DR option value \`launch'
$(help qvndr)" launch
run qvnbackup 1 "ERROR: unknown option \`--launch'
$(help qvnbackup)" --launch=now
run qvnrestore 1 "ERROR: QVN Restore does not support argument value \`Start'
$(help qvnrestore)" Start
run backup_agent 1 "ERROR: unknown option \`--Cluster-file'
$(help backup_agent)" --Cluster-file=x
run backup_agent 1 "ERROR: unknown option \`--cluster-fil'
$(help backup_agent)" --cluster-fil x
run backup_agent 1 "ERROR: unknown option \`---cluster-file'
$(help backup_agent)" ---cluster-file x
run backup_agent 1 "ERROR: argument given for option \`--crash'
$(help backup_agent)" --crash=1
run backup_agent 1 "ERROR: missing argument for option \`--cluster-file'
$(help backup_agent)" --cluster-file
run dr_agent 1 "ERROR: invalid argument to option \`-s'
$(help dr_agent)" -s -d
run backup_agent 1 "ERROR: Backup Agent does not support argument value \`extra'
$(help backup_agent)" extra -C qvn.cluster
run dr_agent 1 "ERROR: DR Agent does not support argument value \`extra'
$(help dr_agent)" extra

# Values.
run backup_agent 1 "ERROR: Could not parse memory limit from \`1gib'
$(help backup_agent)" -m 1gib
run backup_agent 1 "ERROR: invalid argument to option \`-m'
$(help backup_agent)" -m -1
run backup_agent 1 "ERROR: Could not parse memory limit from \`-1'
$(help backup_agent)" --memory=-1
run dr_agent 1 "ERROR: Could not parse virtual memory limit from \`lots'
$(help dr_agent)" --memory-vsize lots
run backup_agent 1 "ERROR: Proxy format should be either IP:port or host:port" --proxy 10.0.0.1

# Accepted options: the agents scan them all and, with no cluster client to run them yet, answer
# with their usage.
run backup_agent 1 "WARNING: Unrecognized trace format \`yaml'" --trace-format yaml --knob-min-cleanup-seconds=5 \
  --locality-zoneid z1 --proxy proxy.example:3128 -m 2GiB --blob-credentials a.json
expect_out "Usage: backup_agent [OPTIONS]"

if [ "$failures" != 0 ]; then
  echo "$failures front-end case(s) failed" >&2
  exit 1
fi
echo "front-end cases pass"
