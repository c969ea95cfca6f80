"""The encoder settings judged alike by the settings page and the device MIB,
on one simulated HDMI card: every cell's edge values through
SetSubboardParam.w and Debian's snmpset give the same answer, refusals leave
the parameter image as it was, nothing the image's load would mend is
accepted, names fit their 32 bytes whole, and random legal settings survive
a restart of the card unchanged."""
import random
import time

import pytest

from card import Card
import snmp_tools as snmp

N = "QN21-QN20-MIB::"
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1

# Cells with a range and no other condition on this card, as the settings
# table and the MIB describe them: (MIB object, web place, JSON member, low,
# high, values between them that are refused). Places: "video" and "tuning"
# the channel object, "a1"/"a2" the elements of "audioencoder".
EDGES = [
    ("videoEncodeRate", "video", "videoencoderrate", 800, 18000, ()),
    ("videoEncoderType", "video", "videoencodertype", 0, 1, ()),
    ("videoEncoderMode", "video", "videoencodermode", 0, 1, ()),
    ("videoStandardMode", "video", "videostandard", 0, 1, ()),
    ("closedCaptionSwitch", "tuning", "cc", 0, 1, ()),
    ("videoPid", "video", "videopid", 32, 8190, ()),
    ("pcrPid", "video", "pcrpid", 32, 8190, ()),
    ("pmtPid", "video", "pmtpid", 32, 8190, ()),
    ("audio1Pid", "a1", "audiopid", 32, 8190, ()),
    ("audio2Pid", "a2", "audiopid", 32, 8190, ()),
    ("audio1Volume", "a1", "audiovolume", -20, 20, ()),
    ("audio2Volume", "a2", "audiovolume", -20, 20, ()),
    ("outputBitrateFlag", "tuning", "outputbitrateflag", 0, 1, ()),
    ("filters", "tuning", "filters", 0, 3, ()),
    ("tbcEnableInput", "tuning", "tbcenableinput", 0, 1, ()),
    ("mbDctType", "tuning", "mbdctype", 0, 2, ()),
    ("insertNullPackets", "tuning", "insertnullpackets", 0, 1, ()),
    ("highQualityPvr", "tuning", "highqualitypvr", 0, 1, ()),
    ("enableDynamicVideoOutput", "tuning", "enadyvideoOutput", 0, 1, ()),
    ("avcSpsInsertionMode", "tuning", "spsinsertmode", 0, 4, ()),
    ("outputSmoothingMode", "tuning", "outsmoothingmode", 0, 2, ()),
    ("sharpness", "tuning", "sharp", 0, 3, ()),
    ("lowModeSwitch", "tuning", "lowmode", 0, 1, ()),
    ("pvrMode", "tuning", "pvrmode", 0, 1, ()),
    ("agcSwitch", "tuning", "agcswitch", 0, 1, ()),
    ("telecineDetect", "tuning", "telecinedetect", 0, 1, ()),
    ("outputFlowCtrlThrottle", "tuning", "outflowthrottle", 0, 1, ()),
    ("avcCtrlHighToAvePresent", "tuning", "avcctrlhightopresent", 0, 1, ()),
    ("avcOutMvOptimization", "tuning", "avcoutptimization", 0, 1, ()),
    ("delVideoNullPacket", "tuning", "delnullpackets", 0, 1, ()),
    # The module's own tuning values: every 32-bit INTEGER.
    ("lowLatency", "tuning", "lowlatency", INT_MIN, INT_MAX, ()),
    ("peakToAverage", "tuning", "peaktoaverage", INT_MIN, INT_MAX, ()),
]


@pytest.fixture(scope="module")
def card():
    with Card("hdmi") as c:
        for port in ("0", "1"):
            c.receivers("hdmi", "--port", port, "--format", "1080i50")
        wait_agent(c)
        yield c


def wait_agent(card):
    assert card.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=60), "no agent"


def put(body, channel, place, member, value):
    """A member's value into a request: at the top ("card"), into the
    channel object or into an element of its "audioencoder"."""
    if place == "card":
        body[member] = value
    elif place in ("a1", "a2"):
        channel.setdefault("audioencoder", [{}, {}])[0 if place == "a1" else 1][member] = value
    else:
        channel[member] = value


