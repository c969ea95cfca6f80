# Basic and Digest authentication over real sockets: the test server runs the
# test authentication module, the user files are written by Debian's htpasswd
# and htdigest and by openssl, and curl is the client. Digest answers that
# curl would never send are computed here with hashlib.
import base64
import hashlib
import os
import re
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from test_httpd import Server, exchange  # noqa: E402

MODULES = ["mod_testauth", "mod_indexfile", "mod_staticfile"]
REALM = "Card realm"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def run(cmd, stdin=None):
    # No controlling terminal: htdigest then reads the password from standard input.
    r = subprocess.run(cmd, input=stdin, capture_output=True, timeout=60, start_new_session=True)
    assert r.returncode == 0, (cmd, r.stderr)
    return r.stdout.decode()


def auth_config(backend, userfile, paths):
    """Configuration lines of the test module; paths: (prefix, method, require)."""
    entries = ",\n".join('  "%s" => ( "method" => "%s", "realm" => "%s", "require" => "%s" )' % (p, m, REALM, r)
                         for p, m, r in paths)
    return ('auth.backend = "%s"\nauth.backend.%s.userfile = "%s"\nauth.require = (\n%s\n)\n'
            % (backend, backend, userfile, entries))


@pytest.fixture
def server():
    servers = []

    def make(backend, users, paths, env=None, extra=""):
        """users: the user file's text, or a function that writes it given its path."""
        holder = {}

        def config(s):
            path = os.path.join(s.root, "users." + backend)
            if callable(users):
                users(path)
            else:
                with open(path, "w") as f:
                    f.write(users)
            holder["users"] = path
            for d in ("p", "only-alice"):
                os.makedirs(os.path.join(s.docroot, d), exist_ok=True)
                s.write_doc(d + "/index.html", b"<html>protected</html>\n")
            return s.default_config("linux-sysepoll", auth_config(backend, path, paths) + extra, MODULES)

        s = Server(config=config, env=env)
        servers.append(s)
        assert s.ready, (s.lines, s.log())
        return s

    yield make
    for s in servers:
        s.finish()


def curl(s, path, user=None, password=None, mode="--basic"):
    cmd = ["curl", "-s", "-o", "/dev/null", "-D", "-", "-w", "CODE %{http_code}\n"]
    if user is not None:
        cmd += [mode, "-u", "%s:%s" % (user, password)]
    out = run(cmd + ["http://127.0.0.1:%d%s" % (s.port, path)])
    code = int(re.search(r"CODE (\d+)", out).group(1))
    m = re.search(r"(?im)^X-Auth-User: (.*?)\r?$", out)
    return code, (m.group(1) if m else None), out


# ---- Basic against every hash that the tools write ----

HTPASSWD_USERS = [
    # (user, password, how the entry is written)
    ("md5", "pa:ss word", ["htpasswd", "-b", "-m"]),
    ("des", "sEcr3t!", ["htpasswd", "-b", "-d"]),
    ("sha1", "pa:ss word", ["htpasswd", "-b", "-s"]),
    ("bcrypt", "pa:ss word", ["htpasswd", "-b", "-B", "-C", "4"]),
    ("sha256", "pa:ss word", ["htpasswd", "-b", "-2"]),
    ("sha512", "pa:ss word", ["htpasswd", "-b", "-5"]),
    ("ossl1", "secret", ["openssl", "passwd", "-1"]),
    ("ossl5", "secret", ["openssl", "passwd", "-5"]),
    ("ossl6", "secret", ["openssl", "passwd", "-6"]),
    ("osslapr1", "pa:ss word", ["openssl", "passwd", "-apr1"]),
]


