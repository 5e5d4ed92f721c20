# What the demo and the farm benchmark share: a vsftpd on loopback with the tests' account,
# settings files as the programs write them, programs started each in its own folder, and a
# clean stop (SIGTERM, then SIGKILL after a bounded wait, then the server, then the script's
# own farm_on_stop STATUS when it defines one) on any exit.
# Source it; it sets FARM_PIDS, FARM_PORT and FARM_SERVER. Every transfer is logged in
# FARM_SERVER/vsftpd.log ("OK UPLOAD: ...").
# With FARM_SERVER_PROGRAM=proftpd or pureftpd the server is ProFTPD or Pure-FTPd instead, as
# make deps unpacks them into the build folder (FARM_SERVERS_DIR); their uploads are logged in
# FARM_SERVER/proftpd-transfers.log ('STOR 226 "/repo/x.png"') or FARM_SERVER/pureftpd.log
# ('"PUT <its real path>" 200').
# With FARM_TLS=1 the server takes nothing but FTP over TLS, with a self-signed certificate
# made for the run (FARM_SERVER/tls), and every program trusts that certificate by its
# fingerprint (FARM_TLS_FINGERPRINT).

FARM_USER=starvane_test
FARM_PASSWORD=Svt-Pass-42
FARM_SETTINGS=starvane_cloud_1_options.conf
FARM_PIDS=()
FARM_SERVER_PID=
FARM_SERVER_PROGRAM=${FARM_SERVER_PROGRAM:-vsftpd}
FARM_SERVERS_DIR=${FARM_SERVERS_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/ftp-servers}
FARM_TLS=${FARM_TLS:-0}
FARM_TLS_FINGERPRINT=

farm_stop() {
  local status=$?
  trap - EXIT INT TERM
  # The programs first, with the signal that lets them finish; then the server.
  for pid in "${FARM_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 1 300); do
    local alive=0
    for pid in "${FARM_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${FARM_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -n "$FARM_SERVER_PID" ]; then
    kill -TERM "$FARM_SERVER_PID" 2>/dev/null || true
    wait "$FARM_SERVER_PID" 2>/dev/null || true
  fi
  # What a script started around the farm (an X server, its own folders), last.
  if declare -F farm_on_stop >/dev/null; then farm_on_stop "$status" || true; fi
  exit $status
}

farm_traps() {
  trap farm_stop EXIT
  trap 'echo; echo "Interrupted: stopping the farm"; exit 130' INT TERM
}

# bench_server NAME: for a benchmark of the built watcher, a fresh $ROOT/build/NAME (RUN) and vsftpd
# serving its repository (REPO), stopped when the script ends. Needs `make build` first.
bench_server() {
  [ -x "$ROOT/build/bin/bench_status_page" ] || { echo "Build first: make build" >&2; exit 2; }
  farm_traps
  RUN="$ROOT/build/$1"
  rm -rf "$RUN"
  mkdir -p "$RUN"
  farm_server "$RUN/server"
  REPO="$RUN/server/repo"
}

