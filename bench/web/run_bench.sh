#!/usr/bin/env bash
# Web commands through the card's HTTP server over loopback, 64 connections:
# "Beat.w" and "GetLog.w" answered by the web application, next to the
# server's stand-in hook answering the same requests, in one run.
#
#   bench/web/run_bench.sh [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../httpd/common.sh"
secs=${1:-10}
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps)"; exit 1; }

build="${WEB_BENCH_BUILD:-$top/build/web-bench}"
if [ ! -x "$build/bench/web/web_bench_server" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZK_SANITIZE=OFF -DZK_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" -j 4 --target web_bench_server >/dev/null
fi
SERVER="$build/bench/web/web_bench_server"
PLUGINS="$build/httpd-plugins"

work=$(mktemp -d /tmp/zk-web-bench-XXXXXX)
trap 'httpd_stop; rm -rf "$work"' EXIT

# httpd_start runs $SERVER with no argument: the web hook. The stand-in
# runs under a wrapper that names its mode.
printf '#!/bin/sh\nexec "%s" standin\n' "$SERVER" > "$work/standin.sh"
chmod +x "$work/standin.sh"

measure() {
  echo "== $1"
  wrk -t 2 -c 64 -d "${secs}s" --latency -s "$2" "$3" | \
    grep -E "Requests/sec|Latency|50%|99%|Socket errors|Non-2xx|requests in"
}

port=$(free_port)
httpd_start "$work/web" "$port"
mkdir -p "$work/web/zelkor_data/log"
got=$(curl -s -X POST --data '{"token":"x"}' "http://127.0.0.1:$port/cgi/Beat.w" | tr -d ' \n\t')
[ "$got" = '{"code":0,"description":null,"data":{}}' ] || { echo "unexpected Beat.w answer: $got"; exit 1; }
measure "web application: Beat.w" "$here/../httpd/post.lua" "http://127.0.0.1:$port/cgi/Beat.w"
measure "web application: GetLog.w" "$here/get_log.lua" "http://127.0.0.1:$port/cgi/GetLog.w"
httpd_stop

real=$SERVER
SERVER="$work/standin.sh"
port=$(free_port)
httpd_start "$work/standin" "$port"
measure "stand-in hook: Beat.w" "$here/../httpd/post.lua" "http://127.0.0.1:$port/cgi/Beat.w"
measure "stand-in hook: GetLog.w" "$here/get_log.lua" "http://127.0.0.1:$port/cgi/GetLog.w"
SERVER=$real
