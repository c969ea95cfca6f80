# Every key of the web command table over the real HTTP server of a simulated
# card: requests that must be refused (no modify right, bodies that are not
# JSON, no token, members of the wrong type or out of range) get their code
# and leave the card as it was; only the request line selects a command;
# bodies in several TCP writes reach their handler whole.
import json
import time

import pytest

from card import CARD_IP, WEB_PORT, Card
from webapp import Snapshot, check_reply, noisy_registers, post_in_pieces, wait_start_settled

# key: (needs the modify right, takes a token, a body that would act).
T = "t"
KEYS = {
    "Beat.w": (False, False, {}),
    "ReadReg.w": (False, True, {"token": T, "address": 14}),
    "WriteReg.w": (True, True, {"token": T, "address": 0x300, "value": 0x1234}),
    "GetSubboardDetail.w": (False, True, {"token": T}),
    "GetTSDetailStatus.w": (False, True, {"token": T, "port": 0, "channel": 0}),
    "ClearAllErr.w": (True, True, {"token": T}),
    "ClearAllTS.w": (True, True, {"token": T}),
    "GetSubboardTSInfo.w": (False, True, {"token": T}),
    "GetOutputBoardInfo.w": (False, True, {"token": T}),
    "SetTsOutput.w": (True, True, {"token": T, "tsversion": 1, "destversion": 1, "port": 0, "channel": 0,
                                   "destboardlist": []}),
    "SetProgramOutput.w": (True, True, {"token": T, "tsversion": 1, "destversion": 1, "programlist": []}),
    "GetSubboardParam.w": (False, True, {"token": T}),
    "SetSubboardParam.w": (True, True, {"token": T, "portlist": [{"port": 0, "channellist": [
        {"channel": 0, "gop": 30}]}]}),
    "GetIPOutputSettings.w": (False, True, {"token": T}),
    "SetIPOutputSetting.w": (True, True, {"token": T, "portlist": [{"port": 0, "channellist": [
        {"channel": 0, "dport": 1300}]}]}),
    "GetVideoResolutionParams.w": (False, True, {"token": T, "port": 0}),
    "getRTMPParameters.w": (False, True, {"token": T}),
    "setRtmpParameters.w": (True, True, {"token": T, "portlist": [{"port": 0, "channellist": [
        {"channel": 0, "enable": 0, "streamname": "s"}]}]}),
    "getRtmpStatus.w": (False, True, {"token": T}),
    "Debug.w": (False, True, {"token": T, "type": 15}),
    "Default.w": (True, True, {"token": T}),
    "Reboot.w": (True, True, {"token": T}),
    "GetInputTSStatus.w": (False, True, {"token": T}),
    "GetInputProgramStatus.w": (False, True, {"token": T}),
    "GetAC3PassthroughPriority.w": (False, True, {"token": T}),
    "SetAC3PassthroughPriority.w": (True, True, {"token": T, "portlist": [{"port": 0, "channellist": [
        {"channel": 0, "priority": 1}]}]}),
    "ApplyOutputSetting.w": (True, True, {"token": T}),
    "ImportEDID.w": (True, False, b""),
    "ExportEDID.w": (False, True, {"token": T}),
    "GetEasBoardExistStatus.w": (False, True, {"token": T}),
    "GetServiceList.w": (False, True, {"token": T}),
    "GetEasSourceInfo.w": (False, True, {"token": T}),
    "SetServiceEas.w": (True, True, {"token": T, "sourceip": "239.1.1.1", "commandport": 5000}),
    "ExportLogs.w": (True, True, {"token": T}),
    "ClearLogs.w": (True, True, {"token": T}),
    "SaveLog.w": (True, True, {"token": T}),
    "GetLog.w": (False, True, {"token": T, "prelasttime": 0}),
    "SetModulesAndlevel.w": (True, True, {"token": T, "modulelist": [{"id": 8, "name": "WEB", "value": 0}],
                                          "error": 0, "warning": 0, "info": 0, "debug": 1}),
    "GetModules": (False, False, {}),
    "ExportMibs.w": (True, True, {"token": T}),
}
# Commands that read no body: what it holds does not matter.
NO_BODY = {"Beat.w", "GetModules"}

