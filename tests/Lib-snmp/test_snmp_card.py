"""The device MIB on a simulated HDMI card, through Debian's net-snmp tools:
walks, defaults, SETs that reach the parameter image and the web pages,
refusals that change nothing, and the MIB file's names."""
import re

import pytest

from card import Card
import snmp_tools as snmp

N = "QN21-QN20-MIB::"


@pytest.fixture(scope="module")
def card():
    with Card("hdmi") as c:
        assert c.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=60), "no agent"
        yield c


def walk_lines(tool, *extra):
    rc, out, err = snmp.query(tool, "public", *extra, snmp.DEVICE, timeout=60)
    assert rc == 0, err
    assert "error" not in err.lower() and "Timeout" not in err, err
    return [line for line in out.splitlines() if line.strip()]


def mib_objects():
    """Every leaf object of the MIB file with its OID (snmptranslate)."""
    rc, out, err = snmp.tool("snmptranslate", "-m", snmp.MIB, "-Tz")
    assert rc == 0 and "Cannot" not in err, err
    objects = {}
    for line in out.splitlines():
        m = re.match(r'"(\w+)"\s+"([\d.]+)"', line.strip())
        if m and m.group(2).startswith(snmp.DEVICE.lstrip(".")):
            objects[m.group(1)] = "." + m.group(2)
    return objects


def web_channel(card, channel):
    status, reply = card.post("GetSubboardParam.w", {"token": "t"})
    assert status == 200 and reply["code"] == 0, reply
    return reply["data"]["portlist"][channel]["channellist"][0]


def test_walks_list_every_object_with_its_type(card):
    for tool in ("snmpwalk", "snmpbulkwalk"):
        lines = walk_lines(tool)
        names = {}
        for line in lines:
            m = re.match(r"QN21-QN20-MIB::(\w+)\.(\d+) = (\w+): ", line)
            assert m, line
            names.setdefault(m.group(1), set()).add((m.group(2), m.group(3)))
        leaves = set(mib_objects()) - {n for n in mib_objects() if n.endswith(("Table", "Entry"))}
        # Every column in rows 1 and 2, every scalar at .0.
        assert set(names) == {n for n in leaves if n not in ("encoderCard", "statusInfo", "encoderSettings",
                                                             "ipOutputs", "cardControl")}
        for name, instances in names.items():
            want = {"0"} if name in ("hdtpTestMode", "reboot") else {"1", "2"}
            assert {i for i, _ in instances} == want, name
        assert ("1", "IpAddress") in names["ipOutputDestAddress"]
        assert ("1", "STRING") in names["programName"]


def test_the_cards_log_holds_no_error_of_a_healthy_start(card):
    # The library's search for MIB modules the card does not carry stays in
    # the agent's own log; the card's log has no SNMP error after a good start.
    errors = [line for line in card.log_text().splitlines() if "[SNMP]" in line and ".err" in line]
    assert errors == []


def test_mib_names_map_to_what_the_agent_answers(card):
    objects = mib_objects()
    numeric = set()
    for line in walk_lines("snmpbulkwalk", "-On"):
        numeric.add(line.split(" = ")[0].rsplit(".", 1)[0])
    for name, oid in objects.items():
        if name.endswith(("Table", "Entry")) or name in ("encoderCard", "statusInfo", "encoderSettings", "ipOutputs",
                                                         "cardControl"):
            continue
        assert oid in numeric, name
        rc, out, err = snmp.tool("snmptranslate", "-m", snmp.MIB, "-On", N + name)
        assert rc == 0 and out.strip() == oid


@pytest.mark.parametrize("name, want", [
    ("videoEncoderType.1", "1"), ("videoEncodeRate.2", "10000"), ("gopSize.1", "18"), ("videoPid.1", "101"),
    ("videoPid.2", "201"), ("pcrPid.2", "201"), ("pmtPid.1", "100"), ("audio1Pid.2", "203"), ("audio2Pid.1", "104"),
    ("audio1EncoderType.1", "3"), ("audio1EncoderRate.1", "9"), ("closedCaptionSwitch.1", "1"),
    ("h264Level.1", "3"), ("outputBitrateFlag.2", "1"), ("inputSourceType.1", "1"), ("audio1Source.1", "1"),
    ("programName.1", '"Program-1  "'), ("providerName.2", '"Encoder "'), ("outputResolution.1", '"Auto"'),
    ("hdtpTestMode.0", "0"), ("ipOutputEnable.1", "0"), ("ipOutputDestAddress.1", "227.10.20.90"),
    ("ipOutputDestPort.1", "1234"), ("ipOutputDestPort.2", "1235"), ("ipOutputMacEnable.2", "0"),
    ("ipOutputDestMac.1", '"00:00:00:00:00:00"'), ("reboot.0", "1"),
])
def test_defaults(card, name, want):
    assert snmp.value(N + name) == want


