# The card's HTTP server over real sockets: the test server program runs the
# server thread in a private ZK_ROOT with the stand-in and test plug-ins, and
# these tests talk to it with raw sockets and with curl.
import hashlib
import os
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import pytest

SERVER = os.environ.get("ZK_HTTPD_SERVER", "")
PLUGINS = os.environ.get("ZK_HTTPD_PLUGINS", "")
SOURCE = os.environ.get("ZK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BACKENDS = ["linux-sysepoll", "poll", "select"]
# One second of the server is a quarter of a second here.
TIME_SCALE = "0.25"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    """One run of the test server in a fresh card root."""

    def __init__(self, backend="linux-sysepoll", extra="", modules=None, args=("--echo",), config=None,
                 limit_fds=None, env=None):
        self.root = tempfile.mkdtemp(prefix="zk-httpd-")
        self.port = free_port()
        self.docroot = os.path.join(self.root, "zelkor_app", "web")
        self.errorlog = os.path.join(self.root, "var", "log", "httpd-error.log")
        self.record = os.path.join(self.root, "record.txt")
        for d in ("zelkor_app/web/dir", "zelkor_app/web/empty", "zelkor_app/tools/httpd/config",
                  "zelkor_app/tools/httpd/lib", "var/tmp", "var/log", "up1", "up2"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        self.write_doc("index.html", b"<html>card</html>\n")
        self.write_doc("dir/index.html", b"<html>dir</html>\n")
        self.write_doc("data.bin", bytes(range(256)) * 64)
        with open(os.path.join(self.root, "secret"), "wb") as f:
            f.write(b"outside the document root\n")
        libdir = os.path.join(self.root, "zelkor_app/tools/httpd/lib")
        for name in os.listdir(PLUGINS):
            if name.endswith(".so"):
                os.symlink(os.path.join(PLUGINS, name), os.path.join(libdir, name))
        self.expect_rc = 0
        if config is None:
            config = self.default_config(backend, extra, modules)
        elif callable(config):
            config = config(self)
        with open(os.path.join(self.root, "zelkor_app/tools/httpd/config/httpd.conf"), "w") as f:
            f.write(config)
        e = dict(os.environ)
        e["ZK_ROOT"] = self.root
        e["ZK_TIME_SCALE"] = TIME_SCALE
        e.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        if env:
            e.update(env)

        def limits():
            if limit_fds:
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit_fds, limit_fds))

        self.proc = subprocess.Popen([SERVER] + list(args), env=e, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=limits)
        self.lines = []
        self.ready = self._wait_line(("READY", "EXIT"), 60) == "READY"
        self.stderr = b""

    def default_config(self, backend, extra, modules):
        lines = [
            'server.document-root = "%s"' % self.docroot,
            'server.bind = "127.0.0.1"',
            "server.port = %d" % self.port,
            'server.errorlog = "%s"' % self.errorlog,
            'server.event-handler = "%s"' % backend,
            'server.upload-dirs = ( "%s/var/tmp" )' % self.root,
            "server.max-request-size = 1024",
            'mimetype.assign = ( ".html" => "text/html", ".bin" => "application/octet-stream" )',
            'zktest.record = "%s"' % self.record,
        ]
        if modules is not None:
            lines.append("server.modules = ( %s )" % ", ".join('"%s"' % m for m in modules))
        return "\n".join(lines) + "\n" + extra + "\n"

    def _wait_line(self, wanted, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                return None
            text = line.decode().strip()
            self.lines.append(text)
            for w in wanted:
                if text.startswith(w):
                    return w
        return None

    def write_doc(self, name, data):
        path = os.path.join(self.docroot, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def connect(self):
        return Conn(socket.create_connection(("127.0.0.1", self.port), timeout=10))

    def log(self):
        try:
            with open(self.errorlog) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self, sig=signal.SIGTERM):
        if getattr(self, "stopped", False):
            return self.proc.returncode
        self.stopped = True
        if self.proc.poll() is None and not any(l.startswith("EXIT") for l in self.lines):
            self.proc.send_signal(sig)
        try:
            out, err = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        self.lines += out.decode(errors="replace").split("\n")
        self.stderr = err
        return self.proc.returncode

    def finish(self):
        rc = self.stop()
        shutil.rmtree(self.root, ignore_errors=True)
        assert b"ERROR: AddressSanitizer" not in self.stderr, self.stderr.decode(errors="replace")
        assert b"runtime error" not in self.stderr, self.stderr.decode(errors="replace")
        assert rc == self.expect_rc, (rc, self.stderr.decode(errors="replace")[-3000:])


class Conn:
    """A client socket that keeps the bytes read beyond one response."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def recv(self, n):
        if self.buf:
            b, self.buf = self.buf[:n], self.buf[n:]
            return b
        return self.sock.recv(n)

    def sendall(self, b):
        self.sock.sendall(b)

    def settimeout(self, t):
        self.sock.settimeout(t)

    def close(self):
        self.sock.close()


def read_response(sock, head_only=False):
    """Reads one response: (status, headers dict with lower-case keys, body)."""
    if not isinstance(sock, Conn):
        raise TypeError("read_response needs a Conn")
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the header: %r" % data)
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        k, v = line.split(":", 1)
        headers[k.strip().lower()] = v.strip()
    length = 0 if head_only else int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    sock.buf = rest[length:] + sock.buf
    return status, headers, rest[:length]


def exchange(srv, raw, head_only=False):
    s = srv.connect()
    try:
        s.sendall(raw)
        return read_response(s, head_only)
    finally:
        s.close()


def bytes_until_closed(sock, timeout=20):
    """The bytes read until the peer closes the connection, or None when it
    does not close it within the time."""
    sock.settimeout(timeout)
    deadline = time.time() + timeout
    got = b""
    try:
        while time.time() < deadline:
            b = sock.recv(65536)
            if not b:
                return got
            got += b
    except ConnectionResetError:
        return got
    except socket.timeout:
        return None
    return None


def wait_closed(sock, timeout=20):
    """True when the peer closes the connection within the time (bytes are drained)."""
    return bytes_until_closed(sock, timeout) is not None


def wait_logged(s, text, timeout):
    """True when the server's error log holds the text within the time."""
    deadline = time.time() + timeout
    while text not in s.log():
        if time.time() > deadline:
            return False
        time.sleep(0.02)
    return True


@pytest.fixture
def srv():
    servers = []

    def make(**kw):
        s = Server(**kw)
        servers.append(s)
        return s

    yield make
    for s in servers:
        s.finish()


# ---- files, posts, keep-alive, pipelining ----

@pytest.mark.parametrize("backend", BACKENDS)
def test_files_and_posts_on_every_backend(srv, backend):
    s = srv(backend=backend)
    assert s.ready, s.lines

    status, h, body = exchange(s, b"GET /index.html HTTP/1.1\r\nHost: card\r\nConnection: close\r\n\r\n")
    assert status == 200 and body == b"<html>card</html>\n"
    assert h["content-type"] == "text/html" and "etag" in h and "last-modified" in h
    assert h["server"] == "zkhttpd/1.0" and h["date"].endswith(" GMT")

    status, _, body = exchange(s, b"GET / HTTP/1.0\r\n\r\n")
    assert status == 200 and body == b"<html>card</html>\n"

    status, _, body = exchange(s, b"GET /data.bin HTTP/1.0\r\n\r\n")
    assert status == 200 and body == bytes(range(256)) * 64

    status, h, body = exchange(s, b"HEAD /index.html HTTP/1.0\r\n\r\n", head_only=True)
    assert status == 200 and h["content-length"] == "18"

    # A body sent in pieces reaches the hook whole.
    payload = os.urandom(5000)
    c = s.connect()
    c.sendall(b"POST /cgi/Beat.w HTTP/1.1\r\nHost: card\r\nContent-Length: %d\r\n\r\n" % len(payload))
    for i in range(0, len(payload), 1700):
        c.sendall(payload[i:i + 1700])
        time.sleep(0.05)
    status, _, body = read_response(c)
    c.close()
    assert status == 200 and hashlib.sha256(body).digest() == hashlib.sha256(payload).digest()

    # Three pipelined requests on one connection, answered in order.
    c = s.connect()
    c.sendall(b"GET /index.html HTTP/1.1\r\nHost: card\r\n\r\n"
              b"POST /x HTTP/1.1\r\nHost: card\r\nContent-Length: 5\r\n\r\nhello"
              b"GET /dir/ HTTP/1.1\r\nHost: card\r\n\r\n")
    answers = []
    for _ in range(3):
        status, h, body = read_response(c)
        answers.append((status, body))
    assert answers == [(200, b"<html>card</html>\n"), (200, b"hello"), (200, b"<html>dir</html>\n")]
    c.close()


def test_curl_get_post_head_and_keep_alive(srv):
    s = srv()
    base = "http://127.0.0.1:%d" % s.port
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-o", "/dev/null", "-o", "/dev/null",
                          "-w", "%{http_code} %{num_connects}\n",
                          base + "/index.html", base + "/dir/", base + "/data.bin"],
                         capture_output=True, timeout=30).stdout.decode().split("\n")
    # Three answers over one connection.
    assert out[0] == "200 1" and out[1] == "200 0" and out[2] == "200 0"
    r = subprocess.run(["curl", "-s", "--data-binary", "@-", base + "/cgi/SetSubboardParam.w"],
                       input=b'{"token":"t","a":1}', capture_output=True, timeout=30)
    assert r.stdout == b'{"token":"t","a":1}'
    r = subprocess.run(["curl", "-sI", base + "/index.html"], capture_output=True, timeout=30)
    assert r.stdout.startswith(b"HTTP/1.1 200 OK") and b"Content-Length: 18" in r.stdout
    r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/missing.html"],
                       capture_output=True, timeout=30)
    assert r.stdout == b"404"