# farm_server FOLDER: vsftpd (or FARM_SERVER_PROGRAM) serving FOLDER/repo on a free port, with
# blank queue files. When the FTP account cannot reach FOLDER (a parent is private, as /root
# is), the server's files go to a folder of their own under /tmp, and FOLDER links to it.
farm_server() {
  FARM_SERVER=$1
  [ "$(id -u)" -eq 0 ] || { echo "The farm sets up an FTP account: run it as root or with sudo" >&2; exit 2; }
  id "$FARM_USER" >/dev/null 2>&1 || { useradd -M -d / -s /bin/bash "$FARM_USER"; echo "$FARM_USER:$FARM_PASSWORD" | chpasswd; }
  usermod -d / "$FARM_USER" >/dev/null 2>&1 || true
  mkdir -p "$FARM_SERVER"
  chmod 755 "$FARM_SERVER"
  if ! runuser -u "$FARM_USER" -- test -x "$FARM_SERVER"; then
    local reachable
    reachable=$(mktemp -d /tmp/starvane-server.XXXXXX)
    chmod 755 "$reachable"
    rmdir "$FARM_SERVER"
    ln -s "$reachable" "$FARM_SERVER"
    echo "   the FTP account cannot enter $(dirname "$FARM_SERVER"): the server's files are in $reachable"
    FARM_SERVER=$reachable
  fi
  local repo="$FARM_SERVER/repo"
  mkdir -p "$repo" "$FARM_SERVER/empty"
  FARM_PORT=$(comm -23 <(seq 20000 40000) <(ss -Htan | awk '{print $4}' | sed 's/.*://' | sort -u) | shuf -n 1)
  if [ "$FARM_TLS" = 1 ]; then farm_server_certificate; fi
  for name in 0_oru_scenes_onsite.ini 0_oru_scenes_offsite.ini; do
    printf '[Oru]\r\nVersion=v1.8.0\r\n' > "$repo/$name"
  done
  chown -R "$FARM_USER" "$repo"
  case "$FARM_SERVER_PROGRAM" in
    vsftpd) farm_start_vsftpd ;;
    proftpd) farm_start_proftpd ;;
    pureftpd) farm_start_pureftpd ;;
    *) echo "FARM_SERVER_PROGRAM must be vsftpd, proftpd or pureftpd, not $FARM_SERVER_PROGRAM" >&2; exit 2 ;;
  esac
  farm_server_answers
}

farm_start_vsftpd() {
  cat > "$FARM_SERVER/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$FARM_PORT
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$FARM_SERVER
pasv_enable=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=YES
use_localtime=YES
max_clients=400
max_per_ip=400
vsftpd_log_file=$FARM_SERVER/vsftpd.log
secure_chroot_dir=$FARM_SERVER/empty
EOF
  # The farm benchmark reads the lock's waits from the server's command log.
  if [ "${FARM_LOG_PROTOCOL:-0}" = 1 ]; then echo "log_ftp_protocol=YES" >> "$FARM_SERVER/vsftpd.conf"; fi
  # With TLS: required for the log-in and every data connection; vsftpd's default also
  # requires each data connection to resume the control connection's session.
  if [ "$FARM_TLS" = 1 ]; then
    printf '%s\n' "ssl_enable=YES" "force_local_logins_ssl=YES" "force_local_data_ssl=YES" \
      "rsa_cert_file=$FARM_SERVER/tls/cert.pem" "rsa_private_key_file=$FARM_SERVER/tls/key.pem" >> "$FARM_SERVER/vsftpd.conf"
    # FARM_TLS_REUSE=0: data connections need not resume the control connection's session.
    if [ "${FARM_TLS_REUSE:-1}" = 0 ]; then echo "require_ssl_reuse=NO" >> "$FARM_SERVER/vsftpd.conf"; fi
  fi
  /usr/sbin/vsftpd "$FARM_SERVER/vsftpd.conf" > "$FARM_SERVER/vsftpd.out" 2>&1 &
  FARM_SERVER_PID=$!
}

