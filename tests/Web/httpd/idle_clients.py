# Clients that hold connections to a web server without asking anything:
# each connects, sends nothing, and connects again as soon as the server
# closes its connection. Runs in a process of its own beside the tests,
# until SIGTERM; prints "READY" once every connection is made and, at the
# end, "CLOSED n YOUNG m": the number of connections the server closed, and
# how many of them it closed within YOUNG seconds of their connecting (each
# stamped here, as it connects and as soon as it is seen closed).
#
#   idle_clients.py PORT COUNT YOUNG
import selectors
import signal
import socket
import sys
import time


def main():
    port, count, young_s = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    sel = selectors.DefaultSelector()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        opened = time.monotonic()
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_READ, opened)

    for _ in range(count):
        open_one()
    print("READY", flush=True)
    closed = young = 0
    while not stop:
        events = sel.select(timeout=0.2)
        now = time.monotonic()
        for key, _ in events:
            s = key.fileobj
            try:
                if s.recv(4096):
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            sel.unregister(s)
            s.close()
            closed += 1
            young += now - key.data < young_s
            open_one()
    print("CLOSED %d YOUNG %d" % (closed, young), flush=True)


if __name__ == "__main__":
    main()