def test_stand_in_hook_answers_fixed_reply(srv):
    s = srv(args=())
    status, _, body = exchange(s, b"POST /cgi/Beat.w HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}")
    assert status == 200 and body == b'{"code":0,"description":null}'


# ---- conditional requests ----

@pytest.mark.parametrize("backend", BACKENDS)
def test_conditional_requests(srv, backend):
    s = srv(backend=backend)
    _, h, _ = exchange(s, b"GET /index.html HTTP/1.0\r\n\r\n")
    etag, mtime = h["etag"], h["last-modified"]
    assert re.fullmatch(r'"-?\d+"', etag)

    status, h2, body = exchange(s, b"GET /index.html HTTP/1.0\r\nIf-None-Match: %s\r\n\r\n" % etag.encode())
    assert status == 304 and body == b"" and "content-length" not in h2
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\nIf-None-Match: \"1\"\r\n\r\n")
    assert status == 200
    status, _, _ = exchange(s, b"DELETE /index.html HTTP/1.0\r\nIf-None-Match: %s\r\n\r\n" % etag.encode())
    assert status == 412
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\nIf-Modified-Since: %s\r\n\r\n" % mtime.encode())
    assert status == 304
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\nIf-Modified-Since: %s; length=18\r\n\r\n"
                            % mtime.encode())
    assert status == 304
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\nIf-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n\r\n")
    assert status == 200
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\nIf-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n\r\n")
    assert status == 304


# ---- uploads ----

@pytest.mark.parametrize("backend", BACKENDS)
def test_upload_spooled_byte_exact_and_removed(srv, backend):
    s = srv(backend=backend)
    c = s.connect()
    seen = []
    for size in (300000, 777):
        payload = os.urandom(size)
        c.sendall(b"POST /cgi/ImportEDID.w HTTP/1.1\r\nHost: card\r\nContent-Length: %d\r\n\r\n" % size)
        for i in range(0, size, 65536):
            c.sendall(payload[i:i + 65536])
        status, _, body = read_response(c)
        assert status == 200, body
        word, path, length, copy = body.decode().split(" ")
        assert word == "spool" and int(length) == size
        assert os.path.dirname(path) == os.path.join(s.root, "var/tmp")
        assert os.path.basename(path).startswith("httpd-upload-")
        with open(copy, "rb") as f:
            assert hashlib.sha256(f.read()).hexdigest() == hashlib.sha256(payload).hexdigest()
        # Handed over complete, removed once the hook has run.
        assert not os.path.exists(path)
        seen.append(path)
    c.close()
    assert len(set(seen)) == 2
    assert os.listdir(os.path.join(s.root, "var/tmp")) == []


def test_upload_spool_falls_back_to_second_directory(srv):
    def config(server):
        cfg = server.default_config("linux-sysepoll", "", None)
        return cfg.replace('server.upload-dirs = ( "%s/var/tmp" )' % server.root,
                           'server.upload-dirs = ( "%s/no-such-dir/", "%s/up2" )' % (server.root, server.root))
    s = srv(config=config)
    assert s.ready, s.lines
    status, _, body = exchange(s, b"POST /ImportEDID.w HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc")
    assert status == 200
    assert body.decode().split(" ")[1].startswith(os.path.join(s.root, "up2/httpd-upload-"))