def test_status_text(card):
    text = snmp.value(N + "baseInfoStatus.2")
    assert re.fullmatch(r'"Effective/Total Bitrate=\d+\.\d{3}/\d+\.\d{3}Mkbps \| Video Bitrate=\d+\.\d{3}Mkbps \| '
                        r'Audio1 Bitrate=\d+\.\d{3}Mkbps \| Audio2 Bitrate:off \| Input Video Resolution=.* \| '
                        r'Output Video Resolution=.* \| Signal=(HDMI|SDI|CVBS|Unlock) \| Encryption=(un)?encrypted"',
                        text), text


def test_set_reaches_image_and_web_and_back(card):
    rc, out, err = snmp.set_((N + "videoEncodeRate.1", "i", 12000), (N + "gopSize.2", "i", 24),
                             (N + "lowLatency.1", "i", -1), (N + "audio1Volume.2", "i", -20))
    assert rc == 0, err
    assert snmp.value(N + "videoEncodeRate.1") == "12000"
    assert snmp.value(N + "lowLatency.1") == "-1"
    assert snmp.value(N + "audio1Volume.2") == "-20"
    image = card.wait_for(lambda: (lambda im: im if card.cell(im, 0, 85) == 12000 else None)(card.image()))
    assert card.cell(image, 1, 81) == 24
    assert card.cell(image, 0, 188) == 0xFFFFFFFF
    assert card.cell(image, 1, 116) == (-20000 & 0xFFFFFFFF)
    ch0, ch1 = web_channel(card, 0), web_channel(card, 1)
    assert ch0["videoencoderrate"] == 12000 and ch1["gopsize"] == 24
    assert ch1["audioencoder"][0]["audiovolume"] == -20
    # A change on the web page is what the manager reads next.
    ch0["videoencoderrate"] = 9000
    status, reply = card.post("SetSubboardParam.w", {"token": "t", "portlist": [
        {"port": 0, "channellist": [{"channel": 0, "videoencoderrate": 9000}]}]})
    assert reply["code"] == 0, reply
    assert card.wait_for(lambda: snmp.value(N + "videoEncodeRate.1") == "9000")


@pytest.mark.parametrize("name, bad", [
    ("videoEncodeRate.1", 19000), ("videoEncodeRate.1", 799), ("videoPid.1", 31), ("videoPid.2", 8191),
    ("scalingDetailLevel.1", 4), ("filters.2", 4), ("sharpness.1", -1), ("aspectRatio.1", 2),
    ("gopSize.1", 13), ("audio1Volume.1", 21), ("h264Profile.2", 3), ("ipOutputEnable.1", 2),
    ("ipOutputDestPort.2", 70000), ("ipOutputMacEnable.1", -1), ("hdtpTestMode.0", 2), ("reboot.0", 5),
    ("audio1AacFormat.1", 1),
])
def test_illegal_value_is_wrong_value_and_changes_nothing(card, name, bad):
    before = snmp.value(N + name)
    image = card.image()
    rc, out, err = snmp.set_((N + name, "i", bad))
    assert rc != 0 and "wrongValue" in err, (out, err)
    assert snmp.value(N + name) == before
    assert card.image()["cells"] == image["cells"]


def test_edges_accepted(card):
    for name, good in (("videoPid.2", 32), ("videoPid.2", 8190), ("scalingDetailLevel.1", 3), ("filters.2", 3),
                       ("gopSize.1", 21), ("videoPid.2", 201)):
        rc, out, err = snmp.set_((N + name, "i", good))
        assert rc == 0, err
        assert snmp.value(N + name) == str(good)


def test_several_varbinds_all_or_the_failing_one(card):
    before = [snmp.value(N + n) for n in ("gopSize.1", "pmtPid.2", "ipOutputDestPort.1")]
    rc, out, err = snmp.set_((N + "gopSize.1", "i", 21), (N + "ipOutputDestPort.1", "i", 5000),
                             (N + "pmtPid.2", "i", 9000))
    assert rc != 0 and "wrongValue" in err and "pmtPid.2" in err, err
    assert [snmp.value(N + n) for n in ("gopSize.1", "pmtPid.2", "ipOutputDestPort.1")] == before
    # Judged as the request leaves the channel: a baseline profile keeps its
    # GOP closed, so an open GOP written with it is refused.
    rc, out, err = snmp.set_((N + "videoEncoderType.1", "i", 0), (N + "h264Profile.1", "i", 2),
                             (N + "gopClosed.1", "i", 0))
    assert rc != 0 and "gopClosed.1" in err, err
    assert snmp.value(N + "h264Profile.1") == "0"


