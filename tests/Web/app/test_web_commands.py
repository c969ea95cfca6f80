# The system, register, EDID, log and MIB commands over the real HTTP server
# of a simulated HDMI card, checked against the simulated board, the module
# simulators, the back board, curl, tar and edid-decode.
import json
import os
import shutil
import subprocess
import tarfile
import io
import time

import pytest

from card import CARD_IP, WEB_PORT, Card
from webapp import check_reply, multipart

T = "t"
URL = "http://%s:%d" % (CARD_IP, WEB_PORT)


@pytest.fixture(scope="module")
def card():
    with Card(board="hdmi") as c:
        yield c


def ok(card, key, body=None):
    status, reply = card.post(key, body if body is not None else {"token": T})
    assert status == 200 and reply is not None, (key, status)
    check_reply(key, reply)
    return reply


# ---- registers ----

def test_logic_registers_round_trip(card):
    assert ok(card, "WriteReg.w", {"token": T, "address": 0x300, "value": 0xFEDCBA98})["code"] == 0
    assert card.reg(0x300) == 0xFEDCBA98
    card.set_reg(0x301, 0x13572468)
    assert ok(card, "ReadReg.w", {"token": T, "address": 0x301}) == {"code": 0, "description": None,
                                                                       "data": {"value": 0x13572468}}


def module_regs(card, channel):
    regs = {}
    try:
        with open(card.path("/sim/oxbin/ch%d/gs2971.regs" % channel)) as f:
            for line in f:
                a, v = line.split()
                regs[int(a, 0)] = int(v, 0)
    except OSError:
        pass
    return regs


@pytest.mark.parametrize("address,channel", [(0x80000042, 0), (0x40000043, 1)])
def test_module_registers_behind_bit_31(card, address, channel):
    reg = address & 0xFFFF
    assert ok(card, "WriteReg.w", {"token": T, "address": address, "value": 0xA5C3})["code"] == 0
    assert module_regs(card, channel).get(reg) == 0xA5C3
    assert reg not in module_regs(card, 1 - channel)
    assert ok(card, "ReadReg.w", {"token": T, "address": address})["data"]["value"] == 0xA5C3


def wait_modules_settled(card):
    """Waits until the card's own work with the encoder modules after its
    start is done: it has read both modules' versions (once in its life)
    and restarted each channel whose input it found changed (the restart
    configures the module). A module silenced under that work keeps the
    modules' dialogue held for the work's tries, longer than a register
    command waits for it, also after the silence has ended."""
    def versions_read():
        reply = ok(card, "Debug.w", {"token": T, "type": 99})
        return "V0.0.0" not in (reply["OxbinVersion1"], reply["OxbinVersion2"])

    def restarts_done():
        text = card.log_text()
        for port in (0, 1):
            if "Port-%d video " % port not in text:
                return False  # the input not looked at yet
            change = text.rfind("Input Resolution[%d] Modify" % port)
            if change >= 0 and "port-%d still need reset 0 times" % port not in text[change:]:
                return False
        return True
    assert card.wait_for(lambda: versions_read() and restarts_done(), timeout=90, step=0.25), \
        "the card's start-up work with the modules did not end"


def test_silent_module_answers_code_1(card):
    wait_modules_settled(card)
    card.module_faults(0, [{"cmd": None, "count": 1000000, "fault": "silence"}])
    try:
        reply = ok(card, "ReadReg.w", {"token": T, "address": 0x80000042})
        assert reply == {"code": 1, "description": None, "data": {"value": 0}}
        assert ok(card, "WriteReg.w", {"token": T, "address": 0x80000042, "value": 1})["code"] == 1
    finally:
        card.module_faults(0, None)
    assert ok(card, "ReadReg.w", {"token": T, "address": 0x80000042})["code"] == 0


# ---- EDID ----

def edid_with_serial(edid, serial):
    """The EDID with another serial number in its base block (checksum fixed)."""
    b = bytearray(edid)
    b[12:16] = serial.to_bytes(4, "little")
    b[127] = (-sum(b[:127])) & 0xFF
    return bytes(b)


def curl_upload(path, name="edid.bin"):
    out = subprocess.run(["curl", "-s", "-F", "file=@%s;filename=%s" % (path, name), URL + "/ImportEDID.w"],
                         stdout=subprocess.PIPE, check=True).stdout
    return json.loads(out)


