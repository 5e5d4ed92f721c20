#!/usr/bin/env bash
# Builds what the Windows programs link, from Debian's own source packages only, into a cache
# folder outside the build folder: zlib, libarchive (zip reading, with zlib) and Qt 6.4.2
# (Core, Gui, Widgets, Network with the Schannel TLS backend, PNG and JPEG). The host Qt in
# /usr is the same version and gives the cross build its tools (moc, rcc, uic).
# Prints the cache folder's install prefix on its last line. A first run takes about half an
# hour on two cores; later runs find the cache and return at once.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
qt_version=6.4.2
cache="${STARVANE_WINDOWS_CACHE:-$HOME/.cache/starvane-windows/qt-$qt_version}"
prefix="$cache/prefix"
src="$cache/src"
jobs="${JOBS:-$(nproc)}"
toolchain="$repo/cmake/mingw-w64.cmake"
export STARVANE_WINDOWS_PREFIX="$prefix"
export WINEPREFIX="${WINEPREFIX:-$HOME/.cache/starvane-windows/wine}" WINEDEBUG=-all

say() { echo "windows_deps: $*" >&2; }

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

install_packages() {
  # The host Qt of the same version gives the cross build its tools and its host information.
  local packages=(g++-mingw-w64-x86-64-posix wine64 cmake ninja-build zip dpkg-dev xvfb xauth libgtest-dev
                  qt6-base-dev qt6-base-dev-tools)
  local missing=() sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  say "installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Source packages come from the Debian mirror the machine already uses, through a sources list
# of our own: the system's apt set-up is left as it is.
fetch_sources() {
  mkdir -p "$src/lists/partial"
  [ -f "$src/.fetched" ] && return
  local mirror
  mirror="$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 | awk '{print $2}')"
  [ -n "$mirror" ] || mirror="$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null)"
  [ -n "$mirror" ] || { say "no Debian mirror found in the apt set-up"; exit 1; }
  echo "deb-src $mirror bookworm main" > "$src/sources.list"
  local apt_opts=(-o "Dir::Etc::SourceList=$src/sources.list" -o Dir::Etc::SourceParts=/dev/null
                  -o "Dir::State::Lists=$src/lists" -o Debug::NoLocking=1)
  say "fetching qt6-base, libarchive and zlib sources from $mirror"
  apt-get "${apt_opts[@]}" update -qq
  (cd "$src" && apt-get "${apt_opts[@]}" source --download-only -qq qt6-base libarchive zlib)
  touch "$src/.fetched"
}

unpack() {  # unpack <package glob> <folder>
  local tarball
  tarball="$(ls "$src"/$1_*.orig.tar.* | head -1)"
  [ -d "$src/$2" ] && return
  mkdir -p "$src/$2"
  tar -xf "$tarball" -C "$src/$2" --strip-components=1
}

cross_cmake() {  # cross_cmake <source> <build> [options...]
  local source="$1" build="$2"
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

# Static zlib, linked into libarchive: Debian's zlib tarball lacks the Windows resource file
# that the shared library's build wants.
build_zlib() {
  [ -f "$prefix/lib/libz.a" ] && return
  say "building zlib"
  unpack zlib zlib
  cmake -S "$src/zlib" -B "$cache/build/zlib" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1
  cmake --build "$cache/build/zlib" --target zlibstatic -j "$jobs" >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$cache/build/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
  cp "$src/zlib/zlib.h" "$cache/build/zlib/zconf.h" "$prefix/include/"
}

build_libarchive() {
  [ -f "$prefix/lib/libarchive.dll.a" ] && return
  say "building libarchive"
  unpack libarchive libarchive
  # libarchive runs a test program to learn how zlib was built: Wine runs it.
  cross_cmake "$src/libarchive" "$cache/build/libarchive" -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 \
    -DENABLE_ZLIB=ON -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LZMA=OFF \
    -DENABLE_BZip2=OFF -DENABLE_LZ4=OFF -DENABLE_ZSTD=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_ICONV=OFF -DENABLE_CNG=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF -DENABLE_TEST=OFF -DENABLE_WERROR=OFF
}

# GoogleTest for the tests run under Wine, from the source Debian's libgtest-dev ships.
build_gtest() {
  [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && return
  say "building GoogleTest"
  cross_cmake /usr/src/googletest "$cache/build/googletest" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
}

build_qt() {
  [ -f "$prefix/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ] && return
  say "building Qt $qt_version (about 25-35 minutes on two cores)"
  unpack qt6-base qtbase
  # With OpenGL off, the Windows platform plugin still takes the dynamic-GL branch and does
  # not compile: the branch needs both.
  sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    "$src/qtbase/src/plugins/platforms/windows/qwindowswindow.cpp"
  # Debian's tarball lacks wintab.h, hence no tablet events.
  cross_cmake "$src/qtbase" "$cache/build/qtbase" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_sql=OFF -DFEATURE_opengl=OFF \
    -DFEATURE_dbus=OFF -DINPUT_openssl=no -DFEATURE_schannel=ON -DFEATURE_tabletevent=OFF \
    -DFEATURE_jpeg=ON -DFEATURE_png=ON -DFEATURE_system_jpeg=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_zlib=OFF
}

install_packages
fetch_sources
mkdir -p "$prefix"
started=$SECONDS
build_zlib
build_libarchive
build_gtest
build_qt
touch "$prefix/.complete"
say "done in $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s"
echo "$prefix"
