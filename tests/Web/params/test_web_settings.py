"""The settings pages over the real HTTP server of a whole simulated card:
encoder parameters, service names, IP outputs, RTMP, EAS and the AC-3
choice, each checked where its effect lands (the parameter image read by the
independent reader, the module simulator's transcript, the SDT decoded by
libdvbpsi, the simulated logic's TS-over-IP entries, IGMP on the wire), and
every reply against the schemas written from the command descriptions.
"""
import collections
import json
import os
import select
import subprocess
import tempfile
import time

import jsonschema
import pytest

from card import SOURCE, Card

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_TESTS = os.path.join(os.path.dirname(os.environ.get("ZK_HOSTAPP", "")), "..", "..", "tests")
SI_CHECK = os.path.join(BUILD_TESTS, "SIprocess", "si_dvbpsi_check")
with open(os.path.join(HERE, "schemas.json")) as f:
    SCHEMAS = json.load(f)["replies"]

PACKET = 188
SDT_PID = 0x11

# Every member of the settings page with the cell item it lands in (items of
# the channel record's table) and a value to set (not the default). Places:
# "card" top level, "video"/"tuning" the channel object, "a1"/"a2" the
# elements of "audioencoder". PIDs get 100 x port added.
MEMBERS = [
    ("card", "hdcpstatus", 13, 1), ("card", "vixsthrough", 14, 1),
    ("video", "inputsourcetype", 7, 2), ("video", "videoencodertype", 83, 0),
    ("video", "videoencodermode", 84, 1), ("video", "videoencoderrate", 85, 7000),
    ("video", "videoencodermaxrate", 86, 9000), ("video", "videoencoderminrate", 87, 2000),
    ("video", "videostandard", 88, 1), ("video", "videoreswidth", 96, 1280),
    ("video", "videoresheight", 97, 720), ("video", "videoresframerate", 98, 50),
    ("video", "videoresscantype", 99, 1), ("video", "videopid", 20, 301),
    ("video", "videoframerate", 89, 1), ("video", "goptruct", 80, 2), ("video", "gopsize", 81, 24),
    ("video", "pframe", 95, 7), ("video", "gopclose", 82, 1), ("video", "pcrpid", 19, 302),
    ("video", "pmtpid", 18, 300), ("video", "vlcmode", 90, 1), ("video", "h264profile", 91, 1),
    ("video", "h264level", 92, 5), ("video", "aspectratio", 93, 3),
    ("a1", "audiosourcetype", 160, 2), ("a1", "audioencodertype", 112, 4), ("a1", "audioencoderrate", 115, 7),
    ("a1", "audiomode", 118, 2), ("a1", "audiosamplerate", 114, 1), ("a1", "audiopid", 21, 303),
    ("a1", "audiovolume", 116, -3), ("a1", "aacoutformat", 119, 1),
    ("a2", "audiosourcetype", 161, 3), ("a2", "audioencodertype", 163, 5), ("a2", "audiomode", 134, 1),
    ("a2", "audioencoderrate", 164, 5), ("a2", "audiosamplerate", 130, 2), ("a2", "audiopid", 162, 304),
    ("a2", "audiovolume", 165, 2), ("a2", "audiodelay", 133, 40), ("a2", "audioswitch", 2, 1),
    ("a2", "aacoutformat", 166, 2),
    ("tuning", "cc", 11, 0), ("tuning", "combdotcrawldetect", 176, 1), ("tuning", "comblumamotion", 177, 2),
    ("tuning", "combchromamotion", 178, 3), ("tuning", "combresponse", 179, 4),
    ("tuning", "temporallomamotion", 180, 5), ("tuning", "temporalchromamotion", 181, 6),
    ("tuning", "spatiallumaedge", 182, 7), ("tuning", "spatialchromaedge", 183, 8),
    ("tuning", "spatialstrength", 184, 9), ("tuning", "filters", 185, 3), ("tuning", "tbcenableinput", 186, 1),
    ("tuning", "mbdctype", 187, 2), ("tuning", "lowlatency", 188, 1), ("tuning", "dvodelay", 189, 11),
    ("tuning", "dtsdelayfrompcr", 190, 12), ("tuning", "maxvidpesize", 191, 3), ("tuning", "pcrinterval", 192, 30),
    ("tuning", "insertnullpackets", 193, 0), ("tuning", "psiinterval", 194, 90),
    ("tuning", "delnullpackets", 195, 1), ("tuning", "outputbitrateflag", 100, 0),
    ("tuning", "peaktoaverage", 208, 123), ("tuning", "highqualitypvr", 209, 0),
    ("tuning", "enadyvideoOutput", 210, 1), ("tuning", "avchrdbitrate", 224, 5000),
    ("tuning", "spsinsertmode", 225, 3), ("tuning", "dtsdelayoffset", 226, 14), ("tuning", "brefpattern", 227, 1),
    ("tuning", "outsmoothingmode", 240, 2), ("tuning", "combfilter", 241, 1),
    ("tuning", "nullpacketoutinterval", 242, 15), ("tuning", "scaldetaillevel", 243, 1), ("tuning", "sharp", 244, 2),
    ("tuning", "lowmode", 245, 1), ("tuning", "cpbsize", 246, 17), ("tuning", "qualityindex", 247, 18),
    ("tuning", "pvrmode", 248, 0), ("tuning", "agcswitch", 249, 1), ("tuning", "maxsampleval", 250, 19),
    ("tuning", "telecinedetect", 251, 1), ("tuning", "outflowthrottle", 252, 1),
    ("tuning", "avcctrlhightopresent", 253, 1), ("tuning", "avcctrlhightoave", 254, 21),
    ("tuning", "avcoutptimization", 255, 1),
]
PIDS = {"videopid", "pcrpid", "pmtpid", "audiopid"}


