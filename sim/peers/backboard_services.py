#!/usr/bin/python3
"""Services of the chassis back board besides IPComm: the FTP server that
holds firmware images and parameter archives for the cards, and the iperf3
server of the network test. Run it inside the back board's namespace.

  backboard_services.py serve --root ZK_ROOT [--dir DIR] [--no-ftp] [--no-iperf3] [--ftp-silent]
      FTP on port 21 (anonymous, may read and write DIR/ftp) and the iperf3
      server (port 5201). Writes DIR/services.ready once both listen.
      --ftp-silent: a faulty FTP server that accepts each connection and
      then never says a word, until the client closes.
  backboard_services.py iperf3-tests [--root ZK_ROOT | --dir DIR]
      The tests the iperf3 server ran, as a JSON list of
      {"protocol", "reverse", "duration", "extra_data"}.

State in DIR (default $ZK_ROOT/sim/backboard):
  ftp/          the files served and received
  ftp.log       one JSON object per transfer: {"event": "sent" | "received",
                "file": name, "size": bytes, "peer": address}; with
                --ftp-silent {"event": "silent_accept" | "silent_closed",
                "peer": address} per connection
  iperf3.json   the iperf3 server's own JSON report of each test

Needs Debian's python3-pyftpdlib and iperf3 (/usr/bin/python3).
"""
import argparse
import ctypes
import json
import logging
import os
import signal
import socket
import subprocess
import sys
import threading
import time

IPERF3 = '/usr/bin/iperf3'
IPERF3_PORT = 5201
FTP_PORT = 21


def _die_with_parent():
    # The server goes when this peer goes, however it ends.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def listening(port):
    """Whether something listens on the TCP port in this namespace."""
    want = ':%04X' % port
    for name in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[1].endswith(want) and fields[3] == '0A':
                        return True
        except OSError:
            pass
    return False


class Services:
    def __init__(self, directory, ftp=True, iperf3=True, bind='0.0.0.0', ftp_silent=False):
        self.dir = directory
        self.ftp_dir = os.path.join(directory, 'ftp')
        self.want_ftp = ftp
        self.ftp_silent = ftp_silent
        self.want_iperf3 = iperf3
        self.bind = bind
        self.iperf3 = None
        self.log_lock = threading.Lock()

    def _log(self, record):
        with self.log_lock:
            with open(os.path.join(self.dir, 'ftp.log'), 'a') as f:
                f.write(json.dumps(record, sort_keys=True) + '\n')

    def _start_ftp(self):
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import FTPHandler
        from pyftpdlib.servers import FTPServer
        logging.getLogger('pyftpdlib').setLevel(logging.WARNING)
        os.makedirs(self.ftp_dir, exist_ok=True)
        authorizer = DummyAuthorizer()
        authorizer.add_anonymous(self.ftp_dir, perm='elradfmw')
        services = self

        class Handler(FTPHandler):
            def on_file_sent(self, path):
                services._log({'event': 'sent', 'file': os.path.basename(path),
                               'size': os.path.getsize(path), 'peer': self.remote_ip})

            def on_file_received(self, path):
                services._log({'event': 'received', 'file': os.path.basename(path),
                               'size': os.path.getsize(path), 'peer': self.remote_ip})

            def on_incomplete_file_sent(self, path):
                services._log({'event': 'incomplete_sent', 'file': os.path.basename(path), 'peer': self.remote_ip})

        Handler.authorizer = authorizer
        server = FTPServer((self.bind, FTP_PORT), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def _start_silent_ftp(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.bind, FTP_PORT))
        listener.listen(16)

        def hold(conn, peer):
            # No greeting, no answer: whatever the client sends is read and
            # dropped until it gives up.
            self._log({'event': 'silent_accept', 'peer': peer})
            with conn:
                try:
                    while conn.recv(4096):
                        pass
                except OSError:
                    pass
            self._log({'event': 'silent_closed', 'peer': peer})

        def serve():
            while True:
                conn, address = listener.accept()
                threading.Thread(target=hold, args=(conn, address[0]), daemon=True).start()

        threading.Thread(target=serve, daemon=True).start()

    def _start_iperf3(self):
        report = os.path.join(self.dir, 'iperf3.json')
        try:
            os.unlink(report)
        except OSError:
            pass
        self.iperf3 = subprocess.Popen([IPERF3, '-s', '-J', '--logfile', report], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       preexec_fn=_die_with_parent)

    def start(self):
        os.makedirs(self.dir, exist_ok=True)
        if self.want_ftp and self.ftp_silent:
            self._start_silent_ftp()
        elif self.want_ftp:
            self._start_ftp()
        if self.want_iperf3:
            self._start_iperf3()
        deadline = time.time() + 10
        while time.time() < deadline:
            if (not self.want_ftp or listening(FTP_PORT)) and (not self.want_iperf3 or listening(IPERF3_PORT)):
                return True
            time.sleep(0.02)
        return False

    def stop(self):
        if self.iperf3 is not None and self.iperf3.poll() is None:
            self.iperf3.terminate()
            try:
                self.iperf3.wait(5)
            except subprocess.TimeoutExpired:
                self.iperf3.kill()


def iperf3_tests(directory):
    """The tests of the server's report file (one JSON object per test)."""
    try:
        with open(os.path.join(directory, 'iperf3.json')) as f:
            text = f.read()
    except OSError:
        return []
    decoder = json.JSONDecoder()
    tests, i = [], 0
    while i < len(text):
        while i < len(text) and text[i].isspace():
            i += 1
        if i >= len(text):
            break
        try:
            obj, i = decoder.raw_decode(text, i)
        except ValueError:
            break
        start = obj.get('start', {}).get('test_start', {})
        tests.append({'protocol': start.get('protocol'), 'reverse': start.get('reverse'),
                      'duration': start.get('duration'), 'extra_data': obj.get('extra_data'),
                      'error': obj.get('error')})
    return tests


def main():
    parser = argparse.ArgumentParser(description='FTP and iperf3 servers of the back board')
    sub = parser.add_subparsers(dest='command', required=True)
    s = sub.add_parser('serve')
    s.add_argument('--root', required=True)
    s.add_argument('--dir')
    s.add_argument('--bind', default='0.0.0.0')
    s.add_argument('--no-ftp', action='store_true')
    s.add_argument('--no-iperf3', action='store_true')
    s.add_argument('--ftp-silent', action='store_true')
    t = sub.add_parser('iperf3-tests')
    t.add_argument('--root')
    t.add_argument('--dir')
    args = parser.parse_args()
    directory = args.dir or os.path.join(args.root or '', 'sim', 'backboard')
    if args.command == 'iperf3-tests':
        print(json.dumps(iperf3_tests(directory), sort_keys=True))
        return 0
    services = Services(directory, not args.no_ftp, not args.no_iperf3, args.bind, args.ftp_silent)
    ready = os.path.join(directory, 'services.ready')
    try:
        os.unlink(ready)
    except OSError:
        pass

    def on_term(signum, frame):
        services.stop()
        if args.ftp_silent:
            # Threads that hold silent connections must not delay the exit.
            os._exit(0)
        sys.exit(0)

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    if not services.start():
        services.stop()
        print('services did not come up', file=sys.stderr)
        return 1
    with open(ready, 'w') as f:
        f.write('%d\n' % os.getpid())
    try:
        while True:
            time.sleep(3600)
    finally:
        services.stop()


if __name__ == '__main__':
    sys.exit(main())
