#!/usr/bin/env bash
# The memory of idle headless programs: N headless nodes with the stand-in renderer and a
# managing headless watcher against vsftpd on loopback, with an empty queue, for SECONDS
# seconds; then each program's peak resident memory (VmHWM), its proportional share (PSS:
# the pages of the Qt and system libraries it shares with the others split among them), its
# private memory (what each more node costs) and its CPU time. A machine that runs many nodes
# (a rented box, the farm benchmark) pays the shared pages once and the private ones for each.
#
#   bench/idle_memory.sh [N=4] [SECONDS=60]
# FARM_BIN names another folder of built programs (to compare two builds on one machine).
# Run as root, like the tests. Needs `make build` first.
set -euo pipefail

N=${1:-4}
WAIT=${2:-60}
for v in N WAIT; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || { echo "$v must be a whole number above 0" >&2; exit 2; }
done
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${FARM_BIN:-$ROOT/build/bin}
RUN="$ROOT/build/idle_memory"
[ -x "$BIN/starvane-cloud" ] || { echo "Build first: make build" >&2; exit 2; }
# shellcheck source=../scripts/farm_lib.sh
source "$ROOT/scripts/farm_lib.sh"
farm_traps

rm -rf "$RUN"
mkdir -p "$RUN/watch"
farm_server "$RUN/server"
for q in onsite offsite; do printf '[Oru]\r\nVersion=v1.8.0\r\n' > "$RUN/server/repo/0_oru_scenes_$q.ini"; done
chown -R "$FARM_USER" "$RUN/server/repo"
for n in $(seq 1 "$N"); do
  farm_node "$BIN" "$RUN/node$n" "node$n" 1000 30
done
farm_watcher "$BIN" "$RUN/manager" "$RUN/watch" 10 30
sleep "$WAIT"
farm_alive || { echo "A program stopped; see $RUN/*/*.log" >&2; exit 1; }

# Of a process: peak resident memory, proportional share and private memory in kB, and its
# CPU ticks (user + system).
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
private_kb() { awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { print kb }' "/proc/$1/smaps_rollup"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# The figures of the processes given: "peak pss private ticks" summed, then the largest peak.
figures() {
  local pid peak pss priv ticks most=0 sum_peak=0 sum_pss=0 sum_priv=0 sum_ticks=0
  for pid in "$@"; do
    peak=$(peak_kb "$pid"); pss=$(pss_kb "$pid"); priv=$(private_kb "$pid"); ticks=$(cpu_ticks "$pid")
    sum_peak=$(( sum_peak + peak )); sum_pss=$(( sum_pss + pss )); sum_priv=$(( sum_priv + priv )); sum_ticks=$(( sum_ticks + ticks ))
    [ "$peak" -gt "$most" ] && most=$peak
  done
  echo "$sum_peak $sum_pss $sum_priv $sum_ticks $most $#"
}
report() {
  local what=$1
  shift
  read -r peak pss priv ticks most count <<< "$(figures "$@")"
  awk -v w="$what" -v p="$peak" -v s="$pss" -v v="$priv" -v c="$ticks" -v m="$most" -v n="$count" -v hz="$hz" -v t="$WAIT" \
    'BEGIN { printf "  %s: peak %.1f MB (at most %.1f), PSS %.1f MB, private %.1f MB, %.2f %% of a core\n", w, p / n / 1024, m / 1024, s / n / 1024, v / n / 1024, 100 * c / hz / n / t }'
}
echo "Idle headless programs, $WAIT s, $BIN (each, on average):"
report "node ($N)" "${FARM_PIDS[@]:0:$N}"
report "managing watcher" "${FARM_PIDS[$N]}"
if grep -l "QStandardPaths" "$RUN"/node*/node.log "$RUN/manager/watcher.log" > /dev/null 2>&1; then
  echo "  lines not the programs' own: $(grep -h "QStandardPaths" "$RUN"/node*/node.log "$RUN/manager/watcher.log" | sort -u)"
fi