def web_set(card, port, place, member, value):
    channel = {"channel": 0}
    body = {"token": "t", "portlist": [{"port": port, "channellist": [channel]}]}
    put(body, channel, place, member, value)
    status, reply = card.post("SetSubboardParam.w", body)
    assert status == 200, status
    return reply["code"]


def web_data(card):
    status, reply = card.post("GetSubboardParam.w", {"token": "t"})
    assert status == 200 and reply["code"] == 0, reply
    return reply["data"]


def web_channel(card, port):
    return web_data(card)["portlist"][port]["channellist"][0]


def web_value(card, port, place, member):
    data = web_data(card)
    if place == "card":
        return data[member]
    ch = data["portlist"][port]["channellist"][0]
    if place in ("a1", "a2"):
        return ch["audioencoder"][0 if place == "a1" else 1][member]
    return ch[member]


def snmp_set(name, value, kind="i"):
    rc, out, err = snmp.set_((N + name, kind, value))
    return rc == 0, err


def settings_and_image(card):
    """What the page shows of both channels and the image's cells."""
    status, reply = card.post("GetSubboardParam.w", {"token": "t"})
    return reply["data"], card.image()["cells"]


# What the card detects of its input, not a setting.
DETECTED_MEMBERS = {"inputvideowidth", "inputaudioformat"}
DETECTED_ITEMS = {146, 147, 148, 149}


def changes(was, now):
    """What differs between two settings_and_image() results, apart from
    what the card detects of its input."""
    out = []
    for port in (0, 1):
        a, b = (x[0]["portlist"][port]["channellist"][0] for x in (was, now))
        out += [(port, k, a[k], b.get(k)) for k in a if a[k] != b.get(k) and k not in DETECTED_MEMBERS]
    out += [(hex(x[0]), x[1], y[1]) for x, y in zip(was[1], now[1])
            if x != y and x[0] & 0xFF not in DETECTED_ITEMS]
    return out + [(k, was[0][k], now[0][k]) for k in ("hdcpstatus", "vixsthrough") if was[0][k] != now[0][k]]


def settled(card):
    """The card's settings once they stand still (and a refused request
    would have been saved)."""
    now = settings_and_image(card)
    for _ in range(30):
        time.sleep(2.0)
        was, now = now, settings_and_image(card)
        if not changes(was, now):
            return now
    raise AssertionError("the settings do not settle")


def refused_values():
    for name, place, member, lo, hi, holes in EDGES:
        for v in (lo - 1, hi + 1) + tuple(holes):
            if INT_MIN <= v <= INT_MAX:
                yield name, place, member, v


def test_the_settings_a_card_holds_are_taken_back(card):
    """A page sends its whole form back. A fresh card holds values that no
    one set (its advanced cells start at 0, where the MIB's scaling detail
    takes 1..3): they are taken back unchanged, by the page and by a
    manager."""
    before = settled(card)
    status, reply = card.post("SetSubboardParam.w", dict(before[0], token="t"))
    assert reply["code"] == 0, reply
    assert web_value(card, 0, "tuning", "scaldetaillevel") == 0
    ok, err = snmp_set("scalingDetailLevel.1", 0)
    assert ok, err
    assert changes(before, settled(card)) == []


def test_edges_are_judged_alike_and_refusals_change_nothing(card):
    # Every cell first at a value of its range, so that each value below is
    # a change (a value a cell holds is taken back whatever it is).
    for name, place, member, lo, hi, holes in EDGES:
        was = web_value(card, 0, place, member)
        if not (lo <= was <= hi) or was in holes:
            assert web_set(card, 0, place, member, lo) == 0, member
    before = settled(card)
    for name, place, member, v in refused_values():
        web = web_set(card, 0, place, member, v)
        ok, err = snmp_set(name + ".1", v)
        assert web == 774 and not ok and "wrongValue" in err, (name, v, web, err)
    assert changes(before, settled(card)) == []

    for name, place, member, lo, hi, holes in EDGES:
        # Back to the value the card had, when it is one the cell takes (a
        # fresh card's tuning values are all 0, not every one in range).
        was = web_value(card, 0, place, member)
        back = was if lo <= was <= hi and was not in holes else lo
        for v in (lo, hi):
            assert web_set(card, 0, place, member, v) == 0, (member, v)
            assert web_value(card, 0, place, member) == v, (member, v)
            assert web_set(card, 0, place, member, back) == 0
            ok, err = snmp_set(name + ".1", v)
            assert ok, (name, v, err)
            assert snmp.value(N + name + ".1") == str(v), (name, v)
            assert web_set(card, 0, place, member, back) == 0


