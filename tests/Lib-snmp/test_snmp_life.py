"""The agent's life on a simulated card: the traps Debian's snmptrapd
receives (coldStart, reconfiguration after SIGHUP, shutdown after SIGTERM, which
then ends hostapp),
the files it opens (all under the card's root), a port that is taken, the
SDI card's walk, and malformed packets."""
import os
import random
import re
import signal
import socket
import subprocess
import tempfile
import time

import pytest

import card as card_module
from card import Card
import snmp_tools as snmp
from snmp_tools import ber

N = "QN21-QN20-MIB::"
COLD_START = ".1.3.6.1.6.3.1.1.5.1"
SHUTDOWN = ".1.3.6.1.4.1.8072.4.0.2"
RESTART = ".1.3.6.1.4.1.8072.4.0.3"


class TrapSink:
    """Debian's snmptrapd on this process's network (the card's trap sink,
    198.51.100.1:162), logging every trap's OIDs numerically to a file."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zk-traps-")
        self.log = os.path.join(self.dir, "traps.log")
        conf = os.path.join(self.dir, "snmptrapd.conf")
        with open(conf, "w") as f:
            f.write("disableAuthorization yes\n")
        self.proc = subprocess.Popen(["snmptrapd", "-f", "-n", "-On", "-C", "-c", conf, "-Lf", self.log,
                                      "-M", snmp.MIB_DIRS, "udp:162"], env=snmp.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def strace_wrapper(root_dir, out):
    """A program that runs hostapp under strace, recording every file it opens
    and how each of its threads ends, each line stamped by strace as it saw
    the call or the end."""
    path = os.path.join(root_dir, "hostapp-strace")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec strace -f -q -ttt -e trace=open,openat,stat,newfstatat,access,mkdir "
                "-o '%s' '%s' \"$@\"\n" % (out, card_module.HOSTAPP))
    os.chmod(path, 0o755)
    return path


def traced_child(pid):
    """The hostapp that strace (pid) runs."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                return int(entry)
    return None


# How long hostapp waits for the agent's shutdown trap after SIGTERM before it
# ends anyway (real seconds, whatever the card's time scale).
GOODBYE_S = 3
# How late strace may stamp what it sees on a busy machine.
TRACER_LATE_S = 2
LOG_STAMP = re.compile(r"^([A-Z][a-z]{2} +\d+ \d\d:\d\d:\d\d) ")


def log_stamp(card, text):
    """The card's own stamp (whole seconds of its clock, as seconds since the
    epoch) of the last line of its log, with its predecessor, that holds
    `text`; None when none does."""
    lines = []
    for name in ("/zelkor_data/log/log.txt.0", "/zelkor_data/log/log.txt"):
        if card.exists(name):
            lines += card.read(name, "rb").decode(errors="replace").splitlines()
    for line in reversed(lines):
        m = LOG_STAMP.match(line)
        if text in line and m:
            # The card's log names no year: this one's, or last year's for
            # a line of New Year's Eve read just after it.
            year = time.localtime().tm_year
            stamp = time.mktime(time.strptime("%d %s" % (year, m.group(1)), "%Y %b %d %H:%M:%S"))
            if stamp > time.time() + 86400:
                stamp = time.mktime(time.strptime("%d %s" % (year - 1, m.group(1)), "%Y %b %d %H:%M:%S"))
            return stamp
    return None


def end_stamp(trace, pid):
    """When strace saw the process `pid` end (its clock, in seconds)."""
    for line in open(trace).read().splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[0] == str(pid) and fields[2].startswith("+++ "):
            return float(fields[1])
    return None


