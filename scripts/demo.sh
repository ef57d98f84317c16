#!/usr/bin/env bash
# A working S3 tab without a cloud account: starts the local S3 server (from tests/peers), puts a
# bucket with a few sample files in it and saves the connection "Demo S3" for it. Then
# scripts/run.sh shows it. The server runs until `scripts/demo.sh stop`.
#
# It points the explorer's [AmazonS3] endpoint at the local server through a CloudExplorer.conf
# in the data folder (remove that file, or run `scripts/demo.sh stop`, to use the real service).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$here/build}"
data="${XDG_DATA_HOME:-$HOME/.local/share}/VandrelBackup"
state="$data/demo-s3"
port="${DEMO_S3_PORT:-4568}"
conf="$data/CloudExplorer.conf"

stop() {
  if [ -f "$state/pid" ]; then kill "$(cat "$state/pid")" 2>/dev/null || true; rm -f "$state/pid"; fi
  # Only the override this script wrote is removed.
  if [ -f "$conf" ] && grep -q '^; written by scripts/demo.sh' "$conf"; then rm -f "$conf"; fi
  echo "Demo server stopped."
}
[ "${1:-}" = "stop" ] && { stop; exit 0; }

"$here/scripts/install-deps.sh" --test
"$here/scripts/build.sh" --target vandrel-cloud vandrel-cloud-explorer >/dev/null

mkdir -p "$state/files"
if [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; then
  echo "Demo server already running (pid $(cat "$state/pid"))."
else
  node "$here/tests/peers/node_modules/s3rver/bin/s3rver.js" --address 127.0.0.1 --port "$port" \
    --directory "$state/files" --silent >"$state/server.log" 2>&1 &
  echo $! >"$state/pid"
  for _ in $(seq 50); do (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
fi

if [ -f "$conf" ] && ! grep -q '^; written by scripts/demo.sh' "$conf"; then
  echo "$conf exists and was not written by this script; not touching it." >&2
  exit 1
fi
cat >"$conf" <<CONF
; written by scripts/demo.sh: the explorer's S3 connections go to the local demo server.
[AmazonS3]
Endpoint=http://127.0.0.1:$port
PathStyle=1
CONF

cli="$build/bin/vandrel-cloud"
# The local server knows one key pair; the secret goes in on standard input and is stored encrypted.
printf 'S3RVER' | "$cli" add "Demo S3" --service s3 --user S3RVER >/dev/null
"$cli" mb "Demo S3:demo-bucket" >/dev/null 2>&1 || true

samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT
mkdir -p "$samples/Documents/Invoices" "$samples/Photos"
printf 'Welcome to the demo bucket.\n' >"$samples/README.txt"
printf 'Meeting notes\n- queue uploads by dropping files on the list\n' >"$samples/Documents/notes.txt"
printf 'Invoice 2024-001\nTotal: 120.00\n' >"$samples/Documents/Invoices/2024-001.txt"
head -c 3145728 /dev/urandom >"$samples/Photos/holiday.raw"
head -c 524288 /dev/urandom >"$samples/Photos/portrait.raw"
"$cli" put "$samples/README.txt" "$samples/Documents" "$samples/Photos" "Demo S3:demo-bucket/" >/dev/null

echo "Demo S3 is ready (local server on 127.0.0.1:$port). Start the explorer with scripts/run.sh"
echo "and open \"Demo S3\" from the Connections menu. Stop the server with: scripts/demo.sh stop"
