#!/usr/bin/env bash
# Runs bench_transfer and curl against one vsftpd on loopback with the same file size, and
# prints both, with the peak memory of each. Needs root (it sets up the same test account as
# the test suite). With --tls, vsftpd takes nothing but FTP over TLS (a self-signed
# certificate made for the run, trusted by its fingerprint), and curl runs with --ssl-reqd.
# Usage: bench/run_transfer_bench.sh [--tls] [size-mb]   (after `make build`)
set -euo pipefail
tls=0
if [ "${1:-}" = --tls ]; then tls=1; shift; fi
size_mb=${1:-200}
user=starvane_test
export STARVANE_FTP_PASSWORD=Svt-Pass-42
bin=$(cd "$(dirname "$0")/.." && pwd)/build/bin
work=$(mktemp -d)
chmod 755 "$work"
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
id "$user" >/dev/null 2>&1 || { useradd -M -d / -s /bin/bash "$user"; echo "$user:$STARVANE_FTP_PASSWORD" | chpasswd; }
mkdir -p "$work/root/bench" "$work/empty" && chown -R "$user" "$work/root"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$work/root
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=$work/empty
CONF
ours_tls=() curl_tls=()
if [ "$tls" = 1 ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  printf '%s\n' ssl_enable=YES force_local_logins_ssl=YES force_local_data_ssl=YES \
    "rsa_cert_file=$work/cert.pem" "rsa_private_key_file=$work/key.pem" >> "$work/vsftpd.conf"
  ours_tls=(--tls --tls-fingerprint "$(openssl x509 -in "$work/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)")
  curl_tls=(--ssl-reqd --cacert "$work/cert.pem")
fi
/usr/sbin/vsftpd "$work/vsftpd.conf" & server=$!
sleep 0.5
printf 'starvane: '
${PERF:-} "$bin/bench_transfer" --host 127.0.0.1 --port "$port" --user "$user" --remote-dir /bench --size-mb "$size_mb" "${ours_tls[@]}"
sync; sleep 3
head -c $((size_mb * 1000000)) /dev/urandom > "$work/curl.bin"
url="ftp://127.0.0.1:$port/bench/curl.bin"
# curl's peak memory: the larger of its two runs, by GNU time.
up=$(/usr/bin/time -f '%M' -o "$work/up.rss" curl -sS "${curl_tls[@]}" --user "$user:$STARVANE_FTP_PASSWORD" -T "$work/curl.bin" "$url" -w '%{speed_upload}')
down=$(/usr/bin/time -f '%M' -o "$work/down.rss" curl -sS "${curl_tls[@]}" --user "$user:$STARVANE_FTP_PASSWORD" "$url" -o "$work/curl.down" -w '%{speed_download}')
awk -v u="$up" -v d="$down" -v r1="$(cat "$work/up.rss")" -v r2="$(cat "$work/down.rss")" \
  'BEGIN { printf "curl: download_MBps=%.1f upload_MBps=%.1f peak_rss_MB=%.1f\n", d/1e6, u/1e6, (r1 > r2 ? r1 : r2)/1024 }'
