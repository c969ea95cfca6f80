"""Debian's net-snmp command-line tools as the tests' SNMP manager, kept off
the machine's own SNMP files: each run gets a private configuration and
persistent directory, and loads MIBs only from the device MIB's directory
and sim/snmp/mibs, the stand-in of the standard SMI module."""
import os
import subprocess
import tempfile

SOURCE = os.environ.get("ZK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
MIB_DIRS = os.path.join(SOURCE, "sim", "snmp", "mibs") + ":" + os.path.join(SOURCE, "src", "Lib-snmp", "mibs")
MIB = "QN21-QN20-MIB"
CARD = "198.51.100.10"
ENTERPRISE = ".1.3.6.1.4.1.32473"
DEVICE = ENTERPRISE + ".8"

_home = tempfile.mkdtemp(prefix="zk-snmp-manager-")


def env():
    return {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": _home, "SNMPCONFPATH": _home,
            "SNMP_PERSISTENT_DIR": _home, "MIBDIRS": MIB_DIRS, "MIBS": MIB}


def tool(name, *args, timeout=30):
    """Runs a tool; returns (exit status, standard output, standard error)."""
    p = subprocess.run([name] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env(),
                       timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def query(name, community, *args, host=CARD, options=(), timeout=60):
    """Each request is given 15 s to be answered before it is sent once more:
    a card on a busy machine may take seconds over a SET that writes its
    settings (a SET sent again after an answer that was merely slow would be
    applied twice), while a request that a full receive queue dropped (after
    a flood) is answered only when sent again."""
    return tool(name, "-v2c", "-c", community, "-t", "15", "-r", "1", *options, host, *args, timeout=timeout)


def get(*oids, community="public", flags=("-On",)):
    return query("snmpget", community, *flags, *oids)


def set_(*triples, community="private"):
    """triples: (oid, type letter, value) ...; the values go to the card
    unchecked (-Ir), so that the card's own judgement is tested."""
    args = []
    for o, t, v in triples:
        args += [o, t, str(v)]
    return query("snmpset", community, *args, options=("-Ir",))


def value(name_or_oid, community="public"):
    """The value of one object as text (-Oqv), or None when it has none."""
    rc, out, err = query("snmpget", community, "-Oqv", name_or_oid)
    if rc != 0:
        return None
    out = out.strip()
    if out.startswith("No Such") or not out:
        return None
    return out


def ber(tag, body):
    """One BER element: tag, definite length, body."""
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    elif n < 0x100:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + body


def agent_thread(pid):
    """The thread id of hostapp's SNMP agent, or None."""
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
            if f.read().strip() == "Snmpd_Server":
                return int(task)
    return None
