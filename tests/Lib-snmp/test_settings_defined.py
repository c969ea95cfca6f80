"""The settings that the page and the device MIB both take, and where the
MIB is narrower, on one simulated HDMI card: the short broadcast GOPs (IBBP
12 and 15, IBP 12 and 14, I only and IPPP 12) set through SetSubboardParam.w
and Debian's snmpset survive a restart, and load unchanged from an image of
the independent writer and from the JSON recovery file; the page takes
every value that an enumerated setting defines and keeps it over a restart;
the aspect cut-offs reach the module as its 16:9 and 4:3 and read back
through SNMP, which still refuses to set them."""
import json
import os
import subprocess
import tempfile

import pytest

from card import PY, SOURCE
import snmp_tools as snmp
from test_settings_judged import (GOP_STATES, N, card, changes, put, set_state, settled, snmp_set,  # noqa: F401
                                  wait_agent, web_channel, web_data, web_set, web_value)


# ---- the short broadcast GOPs ----

IBBP, IPPP, IBP, I_ONLY = 0, 1, 2, 4
# Video coding, profile and closure of a channel, set whole through the page.
CODECS = {
    "mpeg2": {"videoencodertype": 1, "h264profile": 0, "gopclose": 0},
    "h264open": {"videoencodertype": 0, "h264profile": 0, "gopclose": 0},
    "h264closed": {"videoencodertype": 0, "h264profile": 1, "gopclose": 1},
    "baseline": {"videoencodertype": 0, "h264profile": 2, "gopclose": 1},
}
# (codec, structure, length): the PAL and NTSC GOPs and the shortest GOP of
# every structure each codec runs.
SHORT_GOPS = [
    ("mpeg2", IBBP, 12), ("mpeg2", IBBP, 15), ("mpeg2", IBP, 12), ("mpeg2", IBP, 14),
    ("h264open", IBBP, 12), ("h264closed", IBBP, 15), ("h264open", IBP, 12), ("h264closed", IBP, 14),
    ("h264closed", I_ONLY, 12), ("h264closed", IPPP, 12), ("baseline", IPPP, 12), ("baseline", I_ONLY, 12),
]
# The image's items of the members.
GOP_ITEMS = {"videoencodertype": 83, "h264profile": 91, "gopclose": 82, "goptruct": 80, "gopsize": 81}


def restart(card):
    card.stop_hostapp()
    card.start_hostapp()
    wait_agent(card)


def gop_cells(card, port):
    image = card.image()
    return {member: card.cell(image, port, item) for member, item in GOP_ITEMS.items()}


def gop_shown(card, port):
    """The channel's GOP as the page and a manager read it."""
    ch = web_channel(card, port)
    page = {member: ch[member] for member in GOP_ITEMS}
    row = port + 1
    mib = (snmp.value(N + "gopStructure.%d" % row), snmp.value(N + "gopSize.%d" % row))
    return page, mib


@pytest.mark.parametrize("codec,structure,length", SHORT_GOPS)
def test_short_gops_are_taken_by_both_paths_and_kept_over_a_restart(card, codec, structure, length):
    want = dict(CODECS[codec], goptruct=structure, gopsize=length)
    # Channel 1 through the page, channel 2's length through the MIB from a
    # GOP of 24 (whole groups of every structure).
    set_state(card, 0, want)
    set_state(card, 1, dict(want, gopsize=24))
    ok, err = snmp_set("gopSize.2", length)
    assert ok, err
    assert card.wait_for(lambda: all(gop_cells(card, p) == want for p in (0, 1)), timeout=30, step=0.5), \
        [gop_cells(card, p) for p in (0, 1)]
    restart(card)
    for port in (0, 1):
        assert gop_shown(card, port) == (want, (str(structure), str(length))), port
    # Nothing was mended at the load, nor saved since.
    for port in (0, 1):
        assert gop_cells(card, port) == want


def build_image(card, desc):
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(desc, f)
        f.flush()
        subprocess.run([PY, os.path.join(SOURCE, "sim", "tools", "param_image.py"), "build", f.name,
                        card.path("/zelkor_data/KV_QV_4.conf")], check=True)