# Members of the wrong type or outside their range: 774, nothing changes.
BAD_MEMBERS = [
    ("ReadReg.w", {"token": T, "address": "16"}),
    ("ReadReg.w", {"token": T, "address": -1}),
    ("ReadReg.w", {"token": T, "address": 1.5}),
    ("ReadReg.w", {"token": T, "address": 4294967296}),
    ("ReadReg.w", {"token": T}),
    ("WriteReg.w", {"token": T, "address": 0x300, "value": -1}),
    ("WriteReg.w", {"token": T, "address": 0x300, "value": 4294967296}),
    ("WriteReg.w", {"token": T, "address": 0x300, "value": "1"}),
    ("WriteReg.w", {"token": T, "address": 0x300}),
    ("Debug.w", {"token": T}),
    ("Debug.w", {"token": T, "type": "2", "params": [1]}),
    ("Debug.w", {"token": T, "type": 256}),
    ("Debug.w", {"token": T, "type": 2, "params": ["1"]}),
    ("Debug.w", {"token": T, "type": 2, "params": [-1]}),
    ("GetLog.w", {"token": T, "prelasttime": "0"}),
    ("GetLog.w", {"token": T, "prelasttime": -1}),
    ("SetModulesAndlevel.w", {"token": T, "modulelist": [{"id": 8, "name": "WEB", "value": 256}],
                              "error": 1, "warning": 1, "info": 1, "debug": 0}),
    ("SetModulesAndlevel.w", {"token": T, "error": 0.5, "warning": 1, "info": 1, "debug": 0}),
    ("GetTSDetailStatus.w", {"token": T, "port": "0", "channel": 0}),
    ("GetTSDetailStatus.w", {"token": T, "port": 2, "channel": 0}),
    ("GetTSDetailStatus.w", {"token": T, "port": 0, "channel": 1}),
    ("SetTsOutput.w", {"token": T, "tsversion": "1", "destversion": 1, "port": 0, "channel": 0,
                       "destboardlist": []}),
    ("SetTsOutput.w", {"token": T, "tsversion": 1, "destversion": 1, "port": 2, "channel": 0,
                       "destboardlist": []}),
    ("SetSubboardParam.w", {"token": T, "portlist": 5}),
    ("SetSubboardParam.w", {"token": T, "portlist": [{"port": 2, "channellist": [{"channel": 0, "gop": 30}]}]}),
    ("SetIPOutputSetting.w", {"token": T, "portlist": [{"port": 0, "channellist": [{"channel": 0,
                                                                                    "dport": 70000}]}]}),
    ("SetIPOutputSetting.w", {"token": T, "portlist": [{"port": 3, "channellist": [{"channel": 0,
                                                                                    "dport": 1300}]}]}),
    ("setRtmpParameters.w", {"token": T, "portlist": [{"port": 0, "channellist": [{"channel": 5, "enable": 0}]}]}),
]


@pytest.fixture(scope="module")
def card():
    with Card(board="hdmi") as c:
        wait_start_settled(c)
        c.post("ExportLogs.w")  # the download directory's steady state
        time.sleep(1.0)
        c.noisy = noisy_registers(c)
        yield c


def send(card, key, body):
    if isinstance(body, (dict, list)):
        body = json.dumps(body).encode()
    return card.post(key, body)


def expect(card, key, body, code):
    """Posts and checks the code and that nothing changed."""
    before = Snapshot(card, card.noisy)
    status, reply = send(card, key, body)
    assert status == 200, (key, status)
    assert reply is not None and reply["code"] == code, (key, body, reply)
    check_reply(key, reply)
    time.sleep(0.2)
    assert before.changes() == [], (key, body)


@pytest.mark.parametrize("key", sorted(k for k, v in KEYS.items() if v[0]))
def test_without_modify_right_nothing_happens(card, key):
    card.send_rights(0)
    try:
        frames = len(card.bb_frames())
        expect(card, key, KEYS[key][2], 1035)
        assert not [f for f in card.bb_frames()[frames:] if f.get("cmd") == 0xF02]
    finally:
        card.send_rights(1)


