"""SNMP agent benchmark on a simulated card. Run by hand, as root, with an
optimised build (RelWithDebInfo, no sanitizer):

    ZK_HOSTAPP=build/snmp-bench/src/main/hostapp ZK_HTTPD_PLUGINS=build/snmp-bench/httpd-plugins \\
    PYTHONPATH=tests/support:tests/Lib-snmp unshare -n /usr/bin/python3 bench/snmp/snmp_bench.py [compare [rounds] [seconds]]

Without arguments: GET requests per second (one varbind, one outstanding
request, raw UDP) and the time of a full snmpbulkwalk / snmpwalk of the
device MIB.

"compare": the card's agent against Debian's snmpd (same net-snmp), started
with "-d" as the card's agent is (every packet dumped into its log), in a
namespace of its own at 203.0.113.10 with a configuration of the benchmark's
own under a temporary directory. Both serve the same shapes of request: a GET
of one table column, a GET of ten columns of one row, and a GETBULK walk
(snmpbulkwalk) of about the same number of table objects: the device MIB on
the card, ifTable of eight interfaces on snmpd. Each server runs alone on
one core (the agent thread of hostapp; snmpd is single-threaded), the load
generator on another, everything else of the card on the rest; the rounds
are interleaved, and the medians of CPU time per request (the server's
scheduler run time) are printed with the ratios card / snmpd.

Environment: SERVER_CPU (default 1), CLIENT_CPU (2), OTHER_CPUS (4-7).
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from card import Card
import snmp_tools as snmp
from snmp_tools import ber

DEVICE = (1, 3, 6, 1, 4, 1, 32473, 8)
BASIC_SETTINGS = DEVICE + (2, 1, 1)        # basicSettingTable entry
IF_ENTRY = (1, 3, 6, 1, 2, 1, 2, 2, 1)     # ifTable entry
PEER_NS = "zkbench-snmpd"
PEER_IP = "203.0.113.10"
PEER_HOST_IP = "203.0.113.1"
PEER_LINK = "zkbench-snmp0"


def ber_oid(oid):
    out = bytes([oid[0] * 40 + oid[1]])
    for sub in oid[2:]:
        chunk = [sub & 0x7F]
        sub >>= 7
        while sub:
            chunk.append(0x80 | (sub & 0x7F))
            sub >>= 7
        out += bytes(reversed(chunk))
    return ber(0x06, out)


def get_packet(request_id, oids):
    varbinds = b"".join(ber(0x30, ber_oid(o) + b"\x05\x00") for o in oids)
    pdu = ber(0xA0, ber(0x02, request_id.to_bytes(4, "big")) + b"\x02\x01\x00\x02\x01\x00" + ber(0x30, varbinds))
    return ber(0x30, b"\x02\x01\x01" + ber(0x04, b"public") + pdu)


def gets(address, oids, seconds):
    """GETs of `oids`, one outstanding, for `seconds`: the number answered."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    n, rid, end = 0, 1, time.time() + seconds
    while time.time() < end:
        s.sendto(get_packet(rid, oids), (address, 161))
        s.recv(65535)
        n += 1
        rid += 1
    s.close()
    return n


def gets_per_second(seconds=5.0):
    start = time.time()
    n = gets(snmp.CARD, [BASIC_SETTINGS + (10, 1)], seconds)
    return n / (time.time() - start)


def walk(address, oid, tool="snmpbulkwalk"):
    """One walk; the number of objects it listed."""
    rc, out, err = snmp.query(tool, "public", "-On", "." + ".".join(map(str, oid)), host=address, timeout=120)
    assert rc == 0 and "Timeout" not in err, err
    return len(out.splitlines())


def walk_seconds(tool):
    start = time.time()
    lines = walk(snmp.CARD, DEVICE, tool)
    return time.time() - start, lines


def walks(address, oid, seconds):
    n, end = 0, time.time() + seconds
    while time.time() < end:
        walk(address, oid)
        n += 1
    return n


# ---- the comparison ----

