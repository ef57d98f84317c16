#!/usr/bin/env bash
# Side-by-side benchmark of vandrel-cloud and rclone against the local S3 server (s3rver) and the
# Azure storage emulator (Azurite) from tests/peers, with raw curl transfers of the same big file
# as the ceiling. Never run by the tests.
#
#   bench/compare.sh                 # full run (about 15 minutes), figures into bench/RESULTS.md
#   RUNS=1 BIG_MIB=64 SMALL_COUNT=200 LIST_KEYS=1000 bench/compare.sh   # a quick look
#
# Each timed operation runs RUNS times per client, the clients alternating (ours first on odd
# runs, rclone first on even ones); what an upload left behind is deleted between repetitions
# (untimed). Small-file and listing operations on Azurite start each client's repetitions from a
# snapshot of the emulator's folder, because Azurite slows down as its account fills up.
#
# Environment: VANDREL_CLOUD (the program; default build-cli/bin, then build/bin), RUNS (3),
# BIG_MIB (1024), PART_MIB (128: the eight files moved 8 at once), SMALL_COUNT (2000 files of
# 4 KiB, moved by ours 1, 4 and 8 at a time), LIST_KEYS (10000), RCLONE_ONE (1: also rclone with one
# transfer for small files), WORK (scratch folder,
# removed at the end unless KEEP_WORK=1), RESULTS (the table is appended to bench/RESULTS.md;
# "-" prints it only), ONLY (a regular expression: only operations whose name matches it are
# timed, e.g. ONLY='download .*x4 KiB'; the data is seeded all the same).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
peers="$repo/tests/peers"
RUNS=${RUNS:-3}
BIG_MIB=${BIG_MIB:-1024}
SMALL_COUNT=${SMALL_COUNT:-2000}
LIST_KEYS=${LIST_KEYS:-10000}
PART_MIB=${PART_MIB:-128}
RESULTS=${RESULTS:-$here/RESULTS.md}
if [ -z "${VANDREL_CLOUD:-}" ]; then
  for candidate in "$repo/build-cli/bin/vandrel-cloud" "$repo/build/bin/vandrel-cloud"; do
    [ -x "$candidate" ] && VANDREL_CLOUD=$candidate && break
  done
fi
[ -x "${VANDREL_CLOUD:-}" ] || { echo "vandrel-cloud not built (scripts/build.sh --target vandrel-cloud)" >&2; exit 2; }
for tool in node rclone curl openssl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -f "$peers/node_modules/s3rver/package.json" ] && [ -f "$peers/node_modules/azurite/package.json" ] ||
  { echo "test servers not installed (scripts/install-deps.sh --test)" >&2; exit 2; }

WORK=${WORK:-$(mktemp -d /tmp/vandrel-bench.XXXXXX)}
mkdir -p "$WORK"
samples="$WORK/samples.tsv"
: >"$samples"
declare -A SERVER_PID=()

reported=0
cleanup() {
  # A run that stopped half-way still reports what it measured.
  [ "$reported" = 1 ] || report || true
  for name in "${!SERVER_PID[@]}"; do kill "${SERVER_PID[$name]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "${KEEP_WORK:-0}" = 1 ] || rm -rf "$WORK"
}
trap cleanup EXIT

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 1 900); do  # Azurite may need a minute to start on a busy machine
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server on port $1 did not start" >&2
  return 1
}

# start_server NAME PORT DIR: s3rver for names starting with "s3", Azurite's blob service otherwise.
start_server() {
  local name=$1 port=$2 dir=$3
  mkdir -p "$dir"
  if [[ $name == s3* ]]; then
    node "$peers/node_modules/s3rver/bin/s3rver.js" --address 127.0.0.1 --port "$port" --directory "$dir" \
      --service-endpoint localhost >"$WORK/$name.log" 2>&1 &
  else
    node "$peers/node_modules/azurite/dist/src/blob/main.js" --blobHost 127.0.0.1 --blobPort "$port" \
      --location "$dir" --disableTelemetry >"$WORK/$name.log" 2>&1 &
  fi
  SERVER_PID[$name]=$!
  wait_port "$port"
}

