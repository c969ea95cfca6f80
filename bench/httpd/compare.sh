#!/usr/bin/env bash
# The card's web server as it runs in hostapp on the simulated card, laid out
# as ./run lays it out (the card's namespace behind the back board's bridge,
# the back board and encoder-module peers, the card root with its default
# files and the web server's configuration; namespaces and build of its own,
# so that ./run's card is not disturbed), measured against Debian's nginx:
# one worker in the card's namespace on the card's address, "return 200" with
# the body the card answers, the same file for GETs and the same keep-alive
# requests per connection. Each server runs alone on one core and wrk on two
# others; the runs are interleaved and repeated, and the medians of requests
# per second, CPU per request and p99 latency are printed with the ratios
# card / nginx. With strace, the system calls of each server per request are
# counted over one further short run.
#
#   sudo bench/httpd/compare.sh [rounds] [seconds]
#
# Environment: SERVER_CPU (default 1), WRK_CPUS (default 2,3), OTHER_CPUS
# (hostapp's other threads and the peers, default 4-7), CONNECTIONS (64),
# POST_PATH (/cgi/Beat.w), HTTPD_CARD_BUILD (build directory, default
# build/httpd-card, RelWithDebInfo as ./run builds).
#
# PROFILE=1 also records where the card's server thread spends its time on
# POSTs and GETs (perf) and prints the busiest functions.
#
# HARNESS=1 measures the server in its test harness instead (the test server
# program with the stand-in hook, Release build in HTTPD_BENCH_BUILD, default
# build/httpd-bench), on the same address with the same configuration.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
rounds=${1:-5}
secs=${2:-10}
server_cpu=${SERVER_CPU:-1}
wrk_cpus=${WRK_CPUS:-2,3}
other_cpus=${OTHER_CPUS:-4-7}
conns=${CONNECTIONS:-64}
post_path=${POST_PATH:-/cgi/Beat.w}

# The addresses of ./run, in namespaces and a build of the benchmark's own.
host_ip=198.51.100.1
card_ip=198.51.100.10
bb_ip=198.51.100.2
card_port=8080
nginx_port=8081
ns=zkbench-card
bb_ns=zkbench-bb
host_if=zkbench0
harness=${HARNESS:-0}
if [ "$harness" = 1 ]; then
  build=${HTTPD_BENCH_BUILD:-$top/build/httpd-bench}
  build_type=Release
  targets="httpd_testserver zk_httpd_plugins"
else
  build=${HTTPD_CARD_BUILD:-$top/build/httpd-card}
  build_type=RelWithDebInfo
  targets="hostapp zk_httpd_plugins"
fi

[ "$(id -u)" = 0 ] || { echo "run as root: the card runs in network namespaces" >&2; exit 1; }
for tool in wrk curl taskset /usr/sbin/nginx; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 1; }
done
if ip link show zkhost0 >/dev/null 2>&1; then
  echo "./run is running (its link holds $host_ip): stop it first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/zk-httpd-compare-XXXXXX)
