#!/usr/bin/env bash
# Two processes over loopback: a client reads the storage server interface that a server process
# hosts and reads through its derived streams; a second server that trusts no peer refuses a
# tenant-less point read (see tests/storage_loopback). Bounded: cut off after 60 s.
set -euo pipefail
bin=$1
timeout 60 "$bin/storage_loopback" client