def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        a, _, b = part.partition("-")
        cpus.update(range(int(a), int(b or a) + 1))
    return cpus


def run_ns(*args):
    subprocess.run(["ip", "netns", "exec", PEER_NS] + list(args), check=True)


def run_time_ns(tid, pid=None):
    """Nanoseconds a thread (or a process's main thread) has run."""
    path = "/proc/%d/task/%d/schedstat" % (pid or tid, tid)
    with open(path) as f:
        return int(f.read().split()[0])


class Peer:
    """Debian's snmpd with "-d" in a namespace of its own, eight interfaces
    (lo, the link to this namespace and three pairs of its own)."""

    def __init__(self, cpu):
        self.proc = None
        self.dir = tempfile.mkdtemp(prefix="zk-snmpd-peer-")
        try:
            self.start(cpu)
        except BaseException:
            self.close()
            raise

    def start(self, cpu):
        subprocess.run(["ip", "netns", "del", PEER_NS], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "netns", "add", PEER_NS], check=True)
        run_ns("ip", "link", "set", "lo", "up")
        subprocess.run(["ip", "link", "add", PEER_LINK, "type", "veth", "peer", "name", "eth0", "netns", PEER_NS],
                       check=True)
        subprocess.run(["ip", "addr", "add", PEER_HOST_IP + "/24", "dev", PEER_LINK], check=True)
        subprocess.run(["ip", "link", "set", PEER_LINK, "up"], check=True)
        run_ns("ip", "addr", "add", PEER_IP + "/24", "dev", "eth0")
        run_ns("ip", "link", "set", "eth0", "up")
        for i in range(3):
            run_ns("ip", "link", "add", "if%da" % i, "type", "veth", "peer", "name", "if%db" % i)
            for end in "ab":
                run_ns("ip", "link", "set", "if%d%s" % (i, end), "up")
        conf = os.path.join(self.dir, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("agentaddress udp:%s:161\nrocommunity public 203.0.113.0/24\n"
                    "sysLocation simulated chassis\nsysContact operator\n" % PEER_IP)
        env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": self.dir, "SNMPCONFPATH": self.dir,
               "SNMP_PERSISTENT_DIR": self.dir, "MIBDIRS": self.dir, "MIBS": ""}
        self.log = os.path.join(self.dir, "snmpd.log")
        self.proc = subprocess.Popen(["ip", "netns", "exec", PEER_NS, "taskset", "-c", str(cpu), "/usr/sbin/snmpd",
                                      "-f", "-d", "-C", "-c", conf, "-Lf", self.log,
                                      "-p", os.path.join(self.dir, "snmpd.pid")],
                                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 20
        while time.time() < end and not self.answers():
            time.sleep(0.2)
        assert self.answers(), "snmpd did not answer"
        self.pid = self.proc.pid  # ip netns exec and taskset exec snmpd

    def answers(self):
        rc, out, _ = snmp.query("snmpget", "public", "-Oqv", "1.3.6.1.2.1.1.3.0", host=PEER_IP)
        return rc == 0 and out.strip() != ""

    def close(self):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        subprocess.run(["ip", "link", "del", PEER_LINK], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "netns", "del", PEER_NS], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def syscalls(tid, run):
    """strace's count of a thread's system calls while `run` runs: (calls,
    what run returned, the calls by name)."""
    out = tempfile.mktemp(prefix="zk-snmp-strace-")
    tracer = subprocess.Popen(["strace", "-c", "-o", out, "-p", str(tid)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    n = run()
    tracer.send_signal(2)
    tracer.wait(timeout=20)
    calls, names = 0, []
    with open(out) as f:
        for line in f:
            fields = line.split()
            if not fields or not fields[0][0].isdigit():
                continue
            if fields[-1] == "total":
                calls = int(fields[3])
            else:
                names.append("%s=%s" % (fields[-1], fields[3]))
    os.unlink(out)
    return calls, n, " ".join(names)


def compare(rounds, seconds):
    server_cpu = int(os.environ.get("SERVER_CPU", "1"))
    client_cpu = int(os.environ.get("CLIENT_CPU", "2"))
    other_cpus = cpu_list(os.environ.get("OTHER_CPUS", "4-7"))
    # The card and its peers inherit the other cores.
    os.sched_setaffinity(0, other_cpus)
    with Card("hdmi", time_scale="1") as card:
        card.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=20)
        tid = snmp.agent_thread(card.hostapp.pid)
        assert tid is not None, "the agent thread of hostapp was not found"
        os.sched_setaffinity(tid, {server_cpu})
        peer = Peer(server_cpu)
        try:
            os.sched_setaffinity(0, {client_cpu})
            servers = {
                "card": dict(address=snmp.CARD, tid=tid, pid=card.hostapp.pid,
                             one=[BASIC_SETTINGS + (10, 1)],
                             ten=[BASIC_SETTINGS + (c, 1) for c in range(4, 14)], walk=DEVICE),
                "snmpd": dict(address=PEER_IP, tid=peer.pid, pid=peer.pid,
                              one=[IF_ENTRY + (2, 1)],
                              ten=[IF_ENTRY + (c, 1) for c in range(2, 12)], walk=IF_ENTRY[:-1]),
            }
            objects = {who: walk(s["address"], s["walk"]) for who, s in servers.items()}
            kinds = {
                "GET of one table column": lambda s: gets(s["address"], s["one"], seconds),
                "GET of ten table columns": lambda s: gets(s["address"], s["ten"], seconds),
                "GETBULK walk": lambda s: walks(s["address"], s["walk"], seconds),
            }
            for s in servers.values():  # warm-up
                gets(s["address"], s["one"], 0.5)
            print("card: hostapp %d, agent thread %d; snmpd %d (-d); both on CPU %d, the load on CPU %d; "
                  "%d rounds of %.0f s; walks: card %d objects (device MIB), snmpd %d objects (ifTable)"
                  % (card.hostapp.pid, tid, peer.pid, server_cpu, client_cpu, rounds, seconds,
                     objects["card"], objects["snmpd"]))
            results = {(k, w): [] for k in kinds for w in servers}
            for r in range(rounds):
                for kind, run in kinds.items():
                    order = ["card", "snmpd"] if r % 2 == 0 else ["snmpd", "card"]
                    for who in order:
                        s = servers[who]
                        before = run_time_ns(s["tid"], s["pid"])
                        n = run(s)
                        used = run_time_ns(s["tid"], s["pid"]) - before
                        per = used / 1000.0 / max(n, 1)
                        results[(kind, who)].append(per)
                        print("round %d %-25s %-5s %6d requests, CPU %9.1f us each" % (r + 1, kind, who, n, per))
                        sys.stdout.flush()
            print()
            for kind in kinds:
                card_us = statistics.median(results[(kind, "card")])
                peer_us = statistics.median(results[(kind, "snmpd")])
                print("%-25s CPU per request: card %9.1f us, snmpd -d %9.1f us, card / snmpd %.2f x"
                      % (kind, card_us, peer_us, card_us / peer_us))
            print()
            for kind, key in (("GET of one table column", "one"), ("GET of ten table columns", "ten")):
                for who, s in servers.items():
                    calls, n, listing = syscalls(s["tid"], lambda: gets(s["address"], s[key], 1.0))
                    print("%-25s %-5s system calls per request %.2f (%s)" % (kind, who, calls / max(n, 1), listing))
        finally:
            peer.close()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "compare":
        compare(int(sys.argv[2]) if len(sys.argv) > 2 else 5, float(sys.argv[3]) if len(sys.argv) > 3 else 3.0)
        sys.exit(0)
    with Card("hdmi", time_scale="1") as card:
        card.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=20)
        gets_per_second(1.0)
        print("GET requests/s: %.0f" % gets_per_second())
        for tool in ("snmpbulkwalk", "snmpwalk"):
            t, lines = walk_seconds(tool)
            print("%s of the device MIB: %.3f s (%d objects)" % (tool, t, lines))
