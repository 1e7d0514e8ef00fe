#!/usr/bin/env bash
# Two processes over loopback: a client transport against a server process it starts, kills,
# restarts and stops (see tests/rpc_loopback). Bounded: the whole run is cut off after 120 s.
set -euo pipefail
bin=$1
timeout 120 "$bin/rpc_loopback" client