# nginx's worker runs as an unprivileged user and reads the same files.
chmod 755 "$work"
root="$work/root"
pids=()
nginx_master=""
cleanup() {
  if [ -n "$nginx_master" ]; then kill -QUIT "$nginx_master" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for n in "$ns" "$bb_ns"; do
    ip netns pids "$n" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  done
  ip link del "$host_if" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip netns del "$bb_ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the simulated card, laid out as ./run lays it out ----
echo "building $targets in $build ..."
tests=OFF
[ "$harness" = 1 ] && tests=ON
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=$build_type -DZK_BUILD_TESTS=$tests \
      -DZK_SANITIZE=OFF -DZK_BUILD_BENCHMARKS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j 4 --target $targets >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log" >&2; exit 1; }

mkdir -p "$root"
"$top/sim/make-root" "$root" 1 >/dev/null
/usr/bin/python3 "$top/sim/peers/receivers.py" --root "$root" layout --board 1 >/dev/null
for n in "$ns" "$bb_ns"; do ip netns del "$n" 2>/dev/null || true; done
ip netns add "$ns"
ip netns add "$bb_ns"
ip -n "$ns" link set lo up
ip -n "$bb_ns" link set lo up
ip -n "$bb_ns" link add br0 type bridge
ip -n "$bb_ns" addr add "$bb_ip/24" dev br0
ip -n "$bb_ns" link set br0 up
ip -n "$bb_ns" link add card0 type veth peer name eth0 netns "$ns"
ip -n "$bb_ns" link set card0 master br0
ip -n "$bb_ns" link set card0 up
ip -n "$ns" link set eth0 up
ip link add "$host_if" type veth peer name up0 netns "$bb_ns"
ip -n "$bb_ns" link set up0 master br0
ip -n "$bb_ns" link set up0 up
ip addr add "$host_ip/24" dev "$host_if"
ip link set "$host_if" up
"$top/sim/httpd/install.sh" "$root" "$build/httpd-plugins" "$card_ip" "$card_port"

if [ "$harness" = 1 ]; then
  # The harness has no chassis link: the card's address is set directly.
  ip -n "$ns" addr add "$card_ip/24" dev eth0
  ip netns exec "$ns" env ZK_ROOT="$root" ZK_NETNS="$ns" taskset -c "$other_cpus" \
    "$build/tests/Web/httpd/httpd_testserver" --start-thread >"$work/server.out" 2>&1 &
  pids+=($!)
  app=httpd_testserve
else
  bb_dir="$root/sim/backboard"
  mkdir -p "$bb_dir"
  cat >"$bb_dir/config.json" <<JSON
{"bb_ip": "$bb_ip", "own_ip": "$card_ip", "netmask": "255.255.255.0",
 "gateway": "$host_ip", "dns": "$host_ip"}
JSON
  ip netns exec "$bb_ns" taskset -c "$other_cpus" /usr/bin/python3 "$top/sim/peers/backboard.py" serve \
    --services --root "$root" >"$bb_dir/backboard.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e "$bb_dir/ready" ] && break; sleep 0.1; done
  [ -e "$bb_dir/ready" ] || { echo "the back board did not start" >&2; exit 1; }
  for ch in 0 1; do
    taskset -c "$other_cpus" /usr/bin/python3 "$top/sim/peers/oxbin_module.py" --root "$root" --channel "$ch" \
      >"$root/sim/oxbin-$ch.out" 2>&1 &
    pids+=($!)
  done
  for _ in $(seq 100); do [ -e "$root/dev/ttyUL2" ] && [ -e "$root/dev/ttyUL3" ] && break; sleep 0.1; done
  mkdir -p "$root/zelkor_data/log"
  ip netns exec "$ns" env ZK_ROOT="$root" ZK_NETNS="$ns" taskset -c "$other_cpus" \
    "$build/src/main/hostapp" start >>"$root/zelkor_data/log/console.log" 2>&1 &
  pids+=($!)
  app=hostapp
fi
base="http://$card_ip:$card_port"
for _ in $(seq 240); do
  curl -s -o /dev/null --max-time 1 "$base/" && break
  sleep 0.5
done
curl -s -o /dev/null --max-time 2 "$base/" || { echo "the card's web server did not answer" >&2; exit 1; }

hostapp=""
for pid in $(ip netns pids "$ns"); do
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$app" ] && hostapp=$pid
done
[ -n "$hostapp" ] || { echo "$app not found in $ns" >&2; exit 1; }
httpd_tid=""
for t in /proc/"$hostapp"/task/*; do
  [ "$(cat "$t/comm")" = httpd ] && httpd_tid=${t##*/}
done
[ -n "$httpd_tid" ] || { echo "the server thread of hostapp was not found" >&2; exit 1; }
# hostapp's other threads and the peers stay off the measured core.
taskset -p -c "$server_cpu" "$httpd_tid" >/dev/null