def test_edid_import_through_curl_and_export(card, tmp_path):
    stored = card.read("/zelkor_data/edid.bin", "rb")
    reply = ok(card, "ExportEDID.w")
    status, body = card.get("/" + reply["data"]["uri"])
    assert status == 200 and body == stored

    new = edid_with_serial(stored, 0x1234ABCD)
    upload = tmp_path / "new.bin"
    upload.write_bytes(new)
    reply = curl_upload(upload)
    check_reply("ImportEDID.w", reply)
    assert reply == {"code": 0, "description": None, "data": {"delay": 5}}
    assert card.read("/zelkor_data/edid.bin", "rb") == new
    decoded = subprocess.run(["edid-decode", card.path("/zelkor_data/edid.bin")], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True).stdout
    assert "305441741" in decoded or "0x1234abcd" in decoded.lower(), decoded

    uri = ok(card, "ExportEDID.w")["data"]["uri"]
    time.sleep(1.5)  # the server trusts what it knew of a file for up to a second
    status, body = card.get("/" + uri)
    assert body == new

    for bad in (b"", os.urandom(100), new[:128], new[:-1] + bytes([new[-1] ^ 1])):
        upload.write_bytes(bad)
        reply = curl_upload(upload)
        assert reply["code"] != 0, bad[:8]
        check_reply("ImportEDID.w", reply)
        assert card.read("/zelkor_data/edid.bin", "rb") == new


# ---- log ----

# The card's own load watch, which a machine busy with other work makes it
# log at any moment: never part of what a test looks for.
LOAD_WATCH = "Error: cpu rate:"


def drain(card):
    data = ok(card, "GetLog.w", {"token": T, "prelasttime": 0})["data"]
    data["log_content"] = [e for e in data["log_content"] if LOAD_WATCH not in e["log"]]
    return data


def logged_read(card, address):
    """A module register read, which logs an INFO line of module SYS."""
    ok(card, "ReadReg.w", {"token": T, "address": address})
    return "read sdi reg 0x%x" % address


def lines(data):
    return [e["log"] for e in data["log_content"]]


def levels(card, error=1, warning=1, info=1, debug=0, modules=None):
    body = {"token": T, "error": error, "warning": warning, "info": info, "debug": debug}
    if modules is not None:
        body["modulelist"] = modules
    assert ok(card, "SetModulesAndlevel.w", body)["code"] == 0


def test_get_log_takes_the_lines_since_the_last_read(card):
    marker = logged_read(card, 0x80000011)
    data = drain(card)
    assert any(marker in line for line in lines(data)), lines(data)
    assert data["log_setting"] == {"error": 1, "warning": 1, "info": 1, "debug": 0}
    # The card's own threads may log meanwhile: the next read has what was
    # logged since, never what the first took.
    later = logged_read(card, 0x80000017)
    texts = lines(drain(card))
    assert not any(marker in line for line in texts), texts
    assert any(later in line for line in texts), texts


def test_set_modules_and_level_changes_what_reaches_the_cache(card):
    try:
        levels(card, info=0)
        drain(card)
        marker = logged_read(card, 0x80000012)
        data = drain(card)
        assert not any(marker in line for line in lines(data))
        assert data["log_setting"]["info"] == 0

        levels(card, modules=[{"id": 1, "name": "SYS", "value": 0}])
        sys_module = [m for m in ok(card, "GetModules", {})["data"]["modulelist"] if m["name"] == "SYS"]
        assert sys_module[0]["value"] == 0
        marker = logged_read(card, 0x80000013)
        assert not any(marker in line for line in lines(drain(card)))
    finally:
        levels(card, modules=[{"id": 1, "name": "SYS", "value": 1}])
    marker = logged_read(card, 0x80000014)
    assert any(marker in line for line in lines(drain(card)))


def stored_log_settings(card):
    return json.loads(card.read("/zelkor_data/logSetting.json"))


def test_missing_level_keeps_the_earlier_ones(card):
    try:
        status, reply = card.post("SetModulesAndlevel.w", {"token": T, "error": 0, "warning": 0, "debug": 1})
        assert reply["code"] == 774
        assert drain(card)["log_setting"] == {"error": 0, "warning": 0, "info": 1, "debug": 0}
        # What was set is stored too.
        assert stored_log_settings(card)["LogLevel"] == {"ERROR": 0, "WARNING": 0, "INFO": 1, "DEBUG": 0}
    finally:
        levels(card)