# ProFTPD in the foreground, logins through the system's accounts, without the delay engine's
# pause. With TLS: required for the log-in and every data connection, and (ProFTPD's default)
# each data connection must resume the control connection's session.
farm_start_proftpd() {
  local program="$FARM_SERVERS_DIR/usr/sbin/proftpd"
  [ -x "$program" ] || { echo "ProFTPD is not unpacked in $FARM_SERVERS_DIR: run make deps" >&2; exit 2; }
  cat > "$FARM_SERVER/proftpd.conf" <<EOF
ServerName "Starvane farm server"
ServerType standalone
DefaultServer on
Port $FARM_PORT
DefaultAddress 127.0.0.1
UseIPv6 off
User nobody
Group nogroup
Umask 022
MaxInstances 100
DefaultRoot $FARM_SERVER
RequireValidShell off
AuthOrder mod_auth_unix.c
UseReverseDNS off
WtmpLog off
DelayEngine off
AllowOverwrite on
PidFile $FARM_SERVER/proftpd.pid
ScoreboardFile $FARM_SERVER/proftpd.scoreboard
SystemLog $FARM_SERVER/proftpd.log
LogFormat transfer "%m %s \"%F\""
ExtendedLog $FARM_SERVER/proftpd-transfers.log WRITE transfer
EOF
  if [ "$FARM_TLS" = 1 ]; then
    printf '%s\n' "ModulePath $FARM_SERVERS_DIR/usr/lib/proftpd" "LoadModule mod_tls.c" "TLSEngine on" "TLSRequired on" \
      "TLSRSACertificateFile $FARM_SERVER/tls/cert.pem" "TLSRSACertificateKeyFile $FARM_SERVER/tls/key.pem" \
      "TLSProtocol TLSv1.2 TLSv1.3" "TLSLog $FARM_SERVER/tls.log" >> "$FARM_SERVER/proftpd.conf"
    if [ "${FARM_TLS_REUSE:-1}" = 0 ]; then echo "TLSOptions NoSessionReuseRequired" >> "$FARM_SERVER/proftpd.conf"; fi
  fi
  "$program" -n -q -c "$FARM_SERVER/proftpd.conf" > "$FARM_SERVER/proftpd.out" 2>&1 &
  FARM_SERVER_PID=$!
}

# Pure-FTPd with a virtual account of its own database, chrooted into the server's folder ("/./"
# ends the chroot part of its home), with the farm account's uid. The password is hashed with
# SHA-512 crypt: pure-pw's own argon2 settings make each log-in take seconds. With TLS: on the
# control and every data connection.
farm_start_pureftpd() {
  local program="$FARM_SERVERS_DIR/usr/sbin/pure-ftpd"
  [ -x "$program" ] || { echo "Pure-FTPd is not unpacked in $FARM_SERVERS_DIR: run make deps" >&2; exit 2; }
  printf '%s:%s:%s:%s::%s/./::::::::::::\n' "$FARM_USER" "$(openssl passwd -6 "$FARM_PASSWORD")" \
    "$(id -u "$FARM_USER")" "$(id -g "$FARM_USER")" "$FARM_SERVER" > "$FARM_SERVER/pureftpd.passwd"
  chmod 600 "$FARM_SERVER/pureftpd.passwd"
  "$FARM_SERVERS_DIR/usr/bin/pure-pw" mkdb "$FARM_SERVER/pureftpd.pdb" -f "$FARM_SERVER/pureftpd.passwd" \
    || { echo "pure-pw could not make the farm account's database" >&2; exit 1; }
  local options=(-S "127.0.0.1,$FARM_PORT" -l "puredb:$FARM_SERVER/pureftpd.pdb" -E -A -H -4 -c 100 -C 100 -U 133:022
                 -O "clf:$FARM_SERVER/pureftpd.log")
  [ "$FARM_TLS" = 1 ] && options+=(-Y 3 -2 "$FARM_SERVER/tls/cert.pem,$FARM_SERVER/tls/key.pem")
  "$program" "${options[@]}" > "$FARM_SERVER/pureftpd.out" 2>&1 &
  FARM_SERVER_PID=$!
}

