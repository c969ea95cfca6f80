#!/usr/bin/env bash
# Boots Debian's own kernel in qemu with a busybox initramfs, loads
# fabric_driver there and runs devtest against the node. The host never
# loads the module. Usage: run.sh <fabric_driver.ko> <work dir>
#
# Always TCG: a KVM guest hangs on these machines.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ko=$1
work=$2
. "$here/../kver.sh"
kver=$(fabric_kver)
kernel=/boot/vmlinuz-$kver
qemu=$(command -v qemu-system-x86_64 || true)
busybox=/bin/busybox

if [ -z "$qemu" ] || [ -z "$kver" ] || [ ! -r "$kernel" ]; then
  echo "qemu-system-x86_64 or the kernel image for '$kver' is missing: skipping"
  exit 77
fi
if [ ! -x "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
  echo "a static busybox (busybox-static) is needed at $busybox: skipping"
  exit 77
fi
if [ ! -f "$ko" ]; then
  echo "no module at $ko (the fabric_driver_kbuild test builds it)" >&2
  exit 1
fi
modver=$(modinfo -F vermagic "$ko" 2>/dev/null | awk '{print $1}')
if [ -n "$modver" ] && [ "$modver" != "$kver" ]; then
  echo "module built for $modver, image is $kver" >&2
  exit 1
fi

rm -rf "$work"
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp}
cp "$busybox" "$root/bin/busybox"
cp "$here/init" "$root/init"
chmod +x "$root/init"
cp "$ko" "$root/fabric_driver.ko"
gcc -static -O2 -Wall -Wextra -Werror -I"$here/../../include" "$here/devtest.c" -o "$root/devtest"
(cd "$root" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) > "$work/initrd.gz"

console=$work/console.log
set +e
timeout 120 "$qemu" -accel tcg -m 256 -nographic -no-reboot \
  -kernel "$kernel" -initrd "$work/initrd.gz" \
  -append 'console=ttyS0 panic=-1 quiet memmap=4M$0x6000000' \
  </dev/null >"$console" 2>&1
status=$?
set -e
tr -d '\r' <"$console" >"$console.txt"
grep -E '^(ok|FAIL) - |^# ' "$console.txt" || true
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console.txt" | tail -n 1 || true)
if [ -z "$summary" ]; then
  echo "the guest printed no result (qemu status $status); console:" >&2
  tail -n 60 "$console.txt" >&2
  exit 1
fi
echo "guest ($kver, qemu TCG): $summary"
passed=${summary%% passed*}
failed=${summary#*, }
failed=${failed%% failed*}
if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
  tail -n 60 "$console.txt" >&2
  exit 1
fi