def test_log_settings_survive_a_restart(card):
    try:
        levels(card, info=0, debug=1, modules=[{"id": 1, "name": "SYS", "value": 0},
                                               {"id": 8, "name": "WEB", "value": 0}])
        stored = stored_log_settings(card)
        assert stored["LogLevel"] == {"ERROR": 1, "WARNING": 1, "INFO": 0, "DEBUG": 1}
        assert stored["LogModule"]["SYS"] == 0 and stored["LogModule"]["WEB"] == 0
        card.stop_hostapp()
        card.start_hostapp()
        modules = {m["name"]: m["value"] for m in ok(card, "GetModules", {})["data"]["modulelist"]}
        assert modules["SYS"] == 0 and modules["WEB"] == 0 and modules["PARAM"] == 1
        assert drain(card)["log_setting"] == {"error": 1, "warning": 1, "info": 0, "debug": 1}
    finally:
        levels(card, modules=[{"id": 1, "name": "SYS", "value": 1}, {"id": 8, "name": "WEB", "value": 1}])
    assert stored_log_settings(card)["LogModule"]["WEB"] == 1


def test_cached_lines_are_utf8_cut_on_a_character_boundary(card):
    # With DEBUG on, the token check logs the token: a long one of two-byte
    # characters and one with bytes that are no UTF-8 at all.
    try:
        levels(card, debug=1)
        drain(card)
        body = ('{"token": "%s", "address": 14}' % ("\u00e9" * 200)).encode()
        card.post_raw("/ReadReg.w", body)
        card.post_raw("/ReadReg.w", b'{"token": "bad\xff\xfe\xc3(end", "address": 14}')
        status, raw = card.post_raw("/GetLog.w", b'{"token": "t", "prelasttime": 0}')
        reply = json.loads(raw.decode("utf-8"))  # strict: the reply is valid UTF-8
        check_reply("GetLog.w", reply)
        texts = lines(reply["data"])
        long = [t for t in texts if "token = \u00e9" in t]
        assert long and all(len(t.encode()) <= 255 for t in long)
        assert any("token = bad" in t for t in texts)
    finally:
        levels(card)


def test_clear_logs_empties_the_cache(card):
    start = len(card.log_text())
    marker = logged_read(card, 0x80000015)
    # The line was logged before the clear: the card's syslog file has it,
    # written with the cache (a read of the cache would take it out).
    assert card.wait_for(lambda: marker in card.log_text()[start:]), marker
    assert ok(card, "ClearLogs.w") == {"code": 0, "description": None}
    after = logged_read(card, 0x80000016)
    # The card's own threads may log meanwhile; what was logged before the
    # clear is gone, what was logged after it is there.
    texts = lines(drain(card))
    assert not any(marker in line for line in texts), texts
    assert any(after in line for line in texts), texts
    assert any(line.startswith("syslogd -s 0") for line in card.journal())


# ---- exports ----

def download(card, uri):
    status, body = card.get("/" + uri)
    assert status == 200, uri
    return tarfile.open(fileobj=io.BytesIO(body), mode="r:gz").getnames()


def test_log_export_and_save_log(card):
    reply = ok(card, "ExportLogs.w")
    names = download(card, reply["data"]["uri"])
    assert "./log.txt" in names
    time.sleep(1.5)  # the server trusts a file's size for up to a second
    saved = ok(card, "SaveLog.w")
    time.sleep(1.5)
    assert saved["data"]["url"] == reply["data"]["uri"]
    assert download(card, saved["data"]["url"]) == names
    assert not os.path.exists("/tmp/weblog")


def stand_in_mibs(card):
    d = card.path("/zelkor_app/bin/MIBs")
    os.makedirs(d, exist_ok=True)
    for n in range(1, 18):
        with open(os.path.join(d, "QN21-QN20-MIB%u.txt" % n), "w") as f:
            f.write("QN21-QN20-MIB%u DEFINITIONS ::= BEGIN\nEND\n" % n)
    return d


def test_mib_export(card):
    d = stand_in_mibs(card)
    try:
        reply = ok(card, "ExportMibs.w")
        names = download(card, reply["data"]["uri"])
        board = reply["data"]["uri"][len("download/"):-len("_MIB.tar.gz")]
        mibs = [n for n in names if n.startswith("MIB/")]
        assert len(mibs) == 1 and mibs[0].startswith("MIB/%s_MIB" % board) and mibs[0].endswith(".txt"), names
        assert not os.path.exists("/tmp/QN-21_MIB.tar.gz")
    finally:
        shutil.rmtree(d)
    # Without its text the export fails, and the old archive is gone.
    status, reply = card.post("ExportMibs.w", {"token": T})
    assert reply["code"] == 1
    time.sleep(1.5)  # the server trusts what it knew of a file for up to a second
    status, _ = card.get("/download/%s_MIB.tar.gz" % board)
    assert status == 404


