#!/usr/bin/env bash
# Two processes over loopback: a client finds the cluster controller that a server process
# nominates as coordinator, and uses its streams (see tests/leader_loopback). Bounded: the whole
# run is cut off after 120 s.
set -euo pipefail
bin=$1
timeout 120 "$bin/leader_loopback" client