# States of a channel (set whole through the page) and, in each, a value
# that the image's load would mend: (state, web member, MIB object, value).
GOP_STATES = {
    "mpeg2": {"videoencodertype": 1, "gopclose": 0, "goptruct": 0, "gopsize": 18},
    "h264open": {"videoencodertype": 0, "h264profile": 0, "gopclose": 0, "goptruct": 0, "gopsize": 18},
    "h264closed": {"videoencodertype": 0, "h264profile": 0, "gopclose": 1, "goptruct": 0, "gopsize": 18},
    "baseline": {"videoencodertype": 0, "h264profile": 2, "gopclose": 1, "goptruct": 1, "gopsize": 12},
}
MENDED = [
    ("mpeg2", "gopclose", "gopClosed", 1),             # MPEG-2 GOPs are open
    ("h264closed", "videoencodertype", "videoEncoderType", 1),
    ("h264open", "goptruct", "gopStructure", 1),       # an open GOP is IBBP or IBP
    ("h264open", "goptruct", "gopStructure", 4),
    ("h264closed", "goptruct", "gopStructure", 3),     # IBBBP is not taken
    ("h264closed", "gopsize", "gopSize", 9),           # 12 at least
    ("h264closed", "gopsize", "gopSize", 20),          # IBBP in threes
    ("h264closed", "gopsize", "gopSize", 51),          # 48 at most
    ("baseline", "gopclose", "gopClosed", 0),          # baseline has no B pictures: closed
    ("baseline", "goptruct", "gopStructure", 0),
]


def set_state(card, port, members):
    status, reply = card.post("SetSubboardParam.w", {"token": "t", "portlist": [
        {"port": port, "channellist": [dict(channel=0, **members)]}]})
    assert reply["code"] == 0, (members, reply)


@pytest.mark.parametrize("port", [0, 1])
def test_what_the_load_would_mend_is_refused(card, port):
    for state in GOP_STATES:
        set_state(card, port, GOP_STATES[state])
        before = settled(card)
        for s, member, name, v in MENDED:
            if s != state:
                continue
            assert web_set(card, port, "video", member, v) == 774, (state, member, v)
            ok, err = snmp_set("%s.%d" % (name, port + 1), v)
            if (state, name) == ("mpeg2", "gopClosed"):
                # The MIB takes the closure of an MPEG-2 channel and keeps
                # it out of the record: MPEG-2 GOPs stay open.
                assert ok and snmp.value(N + "gopClosed.%d" % (port + 1)) == "0", err
            else:
                assert not ok and "wrongValue" in err, (state, name, v, err)
        assert changes(before, settled(card)) == [], state
    # Nothing that a restart would mend is kept until then.
    set_state(card, port, GOP_STATES["h264open"])
    assert web_set(card, port, "video", "gopsize", 10) == 774
    set_state(card, port, {"videoencodertype": 0, "gopclose": 1})
    rc, out, err = snmp.set_((N + "gopStructure.%d" % (port + 1), "i", 3), (N + "gopSize.%d" % (port + 1), "i", 15))
    assert rc != 0 and "wrongValue" in err, err
    set_state(card, port, GOP_STATES["mpeg2"])


def test_names_fit_their_32_bytes_whole(card):
    whole = "N" * 32
    assert snmp_set("programName.1", whole, "s")[0]
    assert snmp.value(N + "programName.1") == '"%s"' % whole
    assert web_channel(card, 0)["programname"] == whole
    before = settled(card)
    for name in ("N" * 33, "P" * 255):
        ok, err = snmp_set("programName.1", name, "s")
        assert not ok and "wrongLength" in err, err
    # 32 bytes of UTF-8 whose stored form (a table byte first) needs 33.
    ok, err = snmp_set("programName.1", "é" + "x" * 30, "s")
    assert not ok and "wrongLength" in err, err
    assert web_set(card, 0, "video", "programname", "é" + "x" * 30) == 774
    assert web_set(card, 0, "video", "programname", "N" * 33) == 774
    # 34 bytes of UTF-8 that would fit the cells (18 bytes stored): the MIB
    # could neither write nor read it back, so the page refuses it too.
    ok, err = snmp_set("programName.1", "Ж" * 17, "s")
    assert not ok and "wrongLength" in err, err
    assert web_set(card, 0, "video", "programname", "Ж" * 17) == 774
    assert changes(before, settled(card)) == []
    # Multi-byte names that fit are kept whole, by either path.
    for name in ("Ж" * 16, "Первый канал", "中文台新闻频道", "Café ñ"):
        assert snmp_set("programName.2", name, "s")[0], name
        rc, out, err = snmp.query("snmpget", "public", "-Oqv", "-Ox", N + "programName.2")
        assert bytes.fromhex("".join(out.replace('"', "").split())).decode("utf-8") == name
        assert web_channel(card, 1)["programname"] == name
        assert web_set(card, 1, "video", "providername", name) == 0
        assert web_channel(card, 1)["providername"] == name


