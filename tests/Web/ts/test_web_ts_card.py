"""The transport-stream pages over the real HTTP server of a whole simulated
card in slot 0, with output boards in slots 3 and 5, each a peer in its own
network namespace that records what it receives (sim/peers/chassis_slot.py)
and decodes it as a board would (sim/peers/slot_mirror.py). Replies are
checked against schemas.json, written from the commands' reply
descriptions."""
import json

import pytest

from card import Card
from ts_web import (ADD_PID, ADD_PROG, ADD_TS, BITS_PER_PACKET, CLEAR, DEL_TS, DONE, MUX, PID_STATUS_REG, TOKEN,
                    channel_info, code_of, messages, mirror, ok, push_record, set_ts, slot_mirror, snapshot,
                    stored_ts_dests, ts_info, validate, wait_boards, words, write_meters)


# Board in slot 3: 2 ports of 8 channels, channel 3 busy (status 1), channel 5
# unusable (status 3). Board in slot 5: one port of 8 channels.
STATUS_3 = bytearray(256)
STATUS_3[3] = 1
STATUS_3[5] = 3


@pytest.fixture(scope="module")
def card():
    c = Card(board="hdmi", slots=(3, 5))
    try:
        # The back board's own record: the card's status loop starts on it.
        assert c.bb_command("bbrecord").returncode == 0
        push_record(c, 3, u8BoardFunctionType=3, u8PortNum=2, u16OutputChannelNum=16, u8BoardDescriptor="OUT-A",
                    u8OutputChannelStatus=STATUS_3.hex())
        push_record(c, 5, u8BoardFunctionType=4, u8PortNum=1, u16OutputChannelNum=8, u8BoardDescriptor="OUT-B")
        wait_boards(c, 2)
        yield c
    finally:
        c.stop()


@pytest.fixture
def clean(card):
    """Routing cleared and applied before the test."""
    ok(card, "ClearAllTS.w")
    ok(card, "ApplyOutputSetting.w")
    return card


def service_of(card, port):
    return channel_info(card, port)["programlist"][0]["serviceid"]


# ---- board and status replies ----

def test_subboard_detail(card):
    reply = ok(card, "GetSubboardDetail.w")
    validate("GetSubboardDetail.w", reply)
    assert reply["data"]["boardname"].startswith("KV-QN-21")
    # The HDMI card reports its encoder hardware type, not the SDI card's flags.
    assert "tsipsupport" not in reply["data"]


def test_output_boards_from_their_records(card):
    reply = wait_boards(card, 2)
    validate("GetOutputBoardInfo.w", reply)
    boards = reply["data"]["boardlist"]
    assert boards == [
        {"board": 3, "boardname": "OUT-A", "portnumber": 2, "channelnumber": 16, "portlist": [8, 8],
         # Channel 3 (status 1) is a channel type but not free; channel 5 (status 3) neither.
         "channellist": [0xFFFF & ~(1 << 3) & ~(1 << 5)] + [0] * 7,
         "channeltypelist": [0xFFFF & ~(1 << 5)] + [0] * 7},
        {"board": 5, "boardname": "OUT-B", "portnumber": 1, "channelnumber": 8, "portlist": [8],
         "channellist": [0xFF] + [0] * 7, "channeltypelist": [0xFF] + [0] * 7},
    ]
    assert reply["data"]["version"] == 100
    # A board whose record stops naming it an output board leaves the list.
    push_record(card, 5, u8BoardFunctionType=1, u8PortNum=1, u16OutputChannelNum=8, u8BoardDescriptor="OUT-B")
    try:
        assert [b["board"] for b in wait_boards(card, 1)["data"]["boardlist"]] == [3]
    finally:
        push_record(card, 5, u8BoardFunctionType=4, u8PortNum=1, u16OutputChannelNum=8, u8BoardDescriptor="OUT-B")
        wait_boards(card, 2)


# ---- routing ----