def test_export_steps_that_fail_are_answered(card):
    tmp = card.path("/tmp")
    os.rename(tmp, tmp + ".away")
    try:
        with open(tmp, "w") as f:
            f.write("not a directory\n")
        status, reply = card.post("ExportLogs.w", {"token": T})
        assert reply["code"] == 780
        check_reply("ExportLogs.w", reply)
        status, reply = card.post("SaveLog.w", {"token": T})
        assert reply["code"] == 780
    finally:
        os.unlink(tmp)
        os.rename(tmp + ".away", tmp)
    assert ok(card, "ExportLogs.w")["code"] == 0


# ---- system ----

def test_debug_bandwidth_test_and_erase_request(card):
    ok(card, "Debug.w", {"token": T, "type": 2, "params": [1]})
    assert card.reg(0x10D) == 0xC633640A  # 198.51.100.10
    ok(card, "Debug.w", {"token": T, "type": 2, "params": [0]})
    assert card.reg(0x10D) == 0

    ok(card, "Debug.w", {"token": T, "type": 19})
    assert not card.exists("/zelkor_data/EraseDataMtd.flag")
    with open(card.path("/zelkor_app/bin/EraseDataMtd.sh"), "w") as f:
        f.write("#!/bin/sh\n")
    reply = ok(card, "Debug.w", {"token": T, "type": 19, "params": [0, 1, 2]})
    assert reply["data"] == [0] * 16
    assert card.exists("/zelkor_data/EraseDataMtd.flag")


def test_debug_ssh_and_unknown_types(card):
    ok(card, "Debug.w", {"token": T, "type": 14, "params": [1]})
    ok(card, "Debug.w", {"token": T, "type": 14, "params": [0]})
    journal = card.journal()
    assert "/etc/init.d/dropbear start" in journal and "/etc/init.d/dropbear stop" in journal
    assert ok(card, "Debug.w", {"token": T, "type": 15})["data"] == [0] * 16
    assert ok(card, "Debug.w", {"token": T, "type": 0, "params": [4]})["data"] == [0] * 16
    assert ok(card, "Debug.w", {"token": T, "type": 99})["code"] == 0


def test_reboot_asks_the_back_board(card):
    before = len(card.bb_frames())
    assert ok(card, "Reboot.w") == {"code": 0, "description": None, "data": {"delay": 360}}
    assert card.wait_for(lambda: [f for f in card.bb_frames()[before:] if f.get("cmd") == 0xF02], timeout=10)
    assert "reboot" in card.journal()


def test_default_restores_the_factory_settings(card):
    assert ok(card, "Default.w")["code"] == 0
    factory_image = card.image()["cells"]
    factory_eas = card.read("/zelkor_data/EAS.config", "rb")
    # Settings away from the factory's.
    levels(card, debug=1)
    with open(card.path("/zelkor_data/EAS.config"), "r+b") as f:
        f.seek(4)
        f.write(b"\x55\xaa")
    with open(card.path("/zelkor_data/TS.config"), "wb") as f:
        f.write(b"old routing")
    reply = ok(card, "Default.w")
    assert reply == {"code": 0, "description": None, "data": {"defaultDelay": 2}}
    assert card.image()["cells"] == factory_image
    assert card.read("/zelkor_data/EAS.config", "rb") == factory_eas
    assert not card.exists("/zelkor_data/TS.config")
    assert json.loads(card.read("/zelkor_data/logSetting.json"))["LogLevel"]["DEBUG"] == 0
    assert drain(card)["log_setting"]["debug"] == 0


def test_debug_shows_the_modules_versions(card):
    def versions():
        r = ok(card, "Debug.w", {"token": T, "type": 99})
        return r if r["OxbinVersion1"] != "V0.0.0" else None
    reply = card.wait_for(versions, timeout=20, step=0.5)
    assert reply is not None
    # The module simulators report firmware 1.0.0 and "Linux module <n>".
    assert (reply["OxbinVersion1"], reply["OxbinVersion2"]) == ("V1.0.0", "V1.0.0")
    assert reply["OxbinKernelInfo1"] in ("watiting...", "Linux module 0")
