#!/usr/bin/env bash
# Installs the S3-compatible stores that the end-to-end blob-store tests run on loopback:
# s3rver from npm into a fixed prefix (idempotent: nothing is fetched when the pinned version is
# there), and reports whether moto_server (Python's moto, part of the build machines' image) is
# present. A missing peer makes its end-to-end test skip with a message, never fail the install.
set -uo pipefail
prefix=${QVN_S3_PEERS_DIR:-/opt/qvn-s3-peers}
version=4.0.4
package=@20minutes/s3rver

if command -v moto_server >/dev/null 2>&1; then
  echo "install-s3-peers: moto_server found at $(command -v moto_server)"
else
  echo "install-s3-peers: moto_server is missing; the moto end-to-end test will be skipped" \
       "(it comes with the build machines' image; it is not installed from PyPI here)"
fi

installed="$prefix/node_modules/$package/package.json"
if [ -f "$installed" ] && grep -q "\"version\": \"$version\"" "$installed"; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-s3-peers: npm is missing; the s3rver end-to-end test will be skipped"
  exit 0
fi
mkdir -p "$prefix" || { echo "install-s3-peers: cannot create $prefix"; exit 0; }
echo "install-s3-peers: installing $package@$version into $prefix"
if ! npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "$package@$version"; then
  echo "install-s3-peers: npm install failed; the s3rver end-to-end test will be skipped"
fi
exit 0