def test_set_ts_output_sends_records_in_order(clean):
    card = clean
    before = {s: len(messages(card, s)) for s in (3, 5)}
    set_ts(card, 0, [{"board": 3, "channellist": words(1, 2), "bypasslist": words(2)},
                     {"board": 5, "channellist": words(7)}])
    got3 = messages(card, 3)[before[3]:]
    got5 = messages(card, 5)[before[5]:]
    # The stream, then per channel its program and the program's PIDs, then done.
    assert [c for c, _ in got3] == [ADD_TS, ADD_PROG, ADD_PID, ADD_PROG, ADD_PID, DONE]
    assert [c for c, _ in got5] == [ADD_TS, ADD_PROG, ADD_PID, DONE]
    ts_records = slot_mirror.decode(ADD_TS, got3[0][1])
    assert sorted((r["u16ChannelID"], r["u8BypassFlag"]) for r in ts_records) == [(1, 0), (2, 1)]
    assert all(r["u8SrcSlotID"] == 0 and r["u8ValidFlag"] == 1 for r in ts_records)
    assert {line.split()[2] for line in mirror(card, 5).lines() if line.startswith("TS ")} == {"7"}

    info = ts_info(card)
    ch = info["portlist"][0]["channellist"][0]
    assert ch["destboardnumber"] == 2
    assert [(b["board"], b["boardname"], b["channellist"], b["bypasslist"]) for b in ch["destboardlist"]] == [
        (3, "OUT-A", words(1, 2), words(2)), (5, "OUT-B", words(7), [0] * 8)]
    assert ch["destboardlist"][0]["portnumber"] == 2 and ch["destboardlist"][0]["portlist"] == [8, 8]
    assert info["isconfigsaved"] is False

    # One channel less on board 3, board 5 dropped.
    before = {s: len(messages(card, s)) for s in (3, 5)}
    set_ts(card, 0, [{"board": 3, "channellist": words(1)}])
    assert [c for c, _ in messages(card, 3)[before[3]:]] == [DEL_TS, DONE]
    assert [c for c, _ in messages(card, 5)[before[5]:]] == [DEL_TS, DONE]
    assert [line for line in mirror(card, 5).lines() if line.startswith("TS ")] == []

    # Without a list the stream goes nowhere.
    body = dict(TOKEN, tsversion=1, destversion=1, port=0, channel=0)
    ok(card, "SetTsOutput.w", body)
    assert channel_info(card, 0)["destboardnumber"] == 0


def test_apply_sends_mux_rewrites_the_input_table_and_stores(clean):
    card = clean
    set_ts(card, 1, [{"board": 5, "channellist": words(2)}])
    assert ts_info(card)["isconfigsaved"] is False
    lut_before = card.read("/sim/logic/input_lut.txt")
    stored_before = stored_ts_dests(card)
    before = len(messages(card, 5))
    ok(card, "ApplyOutputSetting.w")
    validate("plain", card.post("ApplyOutputSetting.w", TOKEN)[1])
    assert [c for c, _ in messages(card, 5)[before:]][:1] == [MUX]
    assert ts_info(card)["isconfigsaved"] is True
    lut_after = card.read("/sim/logic/input_lut.txt")
    assert lut_after != lut_before
    assert "pid " in lut_after, lut_after
    stored = stored_ts_dests(card)
    assert stored != stored_before
    assert any(kind == "ts" and 5 in slots for kind, _, slots in stored), stored
    # The logic's IP engine has the board's address for its entry.
    assert "0x%08x" % (0xC6336400 + 35) in card.read("/sim/logic/tsip_cpu.txt").lower()


def test_set_program_output(clean):
    card = clean
    sid = service_of(card, 1)
    before = len(messages(card, 5))
    body = dict(TOKEN, tsversion=2, destversion=2, programlist=[
        {"port": 1, "channel": 0, "serviceid": sid, "descramble": 0,
         "destboardlist": [{"board": 5, "channellist": words(4)}]},
        {"port": 0, "channel": 0},  # no service id: skipped
        "not an object",
    ])
    ok(card, "SetProgramOutput.w", body)
    got = messages(card, 5)[before:]
    assert [c for c, _ in got] == [ADD_PROG, ADD_PID, DONE]
    [prog_record] = slot_mirror.decode(ADD_PROG, got[0][1])
    # The board gives the program its own service id; the card names the one it has.
    assert (prog_record["u16OldServiceID"], prog_record["u16ChannelID"], prog_record["u8SourceSlotID"]) == (sid, 4, 0)
    assert all(r["u16ChannelID"] == 4 for r in slot_mirror.decode(ADD_PID, got[1][1]))
    progs = [line for line in mirror(card, 5).lines() if line.startswith("PROG ")]
    assert len(progs) == 1 and progs[0].endswith(" 4")
    prog = channel_info(card, 1)["programlist"][0]
    assert prog["destboardnumber"] == 1 and prog["destboardlist"][0]["board"] == 5
    assert prog["destboardlist"][0]["channellist"] == words(4)
    # A program cannot go where its whole stream already goes.
    set_ts(card, 0, [{"board": 3, "channellist": words(9)}])
    assert code_of(card, "SetProgramOutput.w", dict(TOKEN, tsversion=2, destversion=2, programlist=[
        {"port": 0, "channel": 0, "serviceid": service_of(card, 0),
         "destboardlist": [{"board": 3, "channellist": words(9)}]}])) == 2058


