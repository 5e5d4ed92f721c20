#!/usr/bin/env bash
# The fault campaign: a whole farm on loopback (an FTP server whose repository is a small
# tmpfs, a managing headless watcher with its watch folder and status page, headless nodes
# with the stand-in renderer, each behind a link of its own) takes a stream of work (scenes
# dropped whole and in tiles, onsite and offsite, queue edits by --add, --top and --remove
# from another folder) while faults drawn at random from a seed hit it, one every few
# seconds. Then the faults stop, the farm gets a bounded time to finish, and the campaign
# checks what must hold whatever happened: every frame on the server once, every image
# whole, every edit applied once, no scene lost or doubled, every process ending on SIGTERM.
#
#   bench/fault_campaign.sh MINUTES [SEED] [SERVER]
#   (SERVER: vsftpd, proftpd or pureftpd; ProFTPD and Pure-FTPd as make deps unpacks them)
#
#   CAMPAIGN_NODES (6)        nodes, 2 to 8; the first two render onsite work as well
#   CAMPAIGN_FRAME_MS (1000)  the stand-in renderer's time per frame
#   CAMPAIGN_FAULT_GAP (6)    mean seconds between faults (each gap is drawn from half to
#                             one and a half of it); the faults themselves take time too
#   CAMPAIGN_FINISH (600)     seconds the farm gets to finish once the faults stop
#   CAMPAIGN_RTT_MS (20)      the round trip every node's link has when no fault is on it
#                             (half of it each way; 0: none). From 20 ms the nodes' server
#                             answers slowly enough that they ask the managing watcher for
#                             their frames rather than take the queue lock; a link slowed or
#                             silenced goes back to it
#
# The seed fixes the draw: which fault, when, on what, and the work. The farm's own timing
# is not fixed, so a run repeated with its seed meets the same faults at nearly the same
# moments. Exits 1 when an invariant fails, naming the seed. Run as root, like the tests
# (the FTP account is a system account, the repository a tmpfs). Needs `make build` first.
set -euo pipefail

MINUTES=${1:-}
SEED=${2:-$(( $(date +%s) % 100000 ))}
SERVER=${3:-vsftpd}
NODES=${CAMPAIGN_NODES:-6}
FRAME_MS=${CAMPAIGN_FRAME_MS:-1000}
FAULT_GAP=${CAMPAIGN_FAULT_GAP:-6}
FINISH=${CAMPAIGN_FINISH:-600}
RTT_MS=${CAMPAIGN_RTT_MS:-20}
[[ $MINUTES =~ ^[1-9][0-9]*$ ]] && [ "$MINUTES" -le 1440 ] || { echo "usage: bench/fault_campaign.sh MINUTES [SEED] [SERVER] (MINUTES from 1 to 1440)" >&2; exit 2; }
[[ $SEED =~ ^[0-9]+$ ]] && [ "$SEED" -le 2147483647 ] || { echo "SEED must be a whole number below 2^31" >&2; exit 2; }
case "$SERVER" in vsftpd|proftpd|pureftpd) ;; *) echo "SERVER must be vsftpd, proftpd or pureftpd" >&2; exit 2 ;; esac
[[ $NODES =~ ^[2-8]$ ]] || { echo "CAMPAIGN_NODES must be from 2 to 8" >&2; exit 2; }
for v in FRAME_MS FAULT_GAP FINISH; do
  [[ ${!v} =~ ^[1-9][0-9]{0,5}$ ]] || { echo "CAMPAIGN_$v must be a whole number from 1 to 999999" >&2; exit 2; }
done
[[ $RTT_MS =~ ^[0-9]{1,4}$ ]] && [ "$RTT_MS" -le 2000 ] || { echo "CAMPAIGN_RTT_MS must be a whole number from 0 to 2000" >&2; exit 2; }
# The mode of a link with no fault on it: the base round trip, half each way.
if [ "$RTT_MS" -ge 2 ]; then BASE_LINK="slow $(( RTT_MS / 2 ))"; else BASE_LINK=normal; fi

ROOT=$(cd "$(dirname "$0")/.." && pwd)
# FARM_BIN names another folder of built programs (a copy, so that a build meanwhile does not
# change what the campaign starts).
BIN="${FARM_BIN:-$ROOT/build/bin}"
RUN="$ROOT/build/fault_campaign_$SERVER"
for program in starvane-cloud starvane-watcher lwsn.exe fault_link image_check; do
  [ -x "$BIN/$program" ] || { echo "Build first: make build ($BIN/$program is missing)" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "The campaign sets up an FTP account and a tmpfs: run it as root or with sudo" >&2; exit 2; }
FARM_SERVER_PROGRAM=$SERVER
# shellcheck source=../scripts/farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"

RANDOM=$SEED
# A number from LOW to HIGH, from the seed's draw (only the main shell draws).
draw() { echo $(( $1 + RANDOM % ($2 - $1 + 1) )); }
now() { date +%s; }
stamp() { date '+%m/%d/%Y %H:%M:%S'; }
# Seconds of a log line's "MM/dd/yyyy hh:mm:ss", counted from the month's start.
LOG_SECONDS='function secs(d, t,  p, q) { split(d, q, "/"); split(t, p, ":"); return q[2] * 86400 + p[1] * 3600 + p[2] * 60 + p[3] }'

# ---- the farm --------------------------------------------------------------------------

WIDTH=320
HEIGHT=240
NODE_INTERVAL=10
WATCH_INTERVAL=5
REPO_BYTES=$(( 256 * 1024 * 1024 ))
declare -A NODE_PID LINK_PID DUE FAULTS TERM_AT
WATCHER_PID=
SERVER_UP=1
DISK_FULL=0
HUNG=0
FAULT_COUNT=0