@pytest.mark.parametrize("key,body", [
    ("ReadReg.w", {"token": T, "address": 14}),
    ("GetLog.w", {"token": T, "prelasttime": 0}),
    ("ExportEDID.w", {"token": T}),
    ("Debug.w", {"token": T, "type": 15}),
    ("GetModules", {}),
])
def test_reading_commands_ask_no_right(card, key, body):
    card.send_rights(0)
    try:
        status, reply = send(card, key, body)
        assert status == 200 and reply["code"] == 0, reply
        check_reply(key, reply)
    finally:
        card.send_rights(1)


def test_debug_types_that_change_the_card_ask_for_the_right(card):
    card.send_rights(0)
    try:
        for t, params in ((2, [1]), (14, [1]), (19, [0])):
            expect(card, "Debug.w", {"token": T, "type": t, "params": params}, 1035)
    finally:
        card.send_rights(1)


BAD_BODIES = {
    "not JSON": b"{token: t",
    "empty": b"",
    "no token": {"address": 14},
    "token not a string": {"token": 5, "address": 14},
}


# Every key with every bad body, except a key that takes no token with the
# bodies that only get its token wrong: those ask it nothing. A key that
# reads no body, and ImportEDID.w, which reads an upload, get them all.
TOKEN_BODIES = {"no token", "token not a string"}
BAD_BODY_CASES = [(key, what) for key in sorted(KEYS) for what in sorted(BAD_BODIES)
                  if KEYS[key][1] or key in NO_BODY or key == "ImportEDID.w" or what not in TOKEN_BODIES]


@pytest.mark.parametrize("key,what", BAD_BODY_CASES, ids=["%s-%s" % case for case in BAD_BODY_CASES])
def test_bad_bodies(card, key, what):
    body = BAD_BODIES[what]
    if key in NO_BODY:
        code = 0
    elif key == "ImportEDID.w":
        code = 4  # no EDID file in the upload
    else:
        code = 774
    expect(card, key, body, code)


@pytest.mark.parametrize("key,body", BAD_MEMBERS, ids=["%s-%d" % (k, i) for i, (k, _) in enumerate(BAD_MEMBERS)])
def test_members_of_wrong_type_or_range(card, key, body):
    before = card.post("GetModules", {})[1]
    expect(card, key, body, 774)
    assert card.post("GetModules", {})[1] == before


def test_chassis_type_only_as_number_0_or_1(card):
    for value in ("1", 7, 0.5):
        status, reply = card.post("Beat.w", {"token": ""})
        status, reply = card.post("GetLog.w", {"token": "", "chassistype": value, "prelasttime": 0})
        assert reply["code"] == 0


@pytest.mark.parametrize("headers", [{"Cookie": "page=Beat.w"}, {"Referer": "http://198.51.100.10:8080/Beat.w"},
                                     {"User-Agent": "GetModules ReadReg.w"}])
def test_key_only_outside_the_request_line_is_not_found(card, headers):
    status, _ = card.post_raw("/index.cgi", b'{"token":"t"}', headers=headers)
    assert status == 404


def test_earlier_row_wins_when_two_keys_are_named(card):
    status, reply = card.post("GetModules", {"token": T}, target="/Beat.w?next=GetModules")
    assert status == 200 and reply["data"] == {}


@pytest.mark.parametrize("size", [2047, 2048, 2049, 20000])
def test_bodies_in_several_writes_reach_the_handler_whole(card, size):
    # The register to read comes last: a body cut anywhere is not JSON, or
    # names no address.
    tail = ', "address": 14}'
    head = '{"token": "'
    pad = size - len(head) - len('"') - len(tail)
    body = (head + "x" * pad + '"' + tail).encode()
    assert len(body) == size
    status, payload = post_in_pieces(CARD_IP, WEB_PORT, "/ReadReg.w", body, pieces=5)
    assert status == 200
    reply = json.loads(payload)
    assert reply["code"] == 0 and reply["data"]["value"] == card.reg(14)
