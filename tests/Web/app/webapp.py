"""Helpers of the web application's whole-card tests: the reply schemas and
a snapshot of everything a refused request must leave as it was."""
import hashlib
import json
import os
import socket
import time

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))

with open(os.path.join(HERE, "schemas.json")) as f:
    SCHEMAS = json.load(f)


def check_reply(key, reply):
    """Validates a reply of `key` (or an error reply) against its schema."""
    code = reply.get("code")
    own = code == 0 or (key in ("ReadReg.w", "WriteReg.w") and code == 1)
    name = key if own else "error"
    schema = dict(SCHEMAS)
    schema["$ref"] = "#/replies/" + name
    jsonschema.Draft7Validator(schema).validate(reply)


def _digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


# Card files a refused request must not touch.
STATE_FILES = ["/zelkor_data/KV_QV_4.conf", "/zelkor_data/TS.config", "/zelkor_data/EAS.config",
               "/zelkor_data/logSetting.json", "/zelkor_data/edid.bin", "/zelkor_data/oid.json"]


class Snapshot:
    """The parameter image, TS configuration and other stored settings, the
    logic's registers (except those that move by themselves) and the
    command journal."""

    def __init__(self, card, noisy):
        self.card = card
        self.noisy = noisy
        self.files = {p: _digest(card.path(p)) for p in STATE_FILES}
        self.regs = read_regs(card)
        self.journal = len(card.journal())
        self.downloads = sorted(os.listdir(card.path("/zelkor_app/web/download")))

    def changes(self):
        now = Snapshot(self.card, self.noisy)
        out = []
        for p in STATE_FILES:
            if now.files[p] != self.files[p]:
                out.append(p)
        regs = [i for i in range(len(self.regs)) if i not in self.noisy and now.regs[i] != self.regs[i]]
        if regs:
            out.append("registers %s" % [hex(i) for i in regs[:8]])
        if now.journal != self.journal:
            out.append("journal %s" % self.card.journal()[self.journal:])
        if now.downloads != self.downloads:
            out.append("downloads %s" % now.downloads)
        return out


def read_regs(card):
    with open(card.path("/sim/logic.regs"), "rb") as f:
        data = f.read()
    return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]


# Registers the card rewrites on its own: the output audio format follows
# the receiver's audio, the TS-over-IP CPU table window (288-291) is written
# by the EAS and remux threads.
FOLLOWER_REGISTERS = {1094, 288, 289, 290, 291}


def wait_start_settled(card, ports=(0, 1), timeout=60.0):
    """Waits until the start-up's encoder resets are all done: each one
    reconfigures its channel and rewrites the logic's output table, which a
    snapshot taken meanwhile could catch half-way."""
    done = ["port-%d still need reset 0 times" % p for p in ports]
    assert card.wait_for(lambda: all(d in card.log_text() for d in done), timeout=timeout, step=0.25), done


def noisy_registers(card, seconds=3.0):
    """Registers that change while nobody asks the card anything."""
    noisy = set(FOLLOWER_REGISTERS)
    first = read_regs(card)
    end = time.time() + seconds
    while time.time() < end:
        time.sleep(0.25)
        now = read_regs(card)
        noisy.update(i for i in range(len(first)) if now[i] != first[i])
    return noisy


def post_in_pieces(host, port, target, body, pieces=4, extra_headers=""):
    """A POST whose header and body go out in several TCP writes: (status,
    reply bytes)."""
    head = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
            "Connection: close\r\n%s\r\n" % (target, host, len(body), extra_headers)).encode()
    s = socket.create_connection((host, port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        s.sendall(head[:10])
        time.sleep(0.02)
        s.sendall(head[10:])
        step = max(1, len(body) // pieces)
        for i in range(0, len(body), step):
            time.sleep(0.02)
            s.sendall(body[i:i + step])
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    head, _, payload = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    return status, payload


def multipart(field, filename, content, boundary="----zkboundary7MA4YWxk"):
    """A browser's multipart form body holding one file."""
    body = ("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n" % (boundary, field, filename)).encode()
    body += content + ("\r\n--%s--\r\n" % boundary).encode()
    return body, "multipart/form-data; boundary=" + boundary
