# The card's own web server (hostapp on a simulated card) with a table of
# four connections: idle connections make room for a fresh command, and a
# body that trickles in is answered 408 however regularly its bytes come.
import re
import select
import socket
import time

from card import CARD_IP, WEB_PORT, Card

BEAT = b'{"token":"t"}'


def connect():
    return socket.create_connection((CARD_IP, WEB_PORT), timeout=10)


def is_open(sock):
    """Open: nothing to read and no end of stream."""
    try:
        sock.setblocking(False)
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def closes(sock, timeout=20):
    sock.setblocking(True)
    sock.settimeout(timeout)
    try:
        while sock.recv(4096):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


# TCP states (as /proc/net/tcp numbers them) of this side of a connection
# whose other end, the server, has not closed it yet.
SERVER_HOLDS = {"01", "02", "04", "05"}


def held_by_the_server():
    """This process's connections to the card's web server that the server
    has not closed yet (its end seen as the kernel here saw its FIN)."""
    card = "%08X:%04X" % (int.from_bytes(socket.inet_aton(CARD_IP), "little"), WEB_PORT)
    with open("/proc/net/tcp") as f:
        rows = [line.split() for line in f.read().splitlines()[1:]]
    return [row[1] for row in rows if row[2] == card and row[3] in SERVER_HOLDS]


def test_idle_connections_and_slow_bodies_on_the_card():
    with Card(board="hdmi") as card:
        conf = card.path("/zelkor_app/tools/httpd/config/httpd.conf")
        with open(conf) as f:
            text = f.read()
        with open(conf, "w") as f:
            f.write(text + "\nserver.max-connections = 4\n")
        idle_limit = int(re.search(r"server\.max-read-idle\s*=\s*(\d+)", text).group(1))
        card.stop_hostapp()
        card.start_hostapp()

        # The start-up's connections (the card's readiness was asked on
        # them) leave the table once the server has seen them end; a busy
        # machine may take a while, and until then they hold slots.
        assert card.wait_for(lambda: not held_by_the_server(), timeout=60), held_by_the_server()

        # A body announced whole, then a byte every 2 s of the card's clock:
        # far within the idle limit.
        slow = connect()
        slow.sendall(b"POST /Beat.w HTTP/1.1\r\nHost: card\r\nContent-Length: 60000\r\n\r\nx")
        idle = [connect() for _ in range(3)]
        # The table is full; the oldest idle connection makes room, and no
        # other.
        status, reply = card.post("Beat.w", BEAT)
        assert status == 200 and reply["code"] == 0, reply
        assert closes(idle[0])
        assert [is_open(c) for c in idle[1:]] == [True, True]

        second = float(card.time_scale)
        deadline = time.time() + 3 * idle_limit * second
        answer = b""
        while time.time() < deadline and b"\r\n" not in answer:
            if select.select([slow], [], [], 2 * second)[0]:
                answer += slow.recv(4096)
                if not answer:
                    break
            else:
                slow.sendall(b"x")
        assert answer.startswith(b"HTTP/1.1 408 "), answer
        for c in [slow] + idle:
            c.close()