def value_for(member, base, port):
    return base + 100 * port if member in PIDS else base


def stored(member, value):
    """The cell value of a member's JSON value: volumes in thousandths."""
    if member == "audiovolume":
        value = int(value * 1000)
    return value & 0xFFFFFFFF


def channel_body(port, members):
    return {"token": "t", "portlist": [{"port": port, "channellist": [dict(channel=0, **members)]}]}


def check(key, reply):
    if reply.get("code") != 0:
        name = "error"
    else:
        name = key if key in SCHEMAS else "success"
    jsonschema.validate(reply, SCHEMAS[name])


def post(card, key, body=None):
    status, reply = card.post(key, body)
    assert status == 200, (key, status)
    assert reply is not None, key
    check(key, reply)
    return reply


def channel_of(reply, port):
    return reply["data"]["portlist"][port]["channellist"][0]


def image_cells(card):
    return {a: v for a, v in card.image()["cells"]}


@pytest.fixture(scope="module")
def card():
    with Card(board="hdmi") as c:
        for port in ("0", "1"):
            c.receivers("hdmi", "--port", port, "--format", "1080i50")
        yield c


def test_every_member_reads_back_and_stands_in_the_image(card):
    body = {"token": "t", "portlist": []}
    for port in (0, 1):
        channel = {"channel": 0, "audioencoder": [{}, {}]}
        for place, member, _, base in MEMBERS:
            v = value_for(member, base, port)
            if place == "card":
                body[member] = v
            elif place in ("a1", "a2"):
                channel["audioencoder"][0 if place == "a1" else 1][member] = v
            else:
                channel[member] = v
        body["portlist"].append({"port": port, "channellist": [channel]})
    assert post(card, "SetSubboardParam.w", body)["code"] == 0

    got = post(card, "GetSubboardParam.w")["data"]
    for port in (0, 1):
        ch = channel_of({"data": got}, port)
        for place, member, _, base in MEMBERS:
            want = value_for(member, base, port)
            if place == "card":
                assert got[member] == want, member
            elif place in ("a1", "a2"):
                assert ch["audioencoder"][0 if place == "a1" else 1][member] == want, (port, place, member)
            else:
                assert ch[member] == want, (port, member)

    def image_holds_all():
        cells = image_cells(card)
        return all(cells.get(0x2000 + (0 if place == "card" else port) * 0x100 + item) ==
                   stored(member, value_for(member, base, port))
                   for port in (0, 1) for place, member, item, base in MEMBERS)

    assert card.wait_for(image_holds_all, timeout=30), "the image does not hold every member"
    img = card.image()
    assert img["crc_ok"] and img["qv4_crc_ok"]

    # Back to the HDMI input: the component input's analogue audio goes with it.
    body = {"token": "t", "hdcpstatus": 0, "vixsthrough": 0,
            "portlist": [{"port": p, "channellist": [{"channel": 0, "inputsourcetype": 1}]} for p in (0, 1)]}
    assert post(card, "SetSubboardParam.w", body)["code"] == 0
    for port in (0, 1):
        ch = channel_of(post(card, "GetSubboardParam.w"), port)
        assert ch["inputsourcetype"] == 1 and ch["audioencoder"][0]["audiosourcetype"] == 1
    assert card.wait_for(lambda: all(image_cells(card).get(0x2000 + p * 0x100 + 160) == 1 for p in (0, 1)),
                         timeout=20)


