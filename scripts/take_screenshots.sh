#!/usr/bin/env bash
# The README's pictures. The node's and the watcher's main windows are pictured as they run a
# real farm under Xvfb: vsftpd on loopback, headless nodes with the stand-in renderer, one node
# with its window, a managing watcher with its window, and scenes dropped into the watch folder
# (a short one that finishes first, one whole, one split 2 x 2, one with a UTF-8 name, one
# held). Once frames are arriving and the short scene is finished each
# window is captured on its own with xwd; the watcher again with a scene selected. The dialogs
# (settings, Add, Gap Check) come from build/bin/starvane_screenshots under the same display.
# Run as root (or with sudo), like the demo: the FTP account is a system account.
#
#   SHOTS_NODES (5, headless nodes besides the one with its window)
#   SHOTS_FRAME_MS (1500, time per frame of the stand-in renderer)
#   SHOTS_KEEP (0; 1: keep the farm's folder, with every program's log, after the run)
#
# Writes docs/watcher_window.png, docs/watcher_selected.png, docs/main_window.png,
# docs/settings_dialog.png, docs/add_dialog.png and docs/gap_check.png.
set -euo pipefail

NODES=${SHOTS_NODES:-5}
FRAME_MS=${SHOTS_FRAME_MS:-1500}
for n in NODES FRAME_MS; do
  [[ ${!n} =~ ^[1-9][0-9]*$ ]] || { echo "SHOTS_$n must be a whole number above 0" >&2; exit 2; }
done
KEEP=${SHOTS_KEEP:-0}
# The nodes claim what they render in this many seconds: batches of several frames.
NODE_INTERVAL=10
WATCH_INTERVAL=3
WATCHER_SIZE=(1280 800)

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$ROOT/build/bin"
DOCS="$ROOT/docs"
# shellcheck source=farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"

for tool in Xvfb xdotool xwd xwdtopnm pnmtopng vsftpd; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] \
    || { echo "needs $tool (apt-get install xvfb xdotool x11-apps netpbm vsftpd)" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "take_screenshots.sh sets up an FTP account: run it as root or with sudo" >&2; exit 2; }
if [ ! -x "$BIN/starvane-cloud" ] || [ ! -x "$BIN/starvane-watcher" ] || [ ! -x "$BIN/starvane_screenshots" ]; then
  echo "== Building"
  make -C "$ROOT" build >/dev/null
fi

