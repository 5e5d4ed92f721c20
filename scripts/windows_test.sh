#!/usr/bin/env bash
# make windows-test: the Windows build under Wine, against real servers on this machine.
#   1. the unit tests (core_tests.exe);
#   2. each program of the unpacked zip starts from that folder alone;
#   2b. the transfer queue's tests (transfer_tests.exe) on vsftpd, ProFTPD and Pure-FTPd;
#   3. a mixed farm: a Windows node under Wine beside two Linux nodes and a Linux managing
#      watcher, rendering an offsite scene dropped into the watch folder; every frame must
#      arrive once, and the table says which node rendered which frame;
#   4. a Windows node over FTP with TLS (Schannel under Wine): a whole scene on ProFTPD, the
#      log-in and uploads on vsftpd (see part_tls for why);
#   5. a Linux node driving the Windows renderer through LWScreamerRunner=wine64;
#   6. "--stop", which a task or a service needs on Windows, of a node mid-batch and a watcher;
#   7. a Windows node killed mid-frame takes its renderer with it (the job object);
#   8. the renderer's command line, priority and window, silent and not.
# Run as root, like the tests. Needs `WINDOWS_TESTS=1 scripts/windows_build.sh` first.
#   scripts/windows_test.sh [zip unit transfer mixed tls runner stop job start]   runs only the parts named.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN="$ROOT/build/bin"
WIN="$ROOT/build/windows"
RUN="$WIN/test"
WINE=/usr/lib/wine/wine64
export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/starvane-windows/wine}" WINEDEBUG=-all
version="$(sed -n 's/^project(Starvane VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
zip_file="$WIN/starvane-$version-win64.zip"
[ -f "$zip_file" ] && [ -x "$WIN/build/bin/core_tests.exe" ] && [ -x "$WIN/build/bin/transfer_tests.exe" ] || { echo "Build first: WINDOWS_TESTS=1 scripts/windows_build.sh" >&2; exit 2; }
make -C "$ROOT" build >/dev/null
# shellcheck source=farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"
farm_traps
rm -rf "$RUN"
mkdir -p "$RUN"
export XDG_RUNTIME_DIR="$RUN/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
passed=0
failed=0
pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
"$WINE" wineboot -i >/dev/null 2>&1 || true

