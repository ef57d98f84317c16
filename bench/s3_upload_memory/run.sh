#!/usr/bin/env bash
# Uploads 1 GiB (or $SIZE_MIB) through the S3 client to a local s3rver, once as a single
# request and once as a multipart upload, and reports the client's peak resident memory, which
# must stay under 64 MiB. Needs the program built (target s3_upload_memory) and the test peers
# installed (scripts/install-deps.sh --test).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build="${BUILD_DIR:-$here/build}"
program="$build/bin/s3_upload_memory"
size_mib="${SIZE_MIB:-1024}"
[ -x "$program" ] || { echo "build the target s3_upload_memory first ($program)"; exit 2; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data"
(cd "$here/tests/peers" && exec node node_modules/s3rver/bin/s3rver.js --silent --address 127.0.0.1 \
   --port "$port" --directory "$work/data" >"$work/server.log" 2>&1) &
server_pid=$!
for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done

echo "creating a ${size_mib} MiB source file"
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/source.bin"

status=0
for mode in single multipart; do
  "$program" "http://127.0.0.1:$port" "$work/source.bin" "$mode" 64 || status=1
done
exit $status