# Everything of the run in one folder the FTP account can enter, gone at the end.
RUN=$(mktemp -d /tmp/starvane-shots.XXXXXX)
chmod 755 "$RUN"
XVFB_PID=
farm_on_stop() {
  if [ -n "$XVFB_PID" ]; then
    kill -TERM "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  if [ "$1" != 0 ]; then
    for log in "$RUN"/*/node.log "$RUN"/manager/watcher.log "$RUN"/xvfb.out; do
      [ -s "$log" ] && { echo "-- ${log#"$RUN"/}:"; tail -n 15 "$log"; } >&2
    done
  fi
  if [ "$KEEP" = 1 ]; then echo "The farm's folder is kept: $RUN"; else rm -rf "$RUN"; fi
}
farm_traps

# Polls CONDITION (a command) every 0.2 s until it holds, for at most SECONDS, or stops the run
# naming WHAT it waited for.
wait_for() { # SECONDS WHAT CONDITION...
  local deadline=$(( $(date +%s) + $1 )) what=$2
  shift 2
  until "$@"; do
    farm_alive || { echo "A farm program stopped while waiting for $what" >&2; exit 1; }
    [ "$(date +%s)" -lt "$deadline" ] || { echo "Gave up waiting for $what" >&2; exit 1; }
    sleep 0.2
  done
}

echo "== X server: Xvfb"
# Xvfb picks a free display itself and names it once it takes connections.
Xvfb -displayfd 3 -screen 0 2200x1000x24 -nolisten tcp 3> "$RUN/display" > "$RUN/xvfb.out" 2>&1 &
XVFB_PID=$!
display_named() { kill -0 "$XVFB_PID" 2>/dev/null || { echo "Xvfb did not start: $(cat "$RUN/xvfb.out")" >&2; exit 1; }; [ -s "$RUN/display" ]; }
wait_for 20 "Xvfb to name its display" display_named
DISPLAY_NAME=":$(tr -dc 0-9 < "$RUN/display")"
echo "   display $DISPLAY_NAME"
export XDG_RUNTIME_DIR="$RUN/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

echo "== Server: vsftpd on 127.0.0.1"
mkdir -p "$RUN/watch" "$RUN/content/objects"
farm_server "$RUN/server"
REPO="$FARM_SERVER/repo"
echo "   port $FARM_PORT"

echo "== Watcher: managing, with its window"
mkdir -p "$RUN/manager"
cp "$BIN/starvane-watcher" "$RUN/manager/"
farm_settings "$RUN/manager" manager "$RUN/watch" "WatchManageServer=1" "WatchInterval=$WATCH_INTERVAL" \
  "ftpCheckInterval=$NODE_INTERVAL"
(cd "$RUN/manager" && DISPLAY=$DISPLAY_NAME QT_QPA_PLATFORM=xcb exec ./starvane-watcher > watcher.log 2>&1) &
FARM_PIDS+=($!)

echo "== Scenes: intro_card.lws (12 frames), shot_040.lws (400 frames), tiles_020.lws (24 frames in 2 x 2 tiles), szene_Übergang.lws (60 frames), lobby_walkthrough.lws (held)"
scene() { # NAME LAST EXTRA-LINES...
  local name=$1 last=$2
  shift 2
  printf '%s\r\n' "LWSC" "3" "FirstFrame 1" "LastFrame $last" "FrameSize 320 240" "SaveRGB 1" \
    "SaveRGBImagesPrefix C:\\out\\final_" "SaveAlpha 1" "SaveAlphaImagesPrefix C:\\out\\mask_" "$@" > "$RUN/watch/$name"
}
printf 'LWOB demo object\n' > "$RUN/content/objects/box.lwo"
for content in intro_card shot_040 tiles_020 szene_uebergang lobby; do
  (cd "$RUN/content" && zip -qr "$RUN/watch/$content.zip" objects)
done
scene intro_card.lws 12 "oru_content intro_card.zip"
scene shot_040.lws 400 "oru_content shot_040.zip" "oru_groups demo"
scene tiles_020.lws 24 "oru_content tiles_020.zip" "oru_segment 2"
scene "szene_Übergang.lws" 60 "oru_content szene_uebergang.zip"
scene lobby_walkthrough.lws 120 "oru_content lobby.zip"

echo "== Nodes: $NODES headless and one with its window, stand-in renderer at $FRAME_MS ms a frame"
for n in $(seq 1 "$NODES"); do
  farm_node "$BIN" "$RUN/node$n" "node$n" "$FRAME_MS" "$NODE_INTERVAL"
done
# As farm_node, with the window.
WINDOW_NODE="$RUN/studio-07"
mkdir -p "$WINDOW_NODE/config"
cp "$BIN/starvane-cloud" "$BIN/lwsn.exe" "$WINDOW_NODE/"
farm_settings "$WINDOW_NODE" studio-07 "$WINDOW_NODE" "AutoStart=1" "AutoStartInterval=1" "ftpCheckInterval=$NODE_INTERVAL" \
  "LWScreamerFile=$WINDOW_NODE/lwsn.exe" "LWScreamerConfigDir=$WINDOW_NODE/config"
(cd "$WINDOW_NODE" && DISPLAY=$DISPLAY_NAME QT_QPA_PLATFORM=xcb LWSN_STANDIN_FRAME_MS=$FRAME_MS exec ./starvane-cloud > node.log 2>&1) &
FARM_PIDS+=($!)

# The lobby scene held, once the watcher has queued it (under the name its intake gave it).
queued_lobby() { (cd "$RUN/manager" && ./starvane-watcher --queue 2>/dev/null) | grep -o 'lobby_walkthrough[^ |]*\.lws' | head -1; }
wait_for 60 "the watcher to queue the scenes" eval 'queued_lobby > /dev/null'
LOBBY=$(queued_lobby)
(cd "$RUN/manager" && ./starvane-watcher --hold "$LOBBY" --offsite) | sed 's/^/   /'

# Rendered images of every node, tiles and whole frames alike.
on_server() { find "$REPO" -path '*_output/rgb/*' -type f -size +0 2>/dev/null | wc -l; }
frames_arriving() { [ "$(on_server)" -ge $(( (NODES + 1) * 2 )) ]; }
wait_for 240 "frames to arrive on the server" frames_arriving
# The short scene finished, for the watcher's events.
intro_finished() { (cd "$RUN/manager" && ./starvane-watcher --history 2>/dev/null) | grep -q '^intro_card'; }
wait_for 240 "intro_card.lws to finish" intro_finished
echo "   $(on_server) frames on the server"
# Two of the watcher's passes more, for their progress, the nodes' grid and the latest image.
settled=$(( $(date +%s) + 2 * WATCH_INTERVAL + 1 ))
passes_seen() { [ "$(date +%s)" -ge "$settled" ]; }
wait_for $(( 2 * WATCH_INTERVAL + 10 )) "the watcher's next passes" passes_seen

window_of() { DISPLAY=$DISPLAY_NAME xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }
watcher_window() { [ -n "$(window_of 'Starvane: Watcher')" ]; }
node_window() { [ -n "$(window_of 'Welcome To Starvane: Cloud')" ]; }
wait_for 30 "the watcher's window" watcher_window
wait_for 30 "the node's window" node_window
WATCHER_ID=$(window_of 'Starvane: Watcher')
NODE_ID=$(window_of 'Welcome To Starvane: Cloud')

# No window manager: the windows are placed apart by hand, and each raised before its picture.
capture() { # WINDOW FILE
  DISPLAY=$DISPLAY_NAME xdotool windowraise "$1"
  DISPLAY=$DISPLAY_NAME xdotool sync 2>/dev/null || true
  xwd -silent -id "$1" -display "$DISPLAY_NAME" | xwdtopnm 2>/dev/null | pnmtopng > "$2.new"
  mv "$2.new" "$2"
  WRITTEN+=("$2")
}
WRITTEN=()
# A window has its new size once xwininfo reports it.
has_size() { # WINDOW WIDTH HEIGHT
  local info
  info=$(xwininfo -display "$DISPLAY_NAME" -id "$1")
  grep -q "Width: $2\$" <<< "$info" && grep -q "Height: $3\$" <<< "$info"
}
DISPLAY=$DISPLAY_NAME xdotool windowmove "$WATCHER_ID" 0 0 windowsize "$WATCHER_ID" "${WATCHER_SIZE[@]}"
DISPLAY=$DISPLAY_NAME xdotool windowmove "$NODE_ID" $(( WATCHER_SIZE[0] + 40 )) 0
wait_for 10 "the watcher's window to take its size" has_size "$WATCHER_ID" "${WATCHER_SIZE[@]}"
# One pass more, drawn at the new size.
settled=$(( $(date +%s) + WATCH_INTERVAL + 1 ))
wait_for $(( WATCH_INTERVAL + 10 )) "the watcher's next pass" passes_seen

echo "== Pictures"
capture "$WATCHER_ID" "$DOCS/watcher_window.png"
capture "$NODE_ID" "$DOCS/main_window.png"
# The first scene of the queue selected, for its detail pane: a click on the queue's first row.
DISPLAY=$DISPLAY_NAME xdotool mousemove --window "$WATCHER_ID" 120 "${SHOTS_ROW_Y:-88}" click 1
settled=$(( $(date +%s) + WATCH_INTERVAL + 1 ))
wait_for $(( WATCH_INTERVAL + 10 )) "the watcher's next pass" passes_seen
capture "$WATCHER_ID" "$DOCS/watcher_selected.png"

# The dialogs, each from its own program under the same display. Its own picture of the node's
# window (made-up contents) is left out: the one above is of a node at work.
mkdir -p "$RUN/dialogs"
(cd "$RUN" && DISPLAY=$DISPLAY_NAME QT_QPA_PLATFORM=xcb "$BIN/starvane_screenshots" "$RUN/dialogs" > "$RUN/dialogs/screenshots.log" 2>&1) \
  || { echo "starvane_screenshots failed: $(cat "$RUN/dialogs/screenshots.log")" >&2; exit 1; }
for picture in settings_dialog add_dialog gap_check; do
  cp "$RUN/dialogs/$picture.png" "$DOCS/$picture.png"
  WRITTEN+=("$DOCS/$picture.png")
done

echo "   $(on_server) frames on the server when the pictures were taken"
echo "== Stopping the farm"
echo "written: ${WRITTEN[*]#"$ROOT/"}"
