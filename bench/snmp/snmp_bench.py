"""SNMP agent benchmark on a simulated card: GET requests per second (one
varbind, one outstanding request, raw UDP) and the time of a full
snmpbulkwalk / snmpwalk of the device MIB. Run by hand, as root:

    ZK_HOSTAPP=build/run/src/main/hostapp ZK_HTTPD_PLUGINS=build/run/httpd-plugins \\
    PYTHONPATH=tests/support:tests/Lib-snmp unshare -n /usr/bin/python3 bench/snmp/snmp_bench.py
"""
import socket
import time

from card import Card
import snmp_tools as snmp

# GET of videoEncodeRate.1 (.1.3.6.1.4.1.32473.8.2.1.1.10.1), community public, v2c.
OID = bytes([0x06, 0x0E, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xFD, 0x59, 0x08, 0x02, 0x01, 0x01, 0x0A, 0x01])


def get_packet(request_id):
    varbind = b"\x30" + bytes([len(OID) + 2]) + OID + b"\x05\x00"
    varbinds = b"\x30" + bytes([len(varbind)]) + varbind
    rid = b"\x02\x04" + request_id.to_bytes(4, "big")
    pdu_body = rid + b"\x02\x01\x00\x02\x01\x00" + varbinds
    pdu = b"\xa0" + bytes([len(pdu_body)]) + pdu_body
    msg = b"\x02\x01\x01\x04\x06public" + pdu
    return b"\x30" + bytes([len(msg)]) + msg


def gets_per_second(seconds=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    n, rid, end = 0, 1, time.time() + seconds
    start = time.time()
    while time.time() < end:
        s.sendto(get_packet(rid), (snmp.CARD, 161))
        s.recv(2048)
        n += 1
        rid += 1
    return n / (time.time() - start)


def walk_seconds(tool):
    start = time.time()
    rc, out, err = snmp.query(tool, "public", "-On", snmp.DEVICE, timeout=120)
    assert rc == 0, err
    return time.time() - start, len(out.splitlines())


if __name__ == "__main__":
    with Card("hdmi", time_scale="1") as card:
        card.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=20)
        gets_per_second(1.0)
        print("GET requests/s: %.0f" % gets_per_second())
        for tool in ("snmpbulkwalk", "snmpwalk"):
            t, lines = walk_seconds(tool)
            print("%s of the device MIB: %.3f s (%d objects)" % (tool, t, lines))