stop_server() {
  local name=$1
  kill "${SERVER_PID[$name]}" 2>/dev/null || true
  wait "${SERVER_PID[$name]}" 2>/dev/null || true
  unset "SERVER_PID[$name]"
}

# ---------------------------------------------------------------------------------------------
# Timing. measure SERVER CLIENT OPERATION UNITS -- command...: wall time, client CPU and peak RSS
# (/usr/bin/time -v) into the samples file; UNITS is the amount moved (MiB, files or keys).

wanted() { [[ $1 =~ ${ONLY:-.} ]]; }

measure() {
  local server=$1 client=$2 op=$3 units=$4
  shift 5
  wanted "$op" || return 0
  local tv="$WORK/time.txt" start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -v -o "$tv" "$@" >"$WORK/out.txt" 2>"$WORK/err.txt"; then
    log "FAILED: $server $client $op: $*"
    tail -5 "$WORK/err.txt" >&2
    printf '%s\t%s\t%s\t%s\tFAIL\t0\t0\n' "$server" "$client" "$op" "$units" >>"$samples"
    return 0
  fi
  end=$(date +%s.%N)
  python3 - "$tv" "$start" "$end" "$server" "$client" "$op" "$units" >>"$samples" <<'EOF'
import re, sys
tv, start, end, server, client, op, units = sys.argv[1:]
text = open(tv).read()
def field(name):
    m = re.search(re.escape(name) + r":\s*([0-9.]+)", text)
    return float(m.group(1)) if m else 0.0
cpu = field("User time (seconds)") + field("System time (seconds)")
rss = field("Maximum resident set size (kbytes)") / 1024
print(f"{server}\t{client}\t{op}\t{units}\t{float(end) - float(start):.3f}\t{cpu:.2f}\t{rss:.1f}")
EOF
  log "$server $client $op: $(tail -1 "$samples" | cut -f5) s"
}

# ---------------------------------------------------------------------------------------------
# Data

data="$WORK/data"
mkdir -p "$data/small" "$data/many"
log "creating data: ${BIG_MIB} MiB file, $SMALL_COUNT x 4 KiB, $LIST_KEYS keys"
head -c $((BIG_MIB * 1048576)) /dev/urandom >"$data/big.bin"
mkdir -p "$data/parts"
for i in 1 2 3 4 5 6 7 8; do head -c $((PART_MIB * 1048576)) "$data/big.bin" >"$data/parts/part$i.bin"; done
python3 - "$data" "$SMALL_COUNT" "$LIST_KEYS" <<'EOF'
import os, sys
data, small, keys = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(small):
    with open(f"{data}/small/f{i:05d}.bin", "wb") as f: f.write(os.urandom(4096))
for i in range(keys):
    with open(f"{data}/many/k{i:05d}.txt", "wb") as f: f.write(b"x")
EOF

# ---------------------------------------------------------------------------------------------
# Clients. Ours reads its connections and the servers' addresses from its data folder
# (XDG_DATA_HOME); rclone is configured by environment variables only.

export RCLONE_CONFIG="$WORK/rclone.conf"
: >"$RCLONE_CONFIG"
unset AWS_CA_BUNDLE  # rclone 1.60's S3 backend refuses every command while it is set
RCLONE=(rclone --log-level ERROR)
DEV_KEY=$(awk -F= '/^DevAccountKey=/ {print substr($0, index($0, "=") + 1)}' "$repo/src/app/CloudExplorer.conf")

# our_home NAME CONF: a data folder with that build-configuration override.
our_home() {
  mkdir -p "$WORK/home-$1/VandrelBackup"
  printf '%s\n' "$2" >"$WORK/home-$1/VandrelBackup/CloudExplorer.conf"
  echo "$WORK/home-$1"
}
ours() { XDG_DATA_HOME=$OURS_HOME "$VANDREL_CLOUD" "$@"; }