def test_clear_all_ts_empties_the_stored_routing_and_clears_the_boards(clean):
    card = clean
    set_ts(card, 0, [{"board": 3, "channellist": words(1)}])
    ok(card, "SetProgramOutput.w", dict(TOKEN, tsversion=1, destversion=1, programlist=[
        {"port": 1, "channel": 0, "serviceid": service_of(card, 1),
         "destboardlist": [{"board": 5, "channellist": words(3)}]}]))
    ok(card, "ApplyOutputSetting.w")
    assert stored_ts_dests(card)
    before = {s: len(messages(card, s)) for s in (3, 5)}
    reply = ok(card, "ClearAllTS.w")
    validate("plain", reply)
    for s in (3, 5):
        assert CLEAR in [c for c, _ in messages(card, s)[before[s]:]], s
    assert stored_ts_dests(card) == []
    info = ts_info(card)
    for port in (0, 1):
        ch = info["portlist"][port]["channellist"][0]
        assert ch["destboardnumber"] == 0 and ch["destboardlist"] == []
        assert all(p["destboardnumber"] == 0 for p in ch["programlist"])
    assert info["isconfigsaved"] is True


REFUSED = [
    # (what, command, body, code)
    ("five boards", "SetTsOutput.w",
     dict(tsversion=1, destversion=1, port=0, channel=0,
          destboardlist=[{"board": 3}, {"board": 5}, {"board": 6}, {"board": 7}, {"board": 8}]), 774),
    ("nine words", "SetTsOutput.w",
     dict(tsversion=1, destversion=1, port=0, channel=0,
          destboardlist=[{"board": 3, "channellist": [1] * 9}]), 774),
    ("nine bypass words", "SetTsOutput.w",
     dict(tsversion=1, destversion=1, port=0, channel=0,
          destboardlist=[{"board": 3, "channellist": [1], "bypasslist": [0] * 9}]), 774),
    ("negative word", "SetTsOutput.w",
     dict(tsversion=1, destversion=1, port=0, channel=0, destboardlist=[{"board": 3, "channellist": [-1]}]), 774),
    ("fractional board", "SetTsOutput.w",
     dict(tsversion=1, destversion=1, port=0, channel=0, destboardlist=[{"board": 3.5, "channellist": [1]}]), 774),
    ("board of no slot", "SetTsOutput.w",
     dict(tsversion=1, destversion=1, port=0, channel=0, destboardlist=[{"board": 200, "channellist": [1]}]), 2050),
    ("bypass without channel", "SetTsOutput.w",
     dict(tsversion=1, destversion=1, port=0, channel=0,
          destboardlist=[{"board": 3, "channellist": [2], "bypasslist": [1]}]), 2050),
    ("alert stream", "SetTsOutput.w", dict(tsversion=1, destversion=1, port=1, channel=1), 774),
    ("port 2", "SetTsOutput.w", dict(tsversion=1, destversion=1, port=2, channel=0), 774),
    ("port as text", "SetTsOutput.w", dict(tsversion=1, destversion=1, port="0", channel=0), 774),
    ("no versions", "SetTsOutput.w", dict(port=0, channel=0), 774),
    ("no program list", "SetProgramOutput.w", dict(tsversion=1, destversion=1), 774),
    ("program of the alert stream", "SetProgramOutput.w",
     dict(tsversion=1, destversion=1, programlist=[
         {"port": 1, "channel": 1, "serviceid": 1, "destboardlist": [{"board": 5, "channellist": [1]}]}]), 774),
    ("service id too large", "SetProgramOutput.w",
     dict(tsversion=1, destversion=1, programlist=[
         {"port": 0, "channel": 0, "serviceid": 65536, "destboardlist": []}]), 774),
    ("five boards for a program", "SetProgramOutput.w",
     dict(tsversion=1, destversion=1, programlist=[
         {"port": 0, "channel": 0, "serviceid": 1, "destboardlist": [{}, {}, {}, {}, {}]}]), 774),
]