def test_fractional_volume_is_stored_in_thousandths(card):
    assert post(card, "SetSubboardParam.w", channel_body(1, {"audioencoder": [{"audiovolume": 1.5}]}))["code"] == 0
    ch = channel_of(post(card, "GetSubboardParam.w"), 1)
    assert ch["audioencoder"][0]["audiovolume"] == 1
    assert card.wait_for(lambda: image_cells(card).get(0x2100 + 116) == 1500, timeout=20)


def settable(card):
    """What the settings page sets, as the reply and the image hold it (the
    detected input values beside them follow the input, not the page)."""
    data = post(card, "GetSubboardParam.w")["data"]
    cells = image_cells(card)
    out = []
    for port in (0, 1):
        ch = data["portlist"][port]["channellist"][0]
        for place, member, item, _ in MEMBERS:
            if place == "card":
                out.append((member, data[member], cells[0x2000 + item]))
            else:
                shown = ch["audioencoder"][0 if place == "a1" else 1][member] if place in ("a1", "a2") else ch[member]
                out.append((port, member, shown, cells[0x2000 + port * 0x100 + item]))
        out.append((port, ch["programname"], ch["providername"]))
    return out


def test_bad_members_change_nothing(card):
    before = settable(card)
    refused = [
        channel_body(0, {"gopsize": 200, "videoencoderrate": 1111}),
        channel_body(0, {"videopid": -5}),
        channel_body(0, {"h264level": 2.5}),
        channel_body(0, {"audioencoder": [{}, {"audioencodertype": 9}]}),
        channel_body(2, {"videoencoderrate": 1111}),
        {"token": "t", "hdcpstatus": 7, "portlist": []},
        {"token": "t", "vixsthrough": 0},  # no "portlist": the switch does not stay behind either
    ]
    for body in refused:
        reply = post(card, "SetSubboardParam.w", body)
        assert reply["code"] == 774, body
        assert reply["description"] == "Web sent wrong parameters!"
    # Members of the wrong JSON type are not taken; the request passes.
    assert post(card, "SetSubboardParam.w", channel_body(0, {"videoencoderrate": "8000", "gopsize": None,
                                                             "audioencoder": "x"}))["code"] == 0
    time.sleep(1.5)
    assert settable(card) == before


def test_restart_group_change_reaches_only_its_module(card):
    transcripts = [card.path("/sim/oxbin/ch%d/transcript.log" % ch) for ch in (0, 1)]
    marks = [os.path.getsize(t) for t in transcripts]

    def written(ch, needle):
        with open(transcripts[ch]) as f:
            f.seek(marks[ch])
            return [line for line in f if needle in line]

    # The peak-to-average tuning value goes to the module as it stands (register 0x10050).
    assert post(card, "SetSubboardParam.w", channel_body(1, {"peaktoaverage": 77}))["code"] == 0
    assert card.wait_for(lambda: written(1, "addr=0x10050 value=0x4d"), timeout=60), "module 1 not configured"
    # Module 0 may be restarted meanwhile (its input settles), but never with channel 1's value.
    assert not written(0, "addr=0x10050 value=0x4d"), "module 0 got channel 1's value"


def sdt_names(card, ch, since):
    """Service names (bytes) of the SDTs the logic captured on a channel since `since` bytes."""
    path = card.path("/sim/logic/si_%d.ts" % (254 + ch))
    with open(path, "rb") as f:
        f.seek(since - since % PACKET)
        data = f.read()
    packets = b"".join(data[i:i + PACKET] for i in range(0, len(data) - PACKET + 1, PACKET)
                       if data[i] == 0x47 and ((data[i + 1] & 0x1F) << 8 | data[i + 2]) == SDT_PID)
    with tempfile.NamedTemporaryFile(suffix=".ts") as f:
        f.write(packets)
        f.flush()
        out = subprocess.run([SI_CHECK, "--hex", f.name], stdout=subprocess.PIPE, text=True).stdout
    # SDT ts=<id> version=<v> onid=<id> services=<n> <id>:<type>:<provider>/<name> ...
    names = []
    for line in out.splitlines():
        assert not line.startswith("MSG"), out
        if not line.startswith("SDT "):
            continue
        for service in line.split()[5:]:
            if service.endswith(":-"):
                continue
            names.append(bytes.fromhex(service.split(":")[2].split("/")[1]))
    return names


