#!/usr/bin/env bash
# The two-process loopback test over TLS with the test certificate chains (see tests/rpc_loopback).
# Bounded: the whole run is cut off after 120 s.
set -euo pipefail
bin=$1
timeout 120 "$bin/rpc_loopback" client --tls