def test_short_gops_stored_by_another_writer_load_and_recover_unchanged(card):
    """An image holding MPEG-2 IBBP 12 and H.264 IBP 14, written by the
    independent writer, loads unchanged; so does the JSON recovery file
    that the next save writes, when the image is gone."""
    want = [dict(CODECS["mpeg2"], goptruct=IBBP, gopsize=12), dict(CODECS["h264open"], goptruct=IBP, gopsize=14)]
    card.stop_hostapp()
    desc = card.image()
    for port in (0, 1):
        for member, item in GOP_ITEMS.items():
            address = 0x2000 + port * 0x100 + item
            desc["cells"] = [[a, want[port][member] if a == address else v] for a, v in desc["cells"]]
    build_image(card, desc)
    card.start_hostapp()
    wait_agent(card)
    for port in (0, 1):
        assert gop_shown(card, port)[0] == want[port], port
    # A save (of another cell) writes the recovery file beside the image.
    assert web_set(card, 0, "tuning", "peaktoaverage", 321) == 0
    assert card.wait_for(lambda: card.cell(card.image(), 0, 208) == 321, timeout=30, step=0.5)
    assert card.wait_for(lambda: '"PeakToAverage":\t321' in card.read("/zelkor_data/oid.json"), timeout=30)
    for port in (0, 1):
        assert gop_cells(card, port) == want[port], port
    card.stop_hostapp()
    os.unlink(card.path("/zelkor_data/KV_QV_4.conf"))
    card.start_hostapp()
    wait_agent(card)
    for port in (0, 1):
        page, mib = gop_shown(card, port)
        assert page == want[port] and mib == (str(want[port]["goptruct"]), str(want[port]["gopsize"])), port


# ---- every value an enumerated setting defines ----

# The enumerated cells of the page with the values their meanings list:
# (place, member, image item, values). The MIB's column where it lists fewer
# (aspect ratio 0, 1, 3; scaling detail 1..3) is tested below; the GOP cells
# above, the input source with the card's inputs.
ENUMERATED = [
    ("card", "hdcpstatus", 13, range(0, 2)), ("card", "vixsthrough", 14, range(0, 2)),
    ("video", "videoencodertype", 83, range(0, 2)),   # H.264, MPEG-2
    ("video", "videoencodermode", 84, range(0, 2)),   # CBR, VBR
    ("video", "videoresscantype", 99, range(0, 2)),   # interlaced, progressive
    ("video", "vlcmode", 90, range(0, 2)),            # CABAC, CAVLC
    ("video", "h264profile", 91, range(0, 3)),        # High, Main, Baseline
    # 4, 4.1, 4.2: the card fits the level to the picture it sees (1080
    # lines here) whenever it reads the input's resolution, so a lower or
    # a lower-resolution level would not stay.
    ("video", "h264level", 92, range(3, 6)),          # the page takes 0..13
    ("video", "aspectratio", 93, range(0, 5)),        # auto, 16:9 letter-box, 16:9 cut-off, 4:3 pillar-box, 4:3 cut-off
    ("a1", "audiosourcetype", 160, range(0, 7)),      # none, HDMI, analogue, SDI groups 0-3
    ("a1", "audioencodertype", 112, range(0, 8)),     # off, AC-3, ... MPEG-4 HE-AAC v2
    ("a1", "audioencoderrate", 115, range(0, 17)),    # 32 .. 448, 20, 16 kbit/s
    ("a1", "audiomode", 118, range(0, 3)),            # 1+1, 1/0, 2/0
    ("a1", "audiosamplerate", 114, range(0, 4)),      # 48, 44.1, 32 kHz, no audio
    ("a1", "aacoutformat", 119, range(0, 3)),         # ADTS, LATM, raw
    ("a2", "audiosourcetype", 161, range(0, 7)),
    ("a2", "audioencodertype", 163, range(0, 8)),
    ("a2", "audiomode", 134, range(0, 3)),
    ("a2", "audioencoderrate", 164, range(0, 17)),
    ("a2", "audiosamplerate", 130, range(0, 4)),
    ("a2", "aacoutformat", 166, range(0, 3)),
    ("a2", "audioswitch", 2, range(0, 2)),
    ("tuning", "cc", 11, range(0, 2)),                # closed, open
    ("tuning", "filters", 185, range(0, 4)),          # none, noise, comb, noise and comb
    ("tuning", "mbdctype", 187, range(0, 3)),         # auto, field, frame
    ("tuning", "spsinsertmode", 225, range(0, 5)),    # none, IDR, I, GOP, sequence header
    ("tuning", "outsmoothingmode", 240, range(0, 3)),  # none, PCR, bit rate
    ("tuning", "scaldetaillevel", 243, range(0, 4)),  # none, low, medium, high
]


# Where the page takes more than the values tested above.
PAGE_TAKES_UP_TO = {"h264level": 13}