def dvb_name(text):
    """The stored form of a name by the selection rules: Cyrillic in ISO/IEC
    8859-5, else GB2312 when it holds one of its characters, else UTF-8."""
    if all(0x20 <= ord(c) < 0x80 for c in text):
        return text.encode()
    if any(0x400 <= ord(c) <= 0x4FF for c in text):
        return b"\x01" + text.encode("iso8859_5")
    try:
        return b"\x13" + text.encode("gb2312")
    except UnicodeEncodeError:
        return b"\x15" + text.encode()


@pytest.mark.parametrize("name", ["Привет мир", "中文节目", "Café Crème", "Mañana Straße"])
def test_service_name_reaches_the_sdt_and_reads_back(card, name):
    want = dvb_name(name)
    ch = 1
    mark = os.path.getsize(card.path("/sim/logic/si_%d.ts" % (254 + ch)))
    assert post(card, "SetSubboardParam.w", channel_body(ch, {"programname": name}))["code"] == 0
    assert card.wait_for(lambda: want in sdt_names(card, ch, mark), timeout=30), (want.hex(), [
        n.hex() for n in sdt_names(card, ch, mark)])
    assert channel_of(post(card, "GetSubboardParam.w"), ch)["programname"] == name
    services = post(card, "GetServiceList.w")["data"]["servicelist"][ch]
    assert services["servicename"] == name


