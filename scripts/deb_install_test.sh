#!/usr/bin/env bash
# make deb-test: the packages of build/deb/ installed with dpkg -i; the installed node and
# watcher render a scene together against vsftpd on loopback, as the starvane user and
# started the way their units start them (systemctl where systemd runs, else the unit's
# ExecStart, WorkingDirectory, Environment and User under setpriv); then removing keeps their
# settings, and purging leaves nothing behind. Run as root, on a machine without Starvane's
# packages: it installs and purges them. Exits 1 naming what failed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEBS="$ROOT/build/deb"
RUN="$ROOT/build/deb-test"
FRAMES=6
source "$ROOT/scripts/farm_lib.sh"

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "make deb-test installs packages: run it as root or with sudo" >&2; exit 2; }
packages=(starvane-common starvane-cloud starvane-watcher starvane-standin)
for p in "${packages[@]}"; do
  ls "$DEBS/${p}_"*.deb >/dev/null 2>&1 || { echo "No $p package in $DEBS: run make deb first" >&2; exit 2; }
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "$p is installed on this machine already; make deb-test would purge it" >&2
    exit 2
  fi
done

# The programs run as services; the trap stops them (and the server) on every way out.
units_stop() {
  if [ -d /run/systemd/system ]; then systemctl stop starvane-cloud starvane-watcher 2>/dev/null || true; fi
}
trap 'units_stop; farm_stop' EXIT
trap 'echo; echo "Interrupted"; exit 130' INT TERM

rm -rf "$RUN"
mkdir -p "$RUN"
echo "== Server: vsftpd on 127.0.0.1"
farm_server "$RUN/server"
REPO="$FARM_SERVER/repo"

echo "== dpkg -i"
files=()
for p in "${packages[@]}"; do files+=("$DEBS/${p}_"*.deb); done
dpkg -i "${files[@]}" > "$RUN/dpkg-install.log" 2>&1 || { cat "$RUN/dpkg-install.log"; fail "dpkg -i"; }
id starvane >/dev/null || fail "no starvane account"
STARVANE_UID=$(id -u starvane)
for folder in /var/lib/starvane-cloud /var/lib/starvane-watcher /var/lib/starvane-watcher/watch; do
  [ "$(stat -c %U "$folder")" = starvane ] || fail "$folder is not the starvane account's"