# ---- random legal settings survive a restart ----

# Every member of the page with the values it takes (from the settings
# table, the MIB's ranges and the image's rules): (place, member, choices)
# where choices is a (low, high) pair or a tuple of values.
RANGED = [
    ("card", "hdcpstatus", (0, 1)), ("card", "vixsthrough", (0, 1)),
    ("video", "videoencodermode", (0, 1)), ("video", "videoencoderrate", (800, 18000)),
    ("video", "videoencodermaxrate", (800, 18000)), ("video", "videoencoderminrate", (800, 18000)),
    ("video", "videostandard", (0, 1)), ("video", "videoreswidth", (160, 1920)),
    ("video", "videoresheight", (90, 1080)), ("video", "videoresframerate", (5, 60)),
    ("video", "videoresscantype", (0, 1)), ("video", "videopid", (32, 8190)), ("video", "videoframerate", (0, 1)),
    ("video", "pframe", (0, 48)), ("video", "pcrpid", (32, 8190)), ("video", "pmtpid", (32, 8190)),
    # The page takes H.264 levels 0..13, but the card fits a level its
    # picture needs more than (the inputs here are 1080 lines) and stores
    # the fit: only 4, 4.1 and 4.2 stay whatever the picture.
    ("video", "vlcmode", (0, 1)), ("video", "h264level", (3, 4, 5)), ("video", "aspectratio", (0, 4)),
    ("a1", "audiosourcetype", (0, 6)), ("a1", "audioencodertype", (0, 7)), ("a1", "audioencoderrate", (0, 16)),
    ("a1", "audiomode", (0, 2)), ("a1", "audiosamplerate", (0, 3)), ("a1", "audiopid", (32, 8190)),
    ("a1", "audiovolume", (-20, 20)), ("a1", "aacoutformat", (0, 2)),
    ("a2", "audiosourcetype", (0, 6)), ("a2", "audioencodertype", (0, 7)), ("a2", "audiomode", (0, 2)),
    ("a2", "audioencoderrate", (0, 16)), ("a2", "audiosamplerate", (0, 3)), ("a2", "audiopid", (32, 8190)),
    ("a2", "audiovolume", (-20, 20)), ("a2", "audiodelay", (0, INT_MAX)), ("a2", "audioswitch", (0, 1)),
    ("a2", "aacoutformat", (0, 2)),
    ("tuning", "cc", (0, 1)), ("tuning", "filters", (0, 3)), ("tuning", "tbcenableinput", (0, 1)),
    ("tuning", "mbdctype", (0, 2)), ("tuning", "insertnullpackets", (0, 1)), ("tuning", "delnullpackets", (0, 1)),
    ("tuning", "outputbitrateflag", (0, 1)), ("tuning", "highqualitypvr", (0, 1)),
    ("tuning", "enadyvideoOutput", (0, 1)), ("tuning", "spsinsertmode", (0, 4)),
    ("tuning", "outsmoothingmode", (0, 2)), ("tuning", "scaldetaillevel", (0, 3)), ("tuning", "sharp", (0, 3)),
    ("tuning", "lowmode", (0, 1)), ("tuning", "pvrmode", (0, 1)), ("tuning", "agcswitch", (0, 1)),
    ("tuning", "telecinedetect", (0, 1)), ("tuning", "outflowthrottle", (0, 1)),
    ("tuning", "avcctrlhightopresent", (0, 1)), ("tuning", "avcoutptimization", (0, 1)),
] + [("tuning", m, (INT_MIN, INT_MAX)) for m in (
    "combdotcrawldetect", "comblumamotion", "combchromamotion", "combresponse", "temporallomamotion",
    "temporalchromamotion", "spatiallumaedge", "spatialchromaedge", "spatialstrength", "lowlatency", "dvodelay",
    "dtsdelayfrompcr", "maxvidpesize", "pcrinterval", "psiinterval", "peaktoaverage", "avchrdbitrate",
    "dtsdelayoffset", "brefpattern", "combfilter", "nullpacketoutinterval", "cpbsize", "qualityindex",
    "maxsampleval", "avcctrlhightoave")]