def test_the_page_takes_every_value_an_enumerated_setting_defines(card):
    settled(card)
    before = web_data(card)
    # An open IBBP GOP keeps the GOP rules with either coding and, on
    # MPEG-2, with every profile.
    base = dict(GOP_STATES["mpeg2"], h264profile=0)
    set_state(card, 1, base)
    for place, member, item, values in ENUMERATED:
        was = web_value(card, 1, place, member)
        for v in values:
            assert web_set(card, 1, place, member, v) == 0, (member, v)
            assert web_value(card, 1, place, member) == v, (member, v)
        for v in (PAGE_TAKES_UP_TO.get(member, values[-1]) + 1, -1):
            assert web_set(card, 1, place, member, v) == 774, (member, v)
        set_state(card, 1, base)
        assert web_set(card, 1, place, member, was) == 0, (member, was)
    # The highest value of every cell at once, kept over a restart.
    tops = {(place, member): values[-1] for place, member, item, values in ENUMERATED}
    channel = {"channel": 0}
    body = {"token": "t", "portlist": [{"port": 1, "channellist": [channel]}]}
    for (place, member), v in tops.items():
        put(body, channel, place, member, v)
    status, reply = card.post("SetSubboardParam.w", body)
    assert reply["code"] == 0, reply

    def saved():
        image = card.image()
        return all(card.cell(image, 0 if place == "card" else 1, item) == values[-1]
                   for place, member, item, values in ENUMERATED)
    assert card.wait_for(saved, timeout=30, step=0.5)
    settled(card)
    restart(card)
    for (place, member), v in tops.items():
        assert web_value(card, 1, place, member) == v, member
    # Back to the settings the card had before the table.
    status, reply = card.post("SetSubboardParam.w", dict(before, token="t"))
    assert reply["code"] == 0, reply


def oxbin_writes(card, ch, since, register):
    """Values the module of a channel was given for a register since `since` bytes of its transcript."""
    with open(card.path("/sim/oxbin/ch%d/transcript.log" % ch)) as f:
        f.seek(since)
        needle = "addr=0x%x value=" % register
        return [int(line.split(needle)[1].split()[0], 16) for line in f if needle in line]


def transcript_size(card, ch):
    return os.path.getsize(card.path("/sim/oxbin/ch%d/transcript.log" % ch))


ASPECT_REGISTER = 0x10018
MODULE_16_9, MODULE_4_3 = 3, 2


def test_aspect_cut_offs_and_no_scaling_detail_through_the_page_only(card):
    """The page sets the 16:9 and 4:3 cut-offs (which reach the module as
    its 16:9 and 4:3) and scaling detail "none"; they survive a restart and
    a manager reads them back, but cannot set them."""
    # Each channel first at the other shape (channel 2's 16:9 is also what
    # the automatic aspect gives its 1080-line input), then at the cut-off.
    for steps in (((0, 3, MODULE_4_3), (1, 1, MODULE_16_9)), ((0, 2, MODULE_16_9), (1, 4, MODULE_4_3))):
        marks = [transcript_size(card, ch) for ch in (0, 1)]
        for port, aspect, module in steps:
            status, reply = card.post("SetSubboardParam.w", {"token": "t", "portlist": [{"port": port, "channellist": [
                {"channel": 0, "aspectratio": aspect, "scaldetaillevel": 0}]}]})
            assert reply["code"] == 0, reply
        for ch, aspect, module in steps:
            assert card.wait_for(lambda: module in oxbin_writes(card, ch, marks[ch], ASPECT_REGISTER), timeout=60), \
                (ch, aspect)

    def saved():
        image = card.image()
        return [(card.cell(image, p, 93), card.cell(image, p, 243)) for p in (0, 1)] == [(2, 0), (4, 0)]
    assert card.wait_for(saved, timeout=30, step=0.5)
    settled(card)
    restart(card)
    for port, aspect in ((0, 2), (1, 4)):
        assert (web_value(card, port, "video", "aspectratio"), web_value(card, port, "tuning", "scaldetaillevel")) \
            == (aspect, 0), port
        assert snmp.value(N + "aspectRatio.%d" % (port + 1)) == str(aspect)
        assert snmp.value(N + "scalingDetailLevel.%d" % (port + 1)) == "0"
    # What a manager reads it may write back; the MIB's lists are narrower.
    assert snmp_set("aspectRatio.1", 2)[0] and snmp_set("scalingDetailLevel.1", 0)[0]
    before = settled(card)
    for name, v in (("aspectRatio.1", 4), ("aspectRatio.2", 2), ("scalingDetailLevel.1", 4)):
        ok, err = snmp_set(name, v)
        assert not ok and "wrongValue" in err, (name, v, err)
    assert changes(before, settled(card)) == []
    # The MIB's own values are set from there, and not taken back to the cut-off.
    for name, values in (("aspectRatio.2", (0, 1, 3)), ("scalingDetailLevel.2", (1, 2, 3))):
        for v in values:
            ok, err = snmp_set(name, v)
            assert ok and snmp.value(N + name) == str(v), (name, v, err)
    ok, err = snmp_set("aspectRatio.2", 4)
    assert not ok and "wrongValue" in err, err
    ok, err = snmp_set("scalingDetailLevel.2", 0)
    assert not ok and "wrongValue" in err, err
    assert web_value(card, 1, "video", "aspectratio") == 3
    for port in (0, 1):
        assert web_set(card, port, "video", "aspectratio", 0) == 0
        assert web_set(card, port, "tuning", "scaldetaillevel", 2) == 0