campaign_stop() {
  local status=$?
  trap - EXIT INT TERM
  FARM_PIDS=()
  for pid in "${NODE_PID[@]}" "$WATCHER_PID" "${LINK_PID[@]}"; do [ -n "$pid" ] && FARM_PIDS+=("$pid"); done
  # farm_stop ends the programs and the server, then exits; the tmpfs goes after it.
  (farm_stop) || true
  # The server's files stay in the run folder for a look; the tmpfs goes.
  if [ -n "${SERVER_ROOT:-}" ] && mountpoint -q "$SERVER_ROOT/repo" 2>/dev/null; then
    rm -f "$SERVER_ROOT/repo/.ballast"
    rm -rf "$RUN/server"
    cp -a "$SERVER_ROOT" "$RUN/server"
    umount -l "$SERVER_ROOT/repo" || true
    rm -rf "$SERVER_ROOT"
  fi
  exit $status
}

start_node() { # K
  local k=$1 folder="$RUN/node$1"
  (cd "$folder" && LWSN_STANDIN_FRAME_MS=$FRAME_MS exec ./starvane-cloud --headless >> node.log 2>&1) &
  NODE_PID[$k]=$!
}

# Verbose: its routine lines say how many claims it answered.
start_watcher() {
  (cd "$RUN/manager" && exec ./starvane-watcher --headless --verbose >> watcher.log 2>&1) &
  WATCHER_PID=$!
}

start_server() {
  "farm_start_$SERVER"
  SERVER_UP=1
}

# The server and every process it started (vsftpd and ProFTPD fork a process per session).
kill_server() {
  local pids
  pids=$(descendants "$FARM_SERVER_PID")
  kill -KILL "$FARM_SERVER_PID" $pids 2>/dev/null || true
  wait "$FARM_SERVER_PID" 2>/dev/null || true
  SERVER_UP=0
}
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null || true); do echo "$child"; descendants "$child"; done
}

# K MODE; a link's mode is written whole and renamed into place, so that it is never read
# half-written (which would read as "normal").
set_link() { echo "$2" > "$RUN/link$1.mode.new" && mv "$RUN/link$1.mode.new" "$RUN/link$1.mode"; }

setup_farm() {
  rm -rf "$RUN"
  mkdir -p "$RUN/watch" "$RUN/drops" "$RUN/editor" "$RUN/onsite_content/objects" "$RUN/zip/objects"
  # The repository is a tmpfs, so that the disk can be filled; the server's own logs are not on it.
  SERVER_ROOT=$(mktemp -d /tmp/starvane-campaign.XXXXXX)
  chmod 755 "$SERVER_ROOT"
  ln -s "$SERVER_ROOT" "$RUN/server"
  mkdir -p "$SERVER_ROOT/repo"
  mount -t tmpfs -o "size=$REPO_BYTES,mode=755" tmpfs "$SERVER_ROOT/repo"
  farm_server "$SERVER_ROOT"
  REPO="$SERVER_ROOT/repo"
  printf 'LWOB campaign object\n' | tee "$RUN/onsite_content/objects/box.lwo" > "$RUN/zip/objects/box.lwo"
  (cd "$RUN/zip" && zip -qr "$RUN/content.zip" objects)
  # Scenes that are on the server but not queued, for the edits: the adds queue ranges of
  # target.lws, and each doomed scene is added and then removed.
  cp "$RUN/content.zip" "$REPO/target.zip"
  scene_text 1 9999 "oru_content target.zip" > "$REPO/target.lws"
  for d in $(seq 1 20); do scene_text 1 400 "oru_content target.zip" > "$REPO/doomed$d.lws"; done
  chown -R "$FARM_USER" "$REPO"

  HTTP_PORT=$(comm -23 <(seq 40001 50000) <(ss -Htan | awk '{print $4}' | sed 's/.*://' | sort -u) | shuf -n 1)
  mkdir -p "$RUN/manager"
  cp "$BIN/starvane-watcher" "$RUN/manager/"
  farm_settings "$RUN/manager" manager "$RUN/watch" "WatchManageServer=1" "WatchInterval=$WATCH_INTERVAL" \
    "ftpCheckInterval=$NODE_INTERVAL" "WatchHttpPort=$HTTP_PORT"
  # The managing watcher first, as a farm starts: its beacon is up when the nodes look.
  start_watcher
  mkdir -p "$RUN/editor"
  cp "$BIN/starvane-watcher" "$RUN/editor/"
  farm_settings "$RUN/editor" editor "$RUN/watch"

  for k in $(seq 1 "$NODES"); do
    set_link "$k" "$BASE_LINK"
    "$BIN/fault_link" "$FARM_PORT" "$RUN/link$k.mode" > "$RUN/link$k.port" 2> "$RUN/link$k.log" &
    LINK_PID[$k]=$!
    for _ in $(seq 1 50); do [ -s "$RUN/link$k.port" ] && break; sleep 0.1; done
    local port
    port=$(head -n 1 "$RUN/link$k.port")
    [[ $port =~ ^[0-9]+$ ]] || { echo "The link of node$k did not start; see $RUN/link$k.log" >&2; exit 1; }
    local folder="$RUN/node$k"
    mkdir -p "$folder/config"
    cp "$BIN/starvane-cloud" "$BIN/lwsn.exe" "$folder/"
    FARM_SETTINGS_PORT=$port farm_settings "$folder" "node$k" "$folder" "AutoStart=1" "AutoStartInterval=1" \
      "ftpCheckInterval=$NODE_INTERVAL" "LWScreamerFile=$folder/lwsn.exe" "LWScreamerConfigDir=$folder/config"
    [ "$k" -le 2 ] && sed -i 's/^Onsite=0\r$/Onsite=1\r/' "$folder/$FARM_SETTINGS"
    start_node "$k"
  done
}