NAMES = ["News 24", "Первый канал", "中文台", "Café", "A" * 32, "Ω" * 15, ""]


# Cells whose image values show that a set was saved: (place, member, item).
SAVED = [("video", "videoencodertype", 83), ("video", "goptruct", 80), ("video", "gopsize", 81),
         ("video", "gopclose", 82), ("video", "videoencoderrate", 85), ("tuning", "peaktoaverage", 208),
         ("tuning", "lowlatency", 188), ("a2", "audiodelay", 133)]


def pick(rng, choices):
    if len(choices) == 2:
        return rng.randint(*choices)
    return rng.choice(choices)


def legal_gop(rng):
    """A video coding and GOP the image's load keeps as it is."""
    g = {"videoencodertype": rng.randint(0, 1), "h264profile": rng.randint(0, 2)}
    if g["videoencodertype"] == 1:
        g["gopclose"], g["goptruct"] = 0, rng.choice((0, 2))
    elif g["h264profile"] == 2:
        g["gopclose"], g["goptruct"] = 1, rng.choice((1, 4))
    else:
        g["gopclose"] = rng.randint(0, 1)
        g["goptruct"] = rng.choice((0, 2) if g["gopclose"] == 0 else (0, 1, 2, 4))
    step = {0: 3, 2: 2}.get(g["goptruct"], 1)
    g["gopsize"] = rng.choice(range(12, 49, step))
    return g


def random_settings(rng, sources):
    body = {"token": "t", "portlist": []}
    want = {}
    for port in (0, 1):
        channel = {"channel": 0, "audioencoder": [{}, {}]}
        # HDMI and component share the connector; leaving component for HDMI
        # takes the HDMI audio, so the input stays or moves the other way.
        source = rng.choice((1, 2)) if sources[port] == 1 else 2
        sources[port] = source
        values = dict(inputsourcetype=source, **legal_gop(rng))
        for place, member, choices in RANGED:
            v = pick(rng, choices)
            if place == "card":
                body[member] = v
                want[("card", member)] = v
                continue
            values[(place, member)] = v
        for key, v in values.items():
            place, member = key if isinstance(key, tuple) else ("video", key)
            put(body, channel, place, member, v)
            want[(port, place, member)] = v
        for member in ("programname", "providername"):
            name = rng.choice(NAMES)
            if name:
                channel[member] = name
                want[(port, "video", member)] = name
        body["portlist"].append({"port": port, "channellist": [channel]})
    return body, want


def shown(data, port, place, member):
    if port == "card":
        return data[member]
    ch = data["portlist"][port]["channellist"][0]
    if place in ("a1", "a2"):
        return ch["audioencoder"][0 if place == "a1" else 1][member]
    return ch[member]


def differences(card, want):
    status, reply = card.post("GetSubboardParam.w", {"token": "t"})
    data = reply["data"]
    got = {}
    for key in want:
        got[key] = shown(data, *key) if key[0] != "card" else data[key[1]]
    return {k: (want[k], got[k]) for k in want if got[k] != want[k]}


def test_random_legal_settings_survive_a_restart(card):
    seed = random.randrange(2 ** 32)
    rng = random.Random(seed)
    sources = [web_channel(card, p)["inputsourcetype"] for p in (0, 1)]
    for _ in range(2):
        body, want = random_settings(rng, sources)
        status, reply = card.post("SetSubboardParam.w", body)
        assert reply["code"] == 0, (seed, reply)
        assert differences(card, want) == {}, seed
        # Saved (the image holds some of them and stands still), then the
        # card restarts and loads it.
        def saved():
            image = card.image()
            return all(card.cell(image, port, item) == want[(port, place, member)] & 0xFFFFFFFF
                       for port in (0, 1) for place, member, item in SAVED)
        assert card.wait_for(saved, timeout=60, step=0.5), seed
        settled(card)
        card.stop_hostapp()
        card.start_hostapp()
        wait_agent(card)
        assert differences(card, want) == {}, seed