PARTS=("$@")
[ ${#PARTS[@]} -gt 0 ] || PARTS=(zip unit transfer mixed tls runner stop job start)
wanted() { [[ " ${PARTS[*]} " == *" $1 "* ]]; }
(cd "$RUN" && unzip -q "$zip_file")
STAGE="$RUN/starvane-$version-win64"

part_zip() {
echo "== Unpacked zip"
for exe in "$STAGE"/*.exe; do
  echo "   $(basename "$exe"): $(file -b "$exe" | cut -d, -f1)"
done
for program in starvane-cloud starvane-watcher; do
  if out=$(cd "$STAGE" && "$WINE" "./$program.exe" --help 2>&1) && grep -q -- "--headless" <<< "$out" && grep -q -- "--stop" <<< "$out"; then
    pass "$program.exe --help from the unpacked zip alone (with --stop)"
  else
    fail "$program.exe --help: $out"
  fi
done

}

part_unit() {
echo "== Unit tests under Wine"
# The test program finds its DLLs in the unpacked zip, as the programs do.
cp "$WIN/build/bin/core_tests.exe" "$STAGE/"
if (cd "$STAGE" && "$WINE" ./core_tests.exe --gtest_brief=1 > "$RUN/core_tests.log" 2>&1); then
  pass "core_tests.exe: $(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$RUN/core_tests.log" | head -1)"
else
  fail "core_tests.exe (see $RUN/core_tests.log)"; grep -E "FAILED|Failure" "$RUN/core_tests.log" | head -20 || true
fi
rm "$STAGE/core_tests.exe"
}

# The transfer queue's tests (transfer_tests.exe) on each server in turn. A Windows program
# under Wine cannot start a Linux server as its child, so this script starts it and names it
# in the environment (tests/support/ftp_server_wine.cpp). The tests run as the FTP account,
# in a Wine prefix of its own, so that what they write on the server's side is the account's.
part_transfer() {
echo "== The transfer queue's tests under Wine"
local account_home=/tmp/starvane-wine-account program name filter log
for program in vsftpd proftpd pureftpd; do
  FARM_SERVER_PROGRAM=$program farm_server "$RUN/transfer-$program"
  chown "$FARM_USER" "$FARM_SERVER"
  # A folder the account may not write into, for the test of a lock folder the server refuses.
  mkdir -p "$FARM_SERVER/readonly"
  mkdir -p "$account_home"
  chown "$FARM_USER" "$account_home"
  rm -rf "$account_home/tests"
  cp -r "$STAGE" "$account_home/tests"
  cp "$WIN/build/bin/transfer_tests.exe" "$account_home/tests/"
  chown -R "$FARM_USER" "$account_home/tests"
  case $program in
    vsftpd) name=vsftpd filter='-*/ProFTPD:*/PureFTPd' ;;
    proftpd) name=ProFTPD filter='*/ProFTPD' ;;
    pureftpd) name=PureFTPd filter='*/PureFTPd' ;;
  esac
  log="$RUN/transfer_tests-$program.log"
  if (cd "$account_home/tests" && runuser -u "$FARM_USER" -- env -u XDG_RUNTIME_DIR HOME="$account_home" \
        WINEPREFIX="$account_home/wine" WINEDEBUG=-all STARVANE_TEST_SERVER="$name" STARVANE_TEST_SERVER_PORT="$FARM_PORT" \
        STARVANE_TEST_SERVER_ROOT="$(winpath "$FARM_SERVER")" STARVANE_TEST_SERVER_UNIX_ROOT="$FARM_SERVER" \
        STARVANE_TEST_SERVER_LOG="$(winpath "$FARM_SERVER/$(server_log "$program")")" \
        "$WINE" ./transfer_tests.exe --gtest_brief=1 "--gtest_filter=$filter" > "$log" 2>&1); then
    pass "transfer_tests.exe on $name: $(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$log" | head -1)"
  else
    fail "transfer_tests.exe on $name (see $log)"; grep -E "FAILED|Failure" "$log" | head -20 || true
  fi
  farm_stop_programs
done
}

# server_log PROGRAM: the file in which farm_lib.sh's server logs its uploads.
server_log() {
  case $1 in
    vsftpd) echo vsftpd.log ;;
    proftpd) echo proftpd-transfers.log ;;
    pureftpd) echo pureftpd.log ;;
  esac
}

# windows_node FOLDER NAME FRAME_MS [KEY=VALUE...]: a headless Windows node under Wine, from
# a copy of the unpacked zip, with the Windows stand-in renderer.
windows_node() {
  local folder=$1 name=$2 frame_ms=$3
  shift 3
  cp -r "$STAGE" "$folder"
  mkdir -p "$folder/config"
  farm_settings "$folder" "$name" "$folder" "AutoStart=1" "AutoStartInterval=1" "ftpCheckInterval=10" \
    "LWScreamerFile=$(winpath "$folder/lwsn.exe")" "LWScreamerConfigDir=$(winpath "$folder/config")" "$@"
  (cd "$folder" && LWSN_STANDIN_FRAME_MS=$frame_ms exec "$WINE" ./starvane-cloud.exe --headless > node.log 2>&1) &
  FARM_PIDS+=($!)
}