def test_upload_without_directory_goes_to_var_tmp(srv):
    def config(server):
        cfg = server.default_config("linux-sysepoll", "", None)
        return "\n".join(l for l in cfg.split("\n") if not l.startswith("server.upload-dirs"))
    s = srv(config=config)
    names = []
    for _ in range(2):
        status, _, body = exchange(s, b"POST /ImportEDID.w HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc")
        assert status == 200
        names.append(body.decode().split(" ")[1])
    for n in names:
        assert n.startswith(os.path.join(s.root, "var/tmp/httpd-upload-"))
    assert names[0] != names[1]


# ---- statuses ----

STATUS_CASES = [
    ("no host on 1.1", b"GET / HTTP/1.1\r\n\r\n", 400),
    ("three numeric labels", b"GET / HTTP/1.1\r\nHost: 300.1.1\r\n\r\n", 400),
    ("four request-line parts", b"GET /a b HTTP/1.1\r\nHost: card\r\n\r\n", 400),
    ("byte 0xff in uri", b"GET /\xff HTTP/1.1\r\nHost: card\r\n\r\n", 400),
    ("get with a body", b"GET / HTTP/1.1\r\nHost: card\r\nContent-Length: 5\r\n\r\nhello", 400),
    ("broken length", b"POST / HTTP/1.1\r\nHost: card\r\nContent-Length: 12a\r\n\r\n", 400),
    ("two dates", b"GET / HTTP/1.0\r\nIf-Modified-Since: a\r\nIf-Modified-Since: b\r\n\r\n", 400),
    ("HTTP/1.x", b"GET / HTTP/1.x\r\n\r\n", 400),
    ("FTP/1.0", b"GET / FTP/1.0\r\n\r\n", 400),
    ("ws in key", b"GET / HTTP/1.0\r\nBad Key: x\r\n\r\n", 400),
    ("directory without index", b"GET /empty/ HTTP/1.0\r\n\r\n", 403),
    ("missing file", b"GET /nothing.html HTTP/1.0\r\n\r\n", 404),
    ("no command", b"POST /no-command HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", 404),
    ("above the root", b"GET /../../secret HTTP/1.0\r\n\r\n", 404),
    ("encoded dots", b"GET /%2e%2e/%2E%2E/secret HTTP/1.0\r\n\r\n", 404),
    ("post without length", b"POST / HTTP/1.1\r\nHost: card\r\n\r\n", 411),
    ("body above the limit", b"POST / HTTP/1.1\r\nHost: card\r\nContent-Length: 1048577\r\n\r\n", 413),
    ("length beyond 32 bits", b"POST / HTTP/1.1\r\nHost: card\r\nContent-Length: 99999999999\r\n\r\n", 413),
    ("expect 100-continue", b"POST / HTTP/1.1\r\nHost: card\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", 417),
    ("unknown method", b"BREW / HTTP/1.1\r\nHost: card\r\n\r\n", 501),
    ("HTTP/2.0", b"GET / HTTP/2.0\r\n\r\n", 505),
    ("directory without slash", b"GET /dir?x=1 HTTP/1.1\r\nHost: card\r\n\r\n", 301),
]


@pytest.mark.parametrize("backend", BACKENDS)
@pytest.mark.parametrize("name,raw,expected", STATUS_CASES, ids=[c[0] for c in STATUS_CASES])
def test_status_table(srv, name, raw, expected, backend):
    s = srv(backend=backend)
    status, h, body = exchange(s, raw)
    assert status == expected, (name, h, body)
    if expected == 301:
        assert h["location"] == "http://card/dir/?x=1"
    if expected >= 400 and name != "no command" or expected == 404:
        assert b"<h1>%d - " % expected in body
    if expected in (400, 411, 413, 417, 501, 505):
        # Refusals close the connection.
        assert h.get("connection") == "close"


@pytest.mark.parametrize("backend", BACKENDS)
def test_options_and_oversized_header(srv, backend):
    s = srv(backend=backend)
    status, h, body = exchange(s, b"OPTIONS * HTTP/1.1\r\nHost: card\r\nConnection: close\r\n\r\n")
    assert status == 200 and h["allow"] == "OPTIONS, GET, HEAD, POST"
    status, h, body = exchange(s, b"OPTIONS /index.html HTTP/1.0\r\n\r\n")
    assert status == 200 and h["allow"] == "OPTIONS, GET, HEAD, POST" and body == b""
    c = s.connect()
    c.sendall(b"GET / HTTP/1.1\r\nHost: card\r\n" + b"X-Filler: " + b"a" * 70000)
    status, h, _ = read_response(c)
    assert status == 414 and h["connection"] == "close"
    c.close()


def test_body_over_64_mib_refused_without_limit(srv):
    s = srv(config=lambda server: server.default_config("linux-sysepoll", "", None).replace(
        "server.max-request-size = 1024\n", ""))
    c = s.connect()
    c.sendall(b"POST / HTTP/1.1\r\nHost: card\r\nContent-Length: 67108865\r\n\r\nxx")
    status, h, _ = read_response(c)
    assert status == 403 and h["connection"] == "close"
    assert wait_closed(c)
    c.close()
    assert "oversized request content_length" in s.log()


# (request, status of its answer)
MALFORMED = [
    (b"\r\n\r\n", 400),
    (b"\x00\x01\x02\r\n\r\n", 400),
    (b"GET\r\n\r\n", 400),
    (b" GET / HTTP/1.0\r\n\r\n", 400),
    (b"GET / HTTP/1.0\r\n Host: x\r\n\r\n", 400),
    (b"GET / HTTP/1.0\r\nA\rB: c\r\n\r\n", 400),
    (b"GET / HTTP/1.0\r\n:\r\n\r\n", 400),
    (b"GET http://[::1 HTTP/1.1\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: [fe80::1]:80\r\nHost: b\r\n\r\n", 400),
    (b"GET /%00%ff HTTP/1.0\r\n\r\n", 404),
    (b"POST / HTTP/1.0\r\nContent-Length: -1\r\n\r\n", 400),
    (b"GET / HTTP/99999999999999999999.1\r\n\r\n", 505),
]


def test_malformed_requests_never_stop_the_server(srv):
    # Idle connections are kept far longer than the waits below: a close
    # seen there is the server ending the connection after its answer.
    s = srv(extra="server.max-read-idle = 120\nserver.max-keep-alive-idle = 120\n")
    again = b"GET /index.html HTTP/1.1\r\nHost: card\r\n\r\n"
    for raw, expected in MALFORMED:
        c = s.connect()
        c.sendall(raw)
        status, h, _ = read_response(c)
        assert (status, h.get("connection")) == (expected, "close"), raw
        # The connection ends with the answer: a request sent after it is
        # not taken.
        try:
            c.sendall(again)
        except ConnectionError:
            pass
        rest = bytes_until_closed(c, 10)
        c.close()
        assert rest is not None, "still open 10 s after answering %r" % raw
        assert rest == b"", "answered again after %r: %r" % (raw, rest[:200])
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\n\r\n")
    assert status == 200


