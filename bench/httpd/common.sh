# Shared by the web server's benchmark scripts: a test root with the server's
# configuration and plug-ins, and the test server started on 127.0.0.1.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The server program and plug-ins of an optimised build (made when missing).
httpd_build() {
  local build="${HTTPD_BENCH_BUILD:-$top/build/httpd-bench}"
  if [ ! -x "$build/tests/Web/httpd/httpd_testserver" ]; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZK_SANITIZE=OFF -DZK_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$build" -j 4 --target httpd_testserver >/dev/null
  fi
  SERVER="$build/tests/Web/httpd/httpd_testserver"
  PLUGINS="$build/httpd-plugins"
}

# nginx_conf DIR HTTP_LINES SERVER_LINES: a one-worker nginx configuration in
# DIR/nginx.conf whose files all stay below DIR; HTTP_LINES go into the http
# block, SERVER_LINES into its one server block.
nginx_conf() {
  local dir=$1 http=$2 server=$3
  mkdir -p "$dir/logs"
  cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process on;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
$http
  server {
$server
  }
}
CONF
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# httpd_start ROOT PORT [extra config lines]: starts the server, sets HTTPD_PID.
httpd_start() {
  local root=$1 port=$2 extra=${3:-}
  mkdir -p "$root/zelkor_app/web" "$root/zelkor_app/tools/httpd/config" "$root/zelkor_app/tools/httpd/lib" \
           "$root/var/tmp" "$root/var/log"
  cp "$PLUGINS"/mod_indexfile.so "$PLUGINS"/mod_dirlisting.so "$PLUGINS"/mod_staticfile.so \
     "$root/zelkor_app/tools/httpd/lib/"
  printf '<html>card</html>\n' > "$root/zelkor_app/web/index.html"
  cat > "$root/zelkor_app/tools/httpd/config/httpd.conf" <<CONF
server.document-root = "$root/zelkor_app/web"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$root/var/log/httpd-error.log"
server.upload-dirs = ( "$root/var/tmp" )
server.max-request-size = 64
server.max-keep-alive-requests = 1000
$extra
CONF
  ZK_ROOT="$root" "$SERVER" > "$root/server.out" 2>"$root/server.err" &
  HTTPD_PID=$!
  for _ in $(seq 100); do
    grep -q READY "$root/server.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the server did not start:" >&2
  cat "$root/server.err" >&2
  return 1
}

httpd_stop() {
  kill -TERM "$HTTPD_PID" 2>/dev/null || true
  wait "$HTTPD_PID" 2>/dev/null || true
}
