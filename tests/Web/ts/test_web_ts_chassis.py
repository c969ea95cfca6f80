"""Cards other than the TS pages' usual one: a card whose back board gives
no slot map, with output boards in hardware slots 9 and 12, which a chassis
of type 1 shows as page slots 1 and 3; and the SDI card's description."""
import json
import os

from card import Card
from ts_web import ADD_TS, TOKEN, code_of, messages, ok, push_record, ts_info, validate, wait_boards, words


def test_other_chassis_type_numbers_the_boards_its_way():
    c = Card(board="hdmi", slots=(9, 12), start=False)
    try:
        c._lay_root()
        with open(os.path.join(c.bb_dir, "uart_faults.json"), "w") as f:
            json.dump([{"cmd": 10, "fault": "silence"}], f)
        c._lay_network()
        c._start_peers()
        c.start_hostapp()
        push_record(c, 9, u8BoardFunctionType=3, u8PortNum=1, u16OutputChannelNum=4, u8BoardDescriptor="NINE")
        push_record(c, 12, u8BoardFunctionType=3, u8PortNum=2, u16OutputChannelNum=4, u8BoardDescriptor="TWELVE")
        type0 = wait_boards(c, 2, chassistype=0)["data"]["boardlist"]
        assert [(b["board"], b["boardname"]) for b in type0] == [(9, "NINE"), (12, "TWELVE")]
        type1 = wait_boards(c, 2, chassistype=1)["data"]["boardlist"]
        validate("GetOutputBoardInfo.w", ok(c, "GetOutputBoardInfo.w", dict(TOKEN, chassistype=1)))
        assert [(b["board"], b["boardname"], b["portlist"]) for b in type1] == [(1, "NINE", [4]),
                                                                               (3, "TWELVE", [2, 2])]
        # Page slot 3 of this chassis is hardware slot 12.
        before = len(messages(c, 12))
        body = dict(TOKEN, chassistype=1, tsversion=1, destversion=1, port=0, channel=0,
                    destboardlist=[{"board": 3, "channellist": words(0)}])
        ok(c, "SetTsOutput.w", body)
        assert [m for m, _ in messages(c, 12)[before:]][:1] == [ADD_TS]
        ch = ts_info(c, chassistype=1)["portlist"][0]["channellist"][0]
        assert [(b["board"], b["boardname"]) for b in ch["destboardlist"]] == [(3, "TWELVE")]
        ch = ts_info(c, chassistype=0)["portlist"][0]["channellist"][0]
        assert [b["board"] for b in ch["destboardlist"]] == [12]
        # Page slot 7 has no slot in that chassis.
        body["destboardlist"] = [{"board": 7, "channellist": words(0)}]
        assert code_of(c, "SetTsOutput.w", body) == 2050
    finally:
        c.stop()


def test_sdi_card_describes_its_outputs_and_hardware_version():
    with Card(board="sdi") as c:
        reply = ok(c, "GetSubboardDetail.w")
        validate("GetSubboardDetail.w", reply)
        # The RTMP output is off after start-up: the card offers TS over IP.
        assert reply["data"] == {"boardnumber": 0, "boardname": "KV-QN-20", "tsipsupport": True,
                                 "rtmpsupport": False, "hardwareinfo": 0}
        assert list(reply["data"]) == ["boardnumber", "boardname", "tsipsupport", "rtmpsupport", "hardwareinfo"]
        # The hardware version follows the strap pins 16, 32 and 24 (bits 0 to
        # 2), numbered from the processor's first pin, 906, in sysfs. Straps
        # are read once per start, so a board strapped otherwise shows it
        # after the next start.
        for pin in (16, 24):
            with open(c.path("/sys/class/gpio/gpio%d/value" % (906 + pin)), "w") as f:
                f.write("1\n")
        assert ok(c, "GetSubboardDetail.w")["data"]["hardwareinfo"] == 0
        c.stop_hostapp()
        c.start_hostapp()
        assert ok(c, "GetSubboardDetail.w")["data"]["hardwareinfo"] == 5