# ---- time-outs ----

@pytest.mark.parametrize("backend", BACKENDS)
def test_time_outs(srv, backend):
    s = srv(backend=backend, extra="server.max-read-idle = 1\nserver.max-keep-alive-idle = 1\nserver.max-write-idle = 1\n")
    # A header that never ends.
    c = s.connect()
    c.sendall(b"GET / HTTP/1.1\r\nHost: ca")
    assert wait_closed(c)
    c.close()
    # An idle keep-alive connection after its first answer.
    c = s.connect()
    c.sendall(b"GET /index.html HTTP/1.1\r\nHost: card\r\n\r\n")
    status, _, _ = read_response(c)
    assert status == 200
    assert wait_closed(c)
    c.close()
    # A reader that stops reading a large answer.
    s.write_doc("big.bin", os.urandom(16 * 1024 * 1024))
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.connect(("127.0.0.1", s.port))
    c = Conn(c)
    c.sendall(b"GET /big.bin HTTP/1.0\r\n\r\n")
    time.sleep(3)
    got = 0
    c.settimeout(10)
    try:
        while True:
            b = c.recv(65536)
            if not b:
                break
            got += len(b)
    except (ConnectionResetError, socket.timeout):
        pass
    c.close()
    assert got < 16 * 1024 * 1024
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\n\r\n")
    assert status == 200


# A header may take at most server.max-read-idle from its first byte,
# however often bytes trickle in (8 s of the server's clock: 2 s here).
HEADER_LIMIT = 8
SERVER_SECOND = float(TIME_SCALE)


def monotonic_us():
    return time.monotonic_ns() // 1000


def beat_until(stop, results):
    """Sends Beat.w on a fresh connection, one after the other, until `stop` is set."""
    while not stop.is_set():
        try:
            c = Conn(socket.create_connection(("127.0.0.1", results["port"]), timeout=60))
            c.sendall(BEAT)
            status, _, _ = read_response(c)
            c.close()
            results["statuses"].append(status)
        except (OSError, ConnectionError) as e:
            results["statuses"].append(repr(e))
        stop.wait(0.2)


# The trickling clients run on the server's clock at full speed: a
# header's 8 s are then time enough to open every client, however busy the
# machine, before the server closes the first.
TRICKLE_SECOND = 1.0


def server_second(us):
    """The second of the trickling clients' server at a time of the monotonic
    clock (in microseconds, as monotonic_us gives it): whole seconds of the
    monotonic clock scaled by ZK_TIME_SCALE, counted from 1."""
    return us // int(1000000 * TRICKLE_SECOND + 0.5) + 1


def test_trickling_headers_cannot_hold_the_server(srv):
    s = srv(limit_fds=1024, env={"ZK_TIME_SCALE": str(TRICKLE_SECOND)},
            extra="server.max-read-idle = %d\nserver.max-keep-alive-idle = %d\n" % (HEADER_LIMIT, HEADER_LIMIT))
    assert s.ready, s.lines
    results = {"port": s.port, "statuses": []}
    stop = threading.Event()
    beats = threading.Thread(target=beat_until, args=(stop, results))
    beats.start()
    # 400 clients: more than the 341 connections of 1,024 descriptors. Each
    # is stamped on the server's clock just before it connects and sends its
    # first byte, and again as soon as the server has closed it.
    clients = {}
    try:
        for _ in range(400):
            first = monotonic_us()
            c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            c.sendall(b"G")
            c.setblocking(False)
            clients[c.fileno()] = {"sock": c, "first": first, "closed": None}
        # The server is full before it may close the first.
        opened = min(cl["first"] for cl in clients.values())
        full = wait_logged(s, "[note] sockets disabled, connection limit reached",
                           (opened - monotonic_us()) / 1e6 + (HEADER_LIMIT - 1) * TRICKLE_SECOND)
        assert full, "the server never held all its connections: %s" % s.log()
        print("server full %.2f s after the first client connected" % ((monotonic_us() - opened) / 1e6))
        watch = select.poll()
        for fd in clients:
            watch.register(fd, select.POLLIN)
        # One more header byte from each every 2 s of the server's clock: far
        # within the idle limit, so only the limit on the whole header ends them.
        filler = b"ET / HTTP/1.1\r\nX-Slow: " + b"a" * 100000
        sent = 1
        deadline = time.time() + 60
        while time.time() < deadline and any(cl["closed"] is None for cl in clients.values()):
            for cl in clients.values():
                if cl["closed"] is not None:
                    continue
                try:
                    cl["sock"].send(filler[sent - 1:sent])
                except BlockingIOError:
                    pass
                except ConnectionError:
                    cl["closed"] = monotonic_us()
                    watch.unregister(cl["sock"].fileno())
            sent += 1
            next_byte = time.time() + 2 * TRICKLE_SECOND
            while time.time() < next_byte:
                events = watch.poll(max(0.0, next_byte - time.time()) * 1000)
                now = monotonic_us()
                for fd, _ in events:
                    cl = clients[fd]
                    try:
                        if cl["sock"].recv(4096) != b"":
                            continue
                    except BlockingIOError:
                        continue
                    except ConnectionError:
                        pass
                    cl["closed"] = now
                    watch.unregister(fd)
    finally:
        stop.set()
        beats.join(120)
        for cl in clients.values():
            cl["sock"].close()
    still_open = sum(cl["closed"] is None for cl in clients.values())
    assert still_open == 0, "%d trickling connections still held" % still_open
    # Each was held for the limit, on the server's clock. The server closes a
    # header once more than the limit has passed since the second it
    # stamped as its start: the second in which the loop pass that read the
    # first byte began. That pass may have begun with a little work and a
    # wait for events of up to a second of its clock before the client
    # sent, so its stamp lies a second before the client's, or two when
    # that work ran into the next second: the shortest hold is the limit
    # less a second.
    held = min(server_second(cl["closed"]) - server_second(cl["first"]) for cl in clients.values())
    print("shortest hold: %d s of the server's clock (limit %d s)" % (held, HEADER_LIMIT))
    assert held >= HEADER_LIMIT - 1, "a trickling header closed after %d s of the server's clock" % held
    assert results["statuses"] and all(st == 200 for st in results["statuses"]), results["statuses"]