def test_rows_beyond_the_two_channels_do_not_exist(card):
    # The MIB limits the rows to 1..2: the manager sends them unchecked (-Ir),
    # so that the agent's own answer is seen.
    rc, out, err = snmp.get(N + "videoPid.3", N + "ipOutputEnable.0", flags=("-Ir",))
    assert out.count("No Such Instance") == 2, out
    rc, out, err = snmp.set_((N + "videoPid.3", "i", 300))
    assert rc != 0
    assert snmp.value(N + "videoPid.1") is not None


def test_card_wide_and_source_settings(card):
    rc, out, err = snmp.set_((N + "hdtpTestMode.0", "i", 1), (N + "inputSourceType.2", "i", 2))
    assert rc == 0, err
    image = card.wait_for(lambda: (lambda im: im if card.cell(im, 0, 13) == 1 else None)(card.image()))
    assert card.cell(image, 1, 7) == 2
    status, reply = card.post("GetSubboardParam.w", {"token": "t"})
    assert reply["data"]["hdcpstatus"] == 1
    # HDMI and component share a connector; SDI is another board.
    rc, out, err = snmp.set_((N + "inputSourceType.2", "i", 4))
    assert rc != 0 and "wrongValue" in err
    rc, out, err = snmp.set_((N + "hdtpTestMode.0", "i", 0), (N + "inputSourceType.2", "i", 1))
    assert rc == 0, err
    assert snmp.value(N + "inputSourceType.2") == "1"


def test_long_names_are_wrong_length_and_change_nothing(card):
    rc, out, err = snmp.set_((N + "providerName.1", "s", "A" * 32))
    assert rc == 0, err
    assert snmp.value(N + "providerName.1") == '"%s"' % ("A" * 32)
    rc, out, err = snmp.set_((N + "providerName.1", "s", "B" * 33))
    assert rc != 0 and "wrongLength" in err, err
    assert snmp.value(N + "providerName.1") == '"%s"' % ("A" * 32)
    rc, out, err = snmp.set_((N + "providerName.1", "s", "Encoder "))
    assert rc == 0, err


def test_read_only_columns_are_not_writable(card):
    for name, kind, v in (("basicIndex.1", "i", 1), ("outputResolution.1", "s", "x"), ("ipOutputIndex.2", "i", 2),
                          ("baseInfoStatus.1", "s", "x")):
        rc, out, err = snmp.set_((N + name, kind, v))
        assert rc != 0 and ("notWritable" in err or "noAccess" in err or "noCreation" in err), err


def test_ip_output_settings_reach_the_web(card):
    rc, out, err = snmp.set_((N + "ipOutputDestAddress.2", "a", "239.1.2.3"), (N + "ipOutputDestPort.2", "i", 5002),
                             (N + "ipOutputMacEnable.2", "i", 1), (N + "ipOutputDestMac.2", "s", "12:34:56:78:9a:bc"),
                             (N + "ipOutputEnable.2", "i", 1))
    assert rc == 0, err
    assert snmp.value(N + "ipOutputDestMac.2") == '"12:34:56:78:9A:BC"'
    assert snmp.value(N + "ipOutputDestAddress.2") == "239.1.2.3"
    status, reply = card.post("GetIPOutputSettings.w", {"token": "t"})
    ch = reply["data"]["portlist"][1]["channellist"][0]
    assert (ch["ip"], ch["dport"], ch["ENMac"], ch["mac"], ch["enable"]) == ("239.1.2.3", 5002, 1,
                                                                             "12:34:56:78:9A:BC", 1)
    tsip = card.wait_for(lambda: (lambda t: t if t["u16DestPort"][1] == 5002 else None)(card.image()["tsip"]))
    assert (tsip["u32DestIP"][1], tsip["u8DestMACEnable"][1], tsip["u32DestMAC0"][1], tsip["u32DestMAC1"][1],
            tsip["u8EnableChannel"][1]) == (0xEF010203, 1, 0x12345678, 0x9ABC, 1)


# The MIB sizes the MAC text at 17 bytes: any other length is wrongLength,
# a 17-byte text that is no MAC wrongValue.
@pytest.mark.parametrize("text, error", [("12:34", "wrongLength"), ("12:34:56:78:9A:BG", "wrongValue"),
                                         ("12-34-56-78-9A-BC", "wrongValue"), ("12:34:56:78:9A:BC:", "wrongLength"),
                                         ("", "wrongLength")])
