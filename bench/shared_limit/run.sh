#!/usr/bin/env bash
# Two uploads at once under one upload limit, then the same files one at a time, against a
# local s3rver: the bytes over time of each upload and of both together. Needs the program built
# (target shared_limit) and the test peers installed (scripts/install-deps.sh --test).
#
#   LIMIT_KB=1000 SIZE_KB=4000 bench/shared_limit/run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build="${BUILD_DIR:-$here/build}"
program="$build/bin/shared_limit"
limit_kb="${LIMIT_KB:-1000}"
size_kb="${SIZE_KB:-4000}"
[ -x "$program" ] || { echo "build the target shared_limit first ($program)"; exit 2; }

. "$here/bench/s3rver.sh"

status=0
"$program" "http://127.0.0.1:$port" "$limit_kb" "$size_kb" 2 2 || status=1
echo
"$program" "http://127.0.0.1:$port" "$limit_kb" "$size_kb" 2 1 || status=1
exit $status
