"""SETs of the encoder settings judged as the whole request leaves the
channel, on one simulated HDMI card through Debian's snmpset: the same
varbinds in every order give the same verdict, a refusal names the same
object and changes nothing in the parameter image, an acceptance leaves the
same settings; a GOP closure written to an MPEG-2 channel is taken and not
written."""
import itertools

import pytest

from card import Card
import snmp_tools as snmp

N = "QN21-QN20-MIB::"

# The channel's codec and GOP: MIB object -> (page member, image item).
GOP = {"videoEncoderType": ("videoencodertype", 83), "h264Profile": ("h264profile", 91),
       "gopClosed": ("gopclose", 82), "gopStructure": ("goptruct", 80), "gopSize": ("gopsize", 81)}
# A cell that nothing here judges: written after a refusal, it shows when
# the image has been saved since.
MARKER = ("pmtPid", 18)
# What the card detects of its input, not a setting.
DETECTED_ITEMS = {146, 147, 148, 149}

IBBP18 = {"videoEncoderType": 0, "h264Profile": 0, "gopClosed": 0, "gopStructure": 0, "gopSize": 18}
IBP20 = dict(IBBP18, gopStructure=2, gopSize=20)
CLOSED = dict(IBBP18, gopClosed=1)
MPEG2 = dict(IBBP18, videoEncoderType=1)

# (what, row, the channel before, the varbinds, the object a refusal names
# or None when the request is accepted)
CASES = [
    ("IBP 20 from IBBP 18", 1, IBBP18, {"gopStructure": 2, "gopSize": 20}, None),
    ("IBBP 18 from IBP 20", 2, IBP20, {"gopStructure": 0, "gopSize": 18}, None),
    ("closed IPPP 12", 1, IBBP18, {"gopStructure": 1, "gopSize": 12, "gopClosed": 1}, None),
    ("H.264 with a closed GOP", 2, MPEG2, {"videoEncoderType": 0, "gopClosed": 1}, None),
    ("MPEG-2 from a closed GOP, opened", 1, CLOSED, {"videoEncoderType": 1, "gopClosed": 0}, None),
    # IBP lengths are even.
    ("IBP 21", 1, IBBP18, {"gopStructure": 2, "gopSize": 21}, "gopSize"),
    # MPEG-2 GOPs are open.
    ("MPEG-2 closed", 2, CLOSED, {"videoEncoderType": 1, "gopSize": 24}, "videoEncoderType"),
    # The baseline profile has no B pictures: its GOP is closed.
    ("baseline opened", 1, IBBP18, {"h264Profile": 2, "gopClosed": 0, "gopSize": 24}, "gopClosed"),
]


@pytest.fixture(scope="module")
def card():
    with Card("hdmi") as c:
        assert c.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=60), "no agent"
        yield c


def settings(card, row):
    """The channel's codec and GOP as the image holds them."""
    image = card.image()
    return {name: card.cell(image, row - 1, item) for name, (member, item) in GOP.items()}


def put(card, row, state):
    """The channel's codec and GOP set through the page, once saved."""
    channel = dict(channel=0, **{GOP[name][0]: v for name, v in state.items()})
    status, reply = card.post("SetSubboardParam.w", {"token": "t", "portlist": [
        {"port": row - 1, "channellist": [channel]}]})
    assert status == 200 and reply["code"] == 0, (state, reply)
    assert card.wait_for(lambda: settings(card, row) == state, timeout=60), (state, settings(card, row))


def read(row):
    return {name: int(snmp.value("%s%s.%d" % (N, name, row))) for name in GOP}


def set_request(row, varbinds):
    return snmp.set_(*[(N + "%s.%d" % (name, row), "i", v) for name, v in varbinds])


def settings_cells(image):
    return [(a, v) for a, v in image["cells"] if a & 0xFF not in DETECTED_ITEMS]


def saved_since(card, before, row):
    """The image's cells once a later, harmless change has been saved; the
    marker's own cell is left out."""
    name, item = MARKER
    now = int(snmp.value("%s%s.%d" % (N, name, row)))
    marker = 300 if now != 300 else 301
    rc, out, err = snmp.set_((N + "%s.%d" % (name, row), "i", marker))
    assert rc == 0, err
    assert card.wait_for(lambda: card.cell(card.image(), row - 1, item) == marker, timeout=60)
    address = 0x2000 + (row - 1) * 0x100 + item
    return ([c for c in settings_cells(card.image()) if c[0] != address],
            [c for c in settings_cells(before) if c[0] != address])


@pytest.mark.parametrize("what, row, start, varbinds, named", CASES, ids=[c[0] for c in CASES])
def test_every_order_gives_the_same_verdict(card, what, row, start, varbinds, named):
    want = dict(start, **varbinds) if named is None else start
    for order in itertools.permutations(varbinds.items()):
        put(card, row, start)
        before = card.image()
        rc, out, err = set_request(row, order)
        if named is None:
            assert rc == 0, (order, err)
            assert card.wait_for(lambda: settings(card, row) == want, timeout=60), (order, settings(card, row))
        else:
            assert rc != 0 and "wrongValue" in err, (order, err)
            assert "Failed object: %s%s.%d" % (N, named, row) in err, (order, err)
            now, was = saved_since(card, before, row)
            assert now == was, order
        assert read(row) == want, order


def test_gop_closure_on_mpeg2_is_taken_and_not_written(card):
    put(card, 1, MPEG2)
    before = card.image()
    rc, out, err = set_request(1, [("gopClosed", 1)])
    assert rc == 0, err
    assert read(1) == MPEG2
    now, was = saved_since(card, before, 1)
    assert now == was
    # A manager writing back a whole row with the closure in it: the rest of
    # the row is written.
    rc, out, err = set_request(1, [("gopClosed", 1), ("gopSize", 24), ("gopStructure", 2)])
    assert rc == 0, err
    want = dict(MPEG2, gopSize=24, gopStructure=2)
    assert card.wait_for(lambda: settings(card, 1) == want, timeout=60), settings(card, 1)
    assert read(1) == want
