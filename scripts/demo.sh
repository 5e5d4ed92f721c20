#!/usr/bin/env bash
# A whole farm on this machine: vsftpd on loopback, a managing headless watcher, headless
# nodes with the stand-in renderer, and two generated scenes dropped into the watch folder
# (one whole, one split 2 x 2). When every frame is on the server it downloads the output
# with the watcher's --download, checks it with --gap-check, stops everything and prints a
# summary. Run as root (or with sudo), like the tests: the FTP account is a system account.
#
#   DEMO_NODES (3)  DEMO_FRAMES (36, frames of the whole scene; the tiled one has a third)
#   DEMO_FRAME_MS (500, time per frame of the stand-in renderer)
#   DEMO_HTTP_PORT (a free one: the watcher's status page, open while the demo runs)
#   DEMO_TLS (0; 1: every program talks FTP over TLS, with a certificate made for the run)
set -euo pipefail

NODES=${DEMO_NODES:-3}
FRAMES=${DEMO_FRAMES:-36}
FRAME_MS=${DEMO_FRAME_MS:-500}
for n in NODES FRAMES FRAME_MS; do
  [[ ${!n} =~ ^[1-9][0-9]*$ ]] || { echo "DEMO_$n must be a whole number above 0" >&2; exit 2; }
done
FARM_TLS=${DEMO_TLS:-0}
[[ $FARM_TLS =~ ^[01]$ ]] || { echo "DEMO_TLS must be 0 or 1" >&2; exit 2; }
TILE_FRAMES=$(( FRAMES / 3 > 0 ? FRAMES / 3 : 1 ))
TOTAL=$(( FRAMES + TILE_FRAMES * 4 ))
NODE_INTERVAL=10

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$ROOT/build/bin"
DEMO="$ROOT/build/demo"
REPO="$DEMO/server/repo"
# shellcheck source=farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"

echo "== Building"
make -C "$ROOT" build >/dev/null
[ "$(id -u)" -eq 0 ] || { echo "make demo sets up an FTP account: run it as root or with sudo" >&2; exit 2; }
farm_traps

if [ "$FARM_TLS" = 1 ]; then echo "== Server: vsftpd on 127.0.0.1, FTP over TLS only"; else echo "== Server: vsftpd on 127.0.0.1"; fi
rm -rf "$DEMO"
mkdir -p "$DEMO/watch" "$DEMO/output" "$DEMO/content/objects"
# Qt wants a runtime folder of the user's own, and says so on every start without one.
export XDG_RUNTIME_DIR="$DEMO/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
farm_server "$DEMO/server"
echo "   port $FARM_PORT, repository $REPO"
[ "$FARM_TLS" = 1 ] && echo "   certificate made for this run, SHA-256 $FARM_TLS_FINGERPRINT (every program's ftpTlsFingerprint)"