def test_traps_files_and_signals():
    sink = TrapSink()
    trace_dir = tempfile.mkdtemp(prefix="zk-strace-")
    trace = os.path.join(trace_dir, "open.txt")
    real = card_module.HOSTAPP
    card_module.HOSTAPP = strace_wrapper(trace_dir, trace)
    try:
        with Card("hdmi") as c:
            # hostapp runs under strace: every wait is for a card that never
            # gets there, not a measure of its speed.
            assert c.wait_for(lambda: COLD_START in sink.text(), timeout=120), sink.text()
            assert snmp.value("1.3.6.1.2.1.1.3.0") is not None
            pid = traced_child(c.hostapp.pid)
            assert pid is not None

            os.kill(pid, signal.SIGHUP)
            assert c.wait_for(lambda: RESTART in sink.text(), timeout=60), sink.text()
            assert snmp.value(N + "videoPid.1") == "101"
            # The agent writes its log at the end of a pass of its loop,
            # which may come after the trap has left.
            assert c.wait_for(lambda: "Reconfiguring daemon" in agent_log(c).decode(errors="replace"),
                              timeout=60), agent_log(c)[-2000:]

            # Nothing of the agent's library is read from outside the card's
            # root: no configuration, MIB, persistent or home directory.
            opened = open(trace).read()
            for line in opened.splitlines():
                if "snmp" not in line.lower() or '"' not in line:
                    continue
                path = line.split('"')[1]
                if path.startswith(("/lib/", "/usr/lib/")) and ".so" in path:
                    continue  # the library itself
                assert path.startswith(c.root) or not path.startswith("/"), line
            outside = opened.replace(c.root, "")
            for machine in ('"/etc/snmp', '"/usr/share/snmp', '"/var/lib/snmp', '/.snmp'):
                assert machine not in outside, machine
            # The access tables the library consults for each request are
            # the card's, never the machine's.
            for table in ('"/etc/hosts.allow"', '"/etc/hosts.deny"'):
                assert table not in opened, table
            # How soon the sink reads the shutdown trap says only how busy
            # the machine is: the waits below are for a card that never gets
            # there. The card's own stamps judge its window instead.
            os.kill(pid, signal.SIGTERM)
            assert c.wait_for(lambda: SHUTDOWN in sink.text(), timeout=60), sink.text()
            assert snmp.value("1.3.6.1.2.1.1.3.0") is None
            assert c.wait_for(lambda: "shutting down" in agent_log(c).decode(errors="replace"),
                              timeout=60), agent_log(c)[-2000:]
            # hostapp itself ends on SIGTERM, once the agent has said goodbye.
            assert c.wait_for(lambda: not os.path.exists("/proc/%d" % pid), timeout=60), "hostapp still runs"
            heard = log_stamp(c, "SIGTERM from pid %d: hostapp ends" % os.getpid())
            stopped = log_stamp(c, "SNMP agent stops")
            assert heard is not None and stopped is not None, c.log_text()[-3000:]
            # The agent sends its trap right after its stop line, and hostapp
            # gives it GOODBYE_S from its own line on (the stamps are whole
            # seconds).
            assert stopped - heard <= GOODBYE_S, (heard, stopped)
            # strace stamps hostapp's end as it sees it (and writes it down
            # as it ends itself); it may see it a little late on a busy
            # machine.
            ended = c.wait_for(lambda: end_stamp(trace, pid), timeout=60)
            assert ended is not None, open(trace).read()[-2000:]
            assert ended - heard <= GOODBYE_S + 1 + TRACER_LATE_S, (heard, ended)
    finally:
        card_module.HOSTAPP = real
        sink.close()


def test_taken_port_leaves_hostapp_running():
    c = Card("sdi", start=False)
    try:
        c._lay_root()
        c._lay_network()
        c._start_peers()
        holder = subprocess.Popen(["ip", "netns", "exec", c.ns, "/usr/bin/python3", "-c",
                                   "import socket,time;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
                                   "s.bind(('0.0.0.0',161));time.sleep(600)"])
        try:
            time.sleep(0.5)
            c.start_hostapp()
            assert c.wait_for(lambda: "could not open its port" in c.log_text(), timeout=20)
            status, reply = c.post("Beat.w", {"token": "t"})
            assert status == 200 and c.hostapp.poll() is None
        finally:
            holder.kill()
            holder.wait()
    finally:
        c.stop()


@pytest.fixture(scope="module")
def sdi():
    with Card("sdi") as c:
        assert c.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=60), "no agent"
        yield c


def test_sdi_card_walk_and_objects_that_do_not_apply(sdi):
    for tool in ("snmpwalk", "snmpbulkwalk"):
        rc, out, err = snmp.query(tool, "public", snmp.DEVICE, timeout=60)
        assert rc == 0 and "Timeout" not in err and "error" not in err.lower(), err
        assert N + "videoEncodeRate.2 = INTEGER: 10000" in out
        assert N + "reboot.0 = INTEGER: 1" in out
        # No HDMI input: no HDCP test switch, and the walk goes on past it.
        assert "hdtpTestMode" not in out
        assert N + "ipOutputDestMac.2" in out
    rc, out, err = snmp.get(N + "hdtpTestMode.0", flags=())
    assert "No Such Instance" in out
    rc, out, err = snmp.set_((N + "hdtpTestMode.0", "i", 1))
    assert rc != 0


