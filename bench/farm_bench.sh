#!/usr/bin/env bash
# The farm benchmark: N headless nodes with the stand-in renderer render F frames of T ms
# (one offsite scene, or S scenes of F / S frames each), from queue files prepared on a
# vsftpd on loopback, with check interval C, beside a managing headless watcher as every
# farm has. A farm is judged by frames per hour across its nodes, so this measures the
# whole farm: the wall time from the first start to the last image against the ideal time
# (F x T / N), the frames rendered more than once (images uploaded more than once, from the
# server's transfer log), the mean time of a batch that is not rendering, the time from a
# node's launch to its first frame, and the queue lock: the share of the time it was held
# (sampled) and the longest any client waited for it (from the server's command log, in
# whole seconds).
#
#   bench/farm_bench.sh [N=4] [F=120] [T=1000] [C=60] [STAGGER=0] [S=1]
#   (STAGGER: seconds between node starts; 0 starts them together)
# FARM_BIN names another folder of built programs (to compare two builds on one machine);
# FARM_TLS=1 runs the farm over FTP with TLS; RTT_MS=50 puts the nodes behind a link whose
# round trip to the server is 50 ms more, on the control and the data connections alike
# (bench/fault_link holds every chunk back half that long each way, so a transfer pays its
# round trips too; an odd RTT_MS counts one millisecond less), with the managing watcher
# beside the server as in a real studio. FARM_WATCHER=0 runs the nodes alone, without a
# managing watcher: every claim then goes through the queue lock.
# Run as root, like the tests. Needs `make build` first.
set -euo pipefail

N=${1:-4}
F=${2:-120}
T=${3:-1000}
C=${4:-60}
STAGGER=${5:-0}
S=${6:-1}
for v in N F T C S; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || { echo "$v must be a whole number above 0" >&2; exit 2; }
done
[[ $STAGGER =~ ^[0-9]+$ ]] || { echo "STAGGER must be a whole number" >&2; exit 2; }
[ $(( F % S )) -eq 0 ] || { echo "F must be a multiple of S" >&2; exit 2; }
PER_SCENE=$(( F / S ))
RTT_MS=${RTT_MS:-0}
FARM_WATCHER=${FARM_WATCHER:-1}
[[ $FARM_WATCHER =~ ^[01]$ ]] || { echo "FARM_WATCHER must be 0 or 1" >&2; exit 2; }
[[ $RTT_MS =~ ^[0-9]+$ ]] && [ "$RTT_MS" -le 60000 ] || { echo "RTT_MS must be a whole number of milliseconds up to 60000" >&2; exit 2; }

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${FARM_BIN:-$ROOT/build/bin}
RUN="$ROOT/build/farm_bench"
[ -x "$BIN/starvane-cloud" ] || { echo "Build first: make build" >&2; exit 2; }
# shellcheck source=../scripts/farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"
farm_traps

rm -rf "$RUN"
mkdir -p "$RUN/content/objects" "$RUN/watch"
FARM_LOG_PROTOCOL=1 farm_server "$RUN/server"
REPO="$RUN/server/repo"
printf 'LWOB bench object\n' > "$RUN/content/objects/box.lwo"
(cd "$RUN/content" && zip -qr "$REPO/bench.zip" objects)
queue=$(printf '[Oru]\r\nVersion=v1.8.0')
for s in $(seq 1 "$S"); do
  name=bench; [ "$S" -gt 1 ] && name=bench$s
  printf 'LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame %d\r\nFrameSize 320 240\r\nSaveRGB 1\r\nSaveAlpha 1\r\n' "$PER_SCENE" > "$REPO/$name.lws"
  queue+=$(printf '\r\n\r\n[%d]\r\nSceneName=%s.lws\r\nSceneContentDir=bench.zip\r\nStartFrame=1\r\nEndFrame=%d\r\nAverageFrame=0\r\nGroups=default' "$s" "$name" "$PER_SCENE")
  mkdir -p "$REPO/${name}_output/rgb" "$REPO/${name}_output/alpha"
done
printf '%s\r\n' "$queue" > "$REPO/0_oru_scenes_offsite.ini"
chown -R "$FARM_USER" "$REPO"

# The lock's busy share: the lock folder is sampled every 20 ms until the farm is done.
lock_samples() {
  local busy=0 total=0
  while [ ! -e "$RUN/done" ]; do
    [ -d "$REPO/0_oru_queue_lock" ] && busy=$(( busy + 1 ))
    total=$(( total + 1 ))
    sleep 0.02
  done
  echo "$busy $total" > "$RUN/lock_samples"
}
lock_samples &

# The nodes' link: straight to the server, or through a slow link, both ways, every byte.
NODE_PORT=$FARM_PORT
if [ "$RTT_MS" -gt 0 ]; then
  echo "slow $(( RTT_MS / 2 ))" > "$RUN/link.mode"
  "$ROOT/build/bin/fault_link" "$FARM_PORT" "$RUN/link.mode" > "$RUN/link.port" 2> "$RUN/link.log" &
  FARM_PIDS+=($!)
  for _ in $(seq 1 50); do [ -s "$RUN/link.port" ] && break; sleep 0.1; done
  NODE_PORT=$(head -n 1 "$RUN/link.port")
  [[ $NODE_PORT =~ ^[0-9]+$ ]] || { echo "The nodes' link did not start; see $RUN/link.log" >&2; exit 1; }