# ---- the work --------------------------------------------------------------------------

SCENES=0
ADDS=0
TOPS=0
REMOVES=0
DOOMED=0

scene_text() { # FIRST LAST EXTRA-LINES...
  local first=$1 last=$2
  shift 2
  printf '%s\r\n' "LWSC" "3" "FirstFrame $first" "LastFrame $last" "FrameSize $WIDTH $HEIGHT" "SaveRGB 1" "SaveAlpha 1" "$@"
}

# A scene dropped into the watch folder: whole or in 2 x 2 tiles, with an archive (offsite) or
# a content folder (onsite); now and then copied slowly, as over a share.
drop_scene() { # SLOW (1: copied a part a second, as over a slow share)
  local slow=$1
  SCENES=$(( SCENES + 1 ))
  local id kind frames name lines=()
  id=$(printf 's%03d' "$SCENES")
  frames=$(draw 3 10)
  case $(draw 1 4) in
    1|2) kind=whole; lines=("oru_content $id.zip") ;;
    3) kind=tiles; lines=("oru_content $id.zip" "oru_segment 2") ;;
    4) kind=onsite; lines=("oru_content $RUN/onsite_content") ;;
  esac
  name="${id}_$kind.lws"
  echo "$id $kind $frames" >> "$MANIFEST"
  scene_text 1 "$frames" "${lines[@]}" > "$RUN/drops/$name"
  if [ "$kind" != onsite ]; then copy_into_watch "$RUN/content.zip" "$id.zip" "$slow"; fi
  copy_into_watch "$RUN/drops/$name" "$name" "$slow"
}

# SOURCE NAME SLOW: at once (SLOW 0; the copy is renamed into place), or a part a second over
# several seconds: a file still being copied into the watch folder.
copy_into_watch() {
  local source=$1 name=$2 slow=$3
  if [ "$slow" -ne 0 ]; then
    local parts=8
    (
      local size chunk
      size=$(stat -c %s "$source")
      chunk=$(( (size + parts - 1) / parts ))
      : > "$RUN/watch/$name"
      for part in $(seq 0 $(( parts - 1 ))); do
        dd if="$source" bs="$chunk" skip="$part" count=1 2>/dev/null >> "$RUN/watch/$name"
        sleep 1
      done
    ) &
  else
    cp "$source" "$RUN/watch/$name.copying" && mv "$RUN/watch/$name.copying" "$RUN/watch/$name"
  fi
}

editor() { (cd "$RUN/editor" && ./starvane-watcher "$@" >> editor.log 2>&1) || echo "$(stamp) the edit $* failed" >> "$RUN/editor/editor.log"; }

# Scenes in a queue file on the server: "name start end" a line.
queued() {
  awk -F= '
    /^\[/ { if (name != "") print name, start, end; name = ""; start = ""; end = "" }
    { sub(/\r$/, "") }
    $1 == "SceneName" { name = $2 } $1 == "StartFrame" { start = $2 } $1 == "EndFrame" { end = $2 }
    END { if (name != "") print name, start, end }' "$@" 2>/dev/null || true
}

edit_queue() {
  case $(draw 1 4) in
    1|2)
      # A range of target.lws queued once: its frames must all arrive, each once.
      local first=$(( ADDS * 3 + 1 ))
      ADDS=$(( ADDS + 1 ))
      echo "add $first $(( first + 2 ))" >> "$RUN/edits"
      editor --add target.lws --offsite --first "$first" --last $(( first + 2 )) --content target.zip --groups default ;;
    3)
      local scene
      scene=$(queued "$REPO/0_oru_scenes_offsite.ini" | awk '{print $1}' | sed -n "$(draw 1 5)p")
      [ -n "$scene" ] || return 0
      TOPS=$(( TOPS + 1 ))
      echo "top $scene" >> "$RUN/edits"
      editor --top "$scene" --offsite ;;
    4)
      # A doomed scene is added, and removed a while later: it must be gone from the queue.
      [ "$DOOMED" -lt 20 ] || return 0
      DOOMED=$(( DOOMED + 1 ))
      echo "add doomed$DOOMED.lws" >> "$RUN/edits"
      editor --add "doomed$DOOMED.lws" --offsite --first 1 --last 400 --content target.zip --groups default
      DUE["remove $DOOMED"]=$(( $(now) + $(draw 20 60) )) ;;
  esac
}

# ---- the faults ------------------------------------------------------------------------

fault() { # KIND TARGET
  FAULT_COUNT=$(( FAULT_COUNT + 1 ))
  FAULTS[$1]=$(( ${FAULTS[$1]:-0} + 1 ))
  echo "$(stamp) $1 $2" >> "$RUN/faults.log"
}

