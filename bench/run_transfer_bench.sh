#!/usr/bin/env bash
# Runs bench_transfer and curl against one vsftpd on loopback with the same file size, and
# prints both. Needs root (it sets up the same test account as the test suite).
# Usage: bench/run_transfer_bench.sh [size-mb]   (after `make build`)
set -euo pipefail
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
/usr/sbin/vsftpd "$work/vsftpd.conf" & server=$!
sleep 0.5
printf 'starvane: '
${PERF:-} "$bin/bench_transfer" --host 127.0.0.1 --port "$port" --user "$user" --remote-dir /bench --size-mb "$size_mb"
sync; sleep 3
head -c $((size_mb * 1000000)) /dev/urandom > "$work/curl.bin"
url="ftp://127.0.0.1:$port/bench/curl.bin"
up=$(curl -sS --user "$user:$STARVANE_FTP_PASSWORD" -T "$work/curl.bin" "$url" -w '%{speed_upload}')
down=$(curl -sS --user "$user:$STARVANE_FTP_PASSWORD" "$url" -o "$work/curl.down" -w '%{speed_download}')
awk -v u="$up" -v d="$down" 'BEGIN { printf "curl: download_MBps=%.1f upload_MBps=%.1f\n", d/1e6, u/1e6 }'
