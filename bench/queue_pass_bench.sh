#!/usr/bin/env bash
# What a managing watcher's pass costs as the queue grows: times the passes of
# bench_status_page (page off) over an offsite queue of E entries on a vsftpd on loopback,
# and prints the median and longest pass, the CPU seconds and the peak memory, for each size.
#
#   bench/queue_pass_bench.sh [E...]      (default: 2000 20000)
#   NODES="10 100 1000" bench/queue_pass_bench.sh 100
# With NODES, each size of queue is timed beside each number of forged node status files
# (idle nodes that wrote once), as a farm of that many nodes leaves them.
# Run as root, like the tests. Needs `make build` first.
set -euo pipefail

SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(2000 20000)
for e in "${SIZES[@]}"; do
  [[ $e =~ ^[1-9][0-9]*$ ]] || { echo "each size must be a whole number above 0" >&2; exit 2; }
done
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$ROOT/build/bin"
# shellcheck source=../scripts/farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"
bench_server queue_pass_bench
farm_server_answers
export XDG_RUNTIME_DIR="$RUN/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

NODE_COUNTS=(${NODES:-0})
for n in "${NODE_COUNTS[@]}"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "NODES must be whole numbers" >&2; exit 2; }
done
printf '%-8s %-6s %s\n' entries nodes "passes, median and longest pass, CPU, peak memory"
for nodes in "${NODE_COUNTS[@]}"; do
rm -rf "$REPO/0_oru_nodes"
if [ "$nodes" -gt 0 ]; then
  python3 - "$REPO" "$nodes" <<'PY'
import os, sys
repo, count = sys.argv[1], int(sys.argv[2])
os.makedirs(f"{repo}/0_oru_nodes", exist_ok=True)
for n in range(1, count + 1):
    name = f"node{n:04d}"
    text = (f"[Node]\r\nName={name}\r\nInstance=\r\nVersion=v1.8.0\r\nGroups=default\r\nOnsite=0\r\nOffsite=1\r\n"
            f"State=idle\r\nError=\r\nScene=\r\nBatchFirst=\r\nBatchLast=\r\nRenderingFrame=\r\nFreeBytes=\r\n"
            f"CheckInterval=600\r\nCounter=1\r\n")
    open(f"{repo}/0_oru_nodes/{name}.ini", "w", newline="").write(text)
PY
fi
for e in "${SIZES[@]}"; do
  python3 - "$REPO" "$e" <<'PY'
import sys
repo, entries = sys.argv[1], int(sys.argv[2])
parts = ["[Oru]\r\nVersion=v1.8.0\r\n"]
for n in range(1, entries + 1):
    parts.append(f"\r\n[{n}]\r\nSceneName=scene{n:05d}.lws\r\nSceneContentDir=s.zip\r\nStartFrame=2\r\nEndFrame=100\r\nAverageFrame=30\r\nGroups=default\r\n")
open(f"{repo}/0_oru_scenes_offsite.ini", "w", newline="").write("".join(parts))
open(f"{repo}/0_oru_scenes_onsite.ini", "w", newline="").write("[Oru]\r\nVersion=v1.8.0\r\n")
PY
  chown -R "$FARM_USER" "$REPO"
  out=$(STARVANE_FTP_PASSWORD=$FARM_PASSWORD ${BENCH_WRAP:-} /usr/bin/time -f 'cpu_s=%U+%S peak_kb=%M' "$BIN/bench_status_page" \
    --port "$FARM_PORT" --user "$FARM_USER" --remote-dir /repo --passes ${BENCH_PASSES:-6} 2>&1 | grep -E 'passes=|peak_kb=' | tr '\n' ' ')
  printf '%-8s %-6s %s\n' "$e" "$nodes" "$out"
done
done