done
for program in starvane-cloud starvane-watcher; do
  man -w "$program" >/dev/null 2>&1 || [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "no man page of $program"
done

echo "== Settings in /var/lib, as a studio writes them"
NODE=/var/lib/starvane-cloud
WATCHER=/var/lib/starvane-watcher
HTTP_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$NODE/config"
farm_settings "$NODE" node1 "$WATCHER/watch" "AutoStart=1" "AutoStartInterval=1" "ftpCheckInterval=10" \
  "LWScreamerFile=/usr/lib/starvane-standin/lwsn.exe" "LWScreamerConfigDir=$NODE/config"
farm_settings "$WATCHER" manager "$WATCHER/watch" "WatchManageServer=1" "WatchInterval=5" "ftpCheckInterval=10" \
  "WatchHttpPort=$HTTP_PORT"
chown -R starvane:starvane "$NODE" "$WATCHER"

unit_values() { # UNIT KEY: the values of KEY= in the installed unit, a line each
  sed -n "s/^$2=//p" "/lib/systemd/system/$1.service"
}
unit_value() { unit_values "$1" "$2" | head -1; }
start_unit() { # UNIT
  local unit=$1
  if [ -d /run/systemd/system ]; then
    systemctl set-environment LWSN_STANDIN_FRAME_MS=300
    systemctl start "$unit"
    return
  fi
  local user dir runtime environment=() exec_start
  user=$(unit_value "$unit" User)
  dir=$(unit_value "$unit" WorkingDirectory)
  mapfile -t environment < <(unit_values "$unit" Environment)
  read -r -a exec_start <<< "$(unit_value "$unit" ExecStart)"
  # RuntimeDirectory=: made at start, removed at stop.
  runtime=$(unit_value "$unit" RuntimeDirectory)
  if [ -n "$runtime" ]; then
    install -d -o "$user" -g "$user" -m 0700 "/run/$runtime"
    RUNTIME_DIRS+=("/run/$runtime")
  fi
  # setpriv, not runuser: runuser stays the program's parent and, on SIGTERM, kills it two
  # seconds later, mid-batch; setpriv becomes the program, as systemd's User= does.
  (cd "$dir" && exec setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs \
     env "${environment[@]}" LWSN_STANDIN_FRAME_MS=300 "${exec_start[@]}" > "$RUN/$unit.log" 2>&1) &
  FARM_PIDS+=($!)
}
RUNTIME_DIRS=()
echo "== Services: starvane-watcher and starvane-cloud"
start_unit starvane-watcher
start_unit starvane-cloud

echo "== A scene of $FRAMES frames dropped into $WATCHER/watch"
mkdir -p "$RUN/content/objects"
printf 'LWOB deb-test object\n' > "$RUN/content/objects/box.lwo"
(cd "$RUN/content" && zip -qr "$RUN/shot.zip" objects)
printf '%s\r\n' "LWSC" "3" "FirstFrame 1" "LastFrame $FRAMES" "FrameSize 160 120" "SaveRGB 1" \
  "SaveRGBImagesPrefix C:\\out\\final_" "oru_content shot.zip" > "$RUN/shot.lws"
install -o starvane -g starvane -m 0640 "$RUN/shot.zip" "$WATCHER/watch/shot.zip"
install -o starvane -g starvane -m 0640 "$RUN/shot.lws" "$WATCHER/watch/shot.lws"

on_server() { find "$REPO" -path '*_output/rgb/*' -name '*.png' -type f -size +0 2>/dev/null | wc -l; }
for _ in $(seq 1 240); do
  printf '\rImages on the server: %d of %d' "$(on_server)" "$FRAMES"
  [ "$(on_server)" -ge "$FRAMES" ] && break
  sleep 1
done
echo
[ "$(on_server)" -ge "$FRAMES" ] || { tail -20 "$RUN"/*.log 2>/dev/null; fail "the installed farm rendered $(on_server) of $FRAMES frames in 4 minutes"; }
curl -sf "http://127.0.0.1:$HTTP_PORT/metrics" | grep -q '^starvane_nodes{state=' || fail "the installed watcher's /metrics"
(cd "$WATCHER" && runuser -u starvane -- env STARVANE_FOLDER="$WATCHER" XDG_RUNTIME_DIR=/run/starvane-watcher starvane-watcher --queue > "$RUN/queue.txt" 2>&1) \
  || fail "starvane-watcher --queue as the starvane account: $(cat "$RUN/queue.txt")"
[ -d "$NODE/oru_localworkingdir" ] || fail "the node kept its working folder elsewhere than $NODE"
[ -f "$WATCHER/completion_check.ini" ] || fail "the watcher kept its ledger elsewhere than $WATCHER"
[ ! -e /usr/bin/oru_localworkingdir ] && [ ! -e /usr/bin/completion_check.ini ] || fail "a program wrote beside itself in /usr/bin"

echo "== Stop: SIGTERM, as systemctl stop sends it"
if [ -d /run/systemd/system ]; then
  systemctl stop starvane-cloud starvane-watcher
else
  for pid in "${FARM_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 1 600); do
    alive=0
    for pid in "${FARM_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  [ $alive -eq 0 ] || fail "a program did not end within 60 s of SIGTERM"
  FARM_PIDS=()
  rm -rf "${RUNTIME_DIRS[@]}"
fi
pgrep -u starvane >/dev/null && fail "processes of the starvane account still run: $(pgrep -a -u starvane)"

echo "== dpkg -r keeps the settings"
dpkg -r starvane-cloud starvane-watcher > "$RUN/dpkg-remove.log" 2>&1 || { cat "$RUN/dpkg-remove.log"; fail "dpkg -r"; }
for f in "$NODE/$FARM_SETTINGS" "$WATCHER/$FARM_SETTINGS"; do [ -f "$f" ] || fail "removing took $f"; done
[ ! -e /usr/bin/starvane-cloud ] && [ ! -e /usr/bin/starvane-watcher ] || fail "removing left the programs"

echo "== dpkg --purge leaves nothing behind"
dpkg --purge "${packages[@]}" > "$RUN/dpkg-purge.log" 2>&1 || { cat "$RUN/dpkg-purge.log"; fail "dpkg --purge"; }
left=()
for path in /var/lib/starvane-cloud /var/lib/starvane-watcher /usr/bin/starvane-cloud /usr/bin/starvane-watcher \
            /usr/lib/starvane-standin /lib/systemd/system/starvane-cloud.service /lib/systemd/system/starvane-watcher.service \
            /usr/lib/sysusers.d/starvane.conf /usr/share/doc/starvane-common /usr/share/man/man1/starvane-cloud.1.gz \
            /etc/systemd/system/multi-user.target.wants/starvane-cloud.service \
            /etc/systemd/system/multi-user.target.wants/starvane-watcher.service /run/starvane-cloud /run/starvane-watcher; do
  [ -e "$path" ] && left+=("$path")
done
id starvane >/dev/null 2>&1 && left+=("the starvane account")
while IFS= read -r path; do left+=("$path"); done < <(find /etc /var /usr /opt /srv /tmp /run -xdev -uid "$STARVANE_UID" 2>/dev/null)
dpkg-query -W 'starvane-*' 2>/dev/null | grep -q . && left+=("dpkg still knows: $(dpkg-query -W 'starvane-*' | tr '\n' ' ')")
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
echo "== All held: rendered $FRAMES of $FRAMES frames with the installed programs; removed, purged, nothing left"