# A body's idle limit runs from its last byte; past max-read-idle from its
# start it must also average 500 bytes a second. (case, bytes sent every 2 s
# of the server's clock, status)
TRICKLED_BODIES = [
    ("keeps the rate", 1500, 200),
    ("too slow", 10, 408),
]


@pytest.mark.parametrize("name,piece,expected", TRICKLED_BODIES, ids=[c[0] for c in TRICKLED_BODIES])
def test_trickled_body_is_bound_by_its_rate(srv, name, piece, expected):
    s = srv(extra="server.max-read-idle = %d\ndebug.log-timeouts = \"enable\"\n" % HEADER_LIMIT)
    payload = os.urandom(piece * 12)
    c = s.connect()
    c.sendall(b"POST /cgi/Beat.w HTTP/1.1\r\nHost: card\r\nContent-Length: %d\r\n\r\n" % len(payload))
    started = time.time()
    for i in range(0, len(payload), piece):
        # An answer ends the sending.
        if select.select([c.sock], [], [], 2 * SERVER_SECOND)[0]:
            break
        c.sendall(payload[i:i + piece])
    status, h, body = read_response(c)
    if expected == 200:
        # Longer than the idle limit in all: only the rate kept it going.
        assert time.time() - started > (HEADER_LIMIT + 1) * SERVER_SECOND
        assert status == 200 and body == payload
        c.close()
    else:
        assert status == 408 and h["connection"] == "close"
        assert wait_closed(c)
        c.close()
        assert "request-body too slow -> sending Status 408:" in s.log()


# ---- slow and idle clients at the connection limit ----

# The limits of the card's issue, in seconds of the server's clock, which
# runs at half speed here; the clients keep to the same clock.
SLOW_SCALE = 0.5
SLOW_LIMITS = "server.max-read-idle = 5\nserver.max-keep-alive-idle = 5\n"
IDLE_CLIENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "idle_clients.py")


def limited_server(srv):
    """A server at 1,024 descriptors: 341 connections."""
    s = srv(limit_fds=1024, extra=SLOW_LIMITS, env={"ZK_TIME_SCALE": str(SLOW_SCALE)})
    assert s.ready, s.lines
    return s


def test_slow_bodies_cannot_hold_the_server(srv):
    s = limited_server(srv)
    started = time.time()
    # More bodies than connections, each announced whole and then sent a
    # byte every 2 s: well within the idle limit.
    bodies = []
    for _ in range(345):
        c = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        c.sendall(b"POST /cgi/Beat.w HTTP/1.1\r\nHost: card\r\nContent-Length: 60000\r\n\r\nx")
        c.setblocking(False)
        bodies.append({"sock": c, "answer": b"", "closed": False})
    # A fresh request behind them.
    fresh = {}

    def ask():
        try:
            c = Conn(socket.create_connection(("127.0.0.1", s.port), timeout=30 * SLOW_SCALE))
            c.sendall(BEAT)
            fresh["status"] = read_response(c)[0]
            fresh["at"] = time.time()
            c.close()
        except (OSError, ConnectionError) as e:
            fresh["error"] = repr(e)

    asker = threading.Thread(target=ask)
    asker.start()
    deadline = started + 60 * SLOW_SCALE
    try:
        while time.time() < deadline and not all(b["closed"] or b"\r\n\r\n" in b["answer"] for b in bodies):
            for b in bodies:
                if b["closed"]:
                    continue
                try:
                    got = b["sock"].recv(4096)
                    if not got:
                        b["closed"] = True
                        continue
                    b["answer"] += got
                except BlockingIOError:
                    pass
                except ConnectionError:
                    b["closed"] = True
                    continue
                # The sender goes on whatever the answer.
                try:
                    b["sock"].send(b"x")
                except BlockingIOError:
                    pass
                except ConnectionError:
                    b["closed"] = True
            time.sleep(2 * SLOW_SCALE)
    finally:
        asker.join(60)
        for b in bodies:
            b["sock"].close()
    assert fresh.get("status") == 200, fresh
    print("fresh request answered after %.1f s of the server's clock" % ((fresh["at"] - started) / SLOW_SCALE))
    assert fresh["at"] - started <= 15 * SLOW_SCALE, fresh["at"] - started
    # Every body was refused as too slow, none held on.
    unanswered = [b for b in bodies if not b["answer"]]
    assert unanswered == [], "%d bodies without an answer" % len(unanswered)
    assert {b["answer"].split(b"\r\n")[0] for b in bodies} == {b"HTTP/1.1 408 Request Timeout"}