up_nodes() { for k in "${!NODE_PID[@]}"; do [ -n "${NODE_PID[$k]}" ] && echo "$k"; done | sort -n; }
pick_up_node() { local nodes; mapfile -t nodes < <(up_nodes); [ ${#nodes[@]} -gt 0 ] && echo "${nodes[$(( RANDOM % ${#nodes[@]} ))]}"; }

# One fault drawn at random; 1 when the one drawn cannot be made now (the caller draws again).
inject() {
  local k
  case $(draw 1 15) in
    1|2)
      k=$(pick_up_node) || return 1
      fault node_killed "node$k"
      kill_node "$k" ;;
    3)
      k=$(pick_up_node) || return 1
      fault node_stopped "node$k"
      kill -TERM "${NODE_PID[$k]}" 2>/dev/null || true
      TERM_AT[$k]=$(now) ;;
    4)
      [ -n "$WATCHER_PID" ] || return 1
      fault watcher_killed manager
      kill_watcher ;;
    5)
      # A publish needs the watcher, the server and room on its disk.
      [ -n "$WATCHER_PID" ] && [ "$SERVER_UP" = 1 ] && [ "$DISK_FULL" = 0 ] || return 1
      kill_watcher_after_publish ;;
    6)
      [ "$SERVER_UP" = 1 ] || return 1
      fault server_killed "$SERVER"
      kill_server
      DUE["start server"]=$(( $(now) + $(draw 2 15) )) ;;
    7)
      k=$(draw 1 "$NODES")
      [ -z "${DUE["link $k"]:-}" ] || return 1
      local ms
      ms=$(( $(draw 200 3000) + RTT_MS / 2 ))
      fault link_slowed "node$k ${ms}ms"
      set_link "$k" "slow $ms"
      DUE["link $k"]=$(( $(now) + $(draw 10 60) )) ;;
    8)
      k=$(draw 1 "$NODES")
      [ -z "${DUE["link $k"]:-}" ] || return 1
      local seconds
      seconds=$(draw 5 120)
      fault link_silenced "node$k ${seconds}s"
      set_link "$k" silent
      DUE["link $k"]=$(( $(now) + seconds )) ;;
    9)
      [ "$DISK_FULL" = 0 ] || return 1
      fault disk_full "repo"
      local free
      free=$(df -B1 --output=avail "$REPO" | tail -1)
      fallocate -l "$free" "$REPO/.ballast" 2>/dev/null || dd if=/dev/zero of="$REPO/.ballast" bs=1M 2>/dev/null || true
      DISK_FULL=1
      DUE["free disk"]=$(( $(now) + $(draw 5 40) )) ;;
    10)
      k=$(pick_up_node) || return 1
      pgrep -f "$RUN/node$k/lwsn.exe" > /dev/null || return 1
      fault renderer_crashed "node$k"
      pkill -KILL -f "$RUN/node$k/lwsn.exe" 2>/dev/null || true ;;
    11)
      k=$(pick_up_node) || return 1
      fault workdir_removed "node$k"
      rm -rf "$RUN/node$k/oru_localworkingdir" ;;
    12)
      fault scene_copied_slowly "s$(printf %03d $(( SCENES + 1 )))"
      drop_scene 1 ;;
    # The claims the managing watcher answers, at their worst moments. A node asks only when
    # its link is slow, the watcher's beacon is up, the server answers and there are frames
    # to claim. Each waits up to 20 s for its moment, and then hits at once without it.
    13)
      asking_possible || return 1
      kill_node_after_request ;;
    14)
      asking_possible && [ "$DISK_FULL" = 0 ] || return 1
      kill_watcher_before_answers ;;
    15)
      asking_possible || return 1
      kill_node_after_answer ;;
  esac
}

asking_possible() {
  [ "$BASE_LINK" != normal ] && [ -n "$WATCHER_PID" ] && [ "$SERVER_UP" = 1 ] || return 1
  queued "$REPO"/0_oru_scenes_o*.ini | awk '$2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ && $2 + 0 <= $3 + 0 { left = 1 } END { exit !left }'
}

kill_node() { # K: killed with its renderer, started again a while later
  local k=$1
  kill -KILL "${NODE_PID[$k]}" 2>/dev/null || true
  wait "${NODE_PID[$k]}" 2>/dev/null || true
  pkill -KILL -f "$RUN/node$k/lwsn.exe" 2>/dev/null || true
  NODE_PID[$k]=
  DUE["start node $k"]=$(( $(now) + $(draw 2 20) ))
}