def agent_log(card):
    """The agent's own log, its predecessor first."""
    return b"".join(card.read(name, "rb") for name in ("/var/log/snmpd.log.0", "/var/log/snmpd.log")
                    if card.exists(name))


# The card watches the machine's load and logs it while the machine is busy,
# whatever arrives from the network (on a loaded test machine, every few
# seconds; the device log moves a repeated one to its end).
LOAD_LINE = b"Error: cpu rate:"


def card_logs(card):
    """The card's own logs: the system log (and its predecessor) and the
    device log, without the lines of its load watch."""
    texts = {}
    for name in ("/zelkor_data/log/log.txt", "/zelkor_data/log/log.txt.0", "/zelkor_data/log/device.log",
                 "/zelkor_data/log/device.log.0"):
        text = card.read(name, "rb") if card.exists(name) else b""
        texts[name] = b"".join(line for line in text.splitlines(keepends=True) if LOAD_LINE not in line)
    return texts


def test_floods_from_the_network_stay_out_of_the_cards_log(sdi):
    """Unauthenticated bad packets and GETs whose reply cannot be sent are the
    sender's doing: they go to the agent's own bounded log, counted where they
    repeat, and leave the card's log as it was."""
    assert sdi.wait_for(lambda: "SNMP agent up" in sdi.log_text(), timeout=60)
    # The card's start-up has written what it writes.
    def settled():
        now = card_logs(sdi)
        time.sleep(2)
        return card_logs(sdi) == now

    assert sdi.wait_for(settled, timeout=60)
    before = card_logs(sdi)
    # An unknown community with a PDU of no known type.
    bad_pdu = ber(0x30, ber(0x02, b"\x01") + ber(0x04, b"nobody") +
                  ber(0xAF, ber(0x02, b"\x00\x00\x00\x01") + ber(0x02, b"\x00") + ber(0x02, b"\x00") +
                      ber(0x30, ber(0x30, ber(0x06, b"\x2b\x06\x01\x02") + b"\x05\x00"))))
    # SNMPv3 with a negative message id.
    bad_v3 = ber(0x30, ber(0x02, b"\x03") +
                 ber(0x30, ber(0x02, b"\xff\xff\xff\xfb") + ber(0x02, b"\x05\xdc") + ber(0x04, b"\x04") +
                     ber(0x02, b"\x03")) +
                 ber(0x04, ber(0x30, ber(0x04, b"") + ber(0x02, b"\x00") + ber(0x02, b"\x00") + ber(0x04, b"") +
                               ber(0x04, b"") + ber(0x04, b""))) +
                 ber(0x30, ber(0x04, b"") + ber(0x04, b"") + ber(0xA0, b"")))
    # A GET of 4,000 varbinds: the reply is larger than a datagram.
    descr = ber(0x30, ber(0x06, bytes([0x2B, 6, 1, 2, 1, 1, 1, 0])) + b"\x05\x00")
    oversized = ber(0x30, ber(0x02, b"\x01") + ber(0x04, b"public") +
                    ber(0xA0, ber(0x02, b"\x00\x00\x00\x07") + ber(0x02, b"\x00") + ber(0x02, b"\x00") +
                        ber(0x30, descr * 4000)))
    assert len(oversized) < 65507
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for _ in range(3):
        s.sendto(oversized, (snmp.CARD, 161))
        time.sleep(0.2)
    for _ in range(10):
        for _ in range(100):
            s.sendto(bad_pdu, (snmp.CARD, 161))
            s.sendto(bad_v3, (snmp.CARD, 161))
        time.sleep(0.05)
    s.close()
    # Every packet has been read once a later GET is answered.
    assert sdi.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=60)
    # The agent writes its log once per pass of its loop, and the counts of
    # repeated complaints once their second is over: wait for them.
    def complaints_written():
        text = agent_log(sdi)
        return (all(complaint in text for complaint in (b"Bad PDU type", b"bad msgID", b"Failure in sendto")) and
                re.search(rb"repeated \d+ more times: Received bad msgID", text) is not None)

    assert sdi.wait_for(complaints_written, timeout=60), agent_log(sdi)[-2000:]

    after = card_logs(sdi)
    for name, old in before.items():
        assert after[name].startswith(old), name
        added = after[name][len(old):].decode(errors="replace").splitlines()
        assert not [line for line in added if "SNMP" in line], (name, added)
        assert len(added) <= 1, (name, added)
    limit = 2 * 1024 * 1024 + 64 * 1024
    for name in ("/var/log/snmpd.log", "/var/log/snmpd.log.0"):
        if sdi.exists(name):
            assert os.path.getsize(sdi.path(name)) <= limit, name