def write_htpasswd(path):
    lines = []
    for user, pw, cmd in HTPASSWD_USERS:
        if cmd[0] == "htpasswd":
            lines.append(run(cmd[:1] + ["-n"] + cmd[1:] + [user, pw]).strip())
        else:
            lines.append("%s:%s" % (user, run(cmd + [pw]).strip()))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def test_basic_accepts_htpasswd_and_openssl_hashes(server):
    s = server("htpasswd", write_htpasswd, [("/p/", "basic", "valid-user"), ("/only-alice/", "basic", "user=md5")])
    code, _, head = curl(s, "/p/")
    assert code == 401 and 'WWW-Authenticate: Basic realm="Card realm"' in head
    assert curl(s, "/index.html")[0] == 200
    for user, pw, cmd in HTPASSWD_USERS:
        assert curl(s, "/p/", user, pw)[:2] == (200, user), (user, cmd)
        assert curl(s, "/p/", user, pw + "x")[0] == 401, (user, cmd)
        assert curl(s, "/p/", user, pw[:-1])[0] == 401, (user, cmd)
    assert curl(s, "/p/", "nobody", "secret")[0] == 401
    # The rules of the second path admit one user only.
    assert curl(s, "/only-alice/", "md5", "pa:ss word")[0] == 200
    assert curl(s, "/only-alice/", "sha1", "pa:ss word")[0] == 401
    log = s.log()
    assert "password doesn't match for /p/ username: md5, IP: 127.0.0.1" in log
    assert "get_password failed, IP: 127.0.0.1" in log
    assert "rules didn't match" in log


def test_basic_plain_password_with_colon(server):
    s = server("plain", "alice:se:cr et\nbob:other\n", [("/p/", "basic", "valid-user")])
    assert curl(s, "/p/", "alice", "se:cr et")[:2] == (200, "alice")
    assert curl(s, "/p/", "alice", "se")[0] == 401
    assert curl(s, "/p/", "alice", "se:cr et ")[0] == 401
    assert curl(s, "/p/", "bob", "se:cr et")[0] == 401


# ---- Digest with curl ----

def write_htdigest(path):
    run(["htdigest", "-c", path, REALM, "bob"], stdin=b"s3cret:pw\ns3cret:pw\n")
    run(["htdigest", path, "Other realm", "bob"], stdin=b"other\nother\n")
    run(["htdigest", path, REALM, "carol"], stdin=b"carol pw\ncarol pw\n")


def test_digest_with_curl_against_htdigest_file(server):
    s = server("htdigest", write_htdigest, [("/p/", "digest", "valid-user"), ("/only-alice/", "basic", "user=bob")])
    code, _, head = curl(s, "/p/")
    assert code == 401
    assert re.search(r'WWW-Authenticate: Digest realm="Card realm", nonce="[0-9a-f]{32}", qop="auth"', head)
    assert curl(s, "/p/", "bob", "s3cret:pw", "--digest")[:2] == (200, "bob")
    assert curl(s, "/p/?a=b", "carol", "carol pw", "--digest")[:2] == (200, "carol")
    assert curl(s, "/p/", "bob", "s3cret:pW", "--digest")[0] == 401
    # bob's password of the other realm does not count here.
    assert curl(s, "/p/", "bob", "other", "--digest")[0] == 401
    assert curl(s, "/p/", "dave", "s3cret:pw", "--digest")[0] == 401
    # The same file serves Basic, with the path's realm.
    assert curl(s, "/only-alice/", "bob", "s3cret:pw")[:2] == (200, "bob")
    assert curl(s, "/only-alice/", "carol", "carol pw")[0] == 401
    assert "digest: auth failed for bob: wrong password, IP: 127.0.0.1" in s.log()


def test_digest_with_curl_against_plain_file(server):
    s = server("plain", "alice:se:cr et\n", [("/p/", "digest", "valid-user")])
    assert curl(s, "/p/", "alice", "se:cr et", "--digest")[:2] == (200, "alice")
    assert curl(s, "/p/", "alice", "se:cr", "--digest")[0] == 401


# ---- Digest answers curl never sends ----

def challenge(s, path="/p/"):
    status, h, _ = exchange(s, b"GET %s HTTP/1.0\r\n\r\n" % path.encode())
    assert status == 401
    return re.search(r'nonce="([0-9a-f]{32})"', h["www-authenticate"]).group(1)


def digest_request(s, nonce, user="bob", pw="s3cret:pw", uri="/p/", sent_uri=None, upper=False, realm=REALM):
    ha1 = md5("%s:%s:%s" % (user, realm, pw))
    ha2 = md5("GET:%s" % uri)
    resp = md5("%s:%s:00000001:c0ffee:auth:%s" % (ha1, nonce, ha2))
    if upper:
        resp = resp.upper()
    auth = ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=00000001, cnonce="c0ffee", '
            'response="%s"' % (user, realm, nonce, uri, resp))
    raw = "GET %s HTTP/1.0\r\nAuthorization: %s\r\n\r\n" % (sent_uri or uri, auth)
    return exchange(s, raw.encode())[0]


