# Sourced by the benchmark scripts: a local s3rver from tests/peers on a free port, in a scratch
# folder, stopped and removed when the script exits. Sets `work` (the scratch folder) and `port`.
# Needs the test peers installed (scripts/install-deps.sh --test).
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data"
(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/peers" && exec node node_modules/s3rver/bin/s3rver.js --silent \
   --address 127.0.0.1 --port "$port" --directory "$work/data" >"$work/server.log" 2>&1) &
server_pid=$!
for _ in $(seq 100); do (echo >/dev/tcp/127.0.0.1/"$port") 2>/dev/null && break; sleep 0.1; done