# drop_scene WATCH NAME FRAMES: an offsite scene with its content archive.
drop_scene() {
  local watch=$1 name=$2 frames=$3
  mkdir -p "$RUN/content/objects"
  printf 'LWOB test object\n' > "$RUN/content/objects/box.lwo"
  (cd "$RUN/content" && zip -qr "$watch/${name%.lws}.zip" objects)
  printf '%s\r\n' "LWSC" "3" "FirstFrame 1" "LastFrame $frames" "FrameSize 160 120" "SaveRGB 1" \
    "SaveRGBImagesPrefix C:\\out\\${name%.lws}_" "oru_content ${name%.lws}.zip" > "$watch/$name"
}

# wait_frames REPO NAME FRAMES SECONDS: every frame's image on the server in time.
images_of() { find "$1" -path "*${2%.lws}*_output/rgb/*" -type f -size +0 2>/dev/null | wc -l; }
wait_frames() {
  local repo=$1 name=$2 frames=$3 seconds=$4 t
  for (( t = 0; t < seconds; t++ )); do
    [ "$(images_of "$repo" "$name")" -ge "$frames" ] && return 0
    farm_alive || return 1
    sleep 1
  done
  return 1
}

# Images uploaded, each under its temporary name first.
uploads_per_frame() { grep -c 'OK UPLOAD:.*_output/rgb/[^"]*\.png\(\.uploading\)\?"' "$1" || true; }

part_mixed() {
echo "== Mixed farm: a Windows node under Wine, two Linux nodes, a Linux managing watcher"
FRAMES=24
farm_server "$RUN/mixed"
REPO="$RUN/mixed/repo"
mkdir -p "$RUN/mixed-watch"
farm_watcher "$BIN" "$RUN/mixed-manager" "$RUN/mixed-watch" 3 10
windows_node "$RUN/win1" win1 700
farm_node "$BIN" "$RUN/linux1" linux1 700 10
farm_node "$BIN" "$RUN/linux2" linux2 700 10
drop_scene "$RUN/mixed-watch" mixed.lws "$FRAMES"
started=$SECONDS
if wait_frames "$REPO" mixed.lws "$FRAMES" 600; then
  uploads=$(uploads_per_frame "$RUN/mixed/vsftpd.log")
  if [ "$uploads" -eq "$FRAMES" ]; then pass "mixed farm: $FRAMES frames in $((SECONDS - started)) s, each uploaded once"
  else fail "mixed farm: $uploads uploads of $FRAMES frames"; fi
  for node in win1 linux1 linux2; do
    folder="$RUN/$node"
    echo "   $node rendered: $(grep -o 'rendering frame(s) [0-9]* - [0-9]*' "$folder/node.log" | sed 's/rendering frame(s) //' | sort -un | tr '\n' ',' | sed 's/,$//')"
  done
  grep -q 'rendering frame(s)' "$RUN/win1/node.log" && pass "the Windows node rendered frames" || fail "the Windows node rendered nothing"
else
  fail "mixed farm: $(images_of "$REPO" mixed.lws) of $FRAMES frames after 600 s (see $RUN/*/node.log)"
fi
farm_stop_programs
}

farm_stop_programs() {
  for pid in "${FARM_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${FARM_PIDS[@]}"; do
    for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  FARM_PIDS=()
  kill -TERM "$FARM_SERVER_PID" 2>/dev/null || true
  wait "$FARM_SERVER_PID" 2>/dev/null || true
  FARM_SERVER_PID=
}

