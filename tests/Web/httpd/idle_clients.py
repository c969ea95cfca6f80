# Clients that hold connections to a web server without asking anything:
# each connects, sends nothing, and connects again as soon as the server
# closes its connection. Runs in a process of its own beside the tests,
# until SIGTERM; prints "READY" once every connection is made and, at the
# end, "CLOSED n" with the number of connections the server closed.
#
#   idle_clients.py PORT COUNT
import selectors
import signal
import socket
import sys


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    sel = selectors.DefaultSelector()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_READ)

    for _ in range(count):
        open_one()
    print("READY", flush=True)
    closed = 0
    while not stop:
        for key, _ in sel.select(timeout=0.2):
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
            open_one()
    print("CLOSED %d" % closed, flush=True)


if __name__ == "__main__":
    main()
