#!/usr/bin/env bash
# The status page's cost to the watcher: times a managing watcher's passes (bench_status_page)
# over a queue of S scenes with a 1920 x 1080 frame each and N node status files on a vsftpd
# on loopback, once with nobody reading its page and once with a load of R requests a second
# (the JSON, the page and the thumbnails in turn) from another process. Prints both.
#
#   bench/status_page_bench.sh [S=12] [N=8] [R=50] [PASSES=20]
# Run as root, like the tests. Needs `make build` first.
set -euo pipefail

S=${1:-12}
N=${2:-8}
R=${3:-50}
PASSES=${4:-20}
for v in S N R PASSES; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || { echo "$v must be a whole number above 0" >&2; exit 2; }
done
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$ROOT/build/bin"
# shellcheck source=../scripts/farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"
bench_server status_page_bench
queue=$(printf '[Oru]\r\nVersion=v1.8.0')
python3 - "$REPO" "$S" "$N" <<'PY'
import sys, zlib, struct, os
repo, scenes, nodes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def png(w, h, seed):
    rows = b"".join(b"\x00" + bytes(((x * 7 + y * 3 + seed * 40) & 0xFF) for x in range(w * 3)) for y in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")
os.makedirs(f"{repo}/0_oru_nodes", exist_ok=True)
for s in range(1, scenes + 1):
    os.makedirs(f"{repo}/s{s}_output/rgb", exist_ok=True)
    open(f"{repo}/s{s}_output/rgb/s{s}_rgb_0001.png", "wb").write(png(1920, 1080, s))
for n in range(1, nodes + 1):
    open(f"{repo}/0_oru_nodes/node{n}.ini", "wb").write(
        f"[Node]\r\nName=node{n}\r\nState=rendering\r\nScene=s1.lws\r\nBatchFirst=1\r\nBatchLast=2\r\nCheckInterval=60\r\nCounter=1\r\nOffsite=1\r\nGroups=default\r\n".encode())
PY
for s in $(seq 1 "$S"); do
  queue+=$(printf '\r\n\r\n[%d]\r\nSceneName=s%d.lws\r\nSceneContentDir=s.zip\r\nStartFrame=2\r\nEndFrame=100\r\nAverageFrame=30\r\nGroups=default' "$s" "$s")
done
printf '%s\r\n' "$queue" > "$REPO/0_oru_scenes_offsite.ini"
printf '[Oru]\r\nVersion=v1.8.0\r\n' > "$REPO/0_oru_scenes_onsite.ini"
chown -R "$FARM_USER" "$REPO"
farm_server_answers

export XDG_RUNTIME_DIR="$RUN/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
HTTP_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
run() {
  STARVANE_FTP_PASSWORD=$FARM_PASSWORD "$BIN/bench_status_page" --port "$FARM_PORT" --user "$FARM_USER" \
    --remote-dir /repo --http-port "$HTTP_PORT" --passes "$PASSES"
}
echo "queue: $S scenes with a 1920 x 1080 frame each, $N nodes; $PASSES passes"
printf 'page unread:          '
run
# R requests a second from 8 threads, each to its own share of the second; the count of
# answers by status is printed once the watcher is done.
python3 - "$HTTP_PORT" "$R" > "$RUN/load.out" <<'PY' &
import http.client, signal, sys, threading, time, collections
port, rate = int(sys.argv[1]), int(sys.argv[2])
paths = ["/api/status", "/", "/api/status", "/thumbnails/1.png", "/status.js"]
counts, lock, stop = collections.Counter(), threading.Lock(), threading.Event()
def worker(k, threads=8):
    interval, n = threads / rate, k
    next_at = time.monotonic() + k / rate
    while not stop.is_set():
        time.sleep(max(0, next_at - time.monotonic()))
        next_at += interval
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            c.request("GET", paths[n % len(paths)])
            status = c.getresponse().status
            c.close()
        except OSError:
            status = "refused"
        with lock:
            counts[status] += 1
        n += 1
started = time.monotonic()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
threads = [threading.Thread(target=worker, args=(k,), daemon=True) for k in range(8)]
for t in threads: t.start()
while not stop.wait(0.2):
    pass
seconds = time.monotonic() - started
print("answers: " + ", ".join(f"{k}: {v}" for k, v in sorted(counts.items(), key=str)) + f" in {seconds:.0f} s ({sum(counts.values()) / seconds:.0f}/s)")
PY
load=$!
sleep 1 # the load is running before the first pass
printf 'page read %3d/s:      ' "$R"
run
kill -TERM "$load" 2>/dev/null || true
wait "$load" 2>/dev/null || true
cat "$RUN/load.out"
