# Sourced: picks the Debian kernel to build against and boot. The running
# kernel is not the one to use; prefer a version with both headers and an
# image, newest first. FABRIC_KVER overrides.
fabric_kver() {
  if [ -n "${FABRIC_KVER:-}" ]; then
    echo "$FABRIC_KVER"
    return
  fi
  local v best=""
  for d in $(ls -d /lib/modules/*/build 2>/dev/null | sort -rV); do
    v=$(basename "$(dirname "$d")")
    [ -f "$d/Makefile" ] || continue
    if [ -f "/boot/vmlinuz-$v" ]; then
      echo "$v"
      return
    fi
    [ -n "$best" ] || best=$v
  done
  echo "$best"
}
