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

. "$here/bench/s3rver.sh"

echo "creating a ${size_mib} MiB source file"
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/source.bin"

status=0
for mode in single multipart; do
  "$program" "http://127.0.0.1:$port" "$work/source.bin" "$mode" 64 || status=1
done
exit $status