fi

now() { date +%s.%N; }
# The managing watcher runs before the nodes start, as on a farm: its beacon is up.
if [ "$FARM_WATCHER" -eq 1 ]; then
  farm_watcher "$BIN" "$RUN/manager" "$RUN/watch" 10 "$C"
  for _ in $(seq 1 50); do [ -e "$REPO/oru_claims/answering.txt" ] && break; sleep 0.1; done
fi
start=$(now)
for n in $(seq 1 "$N"); do
  FARM_SETTINGS_PORT=$NODE_PORT farm_node "$BIN" "$RUN/node$n" "node$n" "$T" "$C"
  [ "$n" -lt "$N" ] && [ "$STAGGER" -gt 0 ] && sleep "$STAGGER"
done
images() { find "$REPO" -path '*_output/rgb/*' -type f -size +0 2>/dev/null | wc -l; }
while [ "$(images)" -lt "$F" ]; do
  farm_alive || { echo "A node stopped; see $RUN/node*/node.log" >&2; exit 1; }
  printf '\r%d of %d frames on the server' "$(images)" "$F"
  sleep 0.5
done
wall=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
touch "$RUN/done"
for _ in $(seq 1 50); do [ -s "$RUN/lock_samples" ] && break; sleep 0.1; done
echo

uploads=$(grep -c 'OK UPLOAD: .*bench[0-9]*_output/rgb/' "$RUN/server/vsftpd.log" || true)
twice=$(( uploads - F ))
# Per node, each cycle from one claim to the next, less the rendering it did (the last
# batch, with no claim after it, is left out).
non_render=$(for log in "$RUN"/node*/node.log; do
  awk -v t="$T" '
    function secs(tm,  p) { split(tm, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    / Frames gathered for / {
      now = secs($2)
      if (claimed) { total += now - previous - frames * t / 1000; cycles++ }
      claimed = 1; previous = now; frames = 0
    }
    / Rendered [0-9]+ frames in / { frames += $4 }
    END { printf "%f %d\n", total, cycles }' "$log"
done | awk '{ time += $1; cycles += $2 } END { if (cycles > 0) printf "%.1f", time / cycles; else printf "n/a" }')

# Per node, from its launch to the renderer's first frame.
first_frame=$(for log in "$RUN"/node*/node.log; do
  awk '
    function secs(tm,  p) { split(tm, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    / Starvane: Cloud launched / && !started { started = secs($2) }
    / ScreamerNet rendering frame\(s\) / { print secs($2) - started; exit }' "$log"
done | awk '{ time += $1; nodes++ } END { if (nodes > 0) printf "%.1f", time / nodes; else printf "n/a" }')

ideal=$(awk -v f="$F" -v t="$T" -v n="$N" 'BEGIN { printf "%.1f", f * t / 1000 / n }')
# Per FTP session, from its first refused MKD of the lock folder to the one that made it.
longest_wait=$(awk '
  function secs(tm,  p) { split(tm, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
  match($0, /\[pid [0-9]+\]/) { pid = substr($0, RSTART, RLENGTH) }
  / FTP command: .*"MKD [^"]*0_oru_queue_lock"/ { asked[pid] = 1; next }
  / FTP response: / && asked[pid] {
    asked[pid] = 0
    if ($0 ~ /"257 /) { if (pid in since) { w = secs($4) - since[pid]; if (w > most) most = w; delete since[pid] } }
    else if (!(pid in since)) since[pid] = secs($4)
  }
  END { printf "%d", most }' "$RUN/server/vsftpd.log")
read -r busy samples < "$RUN/lock_samples"
# Claims the watcher answered: from a node's request to its answer, as the node timed it.
answers=$({ grep -ho 'The watcher answered the claim in [0-9]* ms' "$RUN"/node*/node.log || true; } | awk '{ print $7 }' | sort -n |
  awk '{ a[NR] = $1 } END { if (NR > 0) printf "%d claims, median %d ms, longest %d ms", NR, a[int((NR + 1) / 2)], a[NR]; else printf "none" }')

echo "Nodes: $N, frames: $F of $T ms in $S scene(s), check interval: $C s, started $([ "$STAGGER" -gt 0 ] && echo "$STAGGER s apart" || echo together)$([ "$RTT_MS" -gt 0 ] && echo ", a round trip $RTT_MS ms longer on the nodes' link, data included")$([ "$FARM_WATCHER" -eq 0 ] && echo ", no watcher")"
echo "Wall time: $wall s"
echo "Ideal time: $ideal s (frames x time per frame / nodes)"
awk -v i="$ideal" -v w="$wall" 'BEGIN { printf "Efficiency: %.0f %%\n", 100 * i / w }'
echo "Time to the first frame: $first_frame s (mean over the nodes, from the log's whole seconds)"
echo "Frames rendered more than once: $twice ($uploads colour images uploaded for $F frames)"
echo "Mean time per batch not rendering: $non_render s"
awk -v b="$busy" -v n="$samples" 'BEGIN { if (n > 0) printf "Queue lock held: %.0f %% of the time (%d samples)\n", 100 * b / n, n }'
echo "Longest wait for the queue lock: $longest_wait s (whole seconds)"
echo "Answered by the watcher: $answers"
