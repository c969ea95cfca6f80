"""Settings accepted while the data partition is full: the card answers and
serves them, the stored files stay whole (the old settings), and once there
is room again the refresh thread writes them without being asked, so that
they come back after a restart.

The card's data partition is a small tmpfs mounted in a mount namespace of
this test process's own (never in the machine's); its log directory is a
separate mount, so that what the card logs meanwhile can be read.
"""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

from card import SOURCE, Card

sys.path.insert(0, os.path.join(SOURCE, "tests", "Lib-snmp"))
import snmp_tools as snmp  # noqa: E402

CLONE_NEWNS = 0x00020000
N = "QN21-QN20-MIB::"
T = "t"


def private_mounts():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


@pytest.fixture(scope="module")
def card():
    private_mounts()
    root = tempfile.mkdtemp(prefix="zk-card-full-")
    data = os.path.join(root, "zelkor_data")
    logs = os.path.join(root, "sim", "data-log")
    os.makedirs(data)
    os.makedirs(logs)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", data], check=True)
    os.makedirs(os.path.join(data, "log"))
    subprocess.run(["mount", "--bind", logs, os.path.join(data, "log")], check=True)
    c = Card(board="hdmi", root=root, start=False)
    try:
        c.start()
        assert c.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=60), "no agent"
        yield c
    finally:
        c.stop()
        subprocess.run(["umount", os.path.join(data, "log")], check=False)
        subprocess.run(["umount", data], check=False)
        shutil.rmtree(root, ignore_errors=True)


def post(card, key, body):
    status, reply = card.post(key, body)
    assert status == 200 and reply is not None, (key, status)
    return reply


def channel_of(reply, port):
    return reply["data"]["portlist"][port]["channellist"][0]


def fill(card):
    filler = card.path("/zelkor_data/filler")
    subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=4k"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    st = os.statvfs(card.path("/zelkor_data"))
    assert st.f_bavail == 0
    return filler


def served(card):
    """The settings as the card serves them."""
    sub = post(card, "GetSubboardParam.w", {"token": T})
    ipout = post(card, "GetIPOutputSettings.w", {"token": T})
    modules = post(card, "GetModules", {})["data"]["modulelist"]
    log = post(card, "GetLog.w", {"token": T, "prelasttime": 0})["data"]["log_setting"]
    services = post(card, "GetServiceList.w", {"token": T})["data"]["servicelist"]
    return {
        "rate": channel_of(sub, 0)["videoencoderrate"],
        "pmt": channel_of(sub, 0)["pmtpid"],
        "dport": channel_of(ipout, 1)["dport"],
        "sys": [m["value"] for m in modules if m["name"] == "SYS"][0],
        "debug": log["debug"],
        "eas": [s.get("easenable") for s in services],
        "gop": snmp.value(N + "gopSize.2"),
    }


NEW = {"rate": 7000, "pmt": 300, "dport": 5004, "sys": 0, "debug": 1, "eas": [0, 1], "gop": "24"}


def stored_files(card):
    names = ["KV_QV_4.conf", "oid.json", "EAS.config", "logSetting.json", "TS.config"]
    out = {}
    for name in names:
        path = card.path("/zelkor_data/" + name)
        out[name] = open(path, "rb").read() if os.path.exists(path) else None
    return out


def test_changes_made_while_full_are_stored_when_room_returns(card):
    before = served(card)
    assert all(before[k] != v for k, v in NEW.items() if k != "eas"), before
    assert before["eas"] != NEW["eas"], before
    files_before = stored_files(card)
    image_before = card.image()

    filler = fill(card)
    assert post(card, "SetSubboardParam.w", {"token": T, "portlist": [{"port": 0, "channellist": [
        {"channel": 0, "videoencoderrate": 7000, "pmtpid": 300}]}]})["code"] == 0
    assert post(card, "SetIPOutputSetting.w", {"token": T, "portlist": [{"port": 1, "channellist": [
        {"channel": 0, "dport": 5004}]}]})["code"] == 0
    assert post(card, "SetModulesAndlevel.w", {"token": T, "error": 1, "warning": 1, "info": 1, "debug": 1,
                                               "modulelist": [{"id": 1, "name": "SYS", "value": 0}]})["code"] == 0
    assert post(card, "SetServiceEas.w", {"token": T, "servicelist": [{"port": 0, "easenable": 0},
                                                                           {"port": 1, "easenable": 1}]})["code"] == 0
    rc, out, err = snmp.set_((N + "gopSize.2", "i", 24))
    assert rc == 0, err
    assert card.wait_for(lambda: served(card) == NEW, timeout=30), served(card)

    # The refresh thread has tried (and tries again): every store failed, one
    # complaint each, and the files on the partition are the old ones, whole.
    stores = ("parameter image", "parameter recovery file", "TS configuration", "EAS settings", "log settings")
    assert card.wait_for(lambda: all("Store %s failed" % what in card.log_text() for what in stores),
                         timeout=30), card.log_text()[-3000:]
    time.sleep(3)  # several of the refresh thread's retry periods at the card's time scale
    text = card.log_text()
    for what in stores:
        assert text.count("Store %s failed" % what) == 1, what
    # The writers' own complaints too, not once per retry.
    assert text.count("KV_QV_4.conf] failed") == 1
    assert "caught up" not in text
    assert stored_files(card) == files_before
    image = card.image()
    assert image["crc_ok"] and image["qv4_crc_ok"]
    assert image == image_before
    assert not [n for n in os.listdir(card.path("/zelkor_data")) if n.endswith(".tmp")]

    # Room again: the files catch up without another change.
    os.unlink(filler)
    assert card.wait_for(lambda: all("Stored %s caught up" % what in card.log_text() for what in stores),
                         timeout=30), card.log_text()[-3000:]
    assert card.cell(card.image(), 0, 85) == 7000
    assert card.cell(card.image(), 1, 81) == 24
    assert card.image()["tsip"]["u16DestPort"][1] == 5004
    assert json.loads(card.read("/zelkor_data/logSetting.json"))["LogModule"]["SYS"] == 0

    card.stop_hostapp()
    card.start_hostapp()
    assert card.wait_for(lambda: snmp.value(N + "gopSize.2") is not None, timeout=60), "no agent after the restart"
    assert served(card) == NEW
