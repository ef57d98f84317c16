#!/usr/bin/env bash
# Working S3 and Azure tabs without a cloud account: starts the local S3 server and the local
# storage emulator (from tests/peers), puts a bucket and a container with a few sample files in
# them and saves the connections "Demo S3" and "Demo Azure" (developer mode) for them. Then
# scripts/run.sh shows them. The servers run until `scripts/demo.sh stop`.
#
# It points the explorer's [AmazonS3] endpoint and [Azure] emulator endpoint at the local servers
# through a CloudExplorer.conf in the data folder (remove that file, or run `scripts/demo.sh stop`,
# to use the real services).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${BUILD_DIR:-$here/build}"
data="${XDG_DATA_HOME:-$HOME/.local/share}/VandrelBackup"
state="$data/demo-s3"
port="${DEMO_S3_PORT:-4568}"
azure_state="$data/demo-azure"
azure_port="${DEMO_AZURE_PORT:-10000}"
conf="$data/CloudExplorer.conf"

stop() {
  for s in "$state" "$azure_state"; do
    if [ -f "$s/pid" ]; then kill "$(cat "$s/pid")" 2>/dev/null || true; rm -f "$s/pid"; fi
  done
  # Only the override this script wrote is removed.
  if [ -f "$conf" ] && grep -q '^; written by scripts/demo.sh' "$conf"; then rm -f "$conf"; fi
  echo "Demo servers stopped."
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

mkdir -p "$azure_state/files"
if [ -f "$azure_state/pid" ] && kill -0 "$(cat "$azure_state/pid")" 2>/dev/null; then
  echo "Demo emulator already running (pid $(cat "$azure_state/pid"))."
else
  node "$here/tests/peers/node_modules/azurite/dist/src/blob/main.js" --blobHost 127.0.0.1 \
    --blobPort "$azure_port" --location "$azure_state/files" --disableTelemetry --silent \
    >"$azure_state/server.log" 2>&1 &
  echo $! >"$azure_state/pid"
  for _ in $(seq 100); do (echo >"/dev/tcp/127.0.0.1/$azure_port") 2>/dev/null && break; sleep 0.1; done
fi

if [ -f "$conf" ] && ! grep -q '^; written by scripts/demo.sh' "$conf"; then
  echo "$conf exists and was not written by this script; not touching it." >&2
  exit 1
fi
cat >"$conf" <<CONF
; written by scripts/demo.sh: the explorer's S3 connections go to the local demo server, and
; developer-mode Azure connections to the local emulator.
[AmazonS3]
Endpoint=http://127.0.0.1:$port
PathStyle=1

[Azure]
EmulatorEndpoint=http://127.0.0.1:$azure_port
CONF

cli="$build/bin/vandrel-cloud"
# The local server knows one key pair; the secret goes in on standard input and is stored encrypted.
printf 'S3RVER' | "$cli" add "Demo S3" --service s3 --user S3RVER --replace >/dev/null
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

# Developer mode: the emulator's published account, taken from the build configuration.
"$cli" add "Demo Azure" --service azure --dev-storage --replace </dev/null >/dev/null
"$cli" mb "Demo Azure:demo-container" >/dev/null 2>&1 || true
"$cli" put "$samples/README.txt" "$samples/Documents" "$samples/Photos" "Demo Azure:demo-container/" >/dev/null

echo "Demo S3 and Demo Azure are ready (local servers on 127.0.0.1:$port and 127.0.0.1:$azure_port)."
echo "Start the explorer with scripts/run.sh and open them from the Connections menu."
echo "Stop the servers with: scripts/demo.sh stop"