conf="$root/zelkor_app/tools/httpd/config/httpd.conf"
keepalive=$(sed -n 's/^ *server.max-keep-alive-requests *= *\([0-9]*\).*/\1/p' "$conf" | tail -1)
keepalive=${keepalive:-16}
idle=$(sed -n 's/^ *server.max-keep-alive-idle *= *\([0-9]*\).*/\1/p' "$conf" | tail -1)
idle=${idle:-5}
docroot="$root/zelkor_app/web"
# A small page of the card's size, served by both.
small="bench-small.html"
{ printf '<!DOCTYPE html>\n<html><head><title>card</title></head><body>\n'
  for i in $(seq 12); do printf '<p>status line %02d of the card</p>\n' "$i"; done
  printf '</body></html>\n'; } >"$docroot/$small"

post_body='{"token":"0123456789abcdef","channel":0}'
reply=$(curl -s -X POST -H 'Content-Type: application/json' --data "$post_body" "$base$post_path")
[ -n "$reply" ] || { echo "the card gave no reply to $post_path" >&2; exit 1; }
# nginx takes the reply inside single quotes.
reply_conf=${reply//\\/\\\\}
reply_conf=${reply_conf//\'/\\\'}

# ---- nginx in the card's namespace ----
nginx_conf "$work/nginx" "  keepalive_requests $keepalive;
  keepalive_timeout ${idle}s;
  types { text/html html; }" "    listen $card_ip:$nginx_port;
    root $docroot;
    location = $post_path { return 200 '$reply_conf'; }"
ip netns exec "$ns" taskset -c "$other_cpus" /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_master=$!
nbase="http://$card_ip:$nginx_port"
for _ in $(seq 50); do
  curl -s -o /dev/null --max-time 1 "$nbase/$small" && break
  sleep 0.1
done
nginx_worker=$(pgrep -P "$nginx_master" | head -1)
[ -n "$nginx_worker" ] || { echo "nginx did not start" >&2; cat "$work/nginx/logs/error.log" >&2; exit 1; }
taskset -p -c "$server_cpu" "$nginx_worker" >/dev/null

got=$(curl -s -X POST --data "$post_body" "$nbase$post_path")
[ "$got" = "$reply" ] || { echo "nginx answers $got, the card $reply" >&2; exit 1; }
cmp -s <(curl -s "$base/$small") <(curl -s "$nbase/$small") || {
  echo "the small file differs:" >&2; curl -si "$base/$small" "$nbase/$small" >&2; exit 1; }

# ---- measuring ----
cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$post_body'
wrk.headers["Content-Type"] = "application/json"
LUA
printf '' >"$work/get.lua"

# CPU seconds of a thread or process so far.
cpu_of() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / hz }' "$1"
}
stat_of() {
  case $1 in
    card) echo "/proc/$hostapp/task/$httpd_tid/stat" ;;
    nginx) echo "/proc/$nginx_worker/stat" ;;
  esac
}
url_of() {
  local b=$base
  [ "$1" = nginx ] && b=$nbase
  case $2 in
    post) echo "$b$post_path" ;;
    get) echo "$b/$small" ;;
  esac
}

# One wrk run: prints "rps cpu_us_per_request p99_ms errors".
measure() {
  local who=$1 kind=$2 st before after out
  st=$(stat_of "$who")
  before=$(cpu_of "$st")
  out=$(taskset -c "$wrk_cpus" wrk -t2 -c"$conns" -d"${secs}s" --latency -s "$work/$kind.lua" "$(url_of "$who" "$kind")")
  after=$(cpu_of "$st")
  echo "$out" >>"$work/wrk.log"
  awk -v cpu="$(awk -v a="$after" -v b="$before" 'BEGIN { print a - b }')" '
    /requests in/ { n = $1 }
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
               p99 = (u == "us") ? v / 1000 : (u == "s") ? v * 1000 : v }
    /Non-2xx|Socket errors/ { err = 1 }
    END { printf "%.0f %.2f %.3f %d\n", rps, n ? cpu * 1e6 / n : 0, p99, err }' <<<"$out"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

echo "card: $app $hostapp, server thread $httpd_tid; nginx worker $nginx_worker; both on CPU $server_cpu," \
     "wrk -t2 -c$conns on CPUs $wrk_cpus, $keepalive requests per connection, $rounds rounds of ${secs}s"
