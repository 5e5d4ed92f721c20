#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only when missing, and
# unpacks ProFTPD (with its TLS module) and Pure-FTPd under the build folder for the tests.
# Their packages conflict with vsftpd's as installed packages (all provide ftp-server), so they
# are fetched with apt-get download and unpacked with dpkg-deb; their libraries are ordinary
# packages.
set -euo pipefail
build_dir="${BUILD_DIR:-build}"
packages=(g++ cmake ninja-build make qt6-base-dev libarchive-dev libgtest-dev libgmock-dev
          libbenchmark-dev curl time vsftpd python3-pyftpdlib procps passwd zip iproute2
          libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23 libacl1
          libcap2 libidn2-0 libpam0g libssl3 openssl chromium tcpdump debhelper dpkg-dev lintian fakeroot)
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
updated=no
update_lists() {
  [ "$updated" = yes ] && return
  "${sudo_cmd[@]}" apt-get update -qq
  updated=yes
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  update_lists
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

servers="$build_dir/ftp-servers"
if [ ! -x "$servers/usr/sbin/proftpd" ] || [ ! -x "$servers/usr/sbin/pure-ftpd" ] || [ ! -x "$servers/usr/bin/pure-pw" ] \
   || [ ! -f "$servers/usr/lib/proftpd/mod_tls.so" ]; then
  echo "Fetching ProFTPD and Pure-FTPd for the tests into $servers"
  mkdir -p "$servers/debs"
  fetch() { (cd "$servers/debs" && apt-get download -qq proftpd-core proftpd-mod-crypto pure-ftpd 2>/dev/null); }
  fetch || { update_lists; fetch; }
  for deb in "$servers"/debs/*.deb; do
    dpkg-deb -x "$deb" "$servers"
  done
fi

# promtool, to check the watcher's /metrics in the tests: the prometheus package would install
# and start a monitoring service, so only its promtool is unpacked under the build folder.
tools="$build_dir/tools"
if [ ! -x "$tools/usr/bin/promtool" ]; then
  echo "Fetching promtool for the tests into $tools"
  mkdir -p "$tools/debs"
  fetch_prometheus() { (cd "$tools/debs" && apt-get download -qq prometheus 2>/dev/null); }
  fetch_prometheus || { update_lists; fetch_prometheus; }
  dpkg-deb --fsys-tarfile "$tools"/debs/prometheus_*.deb | tar -x -C "$tools" ./usr/bin/promtool
  rm -rf "$tools/debs"
fi