echo "== Watcher: managing, headless, with its status page"
HTTP_PORT=${DEMO_HTTP_PORT:-$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
farm_watcher "$BIN" "$DEMO/manager" "$DEMO/watch" 5 "$NODE_INTERVAL" "WatchHttpPort=$HTTP_PORT"
for _ in $(seq 50); do grep -q "Status page: " "$DEMO/manager/watcher.log" 2>/dev/null && break; sleep 0.1; done
page=$(grep -o "Status page: .*\|ERROR: No status page: .*" "$DEMO/manager/watcher.log" | head -1)
echo "   ${page:-the watcher has not said where its status page is; see $DEMO/manager/watcher.log}"

echo "== Scenes: demo.lws ($FRAMES frames) and tiles.lws ($TILE_FRAMES frames in 2 x 2 tiles)"
scene() { # NAME LAST EXTRA-LINES...
  local name=$1 last=$2
  shift 2
  printf '%s\r\n' "LWSC" "3" "FirstFrame 1" "LastFrame $last" "FrameSize 320 240" "SaveRGB 1" \
    "SaveRGBImagesPrefix C:\\out\\final_" "SaveAlpha 1" "SaveAlphaImagesPrefix C:\\out\\mask_" "$@" > "$DEMO/watch/$name"
}
printf 'LWOB demo object\n' > "$DEMO/content/objects/box.lwo"
(cd "$DEMO/content" && zip -qr "$DEMO/watch/demo.zip" objects && cp "$DEMO/watch/demo.zip" "$DEMO/watch/tiles.zip")
scene demo.lws "$FRAMES" "oru_content demo.zip" "oru_groups demo"
scene tiles.lws "$TILE_FRAMES" "oru_content tiles.zip" "oru_segment 2"
start=$(date +%s)

# Started together, as after a power cut: the queue lock has them claim one after another.
echo "== Nodes: $NODES, headless, stand-in renderer at $FRAME_MS ms a frame, started together"
for n in $(seq 1 "$NODES"); do
  farm_node "$BIN" "$DEMO/node$n" "node$n" "$FRAME_MS" "$NODE_INTERVAL"
done

# Rendered images: the whole scene's and the tiles (the whole frames the watcher assembles from
# the tiles are counted apart).
on_server() { find "$REPO" -path '*_output/rgb/*' -type f -size +0 ! -name 'tiles_rgb_*' 2>/dev/null | wc -l; }
assembled() { find "$1" -path '*tiles*' -name 'tiles_rgb_*.png' -type f -size +0 2>/dev/null | wc -l; }
# The last queue row the watcher printed (its node lines, which follow, have no "N of M").
estimate() { grep ' | ' "$DEMO/manager/watcher.log" 2>/dev/null | awk -F' [|] ' '$3 ~ / of / {row = $1 ": " $3 ", " $4} END {print row}'; }
# On a terminal one line redrawn in place; in a log or a pipe a plain line at each tenth.
TERMINAL=0
[ -t 1 ] && TERMINAL=1
said_tenths=-1
show_progress() { # DONE TOTAL
  local done=$1 total=$2 elapsed=$(( $(date +%s) - start )) bytes line
  bytes=$(find "$REPO" -path '*_output/rgb/*' -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {printf "%.1f", s / 1000000}')
  line="Frames on the server: $done of $total, $bytes MB"
  if [ "$elapsed" -gt 0 ]; then
    line+=", $(awk -v d="$done" -v e="$elapsed" 'BEGIN {printf "%.1f", d * 60 / e}') frames/min"
    if [ "$done" -gt 0 ] && [ "$done" -lt "$total" ]; then
      local left=$(( elapsed * (total - done) / done ))
      line+=$(printf ', about %d:%02d left' $(( left / 60 )) $(( left % 60 )))
    fi
  fi
  if [ "$TERMINAL" = 1 ]; then
    printf '\r%-100.100s' "$line | watcher: $(estimate)"
  elif [ $(( done * 10 / total )) -gt "$said_tenths" ]; then
    said_tenths=$(( done * 10 / total ))
    echo "$line"
  fi
}
while :; do
  done_frames=$(on_server)
  show_progress "$done_frames" "$TOTAL"
  [ "$done_frames" -ge "$TOTAL" ] && break
  farm_alive || { echo; echo "A farm program stopped; see $DEMO/*/*.log" >&2; exit 1; }
  sleep 1
done
wall=$(( $(date +%s) - start ))
[ "$TERMINAL" = 1 ] && echo
# The watcher assembles up to four whole frames after each of its passes.
for _ in $(seq 1 120); do
  if [ "$TERMINAL" = 1 ]; then printf '\rWhole frames assembled from tiles: %d of %d' "$(assembled "$REPO")" "$TILE_FRAMES"; fi
  [ "$(assembled "$REPO")" -ge "$TILE_FRAMES" ] && break
  farm_alive || { echo; echo "A farm program stopped; see $DEMO/*/*.log" >&2; exit 1; }
  sleep 1
done
[ "$TERMINAL" = 1 ] && echo
echo "Whole frames assembled from tiles: $(assembled "$REPO") of $TILE_FRAMES"

echo "== Output: --download and --gap-check of every scene"
cd "$DEMO/manager"
for path in "$REPO"/*.lws; do
  name=$(basename "$path")
  ./starvane-watcher --download "$name" "$DEMO/output" | tail -1
  check=$(./starvane-watcher --gap-check "$name")
  echo "   $name: $(echo "$check" | tr '\n' ' ')"
  grep -q "No gaps detected." <<< "$check" || { echo "A gap in $name" >&2; exit 1; }
done
cd "$ROOT"

ideal_ms=$(( TOTAL * FRAME_MS / NODES ))
echo "== Summary"
echo "Scenes: 2 (one whole, one split into 4 tiles)"
echo "Frames: $TOTAL (each tile of a frame counts as a frame)"
echo "Nodes: $NODES"
if [ "$FARM_TLS" = 1 ]; then echo "Transport: FTP over TLS"; else echo "Transport: FTP"; fi
echo "Wall time: $wall s"
printf 'Ideal time: %d.%d s (frames x %d ms / nodes)\n' $(( ideal_ms / 1000 )) $(( ideal_ms % 1000 / 100 )) "$FRAME_MS"
printf 'Farm efficiency: %d %%\n' $(( ideal_ms / 10 / (wall > 0 ? wall : 1) ))
echo "Whole frames assembled from tiles: $(assembled "$REPO") of $TILE_FRAMES on the server, $(assembled "$DEMO/output") in $DEMO/output"
echo "Images: $DEMO/output"