: >"$work/results"
for r in $(seq "$rounds"); do
  for kind in post get; do
    order="card nginx"
    [ $((r % 2)) = 0 ] && order="nginx card"
    for who in $order; do
      res=$(measure "$who" "$kind")
      echo "round $r $kind $who: $res"
      echo "$kind $who $res" >>"$work/results"
    done
  done
done

echo
printf '%-5s %-6s %12s %12s %10s %7s\n' kind server "req/s" "CPU us/req" "p99 ms" errors
for kind in post get; do
  for who in card nginx; do
    sel() { awk -v k="$kind" -v w="$who" -v c="$1" '$1 == k && $2 == w { print $c }' "$work/results"; }
    rps=$(sel 3 | median); cpu=$(sel 4 | median); p99=$(sel 5 | median)
    errs=$(sel 6 | awk '{ s += $1 } END { print s + 0 }')
    printf '%-5s %-6s %12.0f %12.2f %10.3f %7d\n' "$kind" "$who" "$rps" "$cpu" "$p99" "$errs"
    eval "${kind}_${who}_rps=$rps ${kind}_${who}_cpu=$cpu ${kind}_${who}_p99=$p99"
  done
done
echo
for kind in post get; do
  eval "cr=\$${kind}_card_rps nr=\$${kind}_nginx_rps cc=\$${kind}_card_cpu nc=\$${kind}_nginx_cpu cp=\$${kind}_card_p99 np=\$${kind}_nginx_p99"
  awk -v k="$kind" -v cr="$cr" -v nr="$nr" -v cc="$cc" -v nc="$nc" -v cp="$cp" -v np="$np" 'BEGIN {
    printf "%-5s card / nginx: requests per second %.2f x, CPU per request %.2f x, p99 latency %.2f x\n",
           k, cr / nr, cc / nc, (np > 0) ? cp / np : 0 }'
done

# ---- where the card's server thread spends its time ----
if [ "${PROFILE:-0}" = 1 ] && command -v perf >/dev/null; then
  for kind in post get; do
    echo
    echo "== card, $kind: busiest functions of the server thread"
    taskset -c "$wrk_cpus" wrk -t2 -c"$conns" -d5s -s "$work/$kind.lua" "$(url_of card "$kind")" >/dev/null &
    load=$!
    sleep 1
    perf record -q -F 2000 -g -t "$httpd_tid" -o "$work/perf.$kind" -- sleep 3 >/dev/null 2>&1 || true
    wait "$load" || true
    perf report -i "$work/perf.$kind" --no-children --sort dso,symbol -g none 2>/dev/null |
      grep -v '^#' | grep '%' | head -30 || true
  done
fi

# ---- system calls per request ----
if command -v strace >/dev/null; then
  echo
  for kind in post get; do
    for who in card nginx; do
      target=$httpd_tid
      [ "$who" = nginx ] && target=$nginx_worker
      strace -c -o "$work/strace.$kind.$who" -p "$target" 2>/dev/null &
      tracer=$!
      sleep 0.5
      out=$(taskset -c "$wrk_cpus" wrk -t2 -c"$conns" -d3s -s "$work/$kind.lua" "$(url_of "$who" "$kind")")
      kill -INT "$tracer" 2>/dev/null || true
      wait "$tracer" 2>/dev/null || true
      n=$(awk '/requests in/ { print $1 }' <<<"$out")
      calls=$(awk '$NF == "total" { print $4 }' "$work/strace.$kind.$who")
      list=$(awk 'NR > 2 && $NF != "total" && $1 ~ /^[0-9.]+$/ { printf "%s=%s ", $NF, $4 }' \
             "$work/strace.$kind.$who")
      awk -v k="$kind" -v w="$who" -v c="${calls:-0}" -v n="${n:-0}" -v l="$list" 'BEGIN {
        printf "%-5s %-6s system calls per request %.2f (%s)\n", k, w, n ? c / n : 0, l }'
    done
  done
fi