# A certificate for 127.0.0.1, valid for a week, trusted by its fingerprint.
farm_server_certificate() {
  local tls="$FARM_SERVER/tls"
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 7 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
    -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>"$tls/openssl.out" \
    || { echo "openssl could not make the server's certificate: $(cat "$tls/openssl.out")" >&2; exit 1; }
  chmod 600 "$tls/key.pem"
  FARM_TLS_FINGERPRINT=$(openssl x509 -in "$tls/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)
}

# Within 30 s the server answers and the account logs in and lists the repository, or the
# farm stops naming the cause.
farm_server_answers() {
  local reply= tls=()
  [ "$FARM_TLS" = 1 ] && tls=(--ssl-reqd --cacert "$FARM_SERVER/tls/cert.pem")
  for _ in $(seq 1 60); do
    kill -0 "$FARM_SERVER_PID" 2>/dev/null || { echo "$FARM_SERVER_PROGRAM did not start: $(cat "$FARM_SERVER/$FARM_SERVER_PROGRAM.out")" >&2; exit 1; }
    if reply=$(curl -sS --max-time 2 "${tls[@]}" --user "$FARM_USER:$FARM_PASSWORD" "ftp://127.0.0.1:$FARM_PORT/repo/" 2>&1); then
      return 0
    fi
    sleep 0.5
  done
  echo "The FTP account cannot log in and list /repo on 127.0.0.1:$FARM_PORT: $reply" >&2
  exit 1
}

# The password as the programs store it: each byte XOR 0x5A, with backslash, CR, LF and NUL
# escaped.
farm_scrambled_password() {
  local out= code i
  for (( i = 0; i < ${#FARM_PASSWORD}; i++ )); do
    code=$(( $(printf '%d' "'${FARM_PASSWORD:i:1}") ^ 0x5A ))
    case $code in
      0) out+='\0' ;;
      10) out+='\n' ;;
      13) out+='\r' ;;
      92) out+='\\' ;;
      *) out+=$(printf "\\x$(printf %02x $code)") ;;
    esac
  done
  printf '%s' "$out"
}

# farm_settings FOLDER NAME WATCHFOLDER EXTRA-LINES...
farm_settings() {
  local folder=$1 name=$2 watch=$3
  shift 3
  [ "$FARM_TLS" = 1 ] && set -- "$@" "ftpTls=1" "ftpTlsFingerprint=$FARM_TLS_FINGERPRINT"
  {
    printf '[Starvane: Cloud - Settings]\r\n'
    printf '%s\r\n' "ScreamerName=$name" "Groups=default,demo" "Onsite=0" "Offsite=1" "ftpServer=127.0.0.1" \
      "ftpPort=${FARM_SETTINGS_PORT:-$FARM_PORT}" "ftpSubDirectory=/repo" "ftpUser=$FARM_USER" "ftpPassword=$(farm_scrambled_password)" \
      "WatchFolder=$watch" "$@"
  } > "$folder/$FARM_SETTINGS"
  chmod 600 "$folder/$FARM_SETTINGS"
}

# farm_node BIN FOLDER NAME FRAME_MS CHECK_INTERVAL: a headless node with the stand-in renderer.
# FARM_VERBOSE=1 has the nodes and the watcher log their routine lines too (every transfer,
# the claims the watcher answered).
farm_node() {
  local bin=$1 folder=$2 name=$3 frame_ms=$4 interval=$5
  mkdir -p "$folder/config"
  cp "$bin/starvane-cloud" "$bin/lwsn.exe" "$folder/"
  farm_settings "$folder" "$name" "$folder" "AutoStart=1" "AutoStartInterval=1" "ftpCheckInterval=$interval" \
    "LWScreamerFile=$folder/lwsn.exe" "LWScreamerConfigDir=$folder/config"
  (cd "$folder" && LWSN_STANDIN_FRAME_MS=$frame_ms exec ./starvane-cloud --headless ${FARM_VERBOSE:+--verbose} > node.log 2>&1) &
  FARM_PIDS+=($!)
}

# farm_watcher BIN FOLDER WATCHFOLDER WATCH_INTERVAL NODES_INTERVAL [KEY=VALUE...]: a managing
# headless watcher, with more settings when given.
farm_watcher() {
  local bin=$1 folder=$2 watch=$3 interval=$4 nodes_interval=$5
  shift 5
  mkdir -p "$folder"
  cp "$bin/starvane-watcher" "$folder/"
  farm_settings "$folder" manager "$watch" "WatchManageServer=1" "WatchInterval=$interval" "ftpCheckInterval=$nodes_interval" "$@"
  (cd "$folder" && exec ./starvane-watcher --headless ${FARM_VERBOSE:+--verbose} > watcher.log 2>&1) &
  FARM_PIDS+=($!)
}

# Every program still runs.
farm_alive() {
  local pid
  for pid in "${FARM_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done
}