def test_refused_routing_changes_nothing(clean):
    card = clean
    set_ts(card, 0, [{"board": 3, "channellist": words(1)}])
    ok(card, "ApplyOutputSetting.w")
    before = snapshot(card, (3, 5))
    for what, key, body, code in REFUSED:
        assert code_of(card, key, dict(TOKEN, **body)) == code, what
        assert snapshot(card, (3, 5)) == before, what
    assert ts_info(card)["isconfigsaved"] is True


def test_program_list_is_all_or_nothing(clean):
    card = clean
    good = {"port": 1, "channel": 0, "serviceid": service_of(card, 1),
            "destboardlist": [{"board": 5, "channellist": words(6)}]}
    unknown = {"port": 0, "channel": 0, "serviceid": 999, "destboardlist": [{"board": 3, "channellist": words(6)}]}
    before = snapshot(card, (3, 5))
    assert code_of(card, "SetProgramOutput.w", dict(TOKEN, tsversion=1, destversion=1,
                                                      programlist=[good, unknown])) == 2055
    assert snapshot(card, (3, 5)) == before
    assert channel_info(card, 1)["programlist"][0]["destboardnumber"] == 0
    assert ts_info(card)["isconfigsaved"] is True


def test_without_the_right_nothing_changes(clean):
    card = clean
    set_ts(card, 0, [{"board": 3, "channellist": words(1)}])
    card.send_rights(0)
    try:
        assert card.wait_for(lambda: card.post("ClearAllErr.w", TOKEN)[1]["code"] == 1035, timeout=10)
        before = snapshot(card, (3, 5))
        sid = service_of(card, 1)
        for key, body in [
            ("SetTsOutput.w", dict(tsversion=1, destversion=1, port=0, channel=0,
                                   destboardlist=[{"board": 5, "channellist": [1]}])),
            ("SetProgramOutput.w", dict(tsversion=1, destversion=1, programlist=[
                {"port": 1, "channel": 0, "serviceid": sid, "destboardlist": [{"board": 5, "channellist": [1]}]}])),
            ("ClearAllTS.w", {}),
            ("ApplyOutputSetting.w", {}),
            ("ClearAllErr.w", {}),
        ]:
            assert code_of(card, key, dict(TOKEN, **body)) == 1035, key
        assert snapshot(card, (3, 5)) == before
        assert ts_info(card)["isconfigsaved"] is False
        # Reading needs no right.
        ok(card, "GetOutputBoardInfo.w")
    finally:
        card.send_rights(1)
        assert card.wait_for(lambda: card.post("ClearAllErr.w", TOKEN)[1]["code"] == 0, timeout=60), \
            "the modify right never came back"