def test_malformed_mac_is_refused(card, text, error):
    before = snmp.value(N + "ipOutputDestMac.1")
    rc, out, err = snmp.set_((N + "ipOutputDestMac.1", "s", text))
    assert rc != 0 and error in err, err
    assert snmp.value(N + "ipOutputDestMac.1") == before


def ipv4(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return a << 24 | b << 16 | c << 8 | d


def web_set_outputs(card, body):
    status, reply = card.post("SetIPOutputSetting.w", dict(body, token="t"))
    assert status == 200, status
    return reply["code"]


@pytest.mark.parametrize("address, usable", [
    ("0.0.0.0", False), ("255.255.255.255", False), ("127.0.0.1", False), ("127.200.1.1", False),
    ("198.51.100.20", True), ("203.0.113.5", True), ("239.2.3.4", True), ("224.0.0.1", True),
])
def test_ip_output_destination_is_judged_as_the_web_judges_it(card, address, usable):
    before = snmp.value(N + "ipOutputDestAddress.1")
    tsip = card.image()["tsip"]
    rc, out, err = snmp.set_((N + "ipOutputDestAddress.1", "a", address))
    if usable:
        assert rc == 0, err
        assert snmp.value(N + "ipOutputDestAddress.1") == address
        assert card.wait_for(lambda: card.image()["tsip"]["u32DestIP"][0] == ipv4(address))
    else:
        assert rc != 0 and "wrongValue" in err and "ipOutputDestAddress.1" in err, err
        assert snmp.value(N + "ipOutputDestAddress.1") == before
        assert card.image()["tsip"] == tsip
    web = web_set_outputs(card, {"portlist": [{"port": 0, "channellist": [{"channel": 0, "ip": ipv4(address)}]}]})
    assert web == (0 if usable else 774)


def test_ip_output_without_gateway_is_judged_on_the_whole_record(card):
    # The data port on, no gateway, output 1 to a group.
    port = {"networkenable": 1, "ipaddress": ipv4("198.51.100.10"), "netmask": ipv4("255.255.255.0"), "gateway": 0}
    assert web_set_outputs(card, dict(port, portlist=[{"port": 0, "channellist": [
        {"channel": 0, "enable": 1, "ip": ipv4("239.2.3.4"), "ENMac": 0}]}])) == 0
    try:
        # A peer behind a router cannot be reached without one ...
        rc, out, err = snmp.set_((N + "ipOutputDestAddress.1", "a", "203.0.113.5"))
        assert rc != 0 and "wrongValue" in err and "ipOutputDestAddress.1" in err, err
        assert snmp.value(N + "ipOutputDestAddress.1") == "239.2.3.4"
        # ... unless its MAC is given, in the same request.
        rc, out, err = snmp.set_((N + "ipOutputDestAddress.1", "a", "203.0.113.5"),
                                 (N + "ipOutputMacEnable.1", "i", 1), (N + "ipOutputDestMac.1", "s", "00:11:22:33:44:55"))
        assert rc == 0, err
        # Going back to the automatic MAC would need the router again.
        rc, out, err = snmp.set_((N + "ipOutputMacEnable.1", "i", 0))
        assert rc != 0 and "wrongValue" in err and "ipOutputMacEnable.1" in err, err
        assert snmp.value(N + "ipOutputMacEnable.1") == "1"
    finally:
        assert web_set_outputs(card, {"networkenable": 0, "ipaddress": ipv4("192.168.131.45"),
                                      "netmask": ipv4("255.255.255.0"), "gateway": ipv4("192.168.131.254"),
                                      "portlist": [{"port": 0, "channellist": [
                                          {"channel": 0, "enable": 0, "ENMac": 0, "ip": ipv4("227.10.20.90")}]}]}) == 0


@pytest.mark.parametrize("name", ["Привет", "Café", "中文台", "News 24"])
def test_names_take_the_web_conversion_and_read_back(card, name):
    rc, out, err = snmp.set_((N + "programName.2", "s", name))
    assert rc == 0, err
    rc, out, err = snmp.query("snmpget", "public", "-Oqv", "-Ox", N + "programName.2")
    assert bytes.fromhex("".join(out.replace('"', "").split())).decode("utf-8") == name
    assert web_channel(card, 1)["programname"] == name


def test_reboot_answers_first_and_reboots_after(card):
    rc, out, err = snmp.set_((N + "reboot.0", "i", 0))
    assert rc == 0, err
    assert card.wait_for(lambda: any(line.strip() == "reboot" for line in card.journal()))
    assert snmp.value(N + "reboot.0") == "1"