# Wine's Schannel (Wine 8, dlls/secur32/schannel_gnutls.c, schan_recv) answers a TLS close
# alert with no data and SEC_E_OK where Windows answers SEC_I_CONTEXT_EXPIRED, so a Windows
# program under Wine never learns that the server ended a data connection's TLS. vsftpd then
# waits for the client to end its side before it answers 226 (its two-way TLS shut-down), and
# the first listing never ends; ProFTPD closes the connection itself. So the whole farm over
# TLS runs on ProFTPD, and on vsftpd what Wine lets through: the log-in and the uploads.
# Neither server is told more than not to require a data connection to resume the control
# connection's TLS session, which Qt's Schannel backend does not do.
part_tls() {
echo "== A Windows node over FTP with TLS, on ProFTPD"
FARM_TLS=1
FARM_TLS_REUSE=0
FARM_SERVER_PROGRAM=proftpd
farm_server "$RUN/tls"
mkdir -p "$RUN/tls-watch"
farm_watcher "$BIN" "$RUN/tls-manager" "$RUN/tls-watch" 3 10
windows_node "$RUN/win-tls" wintls 300
drop_scene "$RUN/tls-watch" secure.lws 4
if wait_frames "$RUN/tls/repo" secure.lws 4 300; then pass "Windows node over TLS on ProFTPD: 4 frames"
else fail "Windows node over TLS on ProFTPD: $(images_of "$RUN/tls/repo" secure.lws) of 4 frames (see $RUN/win-tls/node.log)"; fi
farm_stop_programs

echo "== A Windows node over FTP with TLS, on vsftpd: the log-in and the uploads"
FARM_SERVER_PROGRAM=vsftpd
farm_server "$RUN/tls-vsftpd"
windows_node "$RUN/win-tls-vsftpd" wintlsv 300
if wait_status_file "$RUN/tls-vsftpd/repo" wintlsv 120; then pass "Windows node over TLS on vsftpd: logged in and uploaded its status file"
else fail "Windows node over TLS on vsftpd: no status file (see $RUN/win-tls-vsftpd/node.log)"; fi
farm_stop_programs
FARM_TLS=0
FARM_TLS_REUSE=1
}

# wait_status_file REPO NAME SECONDS: the node's status file on the server in time.
wait_status_file() {
  local repo=$1 name=$2 seconds=$3 t
  for (( t = 0; t < seconds; t++ )); do
    compgen -G "$repo/0_oru_nodes/$name.*.ini" >/dev/null && return 0
    farm_alive || return 1
    sleep 1
  done
  return 1
}

