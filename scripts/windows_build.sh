#!/usr/bin/env bash
# Cross-builds both programs and the stand-in renderer for 64-bit Windows into build/windows,
# and packs build/windows/starvane-<version>-win64.zip: the programs with every DLL and Qt
# plugin they load, found by following their imports, and the README for Windows.
#   WINDOWS_TESTS=1 also builds the tests that run under Wine (make windows-test does).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
out="$repo/build/windows"
jobs="${JOBS:-$(nproc)}"
started=$SECONDS
prefix="$(bash "$repo/scripts/windows_deps.sh" | tail -1)"
export STARVANE_WINDOWS_PREFIX="$prefix"
version="$(sed -n 's/^project(Starvane VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"

cmake -S "$repo" -B "$out/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DSTARVANE_TESTS="${WINDOWS_TESTS:-0}" >/dev/null
cmake --build "$out/build" -j "$jobs"

stage="$out/starvane-$version-win64"
rm -rf "$stage"
mkdir -p "$stage"
for program in starvane-cloud.exe starvane-watcher.exe lwsn.exe; do
  cp "$out/build/bin/$program" "$stage/"
done
# The plugins Qt loads at run time: windows, style, TLS, image formats.
# The offscreen platform runs a window without a screen (the tests of the windows); the
# headless programs and the verbs load no platform.
for plugin in platforms/qwindows.dll platforms/qoffscreen.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll \
              tls/qcertonlybackend.dll imageformats/qjpeg.dll imageformats/qico.dll imageformats/qgif.dll; do
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$prefix/plugins/$plugin" "$stage/$plugin"
done
cp "$repo/docs/windows/README-windows.txt" "$stage/README.txt"

# Every DLL the programs and plugins import that is not part of Windows itself.
search=("$prefix/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
add_imports() {
  local file="$1" dll found dir
  for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -f "$stage/$dll" ] && continue
    found=""
    for dir in "${search[@]}"; do
      [ -f "$dir/$dll" ] && { found="$dir/$dll"; break; }
    done
    [ -n "$found" ] || continue
    cp "$found" "$stage/$dll"
    add_imports "$stage/$dll"
  done
}
while IFS= read -r -d '' binary; do
  add_imports "$binary"
done < <(find "$stage" -name '*.exe' -print0 -o -name '*.dll' -print0)

zip_file="$out/starvane-$version-win64.zip"
rm -f "$zip_file"
(cd "$out" && zip -qr "$zip_file" "$(basename "$stage")")
echo "Built $zip_file ($(du -k "$zip_file" | cut -f1) KB) in $((SECONDS - started)) s"
