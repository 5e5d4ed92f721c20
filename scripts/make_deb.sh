#!/usr/bin/env bash
# make deb: the Debian packages, built the Debian way (dpkg-buildpackage -b -us -uc) from a
# copy of the tree as git knows it (no build folder, nothing ignored), into build/deb/, then
# checked with lintian. Exits 1 when the build fails or lintian reports an error.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/build/deb"
VERSION=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version)
SRC="$OUT/src/starvane-$VERSION"

rm -rf "$OUT"
mkdir -p "$SRC"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$SRC"
echo "== Building the packages of starvane $VERSION (log: $OUT/build.log)"
if ! (cd "$SRC" && dpkg-buildpackage -b -us -uc) > "$OUT/build.log" 2>&1; then
  tail -40 "$OUT/build.log" >&2
  echo "dpkg-buildpackage failed; the whole log is $OUT/build.log" >&2
  exit 1
fi
mv "$OUT"/src/*.deb "$OUT"/src/*.changes "$OUT"/src/*.buildinfo "$OUT"/
rm -rf "$OUT/src"
for deb in "$OUT"/*.deb; do echo "   $(basename "$deb")"; done
echo "== lintian"
lintian --fail-on error --display-info "$OUT"/*.changes | tee "$OUT/lintian.txt"
echo "   errors: $(grep -c '^E:' "$OUT/lintian.txt" || true), warnings: $(grep -c '^W:' "$OUT/lintian.txt" || true) (the list: $OUT/lintian.txt)"
