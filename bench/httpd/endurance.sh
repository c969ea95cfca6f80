#!/usr/bin/env bash
# A 60-second wrk run against the card's web server, 64 connections, half
# GET of a static file and half small POST requests; the server's descriptors
# and resident memory before (after a warm-up) and after the run, once its
# connections have closed.
#
#   bench/httpd/endurance.sh [seconds]
set -euo pipefail
source "$(dirname "$0")/common.sh"
secs=${1:-60}
httpd_build
work=$(mktemp -d /tmp/zk-httpd-endurance-XXXXXX)
trap 'httpd_stop; rm -rf "$work"' EXIT
port=$(free_port)
httpd_start "$work/card" "$port"

fds() { ls "/proc/$HTTPD_PID/fd" | wc -l; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$HTTPD_PID/status"; }
settle() { sleep "${1:-8}"; }   # closing connections linger up to 6 s

url="http://127.0.0.1:$port"
wrk -t 2 -c 64 -d 5s "$url/index.html" >/dev/null
wrk -t 2 -c 64 -d 5s -s "$(dirname "$0")/post.lua" "$url/cgi/Beat.w" >/dev/null
settle
fd0=$(fds); rss0=$(rss)
echo "idle after warm-up: descriptors $fd0, resident ${rss0} KiB"

half=$((secs / 2))
wrk -t 2 -c 32 -d "${secs}s" --latency "$url/index.html" > "$work/get.txt" &
get_pid=$!
wrk -t 2 -c 32 -d "${secs}s" --latency -s "$(dirname "$0")/post.lua" "$url/cgi/Beat.w" > "$work/post.txt" &
post_pid=$!
sleep "$half"
echo "under load: descriptors $(fds), resident $(rss) KiB"
wait "$get_pid" "$post_pid"
for f in get post; do
  echo "== $f"
  grep -E "requests in|Requests/sec|Socket errors|Non-2xx" "$work/$f.txt" || true
done
settle
fd1=$(fds); rss1=$(rss)
echo "idle after the run: descriptors $fd1, resident ${rss1} KiB"
errors=$( (grep -hE "Socket errors|Non-2xx" "$work/get.txt" "$work/post.txt" || true) | wc -l)
[ "$fd1" -le "$fd0" ] || { echo "descriptors did not return to idle"; exit 1; }
[ "$errors" -eq 0 ] || { echo "errors during the run"; exit 1; }
echo "ok"
