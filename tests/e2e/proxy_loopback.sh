#!/usr/bin/env bash
# Two processes over loopback: a client reads the client database information from a server at
# the coordinators' client-information index and talks to the proxies it names (see
# tests/proxy_loopback). Bounded: the whole run is cut off after 120 s.
set -euo pipefail
bin=$1
timeout 120 "$bin/proxy_loopback" client
