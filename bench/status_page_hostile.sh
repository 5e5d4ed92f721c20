#!/usr/bin/env bash
# The status page under hostile requests: a managing watcher (bench_status_page, its passes
# running) serves its page on loopback while another process sends a GET with a 400 MB body,
# a request head of 100 MB that never ends, and then holds 1,100 idle connections open and
# times a browser's GET of /api/status. Prints what each got and the watcher's peak memory,
# against the same watcher with nobody at its page.
#
#   bench/status_page_hostile.sh
# Run as root, like the tests. Needs `make build` first.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$ROOT/build/bin"
# shellcheck source=../scripts/farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"
bench_server status_page_hostile
printf '[Oru]\r\nVersion=v1.8.0\r\n\r\n[1]\r\nSceneName=s1.lws\r\nSceneContentDir=s.zip\r\nStartFrame=2\r\nEndFrame=100\r\n' > "$REPO/0_oru_scenes_offsite.ini"
printf '[Oru]\r\nVersion=v1.8.0\r\n' > "$REPO/0_oru_scenes_onsite.ini"
chown -R "$FARM_USER" "$REPO"
farm_server_answers
export XDG_RUNTIME_DIR="$RUN/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
ulimit -n "$(ulimit -Hn)"

watcher() { # PASSES HTTP_PORT
  STARVANE_FTP_PASSWORD=$FARM_PASSWORD /usr/bin/time -f 'peak_kb=%M' "$BIN/bench_status_page" --port "$FARM_PORT" \
    --user "$FARM_USER" --remote-dir /repo --http-port "$2" --passes "$1" 2>&1 | tee "$RUN/watcher_$1.log" | grep -E 'peak_kb=' || true
}
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'nobody at the page:   %s\n' "$(watcher 8 "$PORT")"

watcher 15 "$PORT" > "$RUN/peak.out" &
manager=$!
python3 - "$PORT" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
def wait_up():
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close(); return
        except OSError:
            time.sleep(0.1)
def status_of(data):
    return data.split(b"\r\n", 1)[0].decode(errors="replace") if data else "closed without an answer"
def send_then_read(head, body_bytes):
    s = socket.create_connection(("127.0.0.1", port), 10)
    s.settimeout(10)
    sent = 0
    try:
        s.sendall(head)
        chunk = b"x" * (1 << 20)
        while sent < body_bytes:
            s.sendall(chunk); sent += len(chunk)
    except OSError:
        pass
    try:
        data = s.recv(4096)
    except OSError:
        data = b""
    s.close()
    return status_of(data), sent
wait_up()
status, sent = send_then_read(b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 400000000\r\n\r\n", 400 << 20)
print("GET with a 400 MB body: %s, %d MB went out" % (status, sent >> 20))
status, sent = send_then_read(b"GET / HTTP/1.1\r\nX-Long: ", 100 << 20)
print("a 100 MB head:          %s, %d MB went out" % (status, sent >> 20))
idle = [socket.create_connection(("127.0.0.1", port), 10) for _ in range(1100)]
started = time.monotonic()
s = socket.create_connection(("127.0.0.1", port), 10)
s.sendall(b"GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
answer = s.recv(4096)
print("1,100 idle held, GET /api/status: %s in %.0f ms" % (status_of(answer), (time.monotonic() - started) * 1000))
s.close()
for c in idle: c.close()
PY
wait "$manager"
printf 'under those requests: %s\n' "$(cat "$RUN/peak.out")"