def test_digest_refuses_upper_case_and_another_uri(server):
    s = server("htdigest", write_htdigest, [("/p/", "digest", "valid-user")])
    n = challenge(s)
    assert digest_request(s, n) == 200
    assert digest_request(s, n, upper=True) == 401
    # An answer made for one URI and sent for another is a bad request.
    assert digest_request(s, n, uri="/p/", sent_uri="/p/index.html") == 400
    # A nonce the server never gave out.
    assert digest_request(s, "0123456789abcdef0123456789abcdef") == 401


def test_stale_nonce_refused_on_the_servers_clock(server):
    # At this scale a nonce of 600 server seconds lives 6 s; the connection
    # time-outs are raised so that they do not shrink with it.
    scale = 0.01
    s = server("htdigest", write_htdigest, [("/p/", "digest", "valid-user")], env={"ZK_TIME_SCALE": str(scale)},
               extra="server.max-read-idle = 60000\nserver.max-keep-alive-idle = 60000\n"
                     "server.max-write-idle = 60000\n")
    life = 600 * scale
    asked = time.monotonic()
    n = challenge(s)
    issued = time.monotonic()  # the server gave the nonce out before this
    assert digest_request(s, n) == 200
    # Still taken when it is surely 0.6 of its life old on the server's
    # clock (the server takes the request after it is sent), with the rest
    # of its life for a busy machine to hand the request over.
    time.sleep(max(0.0, issued + 0.6 * life - time.monotonic()))
    assert digest_request(s, n) == 200
    # Refused once it is surely older than its life (the server gave it out
    # after it was asked for).
    time.sleep(max(0.0, asked + life + 0.5 - time.monotonic()))
    assert digest_request(s, n) == 401
    assert "stale or unknown nonce" in s.log()
    m = challenge(s)
    assert m != n and digest_request(s, m) == 200


# ---- malformed headers ----

def b64(text):
    return base64.b64encode(text.encode()).decode()


MALFORMED = [
    # (path, Authorization value, expected status)
    ("/p/", 'Digest username="bob', 400),
    ("/p/", 'Digest username="bob\\', 400),
    ("/p/", "Digest username", 400),
    ("/p/", 'Digest username="bob", realm="Card realm"', 400),
    ("/p/", 'Digest username="bob", username="eve", realm="Card realm", nonce="x", uri="/p/", response="x"', 400),
    ("/p/", 'Digest username="bob", realm="Card realm", nonce="x", uri="/p/", response="x", qop=auth-int, '
            'nc=1, cnonce=y', 400),
    ("/p/", 'Digest username="bob", realm="Card realm", nonce="x", uri="/p/", response="x", algorithm=MD5-sess', 400),
    ("/p/", 'Digest username="bob", realm="Card realm", nonce="x", uri="/p/", response="x", qop=auth', 400),
    ("/p/", "Digest", 401),
    ("/p/", "Basic " + b64("bob:s3cret:pw"), 401),
    ("/b/", "Basic !!!!", 401),
    ("/b/", "Basic " + b64("bobs3cret"), 401),
    ("/b/", "Basic " + b64("bob:s3cret:pw")[:-3], 401),
    ("/b/", "Basic", 401),
    ("/b/", "Bearer abc", 401),
    ("/b/", 'Digest username="bob"', 401),
]


def test_malformed_headers(server):
    s = server("htdigest", write_htdigest, [("/p/", "digest", "valid-user"), ("/b/", "basic", "valid-user")])
    os.makedirs(os.path.join(s.docroot, "b"), exist_ok=True)
    s.write_doc("b/index.html", b"b\n")
    for path, value, expected in MALFORMED:
        raw = "GET %s HTTP/1.0\r\nAuthorization: %s\r\n\r\n" % (path, value)
        assert exchange(s, raw.encode())[0] == expected, value
    # Still serving, and the right credentials still work.
    assert curl(s, "/b/", "bob", "s3cret:pw")[:2] == (200, "bob")
    assert curl(s, "/p/", "bob", "s3cret:pw", "--digest")[:2] == (200, "bob")
    log = s.log()
    for text in ("digest: malformed header", "digest: missing field", "digest: qop=auth-int not supported",
                 "digest: (md5-sess: missing field", "decodeing base64-string failed", ": is missing in bobs3cret"):
        assert text in log, text
