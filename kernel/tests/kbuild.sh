#!/usr/bin/env bash
# Builds fabric_driver.ko with Kbuild in a copy of the sources under the
# build tree (the source tree stays clean), with W=1 and sparse, and fails
# on any warning. Usage: kbuild.sh <kernel dir> <output dir>
set -euo pipefail
srcdir=$1
out=$2
. "$srcdir/tests/kver.sh"
kver=$(fabric_kver)
if [ -z "$kver" ] || [ ! -f "/lib/modules/$kver/build/Makefile" ]; then
  echo "no kernel headers under /lib/modules/*/build: skipping"
  exit 77
fi
checker=()
if command -v sparse >/dev/null; then
  checker=(C=1)
else
  echo "sparse is missing: install it (scripts/install-deps)" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out"
cp -r "$srcdir/src" "$srcdir/include" "$out/"
log="$out/build.log"
if ! make -C "/lib/modules/$kver/build" M="$out/src" W=1 "${checker[@]}" modules >"$log" 2>&1; then
  cat "$log"
  echo "fabric_driver: build failed against $kver" >&2
  exit 1
fi
cat "$log"
if grep -E -i '(warning|error):' "$log" >/dev/null; then
  echo "fabric_driver: the build against $kver printed warnings" >&2
  exit 1
fi
test -f "$out/src/fabric_driver.ko"
echo "fabric_driver.ko built against $kver"
