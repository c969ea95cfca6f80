#!/usr/bin/env bash
# Small POST requests over loopback, 64 connections: the card's web server
# (stand-in request hook, run by the test server program) next to Debian's
# nginx with one worker answering the same body with "return 200".
#
#   bench/httpd/run_bench.sh [seconds]
set -euo pipefail
source "$(dirname "$0")/common.sh"
secs=${1:-15}
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps)"; exit 1; }
command -v nginx >/dev/null || command -v /usr/sbin/nginx >/dev/null || { echo "nginx is missing"; exit 1; }
httpd_build

work=$(mktemp -d /tmp/zk-httpd-bench-XXXXXX)
nginx_pid=""
cleanup() {
  httpd_stop
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

body='{"code":0,"description":null}'
p1=$(free_port)
httpd_start "$work/card" "$p1"

p2=$(free_port)
nginx_conf "$work/nginx" "  keepalive_requests 1000;" "    listen 127.0.0.1:$p2;
    location / { return 200 '$body'; }"
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$p2/" && break
  sleep 0.1
done

check() {
  local got
  got=$(curl -s -X POST --data '{"token":"x"}' "$1")
  [ "$got" = "$body" ] || { echo "unexpected answer from $1: $got"; exit 1; }
}
check "http://127.0.0.1:$p1/cgi/Beat.w"
check "http://127.0.0.1:$p2/cgi/Beat.w"

run() {
  echo "== $1"
  wrk -t 2 -c 64 -d "${secs}s" --latency -s "$(dirname "$0")/post.lua" "$2" | \
    grep -E "Requests/sec|Latency|50%|90%|99%|Socket errors|Non-2xx|requests in"
}
run "card web server (zk_httpd, stand-in hook)" "http://127.0.0.1:$p1/cgi/Beat.w"
run "nginx, one worker, return 200" "http://127.0.0.1:$p2/cgi/Beat.w"