def calls_per_get(card, oid):
    """System calls of the agent thread for each of a few GETs of one object:
    the calls of every pass of its loop that read a packet, passes being
    split at the wait for packets."""
    tid = snmp.agent_thread(card.hostapp.pid)
    assert tid is not None
    trace = card.path("/sim/agent.strace")
    # An earlier object's trace must not pass for this one's attach.
    if os.path.exists(trace):
        os.unlink(trace)
    tracer = subprocess.Popen(["strace", "-qq", "-o", trace, "-p", str(tid)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        # strace is attached once it records the loop's waits.
        assert card.wait_for(lambda: os.path.exists(trace) and "select" in open(trace).read(), timeout=20)
        for _ in range(10):
            assert snmp.value(oid) is not None

        # The last request's pass ends where the loop waits again; strace
        # writes that wait once it returns (the loop wakes at least once a
        # second), and stopping it sooner would lose the pass.
        def last_pass_ended():
            lines = open(trace).read().splitlines()
            last = max((i for i, line in enumerate(lines) if line.startswith("recv")), default=len(lines))
            return any(line.startswith(("select(", "pselect6(")) for line in lines[last + 1:])
        assert card.wait_for(last_pass_ended, timeout=20)
    finally:
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=20)
    passes, current = [], []
    for line in open(trace).read().splitlines():
        if line.startswith(("select(", "pselect6(")) and current:
            passes.append(current)
            current = []
        current.append(line.split("(", 1)[0])
    counts = sorted(len(p) for p in passes if any(call.startswith("recv") for call in p))
    assert len(counts) >= 10, passes
    return counts, open(trace).read()


def test_a_get_of_a_settings_column_touches_no_hardware(sdi):
    """The board's straps are read once, not for each request: a GET of a
    settings column costs no more system calls than one of sysUpTime.0."""
    uptime, _ = calls_per_get(sdi, "1.3.6.1.2.1.1.3.0")
    for column in ("videoEncodeRate.1", "inputSourceType.2"):
        setting, trace = calls_per_get(sdi, N + column)
        assert "gpio" not in trace, column
        # A call made per request shows in every pass; the fewest of each
        # leave out the loop's occasional housekeeping (log flush, timers).
        assert setting[0] <= uptime[0], (column, setting, uptime)


def test_malformed_packets_leave_the_agent_answering(sdi):
    """Truncated BER, wrong lengths, huge OIDs and random bytes at the agent."""
    seconds = float(os.environ.get("ZK_SNMP_FUZZ_SECONDS", "20"))
    rng = random.Random(25)
    good = bytes.fromhex("302602010104067075626c6963a019020412345678020100020100300b300906052b060102010500")
    huge_oid = bytes([0x06, 0x82, 0x03, 0xE8]) + bytes([0x81] * 999) + b"\x01"
    shapes = [
        lambda: good[:rng.randrange(len(good))],
        lambda: bytes(b if rng.random() > 0.05 else rng.randrange(256) for b in good),
        lambda: good[:1] + bytes([rng.choice([0x00, 0x7F, 0x81, 0x84, 0xFF])]) + good[2:],
        lambda: b"\x30\x84\xff\xff\xff\xff" + good[2:],
        lambda: good[:-11] + b"\x30\x82\x03\xf0\x30\x82\x03\xec" + huge_oid + b"\x05\x00",
        lambda: bytes(rng.randrange(256) for _ in range(rng.randrange(1, 1400))),
        lambda: b"\x30\x80" + good[2:] + b"\x00\x00",
    ]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    end = time.time() + seconds
    sent = 0
    while time.time() < end:
        for _ in range(200):
            s.sendto(rng.choice(shapes)(), (snmp.CARD, 161))
            sent += 1
        time.sleep(0.01)
        assert sdi.hostapp.poll() is None
    s.close()
    assert sent > 1000
    # The packet dump keeps the agent's log within two files of the device
    # log's size.
    limit = 2 * 1024 * 1024 + 64 * 1024
    for name in ("/var/log/snmpd.log", "/var/log/snmpd.log.0"):
        if sdi.exists(name):
            assert os.path.getsize(sdi.path(name)) <= limit, name
    assert snmp.value(N + "videoPid.1") is not None
    assert sdi.hostapp.poll() is None