# An account SAS for curl on the emulator (signed version 2015-04-05, blob service, all rights).
azure_sas() {
  local se=2099-01-01T00:00:00Z sig hexkey
  hexkey=$(printf '%s' "$DEV_KEY" | base64 -d | od -An -tx1 -v | tr -d ' \n')
  sig=$(printf 'devstoreaccount1\nrwdlac\nb\nsco\n\n%s\n\nhttps,http\n2015-04-05\n' "$se" |
    openssl dgst -sha256 -mac HMAC -macopt "hexkey:$hexkey" -binary | base64)
  sig=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$sig")
  echo "sv=2015-04-05&ss=b&srt=sco&sp=rwdlac&se=$se&spr=https,http&sig=$sig"
}

# ---------------------------------------------------------------------------------------------
# The operations. Each takes the server label, our remote and rclone's remote (both NAME:bucket).

dl="$WORK/dl"

run_pair() {  # run_pair SERVER OPERATION UNITS PREPARE OURS_CMD RCLONE_CMD (commands as strings)
  run_set "$1" "$2" "$3" "$4" "$6" "vandrel-cloud" "$5"
}

# run_set SERVER OPERATION UNITS PREPARE RCLONE_CMD [LABEL OURS_CMD]...: every run times each of
# our variants and rclone, the order turned round on even runs.
run_set() {
  local server=$1 op=$2 units=$3 prepare=$4 rclone_cmd=$5
  shift 5
  wanted "$op" || return 0
  local labels=() cmds=()
  while [ $# -ge 2 ]; do labels+=("$1"); cmds+=("$2"); shift 2; done
  for run in $(seq 1 "$RUNS"); do
    local order=()
    for i in "${!labels[@]}"; do order+=("$i"); done
    order+=(rclone)
    if [ $((run % 2)) = 0 ]; then
      local reversed=()
      for ((j = ${#order[@]} - 1; j >= 0; j--)); do reversed+=("${order[$j]}"); done
      order=("${reversed[@]}")
    fi
    for client in "${order[@]}"; do
      eval "$prepare"
      if [ "$client" = rclone ]; then
        measure "$server" "rclone 1.60" "$op" "$units" -- bash -c "$rclone_cmd"
      else
        measure "$server" "${labels[$client]}" "$op" "$units" -- bash -c "${cmds[$client]}"
      fi
    done
  done
}

big_ops() {  # big_ops SERVER OURS_REMOTE RCLONE_REMOTE
  local server=$1 o=$2 r=$3
  local clean="ours rm $o/up-ours/ >/dev/null 2>&1 || true; ${RCLONE[*]} purge $r/up-rclone 2>/dev/null || true; rm -rf $dl"
  # Eight large files at once, both clients with 8 transfers: what memory takes.
  run_pair "$server" "upload 8x${PART_MIB} MiB, 8 at once" "$((8 * PART_MIB))" "$clean" \
    "$VANDREL_CLOUD put --transfers 8 $data/parts $o/up-ours" \
    "${RCLONE[*]} --transfers 8 copy $data/parts $r/up-rclone/parts"
  run_pair "$server" "download 8x${PART_MIB} MiB, 8 at once" "$((8 * PART_MIB))" "$clean" \
    "$VANDREL_CLOUD get --transfers 8 $o/seed-ours/parts/ $dl/ours" \
    "${RCLONE[*]} --transfers 8 copy $r/seed-rclone/parts $dl/rclone"
  run_pair "$server" "upload ${BIG_MIB} MiB" "$BIG_MIB" "$clean" \
    "$VANDREL_CLOUD put $data/big.bin $o/up-ours" \
    "${RCLONE[*]} copy $data/big.bin $r/up-rclone"
  run_pair "$server" "download ${BIG_MIB} MiB" "$BIG_MIB" "$clean" \
    "$VANDREL_CLOUD get $o/seed-ours/big.bin $dl/ours" \
    "${RCLONE[*]} copy $r/seed-rclone/big.bin $dl/rclone"
}

small_ops() {  # small_ops SERVER OURS_REMOTE RCLONE_REMOTE RESTORE
  local server=$1 o=$2 r=$3 restore=${4:-}
  local clean="ours rm $o/up-ours/ >/dev/null 2>&1 || true; ${RCLONE[*]} purge $r/up-rclone 2>/dev/null || true; rm -rf $dl"
  # With a snapshot every repetition starts from it; nothing needs deleting.
  [ -n "$restore" ] && clean="$restore; rm -rf $dl"
  # Ours one at a time (the explorer's default per connection), 4 (the command line's default)
  # and 8 at once, against rclone's default of 4.
  local variants=() n
  for n in 1 4 8; do variants+=("vandrel-cloud --transfers $n" "$VANDREL_CLOUD put --transfers $n $data/small $o/up-ours"); done
  run_set "$server" "upload ${SMALL_COUNT}x4 KiB" "$SMALL_COUNT" "$clean" \
    "${RCLONE[*]} copy $data/small $r/up-rclone/small" "${variants[@]}"
  variants=()
  for n in 1 4 8; do variants+=("vandrel-cloud --transfers $n" "$VANDREL_CLOUD get --transfers $n $o/seed-ours/small/ $dl/ours"); done
  run_set "$server" "download ${SMALL_COUNT}x4 KiB" "$SMALL_COUNT" "$clean" \
    "${RCLONE[*]} copy $r/seed-rclone/small $dl/rclone" "${variants[@]}"
  # On Azure ours are page blobs and rclone's are its own block blobs, which the emulator serves
  # faster: rclone reading our page blobs shows what the format itself costs.
  if [[ $server == azurite ]] && wanted "download ${SMALL_COUNT}x4 KiB"; then
    for run in $(seq 1 "$RUNS"); do
      eval "$clean"
      measure "$server" "rclone 1.60 on our page blobs" "download ${SMALL_COUNT}x4 KiB" "$SMALL_COUNT" -- \
        "${RCLONE[@]}" copy "$r/seed-ours/small" "$dl/rclone"
    done
  fi
  # rclone moves 4 files at a time by default; one at a time shows the cost per file.
  [ "${RCLONE_ONE:-0}" = 1 ] && for run in $(seq 1 "$RUNS"); do
    if wanted "upload ${SMALL_COUNT}x4 KiB"; then
      eval "$clean"
      measure "$server" "rclone 1.60 --transfers 1" "upload ${SMALL_COUNT}x4 KiB" "$SMALL_COUNT" -- \
        "${RCLONE[@]}" --transfers 1 copy "$data/small" "$r/up-rclone/small"
    fi
    if wanted "download ${SMALL_COUNT}x4 KiB"; then
      eval "$clean"
      measure "$server" "rclone 1.60 --transfers 1" "download ${SMALL_COUNT}x4 KiB" "$SMALL_COUNT" -- \
        "${RCLONE[@]}" --transfers 1 copy "$r/seed-rclone/small" "$dl/rclone"
    fi
  done
  run_pair "$server" "list ${LIST_KEYS} keys" "$LIST_KEYS" true \
    "$VANDREL_CLOUD ls $o/many/" \
    "${RCLONE[*]} ls --max-depth 1 $r/many"
}

seed() {  # seed OURS_REMOTE RCLONE_REMOTE WHAT (big | small | many)
  local o=$1 r=$2
  case $3 in
    big)
      ours put "$data/big.bin" "$data/parts" "$o/seed-ours"
      "${RCLONE[@]}" copy "$data/big.bin" "$r/seed-rclone"
      "${RCLONE[@]}" copy "$data/parts" "$r/seed-rclone/parts" ;;
    small)
      ours put "$data/small" "$o/seed-ours"
      "${RCLONE[@]}" copy "$data/small" "$r/seed-rclone/small" ;;
    many)
      "${RCLONE[@]}" --transfers 16 copy "$data/many" "$r/many" ;;
  esac
}

started=$(date +%s)

# ---------------------------------------------------------------------------------------------
# S3 (s3rver): one server for everything.

s3_port=$(free_port)
start_server s3 "$s3_port" "$WORK/srv-s3"
OURS_HOME=$(our_home s3 "[AmazonS3]
Endpoint=http://127.0.0.1:$s3_port
PathStyle=1")
export OURS_HOME
printf 'S3RVER\n' | ours add bench --service s3 --user S3RVER
export RCLONE_CONFIG_BS3_TYPE=s3 RCLONE_CONFIG_BS3_PROVIDER=Other RCLONE_CONFIG_BS3_ACCESS_KEY_ID=S3RVER \
  RCLONE_CONFIG_BS3_SECRET_ACCESS_KEY=S3RVER RCLONE_CONFIG_BS3_ENDPOINT="http://127.0.0.1:$s3_port" \
  RCLONE_CONFIG_BS3_FORCE_PATH_STYLE=true
ours mb bench:bench
log "seeding s3rver"
seed bench:bench BS3:bench big
seed bench:bench BS3:bench small
seed bench:bench BS3:bench many

export XDG_DATA_HOME=$OURS_HOME
s3_url="http://127.0.0.1:$s3_port/bench/curl-big.bin"
for run in $(seq 1 "$RUNS"); do
  measure s3rver curl "upload ${BIG_MIB} MiB" "$BIG_MIB" -- curl -sf -T "$data/big.bin" "$s3_url"
  rm -rf "$dl" && mkdir -p "$dl"
  measure s3rver curl "download ${BIG_MIB} MiB" "$BIG_MIB" -- curl -sf -o "$dl/curl.bin" "$s3_url"
  rm -rf "$dl"
done
big_ops s3rver bench:bench BS3:bench
small_ops s3rver bench:bench BS3:bench
stop_server s3
rm -rf "$WORK/srv-s3"

# ---------------------------------------------------------------------------------------------
# Azure (Azurite): one emulator for the big file, one for small files and listings that is
# restored from a snapshot before each client's repetitions.

az_port=$(free_port)
start_server az-big "$az_port" "$WORK/srv-az-big"
OURS_HOME=$(our_home az-big "[Azure]
EmulatorEndpoint=http://127.0.0.1:$az_port")
export OURS_HOME XDG_DATA_HOME=$OURS_HOME
ours add bench --service azure --dev-storage </dev/null
export RCLONE_CONFIG_BAZ_TYPE=azureblob RCLONE_CONFIG_BAZ_USE_EMULATOR=true \
  RCLONE_CONFIG_BAZ_ENDPOINT="http://127.0.0.1:$az_port/devstoreaccount1"
ours mb bench:bench
log "seeding Azurite (big file)"
seed bench:bench BAZ:bench big

sas=$(azure_sas)
az_url="http://127.0.0.1:$az_port/devstoreaccount1/bench/curl-big.bin"
for run in $(seq 1 "$RUNS"); do
  measure azurite curl "upload ${BIG_MIB} MiB" "$BIG_MIB" -- \
    curl -sf -T "$data/big.bin" -H "x-ms-blob-type: BlockBlob" "$az_url?$sas"
  rm -rf "$dl" && mkdir -p "$dl"
  measure azurite curl "download ${BIG_MIB} MiB" "$BIG_MIB" -- curl -sf -o "$dl/curl.bin" "$az_url?$sas"
  rm -rf "$dl" && mkdir -p "$dl"
  # The same GET of the page blob ours wrote (its padding included): the emulator serves page
  # blobs more slowly than block blobs.
  measure azurite "curl, our page blob" "download ${BIG_MIB} MiB" "$BIG_MIB" -- \
    curl -sf -o "$dl/curl.bin" "http://127.0.0.1:$az_port/devstoreaccount1/bench/seed-ours/big.bin?$sas"
  rm -rf "$dl"
  curl -sf -X DELETE "$az_url?$sas" || true
done
big_ops azurite bench:bench BAZ:bench
stop_server az-big
rm -rf "$WORK/srv-az-big"

az_port=$(free_port)
start_server az-small "$az_port" "$WORK/srv-az-small"
OURS_HOME=$(our_home az-small "[Azure]
EmulatorEndpoint=http://127.0.0.1:$az_port")
export OURS_HOME XDG_DATA_HOME=$OURS_HOME
ours add bench --service azure --dev-storage </dev/null
export RCLONE_CONFIG_BAZ_ENDPOINT="http://127.0.0.1:$az_port/devstoreaccount1"
ours mb bench:bench
log "seeding Azurite (small files, listing keys)"
seed bench:bench BAZ:bench small
seed bench:bench BAZ:bench many
sleep 6  # Azurite saves its metadata every 5 s
stop_server az-small
cp -a "$WORK/srv-az-small" "$WORK/snapshot-az-small"
start_server az-small "$az_port" "$WORK/srv-az-small"

restore_azurite() {
  stop_server az-small
  rm -rf "$WORK/srv-az-small"
  cp -a "$WORK/snapshot-az-small" "$WORK/srv-az-small"
  start_server az-small "$az_port" "$WORK/srv-az-small"
}
small_ops azurite bench:bench BAZ:bench restore_azurite
stop_server az-small

log "done in $(( $(date +%s) - started )) s"

# ---------------------------------------------------------------------------------------------
# Report: medians, ratio of our median wall time to rclone's (default settings), peak RSS.

report() {
  [ -s "$samples" ] || return 0
  python3 - "$samples" "$RESULTS" "$RUNS" "$(date -u +%Y-%m-%d)" "$( "${RCLONE[@]}" version | head -1)" \
  "$(git -C "$repo" rev-parse --short HEAD)" <<'EOF'
import statistics, sys
from collections import OrderedDict
samples, results, runs, day, rclone_version, commit = sys.argv[1:]
rows = OrderedDict()
for line in open(samples):
    server, client, op, units, wall, cpu, rss = line.rstrip("\n").split("\t")
    rows.setdefault((server, op), OrderedDict()).setdefault(client, []).append((wall, float(cpu), float(rss), float(units)))
out = []
out.append(f"Run of {day} (commit {commit}), {runs} runs per client, medians; {rclone_version}.")
out.append("")
out.append("| server | operation | client | wall s | rate | client CPU s | peak RSS MiB | ours/rclone |")
out.append("|---|---|---|---:|---:|---:|---:|---:|")
for (server, op), clients in rows.items():
    med = {}
    for client, values in clients.items():
        ok = [v for v in values if v[0] != "FAIL"]
        if not ok:
            out.append(f"| {server} | {op} | {client} | FAIL | | | | |")
            continue
        wall = statistics.median(float(v[0]) for v in ok)
        med[client] = wall
        unit = "MiB/s" if "MiB" in op else ("files/s" if "x4 KiB" in op else "keys/s")
        rate = ok[0][3] / wall if wall > 0 else 0
        ratio = ""
        if client.startswith("vandrel-cloud") and "rclone 1.60" in clients:
            r = [float(v[0]) for v in clients["rclone 1.60"] if v[0] != "FAIL"]
            if r: ratio = f"{wall / statistics.median(r):.2f}"
        fails = len(values) - len(ok)
        note = f" ({fails} failed)" if fails else ""
        out.append(f"| {server} | {op} | {client}{note} | {wall:.2f} | {rate:.1f} {unit} | "
                   f"{statistics.median(v[1] for v in ok):.2f} | {max(v[2] for v in ok):.0f} | {ratio} |")
table = "\n".join(out) + "\n"
print(table)
if results != "-":
    with open(results, "a") as f: f.write(f"\n## Run of {day}\n\n" + table)
EOF
}

report
reported=1