# The node of a claims file's name "nodeK.RUN.request" or ".answer", when it runs; none else.
node_of_claims_file() {
  local k=${1##*/node}
  k=${k%%.*}
  [[ $k =~ ^[1-8]$ ]] && [ -n "${NODE_PID[$k]:-}" ] && echo "$k"
}

# A node killed the moment its request is whole on the server (the files of the exchange end
# with "End=1"): the watcher answers a run that is gone, and its frames are held by nobody.
# Only files written after the look began count: an older one may be a dead run's.
kill_node_after_request() {
  local marker="$RUN/claims.marker" deadline=$(( $(now) + 20 )) file k
  touch "$marker"
  while [ "$(now)" -lt "$deadline" ]; do
    for file in "$REPO"/oru_claims/node*.request; do
      [ "$file" -nt "$marker" ] || continue
      k=$(node_of_claims_file "$file") || continue
      grep -q '^End=1' "$file" 2>/dev/null || continue
      fault node_killed_after_request "node$k"
      kill_node "$k"
      return 0
    done
    sleep 0.005
  done
  kill_any_node
}

# A fault whose moment did not come: a node killed at random instead.
kill_any_node() {
  local k
  k=$(pick_up_node) || return 0
  fault node_killed "node$k"
  kill_node "$k"
}

# The watcher killed right after its publish while requests wait for their answers: with
# requests in the claims folder since the mark, a queue file newer than the mark while the
# watcher's answers are written in its own folder since then and none is on the server yet
# (they go up right after the publish). The watcher beside the server leaves a few
# milliseconds between the two, so the look forks nothing: tests, globs and the pause are
# the shell's own, and the kill comes before anything else.
kill_watcher_before_answers() {
  local marker="$RUN/claims.marker" deadline=$(( SECONDS + 20 )) marked=0 pause file queue answered
  exec {pause}<> <(:)
  while [ "$SECONDS" -lt "$deadline" ]; do
    if ! compgen -G "$REPO/oru_claims/*.request" > /dev/null; then
      marked=0
    elif [ "$marked" = 0 ]; then
      echo "$SECONDS" > "$marker"
      marked=1
    else
      queue=0
      for file in "$REPO"/0_oru_scenes_o*.ini; do [ "$file" -nt "$marker" ] && queue=1; done
      if [ "$queue" = 1 ]; then
        answered=0
        for file in "$RUN"/manager/oru_claims/*.answer; do [ "$file" -nt "$marker" ] && answered=1; done
        for file in "$REPO"/oru_claims/*.answer; do [ "$file" -nt "$marker" ] && answered=0; done
        if [ "$answered" = 1 ] && compgen -G "$REPO/oru_claims/*.request" > /dev/null; then
          kill -KILL "$WATCHER_PID" 2>/dev/null || true
          exec {pause}<&-
          fault watcher_killed_before_answers manager
          kill_watcher
          return 0
        fi
        # A publish of the watcher's pass, or answers already up: marked again.
        echo "$SECONDS" > "$marker"
      fi
    fi
    read -r -t 0.002 -u "$pause" _ || true
  done
  exec {pause}<&-
  fault watcher_killed manager
  kill_watcher
}

# A node killed right after it took its answer's frames: an answer with a batch appears on
# the server, and the node's log says "Frames gathered for" after it.
kill_node_after_answer() {
  local marker="$RUN/claims.marker" deadline=$(( $(now) + 20 )) file k size until
  touch "$marker"
  while [ "$(now)" -lt "$deadline" ]; do
    for file in "$REPO"/oru_claims/node*.answer; do
      [ "$file" -nt "$marker" ] || continue
      k=$(node_of_claims_file "$file") || continue
      grep -q '^End=1' "$file" 2>/dev/null || continue
      touch "$marker"
      grep -q '^First=' "$file" 2>/dev/null || continue
      size=$(stat -c %s "$RUN/node$k/node.log")
      until=$(( $(now) + 5 ))
      while [ "$(now)" -lt "$until" ]; do
        if tail -c +$(( size + 1 )) "$RUN/node$k/node.log" | grep -q ' Frames gathered for '; then
          fault node_killed_after_answer "node$k"
          kill_node "$k"
          return 0
        fi
        sleep 0.005
      done
    done
    sleep 0.005
  done
  kill_any_node
}

kill_watcher() {
  kill -KILL "$WATCHER_PID" 2>/dev/null || true
  wait "$WATCHER_PID" 2>/dev/null || true
  WATCHER_PID=
  DUE["start watcher"]=$(( $(now) + $(draw 1 10) ))
}

# Right after the watcher puts a queue file in place, while it still holds the lock: a queue
# edit asks for a publish, then the queue files are watched for a new inode under the
# watcher's lock token.
kill_watcher_after_publish() {
  edit_queue
  local deadline=$(( $(now) + 20 )) before
  while [ "$(now)" -lt "$deadline" ]; do
    if compgen -G "$REPO/0_oru_queue_lock/oru_lock_manager.*" > /dev/null; then
      before=$(stat -c %i "$REPO"/0_oru_scenes_o*.ini 2>/dev/null | tr '\n' ' ')
      while compgen -G "$REPO/0_oru_queue_lock/oru_lock_manager.*" > /dev/null; do
        if [ "$(stat -c %i "$REPO"/0_oru_scenes_o*.ini 2>/dev/null | tr '\n' ' ')" != "$before" ]; then
          fault watcher_killed_after_publish manager
          kill_watcher
          return 0
        fi
        sleep 0.005
      done
    fi
    sleep 0.01
  done
  fault watcher_killed manager
  kill_watcher
}

# What a fault left behind, once it is due to end.
restore_due() {
  local key t
  t=$(now)
  for key in "${!DUE[@]}"; do
    [ "${DUE[$key]}" -le "$t" ] || continue
    unset "DUE[$key]"
    case $key in
      "start node "*) start_node "${key#start node }" ;;
      "start watcher") start_watcher ;;
      "start server") start_server; echo "$(stamp) ended server_killed" >> "$RUN/faults.log" ;;
      "link "*) set_link "${key#link }" "$BASE_LINK"; echo "$(stamp) ended link node${key#link }" >> "$RUN/faults.log" ;;
      "free disk") rm -f "$REPO/.ballast"; DISK_FULL=0; echo "$(stamp) ended disk_full" >> "$RUN/faults.log" ;;
      "remove "*)
        echo "remove doomed${key#remove }.lws" >> "$RUN/edits"
        REMOVES=$(( REMOVES + 1 ))
        editor --remove "doomed${key#remove }.lws" --offsite ;;
    esac
  done
  # A stopped node must end within 60 s, and starts again once it has.
  for k in "${!TERM_AT[@]}"; do
    if ! kill -0 "${NODE_PID[$k]}" 2>/dev/null; then
      wait "${NODE_PID[$k]}" 2>/dev/null || true
      echo "$(stamp) node$k ended $(( t - TERM_AT[$k] )) s after SIGTERM" >> "$RUN/faults.log"
      unset "TERM_AT[$k]"
      NODE_PID[$k]=
      DUE["start node $k"]=$(( t + $(draw 1 10) ))
    elif [ $(( t - TERM_AT[$k] )) -gt 60 ]; then
      echo "$(stamp) node$k HUNG: still running 60 s after SIGTERM" >> "$RUN/faults.log"
      HUNG=$(( HUNG + 1 ))
      kill -KILL "${NODE_PID[$k]}" 2>/dev/null || true
    fi
  done
}

# ---- what is watched while it runs -------------------------------------------------------

declare -A PEAK
sample() {
  local name pid hwm
  for k in "${!NODE_PID[@]}"; do
    pid=${NODE_PID[$k]}
    [ -n "$pid" ] || continue
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "${PEAK[node$k]:-0}" ] && PEAK[node$k]=$hwm
  done
  if [ -n "$WATCHER_PID" ]; then
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$WATCHER_PID/status" 2>/dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "${PEAK[manager]:-0}" ] && PEAK[manager]=$hwm
  fi
  # The queues as they stood, for the check of scenes lost or doubled.
  { echo "@ $(now)"; queued "$REPO"/0_oru_scenes_o*.ini; } >> "$RUN/queue_samples"
}

# ---- the run ---------------------------------------------------------------------------
# All of it in one function, called on the script's last line with the exit beside it: bash
# reads a script as it goes, and an edit of this file while a campaign runs would otherwise
# change what the campaign does next.
campaign() {

MANIFEST="$RUN/manifest"
trap campaign_stop EXIT
trap 'echo; echo "Interrupted: stopping the farm"; exit 130' INT TERM
setup_farm
: > "$MANIFEST"
: > "$RUN/edits"
: > "$RUN/faults.log"
echo "Fault campaign: $MINUTES min, seed $SEED, $SERVER, $NODES nodes, frames of $FRAME_MS ms, a fault every ~$FAULT_GAP s, links of $RTT_MS ms round trip"
echo "   run folder $RUN, status page http://127.0.0.1:$HTTP_PORT/"
start=$(now)
end=$(( start + MINUTES * 60 ))
next_fault=$(( start + $(draw 5 15) ))
next_scene=$start
next_edit=$(( start + $(draw 10 30) ))
next_sample=$start
while [ "$(now)" -lt "$end" ]; do
  t=$(now)
  if [ "$t" -ge "$next_scene" ]; then
    drop_scene 0
    next_scene=$(( t + $(draw 15 40) ))
  fi
  if [ "$t" -ge "$next_edit" ]; then
    edit_queue
    next_edit=$(( t + $(draw 20 50) ))
  fi
  if [ "$t" -ge "$next_fault" ]; then
    for _ in 1 2 3 4 5; do inject && break; done
    next_fault=$(( $(now) + $(draw $(( FAULT_GAP / 2 )) $(( FAULT_GAP * 3 / 2 )) ) ))
  fi
  restore_due
  if [ "$t" -ge "$next_sample" ]; then sample; next_sample=$(( t + 2 )); fi
  printf '\r%4d s: %d faults, %d scenes dropped, %d edits ' $(( t - start )) "$FAULT_COUNT" "$SCENES" $(( ADDS + TOPS + DOOMED + REMOVES ))
  sleep 0.2
done
echo

# ---- the finish ------------------------------------------------------------------------

echo "== Faults stop: the farm has $FINISH s to finish"
for key in "${!DUE[@]}"; do DUE[$key]=0; done
for k in $(seq 1 "$NODES"); do set_link "$k" "$BASE_LINK"; done
restore_due
for _ in $(seq 1 65); do [ ${#TERM_AT[@]} -eq 0 ] && break; sleep 1; restore_due; done
for key in "${!DUE[@]}"; do DUE[$key]=0; done
restore_due

# Each line of what must be on the server: "path-pattern what".
expected_images() {
  local id kind frames f n tag
  while read -r id kind frames; do
    for f in $(seq 1 "$frames"); do
      n=$(printf %04d "$f")
      if [ "$kind" = tiles ]; then
        for tag in a1 a2 b1 b2; do echo "${id}_tiles(*)_output/rgb/${id}_tiles_${tag}_seg_rgb_$n.png $id tile $tag, frame $f"; done
      else
        echo "${id}_$kind(*)_output/rgb/${id}_${kind}_rgb_$n.png $id frame $f"
      fi
    done
  done < "$MANIFEST"
  while read -r verb first last; do
    [ "$verb" = add ] && [[ $first =~ ^[0-9]+$ ]] || continue
    for f in $(seq "$first" "$last"); do echo "target_output/rgb/target_rgb_$(printf %04d "$f").png target.lws frame $f"; done
  done < "$RUN/edits"
}
assembled_images() {
  local id kind frames f
  while read -r id kind frames; do
    [ "$kind" = tiles ] || continue
    for f in $(seq 1 "$frames"); do echo "${id}_tiles(*)_output/rgb/${id}_tiles_rgb_$(printf %04d "$f").png $id whole frame $f"; done
  done < "$MANIFEST"
}
missing() { # LIST-FUNCTION: the expected images not on the server
  local pattern what
  while read -r pattern what; do
    compgen -G "$REPO/$pattern" > /dev/null || echo "$what"
  done < <("$1")
}

finish_by=$(( $(now) + FINISH ))
while :; do
  left=$(missing expected_images | wc -l)
  whole_left=$(missing assembled_images | wc -l)
  printf '\r%d images still to come, %d whole frames to assemble ' "$left" "$whole_left"
  [ "$left" -eq 0 ] && [ "$whole_left" -eq 0 ] && break
  [ "$(now)" -lt "$finish_by" ] || break
  restore_due
  sample
  sleep 2
done
echo
# One more pass of the watcher sees the last frames in.
sleep $(( WATCH_INTERVAL * 2 ))
sample

# Every program ends on SIGTERM within 60 s.
term_start=$(now)
for pid in "${NODE_PID[@]}" "$WATCHER_PID"; do [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true; done
while :; do
  alive=0
  for pid in "${NODE_PID[@]}" "$WATCHER_PID"; do [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && alive=$(( alive + 1 )); done
  [ "$alive" -eq 0 ] && break
  [ $(( $(now) - term_start )) -le 60 ] || { HUNG=$(( HUNG + alive )); echo "$(stamp) $alive program(s) HUNG at the final stop" >> "$RUN/faults.log"; break; }
  sleep 0.5
done

# ---- the checks ------------------------------------------------------------------------

FAILED=()
check() { # NAME VALUE: VALUE must be 0
  [ "$2" -eq 0 ] || FAILED+=("$1: $2")
}

missing expected_images > "$RUN/missing"
missing assembled_images > "$RUN/missing_whole"
expected=$(expected_images | wc -l)
images_missing=$(wc -l < "$RUN/missing")
whole_expected=$(assembled_images | wc -l)
whole_missing=$(wc -l < "$RUN/missing_whole")
find "$REPO" -path '*_output/*' -name '*.png' -type f > "$RUN/images"
image_report=$("$BIN/image_check" "$WIDTH" "$HEIGHT" < "$RUN/images" || true)
echo "$image_report" > "$RUN/image_check"
broken=$(sed -n 's/.*broken=\([0-9]*\).*/\1/p' <<< "$image_report" | tail -1)

# Every batch a node logged: "scene frame node finished|cut start end". A batch is in its
# node's hands from its start until the node claims again or starts again (its images go
# up after it rendered); it is cut when the log goes on without "Rendered N frames".
for k in $(seq 1 "$NODES"); do
  awk -v node="node$k" "$LOG_SECONDS"'
    function close_batch(t,  f) { if (open) for (f = first; f <= last; f++) print scene, f, node, how, began, t; open = 0 }
    { t = secs($1, $2) }
    / Starvane: Cloud launched / { close_batch(t) }
    / Frames gathered for / {
      close_batch(t)
      line = $0; sub(/.* Frames gathered for /, "", line); sub(/ - [0-9\/]+ [0-9:]+$/, "", line); scene = line
    }
    / ScreamerNet rendering frame\(s\) / {
      close_batch(t)
      line = $0; sub(/.*frame\(s\) /, "", line); split(line, r, " ")
      first = r[1] + 0; last = r[3] + 0; began = t; how = "cut"; open = (last >= first && last - first < 100000)
    }
    / Rendered [0-9]+ frames in / { how = "finished" }
    END { close_batch(t) }' "$RUN/node$k/node.log"
done > "$RUN/batches"
# A frame rendered more than once is explained when every batch of it but one had a fault hit
# its node while the batch was in its hands: killed, stopped, its renderer or working folder
# gone, its link silent, or the server down or full (a node that cannot write its status file
# for three of its intervals passes for dead, and its frames are requeued). A fault that lasts
# (a silent link, the server down, the disk full) counts from its start to its "ended" line.
awk "$LOG_SECONDS"'
  FILENAME == ARGV[1] {
    t = secs($1, $2)
    if ($3 ~ /^(node_killed|node_killed_after_request|node_killed_after_answer|node_stopped|renderer_crashed|workdir_removed)$/) { n++; fnode[n] = $4; ftime[n] = t; fend[n] = t; fkind[n] = $3 }
    if ($3 == "link_silenced") { n++; fnode[n] = $4; ftime[n] = t; fend[n] = 1e12; fkind[n] = $3; open_link[$4] = n }
    if ($3 ~ /^(server_killed|disk_full)$/) { n++; fnode[n] = "*"; ftime[n] = t; fend[n] = 1e12; fkind[n] = $3; open_global[$3] = n }
    if ($3 == "ended" && $4 == "link" && ($5 in open_link)) { fend[open_link[$5]] = t; delete open_link[$5] }
    if ($3 == "ended" && ($4 in open_global)) { fend[open_global[$4]] = t; delete open_global[$4] }
    next
  }
  {
    key = $1 SUBSEP $2; count[key]++
    why = ""
    for (i = 1; i <= n; i++) if ((fnode[i] == $3 || fnode[i] == "*") && ftime[i] <= $6 + 1 && fend[i] >= $5 - 1) { why = fkind[i]; break }
    if (why == "") untouched[key]++
    else cause[key] = why
  }
  END {
    for (key in count) {
      if (count[key] < 2) continue
      twice++
      split(key, p, SUBSEP)
      if (untouched[key] > 1) { odd++; print "unexplained: " p[1] " frame " p[2] > "/dev/stderr" }
      else by[cause[key]]++
    }
    printf "%d %d", twice, odd
    for (c in by) printf " %s=%d", c, by[c]
    print ""
  }' "$RUN/faults.log" "$RUN/batches" > "$RUN/duplicates" 2> "$RUN/duplicates_unexplained"
read -r rendered_twice unexplained explained_by < <(sed 's/^\([0-9]*\) \([0-9]*\) *\(.*\)$/\1 \2 \3/' "$RUN/duplicates")
explained_by=${explained_by:-}

# Edits: no record left unapplied, every removed scene out of the queues.
records_left=$(cat "$RUN/watch"/_on_site.txt "$RUN/watch"/_off_site.txt 2>/dev/null | grep -c -E '^(add|remove|top)'$'\r''?$' || true)
applying_left=$(compgen -G "$RUN/watch/*.applying" | wc -l || true)
queued "$REPO"/0_oru_scenes_o*.ini > "$RUN/final_queue"
removed_still_queued=0
while read -r verb scene; do
  [ "$verb" = remove ] || continue
  grep -q "^$scene " "$RUN/final_queue" && removed_still_queued=$(( removed_still_queued + 1 ))
done < "$RUN/edits"
adds_lost=$(grep -c '^target.lws ' "$RUN/missing" || true)
refused=$(grep -c 'record for .* refused' "$RUN/manager/watcher.log" || true)

# Scenes: each dropped scene queued under one stamped name (a tiled one under its four tiles'
# names) and never as two overlapping entries at once; none left in the watch folder.
doubled=$(awk -v manifest="$MANIFEST" '
  BEGIN { while ((getline line < manifest) > 0) { split(line, m, " "); kind[m[1]] = m[2] } }
  /^@/ { delete seen; next }
  {
    name = $1; id = substr(name, 1, 4)
    if (!(id in kind)) next
    stem = name; sub(/_[ab][12]_seg\.lws$/, "", stem); sub(/\.lws$/, "", stem)
    if (!((id, stem) in stems)) { stems[id, stem] = 1; names[id]++ }
    for (j = 1; j <= seen[name]; j++) if ($2 <= hi[name, j] && $3 >= lo[name, j]) overlap[id] = 1
    seen[name]++; lo[name, seen[name]] = $2; hi[name, seen[name]] = $3
  }
  END { for (id in kind) if (names[id] > 1 || overlap[id]) { n++; print "doubled: " id > "/dev/stderr" } print n + 0 }' "$RUN/queue_samples" 2> "$RUN/doubled")
never_queued=$(awk -v samples="$RUN/queue_samples" '
  BEGIN { while ((getline line < samples) > 0) { split(line, s, " "); seen[substr(s[1], 1, 4)] = 1 } }
  { if (!($1 in seen)) n++ } END { print n + 0 }' "$MANIFEST")
# The claims the managing watcher answered (its routine lines, over all its runs), and the
# requests nodes withdrew unanswered.
read -r claims_answered claims_with_frames < <(awk '
  / Oru: Answered [0-9]+ claims, [0-9]+ with frames/ {
    line = $0; sub(/.* Oru: Answered /, "", line); split(line, w, " "); a += w[1]; b += w[3]
  }
  END { print a + 0, b + 0 }' "$RUN/manager/watcher.log")
claims_withdrawn=$(cat "$RUN"/node*/node.log | grep -c 'did not answer the claim' || true)
claims_left=$(find "$REPO/oru_claims" -maxdepth 1 -name '*.request' 2>/dev/null | wc -l)
untaken=$(find "$RUN/watch" -maxdepth 1 -type f \( -name '*.lws' -o -name '*.zip' \) | wc -l)
scenes_incomplete=$(awk '$1 ~ /^s[0-9]/ {print $1}' "$RUN/missing" | sort -u | wc -l)

check "frames missing" "$images_missing"
check "whole frames not assembled" "$whole_missing"
check "images broken" "${broken:-1}"
check "frames rendered twice without a fault to explain it" "${unexplained:-1}"
check "edit records left unapplied" $(( records_left + applying_left ))
check "added ranges with frames missing" "$adds_lost"
check "removed scenes still queued" "$removed_still_queued"
check "scenes doubled in the queue" "$doubled"
check "scenes not complete" "$scenes_incomplete"
check "files never taken in from the watch folder" "$untaken"
check "processes that did not end within 60 s of SIGTERM" "$HUNG"
# The nodes' links are slow: they must have asked, and the watcher answered.
[ "$RTT_MS" -lt 20 ] || check "claims answered by the watcher, though every node's link is slow: none" $(( claims_answered == 0 ))

# ---- the table ---------------------------------------------------------------------------

echo
echo "Fault campaign: $MINUTES min on $SERVER, seed $SEED, $NODES nodes, frames of $FRAME_MS ms, links of $RTT_MS ms round trip"
echo
echo "| faults injected | count |"
echo "|---|---|"
for kind in $(printf '%s\n' "${!FAULTS[@]}" | sort); do echo "| $kind | ${FAULTS[$kind]} |"; done
echo "| all | $FAULT_COUNT |"
echo
echo "| invariant | result |"
echo "|---|---|"
echo "| scenes dropped (whole, tiles, onsite) | $SCENES ($(grep -c ' whole ' "$MANIFEST" || true), $(grep -c ' tiles ' "$MANIFEST" || true), $(grep -c ' onsite ' "$MANIFEST" || true)) |"
echo "| frames expected / on the server | $expected / $(( expected - images_missing )) |"
echo "| whole frames assembled from tiles | $(( whole_expected - whole_missing )) of $whole_expected |"
echo "| images checked / broken (not a PNG of ${WIDTH} x ${HEIGHT}) | $(wc -l < "$RUN/images") / ${broken:-?} |"
echo "| frames rendered more than once / without a fault to explain it | ${rendered_twice:-?} / ${unexplained:-?} ${explained_by:+(explained: $explained_by)} |"
echo "| queue edits recorded (adds, tops, doomed adds, removes) | $(( ADDS + TOPS + DOOMED + REMOVES )) ($ADDS, $TOPS, $DOOMED, $REMOVES) |"
echo "| edit records left unapplied / refused | $(( records_left + applying_left )) / $refused |"
echo "| added ranges missing frames / removed scenes still queued | $adds_lost / $removed_still_queued |"
echo "| scenes doubled / never queued / not complete / left in the watch folder | $doubled / $never_queued / $scenes_incomplete / $untaken |"
echo "| processes that did not end within 60 s of SIGTERM | $HUNG |"
echo "| claims answered by the watcher (with frames) / requests withdrawn unanswered by nodes / left on the server | $claims_answered ($claims_with_frames) / $claims_withdrawn / $claims_left |"
for name in manager $(seq -f 'node%g' 1 "$NODES"); do
  echo "| peak memory of $name | $(( ${PEAK[$name]:-0} / 1024 )) MB |"
done
echo
echo "Logs and the server's files: $RUN (faults.log, missing, batches, duplicates_unexplained)"
if [ ${#FAILED[@]} -gt 0 ]; then
  echo "FAILED (seed $SEED, repeat with: bench/fault_campaign.sh $MINUTES $SEED $SERVER):"
  printf '  %s\n' "${FAILED[@]}"
  exit 1
fi
echo "All invariants held (seed $SEED)."
}

campaign; exit