def test_routing_refused_by_a_missing_board_leaves_apply_working(clean):
    """No board in slot 7: routing to it is refused, and neither the refusal
    nor anything after it keeps Apply from answering 0 and storing what the
    card accepted. A board put into slot 7 later takes the routing and its
    multiplex order at the next Apply. (Runs last among the routing tests:
    slot 7 keeps its board afterwards.)"""
    card = clean
    before = snapshot(card, (3, 5))

    def routed_at_5():
        return [line for line in mirror(card, 5).lines() if not line.startswith("COUNT ")]
    board5 = routed_at_5()
    set_ts(card, 0, [{"board": 7, "channellist": words(1)}], expect=1539)
    # A list whose second program goes to the missing board: the first,
    # which board 5 took, is taken back.
    assert code_of(card, "SetProgramOutput.w", dict(TOKEN, tsversion=1, destversion=1, programlist=[
        {"port": 1, "channel": 0, "serviceid": service_of(card, 1),
         "destboardlist": [{"board": 5, "channellist": words(6)}]},
        {"port": 0, "channel": 0, "serviceid": service_of(card, 0),
         "destboardlist": [{"board": 7, "channellist": words(3)}]}])) == 1539
    assert channel_info(card, 1)["programlist"][0]["destboardnumber"] == 0
    assert routed_at_5() == board5
    assert ts_info(card)["isconfigsaved"] is True
    after = snapshot(card, (3, 5))
    assert (after["ts_config"], after["input_lut"], after["journal"]) == \
        (before["ts_config"], before["input_lut"], before["journal"])

    set_ts(card, 1, [{"board": 5, "channellist": words(2)}])
    ok(card, "SetTsOutput.w", dict(TOKEN, tsversion=1, destversion=1, port=0, channel=0))
    before5 = len(messages(card, 5))
    for _ in range(2):
        ok(card, "ApplyOutputSetting.w")
        assert ts_info(card)["isconfigsaved"] is True
    assert [c for c, _ in messages(card, 5)[before5:]] == [MUX]
    stored = stored_ts_dests(card)
    assert [kind for kind, _, slots in stored if 5 in slots] == ["ts"], stored
    assert not [s for _, _, slots in stored for s in slots if s == 7], stored
    assert [line for line in routed_at_5() if line.startswith("TS ")] == ["TS 1 2 0"]

    # The board comes: its record names its address, and routing to it goes through.
    card.add_slot(7)
    push_record(card, 7, u8BoardFunctionType=3, u8PortNum=1, u16OutputChannelNum=8, u8BoardDescriptor="LATE")
    assert card.wait_for(lambda: 7 in [b["board"] for b in ok(card, "GetOutputBoardInfo.w")["data"]["boardlist"]],
                         timeout=60), "the card never listed the late board"
    set_ts(card, 0, [{"board": 7, "channellist": words(1)}])
    assert [c for c, _ in messages(card, 7)] == [ADD_TS, ADD_PROG, ADD_PID, DONE]
    assert ts_info(card)["isconfigsaved"] is False
    ok(card, "ApplyOutputSetting.w")
    assert [c for c, _ in messages(card, 7)][-1] == MUX
    assert ts_info(card)["isconfigsaved"] is True
    assert [line for line in mirror(card, 7).lines() if line.startswith("TS ")] == ["TS 0 1 0"]
    assert any(kind == "ts" and 7 in slots for kind, _, slots in stored_ts_dests(card))


# ---- PID analysis and input status ----

def program_pids(card, port):
    body = dict(TOKEN, port=port, channel=0, serviceid=service_of(card, port))
    reply = ok(card, "GetInputProgramStatus.w", body)
    validate("GetInputProgramStatus.w", reply)
    return reply["data"]