def ipv4(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return a << 24 | b << 16 | c << 8 | d


def tsip_entries(card):
    """The simulated logic's TS-over-IP address entries: {entry: (high, low)}."""
    out = {}
    try:
        with open(card.path("/sim/logic/tsip_cpu.txt")) as f:
            for line in f:
                entry, high, low = line.split()
                out[int(entry, 16)] = (int(high.split("=")[1], 16), int(low.split("=")[1], 16))
    except OSError:
        pass
    return out


def test_ip_output_reaches_the_logic_and_the_image(card):
    mac1, mac2 = 0x01005E01, 0x0203
    body = {"token": "t", "networkenable": 0, "portlist": [{"port": 1, "channellist": [{
        "channel": 0, "enable": 1, "sport": 4000, "ip": (239 << 24) | (1 << 16) | (2 << 8) | 3, "dport": 5004,
        "protocol": 0, "TSPN": 7, "rate": 0, "ENMac": 1, "mac1": mac1, "mac2": mac2}]}]}
    assert post(card, "SetIPOutputSetting.w", body)["code"] == 0
    entries = lambda: tsip_entries(card)

    # Output entry 5 (channel 1): the address, then the MAC with the port.
    assert card.wait_for(lambda: entries().get(0x205, (0, 0))[1] == 0xEF010203, timeout=10), entries()
    assert entries()[0x305] == (mac1, mac2 << 16 | 5004)
    tsip = card.image()["tsip"]
    assert tsip["u32DestIP"][1] == 0xEF010203 and tsip["u16DestPort"][1] == 5004
    assert tsip["u8EnableChannel"][1] == 1 and tsip["u32DestMAC0"][1] == mac1 and tsip["u32DestMAC1"][1] == mac2
    ch = channel_of(post(card, "GetIPOutputSettings.w"), 1)
    assert ch["ip"] == "239.1.2.3" and ch["dport"] == 5004 and ch["mac"] == "01:00:5E:01:02:03"
    assert ch["enable"] == 1 and ch["sport"] == 4000 and ch["protocol"] == 0 and ch["ENMac"] == 1

    # Dotted text is the reply's form only: a set that sends it leaves the address.
    assert post(card, "SetIPOutputSetting.w", {"token": "t", "portlist": [
        {"port": 1, "channellist": [{"channel": 0, "ip": "10.0.0.1"}]}]})["code"] == 0
    assert channel_of(post(card, "GetIPOutputSettings.w"), 1)["ip"] == "239.1.2.3"

    # Refused: the whole request, the good channel with the bad one.
    before = card.image()["tsip"]
    bad = {"token": "t", "portlist": [{"port": 0, "channellist": [{"channel": 0, "dport": 6000}]},
                                      {"port": 1, "channellist": [{"channel": 0, "dport": 70000}]}]}
    assert post(card, "SetIPOutputSetting.w", bad)["code"] == 774
    reply = post(card, "SetIPOutputSetting.w", {"token": "t", "networkenable": 1})
    assert reply["code"] == 4 and reply["description"] is None
    time.sleep(1)
    assert card.image()["tsip"] == before
    assert channel_of(post(card, "GetIPOutputSettings.w"), 0)["dport"] != 6000


# A usable IP output set-up on the test network: the data port off, output 0
# to a group; each case below changes some members of it.
IPOUT_CARD = {"networkenable": 0, "ipaddress": ipv4("198.51.100.10"), "netmask": ipv4("255.255.255.0"),
              "gateway": ipv4("198.51.100.1")}
IPOUT_CHANNEL = {"enable": 1, "ip": ipv4("239.1.1.1"), "dport": 1234, "protocol": 0, "TSPN": 7, "ENMac": 0}
OFF_NET = ipv4("203.0.113.5")
IPOUT_CASES = [  # (card members, output 0 members, accepted)
    ({}, {"TSPN": 0}, False), ({}, {"TSPN": 8}, False), ({}, {"TSPN": 100}, False),
    ({}, {"TSPN": 1}, True), ({}, {"TSPN": 7}, True),
    ({}, {"protocol": 9}, False), ({}, {"protocol": 1}, False),
    ({}, {"ip": 0}, False), ({}, {"ip": ipv4("255.255.255.255")}, False), ({}, {"ip": ipv4("127.0.0.1")}, False),
    ({}, {"ip": ipv4("127.255.255.254"), "enable": 0}, False),
    ({}, {"ip": ipv4("198.51.100.20")}, True), ({}, {"ip": OFF_NET}, True), ({}, {"ip": ipv4("239.255.1.2")}, True),
    ({"ipaddress": 0}, {}, False), ({"ipaddress": ipv4("224.0.0.1")}, {}, False),
    ({"ipaddress": ipv4("239.0.0.10"), "gateway": 0}, {}, False),
    ({"ipaddress": ipv4("255.255.255.255"), "gateway": 0}, {}, False),
    ({"ipaddress": ipv4("127.0.0.1"), "gateway": 0}, {}, False),
    ({"netmask": ipv4("1.2.3.4")}, {}, False), ({"netmask": ipv4("255.0.255.0")}, {}, False),
    ({"netmask": ipv4("255.255.255.254")}, {}, False), ({"netmask": ipv4("255.255.0.0")}, {}, True),
    ({"gateway": ipv4("203.0.113.1")}, {}, False), ({"gateway": ipv4("198.51.101.1")}, {}, False),
    ({"netmask": ipv4("255.255.254.0"), "gateway": ipv4("198.51.101.1")}, {}, True),
    # No gateway: fine while the port is off (the card's own route serves),
    # and with the port on for peers on its subnet, groups and given MACs;
    # not for a unicast peer behind a router.
    ({"gateway": 0}, {}, True),
    ({"gateway": 0}, {"ip": OFF_NET}, True),
    ({"networkenable": 1, "gateway": 0}, {"ip": OFF_NET}, False),
    ({"networkenable": 1, "gateway": 0}, {"ip": ipv4("198.51.100.20")}, True),
    ({"networkenable": 1, "gateway": 0}, {"ip": OFF_NET, "ENMac": 1, "mac1": 0x00112233, "mac2": 0x4455}, True),
    ({"networkenable": 1, "gateway": 0}, {"ip": OFF_NET, "enable": 0}, True),
    ({"networkenable": 1}, {"ip": OFF_NET}, True),
]


def ipout_body(card_members, channel_members, other_port):
    body = dict(IPOUT_CARD, token="t", **card_members)
    body["portlist"] = [{"port": 0, "channellist": [dict(IPOUT_CHANNEL, channel=0, **channel_members)]},
                        {"port": 1, "channellist": [{"channel": 0, "dport": other_port}]}]
    return body


def shown(reply, member):
    """A member of the IP output reply as the set sends it."""
    data = reply["data"]
    if member in data:
        return data[member]
    value = channel_of(reply, 0)[member]
    return ipv4(value) if member == "ip" else value


def test_ip_outputs_a_receiver_cannot_use_are_refused(card):
    assert post(card, "SetIPOutputSetting.w", ipout_body({}, {}, 1235))["code"] == 0
    image = card.image()["tsip"]
    settings = post(card, "GetIPOutputSettings.w")["data"]
    entries = tsip_entries(card)
    for n, (card_members, channel_members, accepted) in enumerate(IPOUT_CASES):
        if accepted:
            continue
        # The other output's change goes with the refused one.
        reply = post(card, "SetIPOutputSetting.w", ipout_body(card_members, channel_members, 2000 + n))
        assert reply["code"] == 774 and reply["description"] == "Web sent wrong parameters!", (n, reply)
        assert post(card, "GetIPOutputSettings.w")["data"] == settings, n
        assert tsip_entries(card) == entries, n
    time.sleep(1)
    assert card.image()["tsip"] == image


def test_ip_outputs_a_receiver_can_use_are_kept(card):
    try:
        for n, (card_members, channel_members, accepted) in enumerate(IPOUT_CASES):
            if not accepted:
                continue
            reply = post(card, "SetIPOutputSetting.w", ipout_body(card_members, channel_members, 3000 + n))
            assert reply["code"] == 0, (n, reply)
            got = post(card, "GetIPOutputSettings.w")
            for member, value in list(card_members.items()) + list(channel_members.items()):
                if member not in ("mac1", "mac2"):
                    assert shown(got, member) == value, (n, member)
            tsip = card.wait_for(lambda: (lambda t: t if t["u16DestPort"][1] == 3000 + n else None)(
                card.image()["tsip"]))
            assert tsip["u32DestIP"][0] == channel_members.get("ip", IPOUT_CHANNEL["ip"]), n
            assert tsip["u32GateIp"] == card_members.get("gateway", IPOUT_CARD["gateway"]), n
    finally:
        assert post(card, "SetIPOutputSetting.w", ipout_body({}, {"enable": 0}, 1235))["code"] == 0


def test_rtmp_settings_are_stored(card):
    body = {"token": "t", "portlist": [{"port": 0, "channellist": [{
        "channel": 0, "enable": 0, "fmsurl": "rtmp://198.51.100.20/app", "streamname": "cam0", "sport": 1936,
        "encrypt": 1, "username": "user0", "password": "Pass-000"}]}]}
    assert post(card, "setRtmpParameters.w", body)["code"] == 0
    rtmp = card.image()["rtmp"]
    text = lambda field: bytes.fromhex(rtmp[field][0]).rstrip(b"\0").decode()
    assert text("u8FMSURL") == "rtmp://198.51.100.20/app" and text("u8StreamName") == "cam0"
    assert text("u8UserName") == "user0" and text("u8Password") == "Pass-000"
    assert rtmp["u16Port"][0] == 1936 and rtmp["u8Encryt"][0] == 1
    got = channel_of(post(card, "getRTMPParameters.w"), 0)
    assert got["fmsurl"] == "rtmp://198.51.100.20/app" and got["password"] == "Pass-000"
    assert "Pass-000" not in card.log_text()

    for bad in ({"fmsurl": "rtmp://198.51.100.20/app;reboot"}, {"streamname": "a/../b c"},
                {"encrypt": 1, "password": "x"}, {"sport": 0}):
        reply = post(card, "setRtmpParameters.w", {"token": "t", "portlist": [
            {"port": 0, "channellist": [dict(channel=0, **bad)]}]})
        assert reply["code"] == 774, bad
    assert card.image()["rtmp"] == rtmp
    status = post(card, "getRtmpStatus.w")["data"]["portlist"]
    assert [p["channellist"] for p in status] == [[], []]


def test_service_eas_bits_and_group(card):
    def bits():
        return [s.get("easenable") for s in post(card, "GetServiceList.w")["data"]["servicelist"]]

    body = lambda *pairs: {"token": "t", "servicelist": [{"port": p, "easenable": e} for p, e in pairs]}
    assert post(card, "SetServiceEas.w", body((0, 1), (1, 0)))["code"] == 0
    assert bits() == [1, 0]
    assert post(card, "SetServiceEas.w", body((1, 1), (0, 0)))["code"] == 0
    assert bits() == [0, 1]
    assert post(card, "SetServiceEas.w", body((0, 2)))["code"] == 774
    assert bits() == [0, 1]

    # A new source group: the card reports its membership of it (IGMPv2
    # reports from the data port's address, here the card's own).
    card_ip = (198 << 24) | (51 << 16) | (100 << 8) | 10
    assert post(card, "SetIPOutputSetting.w", {"token": "t", "ipaddress": card_ip, "netmask": ipv4("255.255.255.0"),
                                               "gateway": ipv4("198.51.100.1"), "portlist": []})["code"] == 0
    group = (239 << 24) | (9 << 16) | (8 << 8) | 7
    capture = subprocess.Popen(["ip", "netns", "exec", card.ns, "tshark", "-l", "-i", "eth0", "-f", "igmp", "-a",
                                "duration:14", "-T", "fields", "-e", "frame.time_relative", "-e", "igmp.version",
                                "-e", "igmp.maddr"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # tshark says on its standard error when it has begun to capture.
    said = ""
    end = time.time() + 60
    while "Capturing on" not in said and time.time() < end:
        if select.select([capture.stderr], [], [], max(0.0, end - time.time()))[0]:
            line = capture.stderr.readline()
            if not line:
                break
            said += line
    assert "Capturing on" in said, said
    reply = post(card, "SetServiceEas.w", {"token": "t", "servicelist": [], "ipaddress": group,
                                           "command_port": 1300, "data_port": 1301})
    assert reply["code"] == 0
    out, _ = capture.communicate(timeout=30)
    reports = [line.split("\t")[2] for line in out.splitlines() if line.count("\t") == 2 and line.split("\t")[1] == "2"]
    assert "239.9.8.7" in reports, out
    assert reports[-1] == "239.9.8.7", out
    info = post(card, "GetEasSourceInfo.w")["data"]
    assert info == {"ipaddress": group, "command_port": 1300, "data_port": 1301}


def test_service_list_keeps_a_key_per_program(card):
    status, raw = card.post_raw("/GetServiceList.w", b'{"token":"t"}')
    assert status == 200
    seen = []
    json.loads(raw.decode("utf-8"), object_pairs_hook=lambda pairs: seen.append(pairs) or dict(pairs))
    ports = [pairs for pairs in seen if pairs and pairs[0][0] == "port"]
    assert len(ports) == 2
    for pairs in ports:
        keys = [k for k, _ in pairs]
        counts = collections.Counter(keys)
        # Each program of the port's TS adds its four keys once more.
        programs = counts["serviceid"]
        assert keys[:2] == ["port", "channel"] and programs >= 1
        assert keys[2:] == ["serviceid", "servicename", "easenable", "eas_status"] * programs
        # What a browser keeps: the last program's values.
        kept = dict(pairs)
        assert kept["serviceid"] == [v for k, v in pairs if k == "serviceid"][-1]


def test_ac3_priority_resets_audio_and_edid(card):
    with open(card.path("/zelkor_data/edid.bin"), "wb") as f:
        f.write(bytes(range(256)))
    assert post(card, "SetSubboardParam.w", channel_body(0, {"audioencoder": [{"audioencoderrate": 3}]}))["code"] == 0
    assert post(card, "SetAC3PassthroughPriority.w", {"token": "t", "isAC3PassthroughPriority": 5})["code"] == 774
    assert card.exists("/zelkor_data/edid.bin")
    assert post(card, "GetAC3PassthroughPriority.w")["data"]["isAC3PassthroughPriority"] == 0

    assert post(card, "SetAC3PassthroughPriority.w", {"token": "t", "isAC3PassthroughPriority": 1})["code"] == 0
    assert post(card, "GetAC3PassthroughPriority.w")["data"]["isAC3PassthroughPriority"] == 1
    # The stored EDID is gone (the receiver may lay down its default one again).
    assert not card.exists("/zelkor_data/edid.bin") or card.read("/zelkor_data/edid.bin", "rb") != bytes(range(256))
    assert "rm /zelkor_data/edid.bin" not in card.journal()
    ch = channel_of(post(card, "GetSubboardParam.w"), 0)
    assert ch["audioencoder"][0]["audioencoderrate"] == 9 and ch["audioencoder"][0]["audioencodertype"] == 3
    assert card.wait_for(lambda: image_cells(card).get(0x2000 + 135) == 1, timeout=20)


def test_modify_right_guards_every_setting(card):
    card.send_rights(0)
    try:
        assert card.wait_for(lambda: card.post("SetServiceEas.w", {"token": "t", "servicelist": []})[1]["code"] == 1035,
                             timeout=10)
        for key in ("SetSubboardParam.w", "SetIPOutputSetting.w", "setRtmpParameters.w",
                    "SetAC3PassthroughPriority.w", "SetServiceEas.w"):
            reply = post(card, key, {"token": "t", "portlist": [], "servicelist": []})
            assert reply["code"] == 1035, key
        assert post(card, "GetSubboardParam.w")["code"] == 0
    finally:
        card.send_rights(1)


@pytest.mark.parametrize("key", ["GetVideoResolutionParams.w", "GetEasBoardExistStatus.w", "GetEasSourceInfo.w",
                                 "getRtmpStatus.w"])
def test_reading_replies_follow_their_schema(card, key):
    assert post(card, key)["code"] == 0


def test_resolution_port_out_of_range_is_refused(card):
    assert post(card, "GetVideoResolutionParams.w", {"token": "t", "port": 2})["code"] == 774
    lists = post(card, "GetVideoResolutionParams.w", {"token": "t", "port": 1})["data"]
    assert lists["width"] and 1920 in lists["width"]


def test_stored_unusable_ip_outputs_are_mended_not_refused(card):
    """An image of an earlier version may hold IP outputs the card now
    refuses: the card starts, sends nothing to them, keeps the rest of the
    image, and the mended record is one it accepts."""
    desc = card.image()
    tsip = desc["tsip"]
    tsip.update({"u8EnableChannel": [1, 1], "u32DestIP": [ipv4("127.0.0.1"), ipv4("239.3.3.3")],
                 "u16DestPort": [5554, 5555], "u16EncapNumTSPackets": [0, 7], "u8Protocal": [9, 0],
                 "u8DestMACEnable": [0, 0], "u8CommMode": [0, 1], "U8UniCastFlag": [0, 0], "u32DestMAC0": [0, 0x01005E03], "u32DestMAC1": [0, 0x0303],
                 "u8NetWorkCardEnable": 1, "u32SourceIp": ipv4("198.51.100.10"), "u32MaskIP": ipv4("1.2.3.4"),
                 "u32GateIp": ipv4("198.51.100.1")})
    card.stop_hostapp()
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(desc, f)
        f.flush()
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "sim", "tools", "param_image.py"),
                        "build", f.name, card.path("/zelkor_data/KV_QV_4.conf")], check=True)
    card.start_hostapp()

    got = post(card, "GetIPOutputSettings.w")
    ch0, ch1 = channel_of(got, 0), channel_of(got, 1)
    assert (ch0["enable"], ch0["ip"], ch0["TSPN"], ch0["protocol"]) == (0, "227.10.20.90", 7, 0), ch0
    assert (ch1["enable"], ch1["ip"], ch1["dport"], ch1["TSPN"]) == (1, "239.3.3.3", 5555, 7), ch1
    data = got["data"]
    assert (data["networkenable"], data["ipaddress"], data["netmask"], data["gateway"]) == (
        0, ipv4("198.51.100.10"), ipv4("255.255.255.0"), ipv4("198.51.100.1"))
    # Output 0 sends nowhere; output 1 as stored.
    entries = tsip_entries(card)
    assert entries[0x204] == (0, 0) and entries[0x304] == (0, 0), entries
    assert entries[0x205] == (0, ipv4("239.3.3.3")) and entries[0x305] == (0x01005E03, 0x0303 << 16 | 5555)
    # The image was not refused: the encoder settings are the stored ones.
    image = card.image()
    for port in (0, 1):
        assert card.cell(image, port, 85) == card.cell(desc, port, 85)

    assert post(card, "SetIPOutputSetting.w", {"token": "t", "portlist": [
        {"port": 1, "channellist": [{"channel": 0, "dport": 5556}]}]})["code"] == 0
    stored = card.wait_for(lambda: (lambda t: t if t["u16DestPort"][1] == 5556 else None)(card.image()["tsip"]))
    assert (stored["u8EnableChannel"], stored["u32DestIP"][0], stored["u16EncapNumTSPackets"],
            stored["u8Protocal"], stored["u32MaskIP"]) == ([0, 1], ipv4("227.10.20.90"), [7, 7], [0, 0], 0xFFFFFF00)