def wait_line(proc, word, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if select.select([proc.stdout], [], [], deadline - time.time())[0]:
            line = proc.stdout.readline().decode()
            if not line or line.startswith(word):
                return line
    return ""


def test_idle_connections_make_room_for_fresh_requests(srv):
    s = limited_server(srv)
    # More idle clients than connections, each back as soon as it is closed.
    # The server closes an idle connection for its idle limit only after
    # more than the limit (5 s of its clock) since the second it stamped
    # when it took it, which lies at most two before the client connected:
    # one closed within 3 s of its connecting was closed to make room.
    young = 3 * SLOW_SCALE
    idle = subprocess.Popen(["/usr/bin/python3", IDLE_CLIENTS, str(s.port), "400", str(young)],
                            stdout=subprocess.PIPE)
    answers = []
    waits = []
    try:
        assert wait_line(idle, "READY", 30).startswith("READY")
        next_try = time.time()
        for _ in range(20):
            time.sleep(max(0.0, next_try - time.time()))
            next_try += 0.5 * SLOW_SCALE
            # A request the server never makes room for waits in vain; one
            # it does make room for may still wait seconds for its answer on
            # a busy machine. More than two in vain decide the outcome.
            try:
                asked = time.monotonic()
                c = Conn(socket.create_connection(("127.0.0.1", s.port), timeout=30))
                c.sendall(BEAT)
                answers.append(read_response(c)[0])
                waits.append(time.monotonic() - asked)
                c.close()
            except (OSError, ConnectionError) as e:
                answers.append(repr(e))
            if sum(a != 200 for a in answers) > 2:
                break
    finally:
        idle.send_signal(signal.SIGTERM)
        out = idle.communicate(timeout=30)[0].decode()
    print("fresh requests answered: %d of %d, after %s s" % (sum(a == 200 for a in answers), len(answers),
                                                            " ".join("%.3f" % w for w in waits)))
    print("idle clients: " + out.strip())
    assert len(answers) == 20 and sum(a == 200 for a in answers) >= 0.9 * len(answers), answers
    # The server closed idle connections to make room all along, not only
    # for their idle limit: most were closed young.
    closed = re.search(r"CLOSED (\d+) YOUNG (\d+)", out)
    assert closed, out
    assert int(closed.group(2)) > int(closed.group(1)) / 2, \
        "most idle connections lived longer than %.1f s: %s" % (young, out)


def test_room_is_made_from_the_oldest_idle_connection(srv):
    s = srv(extra="server.max-connections = 3\n")
    get = b"GET /index.html HTTP/1.1\r\nHost: card\r\n\r\n"

    def served():
        c = s.connect()
        c.sendall(get)
        assert read_response(c)[0] == 200
        return c

    first = s.connect()                  # waits for its first request
    between = served()                   # waits between requests
    busy = s.connect()
    busy.sendall(b"GET /index.html HTTP/1.1\r\nHo")
    # The table is full: each new connection takes the place of the oldest
    # idle one, never of the one reading a request.
    later = served()
    assert wait_closed(first, 10)
    newest = served()
    assert wait_closed(between, 10)
    served().close()
    assert wait_closed(later, 10)
    busy.sendall(b"st: card\r\n\r\n")
    assert read_response(busy)[0] == 200
    newest.sendall(get)
    assert read_response(newest)[0] == 200
    for c in (first, between, later, busy, newest):
        c.close()


# ---- piped logs ----

# (case, command of the error log, command of the breakage log, runs for real)
PIPED_LOGS = [
    ("harmless tool", "cat >> /var/log/piped.log", "cat >> /var/log/breakage.log", True),
    ("journalled", "logger -t httpd", "logger -t httpd-breakage", False),
]


@pytest.mark.parametrize("name,command,breakage,runs", PIPED_LOGS, ids=[c[0] for c in PIPED_LOGS])
def test_piped_error_log(srv, name, command, breakage, runs):
    def config(server):
        cfg = server.default_config("linux-sysepoll", 'debug.log-request-header = "enable"', None)
        return cfg.replace('server.errorlog = "%s"' % server.errorlog,
                           'server.errorlog = "|%s"\nserver.breakagelog = "|%s"' % (command, breakage))
    s = srv(config=config)
    assert s.ready, s.lines
    # Each request header is logged whole: far more than a pipe holds.
    filler = b"a" * 30000
    for i in range(10):
        status, _, body = exchange(s, b"GET /index.html HTTP/1.0\r\nX-Filler: %s\r\nX-Index: %d\r\n\r\n"
                                   % (filler, i))
        assert status == 200 and body == b"<html>card</html>\n"
    assert s.stop() == 0
    try:
        with open(os.path.join(s.root, "sim", "commands.log")) as f:
            journal = f.read().splitlines()
    except OSError:
        journal = []
    piped = os.path.join(s.root, "var", "log", "piped.log")
    if runs:
        with open(piped) as f:
            log = f.read()
        assert "server started" in log and "server stopped by UID =" in log, log[-2000:]
        for i in range(10):
            assert "X-Index: %d" % i in log
        assert os.path.exists(os.path.join(s.root, "var", "log", "breakage.log"))
        assert journal == []
    else:
        assert command in journal and breakage in journal, journal
        assert not os.path.exists(piped)
    assert not os.path.exists(s.errorlog)


# ---- files cut short while they are sent ----

@pytest.mark.parametrize("writer", ["writev", "write"])
def test_file_truncated_while_sent(srv, writer):
    s = srv(extra='server.network-backend = "%s"' % writer)
    path = s.write_doc("shrink.bin", os.urandom(32 * 1024 * 1024))
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    c.connect(("127.0.0.1", s.port))
    c = Conn(c)
    c.sendall(b"GET /shrink.bin HTTP/1.0\r\n\r\n")
    first = c.recv(4096)
    assert first.startswith(b"HTTP/1.0 200")
    with open(path, "r+b") as f:
        f.truncate(1000)
    got = len(first)
    c.settimeout(20)
    try:
        while True:
            b = c.recv(1 << 20)
            if not b:
                break
            got += len(b)
    except (ConnectionResetError, socket.timeout):
        pass
    c.close()
    assert got < 32 * 1024 * 1024
    assert "file was shrinked:" in s.log()
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\n\r\n")
    assert status == 200


# ---- out of descriptors ----

def cpu_seconds(pid, but_tid=None):
    """The processor time the threads of a process have run (all but one,
    when given), as the scheduler counts it in nanoseconds: clock ticks are
    too coarse for the little an idle server uses."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        if int(tid) == but_tid:
            continue
        with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
            total += int(f.read().split()[0])
    return total / 1e9


def test_out_of_descriptors_pauses_accepting(srv):
    s = srv(limit_fds=96, args=("--echo", "--hog-fds", "60"), extra="server.max-read-idle = 120\n")
    assert s.ready, s.lines
    assert s._wait_line(("HOGGED",), 10) == "HOGGED"
    # Each header is finished only once the descriptors are free again:
    # until then every connection the server took holds its descriptor, and
    # the rest wait to be accepted.
    clients = []
    for _ in range(40):
        c = Conn(socket.create_connection(("127.0.0.1", s.port), timeout=10))
        c.sendall(b"GET /index.html HTTP/1.0\r\n")
        clients.append(c)
    assert wait_logged(s, "[note] sockets disabled, out-of-fds", 20), s.log()
    # A loop that spins on a readable listening socket gets as much of the
    # processor as a plain spinning process beside it: on a busy machine far
    # less than the whole interval. The server must use a small part of
    # what that spinner got over the same time. The test program's own
    # thread, which looks for the release file, is not the server's.
    spinner = subprocess.Popen(["sh", "-c", "while :; do :; done"])
    try:
        before, spinner_before = cpu_seconds(s.proc.pid, s.proc.pid), cpu_seconds(spinner.pid)
        time.sleep(2)
        spent = cpu_seconds(s.proc.pid, s.proc.pid) - before
        spun = cpu_seconds(spinner.pid) - spinner_before
    finally:
        spinner.kill()
        spinner.wait()
    print("processor time in 2 s: server %.3f s, a spinning process beside it %.3f s" % (spent, spun))
    assert spent < spun / 4, "the server used %.3f s of the processor, a spinner %.3f s" % (spent, spun)
    open(os.path.join(s.root, "release-fds"), "w").close()
    assert s._wait_line(("RELEASED",), 10) == "RELEASED"
    for c in clients:
        c.sendall(b"\r\n")
    answered = 0
    for c in clients:
        c.settimeout(20)
        try:
            status, _, _ = read_response(c)
            answered += status == 200
        except (ConnectionError, socket.timeout):
            pass
        c.close()
    assert answered == len(clients)
    assert "[note] sockets enabled again" in s.log()


# ---- shutdown and start ----

def test_graceful_shutdown_waits_for_the_last_connection(srv):
    s = srv()
    c = s.connect()
    c.sendall(b"GET /index.html HTTP/1.1\r\nHost: card\r\n\r\n")
    read_response(c)
    s.proc.send_signal(signal.SIGINT)
    deadline = time.time() + 10
    refused = False
    while time.time() < deadline and not refused:
        try:
            socket.create_connection(("127.0.0.1", s.port), timeout=1).close()
            time.sleep(0.1)
        except ConnectionRefusedError:
            refused = True
    assert refused
    assert s.proc.poll() is None
    c.close()
    assert s.proc.wait(timeout=20) == 0
    assert "[note] graceful shutdown started" in s.log()


def test_started_as_its_own_thread(srv):
    s = srv(args=("--start-thread",))
    assert s.ready, s.lines
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\n\r\n")
    assert status == 200


def test_install_script_puts_the_server_in_place():
    root = tempfile.mkdtemp(prefix="zk-install-")
    try:
        port = free_port()
        subprocess.run([os.path.join(SOURCE, "sim/httpd/install.sh"), root, PLUGINS, "127.0.0.1", str(port)],
                       check=True, timeout=60)
        conf = open(os.path.join(root, "zelkor_app/tools/httpd/config/httpd.conf")).read()
        assert '"%s/zelkor_app/web"' % root in conf and "server.port          = %d" % port in conf
        for m in ("mod_indexfile", "mod_dirlisting", "mod_staticfile"):
            assert os.path.isfile(os.path.join(root, "zelkor_app/tools/httpd/lib", m + ".so"))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test_run_template_serves(srv):
    with open(os.path.join(SOURCE, "sim/httpd/httpd.conf.in")) as f:
        template = f.read()
    s = srv(config=lambda server: template.replace("@ROOT@", server.root).replace(
        "@PORT@", str(server.port)).replace("@ADDR@", "127.0.0.1"))
    assert s.ready, s.lines
    status, _, body = exchange(s, b"GET / HTTP/1.0\r\n\r\n")
    assert status == 200 and body == b"<html>card</html>\n"
    status, _, _ = exchange(s, b"POST /x HTTP/1.0\r\nContent-Length: 65537\r\n\r\n")
    assert status == 413
    assert "server started" in s.log()


STARTUP_FAILURES = [
    ("refused user", 'server.username = "nobody"', "server.username is refused"),
    ("refused chroot", 'server.chroot = "/"', "server.chroot is refused"),
    ("refused workers", "server.max-worker = 2", "server.max-worker is refused"),
    ("deprecated", 'server.docroot = "/x"', "Configuration contains deprecated keys. Going down."),
    ("bad backend", 'server.network-backend = "sendfile"', "server.network-backend has a unknown value:"),
    ("unknown handler", "", "kqueue not available"),
    ("select limit", "server.max-fds = 1000", "can't raise max filedescriptors above 824"),
    ("ssl", 'ssl.engine = "enable"', "ssl.pemfile has to be set"),
    ("short range", "server.max-keep-alive-idle = 70000", "expected a short integer, range 0 ... 65535"),
    ("missing module", 'server.modules = ( "mod_nothere" )', "dlopen() failed for:"),
    ("module init refuses", 'server.modules = ( "mod_zktest_loadfail" )', "plugin init failed"),
    ("module without init", 'server.modules = ( "mod_zktest_nosymbol" )', "mod_zktest_nosymbol_plugin_init"),
    ("module data missing", 'server.modules = ( "mod_zktest_initfail" )', "plugin-init failed for module"),
    ("module version", 'server.modules = ( "mod_zktest_version" )', "plugin-version doesn't match server-version for"),
]


@pytest.mark.parametrize("name,extra,message", STARTUP_FAILURES, ids=[c[0] for c in STARTUP_FAILURES])
def test_startup_failures_end_only_the_thread(srv, name, extra, message):
    backend = {"unknown handler": "freebsd-kqueue", "select limit": "select"}.get(name, "linux-sysepoll")
    s = srv(extra=extra, backend=backend)
    assert not s.ready
    assert "EXIT -1" in s.lines
    s.expect_rc = 1
    s.stop()
    text = s.stderr.decode(errors="replace") + s.log()
    assert message in text, text


def test_port_out_of_range_and_missing_config(srv):
    s = srv(config=lambda server: 'server.document-root = "%s"\nserver.port = 0\n' % server.docroot)
    s.expect_rc = 1
    s.stop()
    assert b"port out of range:" in s.stderr
    s2 = srv(config="")
    s2.expect_rc = 1
    s2.stop()
    assert b"a default document-root has to be set" in s2.stderr
    root = tempfile.mkdtemp(prefix="zk-noconf-")
    try:
        r = subprocess.run([SERVER], env=dict(os.environ, ZK_ROOT=root), capture_output=True, timeout=60)
        assert b"No configuration available. Try using -f option." in r.stderr
        assert r.returncode == 1
    finally:
        shutil.rmtree(root)


# ---- plug-in hooks ----

def records(s):
    try:
        with open(s.record) as f:
            return [l.split(" ") for l in f.read().splitlines()]
    except OSError:
        return []


def test_every_hook_slot_in_load_order(srv):
    s = srv(modules=["mod_zktest_a", "mod_zktest_b"])
    assert s.ready, s.lines
    status, _, body = exchange(s, b"GET /index.html HTTP/1.0\r\n\r\n")
    assert status == 200 and body == b"<html>card</html>\n"
    time.sleep(1)
    s.proc.send_signal(signal.SIGHUP)
    time.sleep(1)
    s.stop()
    rec = records(s)
    hooks = ["uri_raw", "uri_clean", "docroot", "physical", "subrequest_start"]
    for hook in hooks:
        assert [r[0] for r in rec if r[1] == hook and r[2:] == ["/index.html"]] == ["mod_zktest_a", "mod_zktest_b"], hook
    seen = {(r[0], r[1]) for r in rec}
    for name in ("mod_zktest_a", "mod_zktest_b"):
        for hook in ("set_defaults", "trigger", "sighup", "request_done", "connection_close", "joblist",
                     "connection_reset", "cleanup"):
            assert (name, hook) in seen, (name, hook)
    # The request was answered by the static module after both: no module took it.
    assert ("mod_zktest_a", "subrequest") not in seen
    assert "logfiles cycled" in s.log()


def test_finished_hook_stops_the_walk(srv):
    s = srv(modules=["mod_zktest_a", "mod_zktest_b"])
    status, _, body = exchange(s, b"GET /stop-mod_zktest_a-uri_clean HTTP/1.0\r\n\r\n")
    assert status == 200 and body == b"stopped by mod_zktest_a in uri_clean\n"
    rec = records(s)
    path = ["/stop-mod_zktest_a-uri_clean"]
    assert ["mod_zktest_a", "uri_clean"] + path in rec
    assert ["mod_zktest_b", "uri_clean"] + path not in rec
    assert ["mod_zktest_b", "uri_raw"] + path in rec


def test_unknown_hook_result_is_an_error(srv):
    s = srv(modules=["mod_zktest_a", "mod_zktest_b"])
    c = s.connect()
    c.sendall(b"GET /bad-mod_zktest_a-uri_raw HTTP/1.0\r\n\r\n")
    assert wait_closed(c)
    c.close()
    assert "PLUGIN_FUNC_HANDLE_URI_RAW" in s.log() and "unknown state" in s.log()
    status, _, _ = exchange(s, b"GET /index.html HTTP/1.0\r\n\r\n")
    assert status == 200


def test_module_listed_twice_is_loaded_twice(srv):
    s = srv(modules=["mod_zktest_a", "mod_zktest_a"])
    assert s.ready
    s.stop()
    assert b"Cannot load plugin mod_zktest_a more than once" in s.stderr
    assert [r for r in records(s) if r[1] == "set_defaults"] == [["mod_zktest_a", "set_defaults"]] * 2


# ---- what a keep-alive request costs ----

BEAT = (b"POST /cgi/Beat.w HTTP/1.1\r\nHost: card\r\nContent-Type: application/json\r\n"
        b"Content-Length: 40\r\n\r\n" b'{"token":"0123456789abcdef","channel":0}')
SMALL_FILE = b"GET /index.html HTTP/1.1\r\nHost: card\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n"


def serve_many(c, raw, n):
    for _ in range(n):
        c.sendall(raw)
        status, _, _ = read_response(c)
        assert status == 200


def alloc_count(c):
    c.sendall(b"POST /alloc-count HTTP/1.1\r\nHost: card\r\nContent-Length: 0\r\n\r\n")
    status, _, body = read_response(c)
    assert status == 200
    return int(body)


@pytest.mark.parametrize("raw", [BEAT, SMALL_FILE], ids=["post", "get"])
def test_keep_alive_requests_allocate_at_most_three_times(srv, raw):
    s = srv(extra="server.max-keep-alive-requests = 1000")
    c = s.connect()
    serve_many(c, raw, 20)
    before = alloc_count(c)
    serve_many(c, raw, 300)
    after = alloc_count(c)
    c.close()
    # The second count request is one of the 301 measured.
    per_request = (after - before) / 301
    print("heap allocations per request: %.2f" % per_request)
    assert per_request <= 3, per_request


def strace_unusable():
    """Why strace cannot count system calls here, or None."""
    if shutil.which("strace") is None:
        return "strace is not installed (scripts/install-deps installs it)"
    r = subprocess.run(["strace", "-f", "-c", "-o", "/dev/null", "true"], capture_output=True, timeout=30)
    if r.returncode != 0:
        return "strace cannot trace here: " + r.stderr.decode(errors="replace").strip()
    return None


@pytest.mark.parametrize("raw", [BEAT, SMALL_FILE], ids=["post", "get"])
def test_keep_alive_requests_take_a_read_and_a_write(srv, raw):
    # Without strace nothing below can be judged: that is a failure, not a pass.
    why = strace_unusable()
    if why is not None:
        pytest.fail("the server's system calls cannot be counted: " + why)
    s = srv(extra="server.max-keep-alive-requests = 1000")
    c = s.connect()
    serve_many(c, raw, 20)
    out = os.path.join(s.root, "strace.txt")
    tracer = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(s.proc.pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # The server's clock runs on while the tracer attaches: its once-a-second
    # work counts for the whole traced time, not only the requests'.
    traced_from = time.time()
    # The requests start once strace says it holds the server's threads.
    tracer_says = b""
    deadline = traced_from + 30
    while b" attached" not in tracer_says and time.time() < deadline:
        if select.select([tracer.stderr], [], [], max(0.0, deadline - time.time()))[0]:
            line = tracer.stderr.readline()
            if not line:
                break
            tracer_says += line
    assert b" attached" in tracer_says, "strace did not attach: %s" % tracer_says.decode(errors="replace")
    n = 200
    serve_many(c, raw, n)
    seconds = time.time() - traced_from
    tracer.send_signal(signal.SIGINT)
    tracer.wait(timeout=30)
    tracer_says = (tracer_says + tracer.stderr.read()).decode(errors="replace")
    c.close()
    calls = {}
    with open(out) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if m and m.group(2) != "total":
                calls[m.group(2)] = int(m.group(1))
    # The test program's own thread sleeps in a loop; everything else is the
    # server's. Serial requests on one connection each need a wait of their
    # own (with 64 connections one wait serves many); the loop also wakes
    # once a second by itself, and the stat cache looks at a file again once
    # a second (of the server's clock, a quarter of a second here).
    waits = calls.get("epoll_wait", 0)
    others = sum(v for k, v in calls.items()
                 if k not in ("nanosleep", "clock_nanosleep", "restart_syscall", "epoll_wait"))
    text = " ".join("%s=%d" % kv for kv in sorted(calls.items()))
    print("system calls of %d requests: %s" % (n, text))
    # Each request is sent only once the last is answered, so each needs a
    # read of its own: fewer reads mean the count missed the requests, and
    # the bounds below would judge nothing.
    reads = sum(calls.get(k, 0) for k in ("read", "readv", "recvfrom", "recvmsg"))
    assert reads >= n, "strace counted %d reads for %d requests: %s\n%s" % (reads, n, text, tracer_says)
    assert "ioctl=" not in text and "fcntl=" not in text, text
    assert waits <= n + 2 * seconds + 5, text
    if raw == BEAT:
        # A read and a write; the web application answers a POST, so no file
        # is looked up for it.
        assert others <= 2 * n, text
        for unwanted in ("newfstatat=", "stat=", "statx=", "openat="):
            assert unwanted not in text, text
    else:
        # A read, a read of the small file through the descriptor the stat
        # cache holds, and one write of header and file together.
        assert others <= 3 * n + 3 * (4 * seconds + 2), text
        for unwanted in ("sendfile=", "setsockopt="):
            assert unwanted not in text, text