part_runner() {
echo "== A Linux node driving the Windows renderer through Wine"
farm_server "$RUN/runner"
mkdir -p "$RUN/runner-watch" "$RUN/runner-node/config"
farm_watcher "$BIN" "$RUN/runner-manager" "$RUN/runner-watch" 3 10
cp "$BIN/starvane-cloud" "$RUN/runner-node/"
cp "$STAGE"/*.dll "$STAGE/lwsn.exe" "$RUN/runner-node/"
farm_settings "$RUN/runner-node" runner "$RUN/runner-node" "AutoStart=1" "AutoStartInterval=1" "ftpCheckInterval=10" \
  "LWScreamerFile=$RUN/runner-node/lwsn.exe" "LWScreamerConfigDir=$RUN/runner-node/config" "LWScreamerRunner=$WINE"
(cd "$RUN/runner-node" && LWSN_STANDIN_FRAME_MS=300 exec ./starvane-cloud --headless > node.log 2>&1) &
FARM_PIDS+=($!)
drop_scene "$RUN/runner-watch" wined.lws 4
if wait_frames "$RUN/runner/repo" wined.lws 4 300; then pass "Linux node with LWScreamerRunner=wine64: 4 frames"
else fail "Linux node with LWScreamerRunner: $(images_of "$RUN/runner/repo" wined.lws) of 4 frames (see $RUN/runner-node/node.log)"; fi
farm_stop_programs
}

# Windows ends a task or a service without a signal: "--stop" from the program's folder asks
# the headless program there to quit as Ctrl+C does. The node finishes the batch it renders
# and leaves no queue lock behind; the watcher quits; a --stop with none running says so.
part_stop() {
echo "== --stop: a headless Windows node and watcher asked to quit, as a task or a service is"
farm_server "$RUN/stop"
REPO="$RUN/stop/repo"
mkdir -p "$RUN/stop-watch"
farm_watcher "$BIN" "$RUN/stop-manager" "$RUN/stop-watch" 3 10
windows_node "$RUN/win-stop" winstop 1500
local node_pid=${FARM_PIDS[-1]}
drop_scene "$RUN/stop-watch" stopped.lws 40
local t batch=
for (( t = 0; t < 300; t++ )); do
  batch=$(grep -o 'rendering frame(s) [0-9]* - [0-9]*' "$RUN/win-stop/node.log" | head -1 | sed 's/rendering frame(s) //') || true
  [ -z "$batch" ] || break
  sleep 1
done
if [ -z "$batch" ]; then fail "--stop: the Windows node never started a batch (see $RUN/win-stop/node.log)"; farm_stop_programs; return; fi
local asked
asked=$(cd "$RUN/win-stop" && "$WINE" ./starvane-cloud.exe --stop 2>&1) || { fail "--stop of the node: $asked"; farm_stop_programs; return; }
local status=
for (( t = 0; t < 600; t++ )); do
  kill -0 "$node_pid" 2>/dev/null || { wait "$node_pid"; status=$?; break; }
  sleep 0.5
done
local first=${batch% - *} last=${batch#* - } missing=0 frame
for (( frame = first; frame <= last; frame++ )); do
  compgen -G "$REPO/stopped*_output/rgb/*_$(printf '%04d' "$frame").png" >/dev/null || missing=$((missing + 1))
done
if [ "$status" = 0 ] && [ "$missing" -eq 0 ] && [ ! -e "$REPO/0_oru_queue_lock" ]; then
  pass "--stop: the node finished its batch ($batch), gave back the queue lock and quit with status 0"
else
  fail "--stop: node status '${status:-still running}', $missing frame(s) of its batch $batch missing, lock $( [ -e "$REPO/0_oru_queue_lock" ] && echo held || echo free) (see $RUN/win-stop/node.log)"
fi
if (cd "$RUN/win-stop" && "$WINE" ./starvane-cloud.exe --stop >/dev/null 2>&1); then fail "--stop with no node running said it asked one"
else [ $? -eq 1 ] && pass "--stop with no node running: status 1" || fail "--stop with no node running: not status 1"; fi

cp -r "$STAGE" "$RUN/win-watcher"
farm_settings "$RUN/win-watcher" winwatcher "$RUN/stop-watch" "WatchInterval=3" "ftpCheckInterval=10"
(cd "$RUN/win-watcher" && exec "$WINE" ./starvane-watcher.exe --headless > watcher.log 2>&1) &
local watcher_pid=$!
for (( t = 0; t < 120; t++ )); do [ -s "$RUN/win-watcher/watcher.log" ] && break; sleep 1; done
status=
if asked=$(cd "$RUN/win-watcher" && "$WINE" ./starvane-watcher.exe --stop 2>&1); then
  for (( t = 0; t < 240; t++ )); do
    kill -0 "$watcher_pid" 2>/dev/null || { wait "$watcher_pid"; status=$?; break; }
    sleep 0.5
  done
fi
if [ "$status" = 0 ]; then pass "--stop: the watcher quit with status 0"
else fail "--stop of the watcher: ${asked} (status '${status:-still running}', see $RUN/win-watcher/watcher.log)"; kill -KILL "$watcher_pid" 2>/dev/null || true; fi
farm_stop_programs
}

# The renderer's process tree ends with the node however the node ends: the node is killed
# (SIGKILL, as TerminateProcess would end it) in the middle of a long frame, and the
# renderer it started must be gone within seconds, ended by the job object's kill-on-close.
part_job() {
echo "== A killed Windows node takes its renderer with it (job object)"
farm_server "$RUN/job"
mkdir -p "$RUN/job-watch"
farm_watcher "$BIN" "$RUN/job-manager" "$RUN/job-watch" 3 10
windows_node "$RUN/win-job" winjob 600000
local node_pid=${FARM_PIDS[-1]} t renderer=
drop_scene "$RUN/job-watch" killed.lws 4
for (( t = 0; t < 300; t++ )); do
  renderer=$(pgrep -f 'win-job.lwsn\.exe' | head -1) || true
  [ -z "$renderer" ] || break
  sleep 1
done
if [ -z "$renderer" ]; then fail "job object: the Windows node never started its renderer (see $RUN/win-job/node.log)"; farm_stop_programs; return; fi
kill -KILL "$node_pid"
wait "$node_pid" 2>/dev/null || true
for (( t = 0; t < 60; t++ )); do
  kill -0 "$renderer" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$renderer" 2>/dev/null; then
  fail "job object: the renderer (pid $renderer) still runs 30 s after its node was killed"
  kill -KILL "$renderer" 2>/dev/null || true
else
  pass "job object: the renderer ended with its killed node within $((t / 2)) s"
fi
farm_stop_programs
}

# How a Windows node starts its renderer: the command line exactly as the node builds it, in
# a folder whose path holds a blank; silent, at idle priority with its window minimized,
# otherwise at normal priority with its default window. The stand-in reports how it started.
# Wine 8 ignores IDLE_PRIORITY_CLASS in CreateProcess (dlls/kernelbase/process.c, "ignoring
# some flags"), so under Wine the priority the node asked for is read from that warning.
part_start() {
echo "== How a Windows node starts its renderer"
farm_server "$RUN/start"
mkdir -p "$RUN/start-watch"
farm_watcher "$BIN" "$RUN/start-manager" "$RUN/start-watch" 3 10
local silent folder expected report line
for silent in 1 0; do
  folder="$RUN/win start $silent"
  report="$RUN/start-report-$silent.txt"
  LWSN_STANDIN_REPORT=$(winpath "$report") WINEDEBUG=warn+process windows_node "$folder" "winstart$silent" 300 "ScreamerSilent=$silent"
done
drop_scene "$RUN/start-watch" started.lws 4
for silent in 1 0; do
  folder="$RUN/win start $silent"
  report="$RUN/start-report-$silent.txt"
  for (( t = 0; t < 120; t++ )); do [ -s "$report" ] && break; sleep 1; done
  expected="command line: \"$(winpath "$folder/lwsn.exe")\" -2 -c\"$(winpath "$folder/config")\" \"$(winpath "$folder/oru_localworkingdir")\\job\"  \"$(winpath "$folder/oru_localworkingdir")\\ack\""
  line=$(head -1 "$report" 2>/dev/null | tr -d '\r') || true
  if [ "$line" = "$expected" ]; then pass "renderer's command line (silent $silent): ${line#command line: }"
  else fail "renderer's command line (silent $silent): '${line:-none}', expected '$expected'"; fi
  local want="window: default" asked=normal flags
  [ "$silent" = 1 ] && want="window: minimized"
  flags=$(grep -o 'lwsn\.exe.*ignoring some flags in [0-9a-f]*' "$folder/node.log" | head -1 | awk '{print $NF}') || true
  [ -n "$flags" ] && (( 0x$flags & 0x40 )) && asked=idle
  [ "$(sed -n 's/^priority: //p' "$report" | tr -d '\r')" = idle ] && asked=idle
  local expected_priority=normal
  [ "$silent" = 1 ] && expected_priority=idle
  if [ "$(sed -n '3p' "$report" 2>/dev/null | tr -d '\r')" = "$want" ] && [ "$asked" = "$expected_priority" ]; then
    pass "renderer's start (silent $silent): $want, $asked priority"
  else fail "renderer's start (silent $silent): '$(sed -n '3p' "$report" 2>/dev/null)', $asked priority; expected '$want', $expected_priority priority"; fi
done
farm_stop_programs
}

for part in zip unit transfer mixed tls runner stop job start; do
  if wanted "$part"; then "part_$part"; fi
done
echo "== $passed passed, $failed failed"
[ "$failed" -eq 0 ]