def test_ts_detail_and_program_status_follow_the_meters(card):
    data = program_pids(card, 0)
    pids = data["pids"]
    assert [p["type"] for p in pids[:2]] == ["PCR", "PMT"]
    assert len(pids) == 4, pids  # PCR, PMT, video, audio: no ECM
    assert pids[2]["type"].startswith("StreamType:") and "Video" in pids[2]["type"]
    assert pids[3]["type"].startswith("StreamType:") and "Audio" in pids[3]["type"]
    pcr, pmt, video, audio = (p["pid"] for p in pids)
    packets = {0: 10, pmt: 11, video: 3000, audio: 200}
    write_meters(card, ["channel 254 5000 4000"] + ["pid 254 %d %d" % kv for kv in packets.items()])
    card.set_reg(PID_STATUS_REG, 0x80 | 3)
    try:
        reply = ok(card, "GetTSDetailStatus.w", dict(TOKEN, port=0, channel=0))
        validate("GetTSDetailStatus.w", reply)
        d = reply["data"]
        assert (d["port"], d["channel"]) == (0, 0)
        assert d["totalbitrate"] == 5000 * BITS_PER_PACKET // 1000
        assert d["pidnumber"] == len(d["pidlist"])
        by_pid = {}
        for e in d["pidlist"]:
            by_pid.setdefault(e["pid"], []).append(e)
            assert e["ccerr"] == 3
        assert [e["pid"] for e in d["pidlist"]] == sorted(e["pid"] for e in d["pidlist"])
        for pid, n in packets.items():
            assert pid in by_pid, (pid, d["pidlist"])
            assert all(e["bitrate"] == n * BITS_PER_PACKET // 1000 for e in by_pid[pid])
        assert [e["type"] for e in by_pid[0]] == ["PAT"]
        assert [e["type"] for e in by_pid[pmt]] == ["PMT"]
        if pcr == video:
            assert sorted(e["type"] for e in by_pid[video]) == ["PCR", "Video"]
            # The first of the PID's entries counts them.
            assert [e["samepidnum"] for e in by_pid[video]] == [2, 1]
        assert [e["type"] for e in by_pid[audio]] == ["Audio"]
        assert by_pid[video][0]["servicename"] == channel_info(card, 0)["programlist"][0]["servicename"]

        # The program's PIDs with the rates the meter gives (bit/s).
        data = program_pids(card, 0)
        assert [(p["pid"], p["bitrate"]) for p in data["pids"]] == [
            (pcr, packets[pcr] * BITS_PER_PACKET), (pmt, 11 * BITS_PER_PACKET), (video, 3000 * BITS_PER_PACKET),
            (audio, 200 * BITS_PER_PACKET)]

        # No PID present: an analysis without entries.
        card.set_reg(PID_STATUS_REG, 0)
        d = ok(card, "GetTSDetailStatus.w", dict(TOKEN, port=0, channel=0))["data"]
        assert d["pidnumber"] == 0 and d["pidlist"] == []
    finally:
        card.set_reg(PID_STATUS_REG, 0)


def test_unknown_service_leaves_the_encoder_lock_free(card):
    assert code_of(card, "GetInputProgramStatus.w", dict(TOKEN, port=1, channel=0, serviceid=999)) == 2055
    # A lock left held would keep this reply from ever coming: the time-out
    # only ends a card that never answers, however busy the machine is.
    status, reply = card.post("GetTSDetailStatus.w", dict(TOKEN, port=1, channel=0), timeout=120)
    assert status == 200 and reply["code"] == 0
    for body in (dict(port=1, channel=1, serviceid=1), dict(port=0, channel=0), dict(port=0, serviceid=1)):
        assert code_of(card, "GetInputProgramStatus.w", dict(TOKEN, **body)) == 774
    assert code_of(card, "GetTSDetailStatus.w", dict(TOKEN, port=0, channel=-1)) == 774


def test_clear_all_err_pulses_the_counter_reset(card):
    reply = ok(card, "ClearAllErr.w")
    validate("plain", reply)
    assert card.reg(835) == 0


def test_input_ts_status_follows_receivers_and_rates(card):
    card.receivers("hdmi", "--port", "0", "--format", "1080p60")
    card.receivers("hdmi", "--port", "1", "--format", "none")
    data = program_pids(card, 0)
    video, audio = data["pids"][2]["pid"], data["pids"][3]["pid"]
    write_meters(card, ["channel 254 6000 5000", "pid 254 %d 4000" % video, "pid 254 %d 300" % audio])

    def settled():
        reply = ok(card, "GetInputTSStatus.w")
        ch = reply["data"]["portlist"][0]["channellist"][0]
        if "1080" in ch["videoresolution"] and ch["totalbitrate"] == 6000 * BITS_PER_PACKET // 1000 and \
                ch["videobitrate"] == 4000 * BITS_PER_PACKET // 1000:
            return reply
        return None
    reply = card.wait_for(settled, timeout=30, step=0.5)
    assert reply, json.dumps(ok(card, "GetInputTSStatus.w")["data"]["portlist"][0])
    validate("GetInputTSStatus.w", reply)
    ch0 = reply["data"]["portlist"][0]["channellist"][0]
    assert ch0["sign-type"] != 0
    assert ch0["hwaudiobitrate"] == 300 * BITS_PER_PACKET // 1000
    assert ch0["effectivebitrate"] == ch0["videobitrate"] + ch0["hwaudiobitrate"] + ch0["hwaudio2bitrate"]
    assert [p["serviceid"] for p in ch0["programlist"]] == [service_of(card, 0)]
    # No signal on port 1: its rates are not shown.
    ch1 = reply["data"]["portlist"][1]["channellist"][0]
    assert ch1["sign-type"] == 0
    assert (ch1["totalbitrate"], ch1["effectivebitrate"], ch1["videobitrate"]) == (0, 0, 0)
    assert len(ch1["programlist"]) == 1
