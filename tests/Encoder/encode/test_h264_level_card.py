"""The H.264 level a channel shows is the level its module runs, on one
simulated HDMI card with the module simulator on both ports: whatever level
the page sets, and whatever the input becomes, the page (GetSubboardParam.w),
Debian's snmpget, the parameter image (read by the independent reader) and
the level register of the module's last configuration (the simulator's
transcript) agree on a level that carries the picture, no configuration ever
gave a module a level its picture needs more than, the card says once which
level it used instead of the one asked, and all of it holds over a restart."""
import os
import sys

import pytest

from card import SOURCE, Card

sys.path.insert(0, os.path.join(SOURCE, "tests", "Lib-snmp"))
import snmp_tools as snmp  # noqa: E402

N = "QN21-QN20-MIB::"
LEVEL_ITEM = 92
# The module's level register and the output width register it comes with.
REG_LEVEL, REG_WIDTH = 0x1000D, 0x10080
# The module's level codes as the parameters' codes (0 level 3, 1 3.1, 2
# 3.2, 3 4, 4 4.1, 5 4.2, 6 1, 7 1b, 8 1.1 ... 13 2.2).
MODULE_TO_CODE = {8: 0, 9: 1, 10: 2, 11: 3, 12: 4, 13: 5, 0: 6, 1: 7, 2: 8, 3: 9, 4: 10, 5: 11, 6: 12, 7: 13}
WIDTHS = {"1080i50": 1920, "720p50": 1280, "576i": 720}
# How long the card gets for a change to go round (page, refresh thread,
# supervision, module), on a machine that may be busy.
DEADLINE = 90


def carries(code, width):
    """Whether level `code` carries a picture `width` pixels wide: 1080
    lines need level 4 to 4.2; 720 lines 3.1 to 4.2; narrower any level."""
    if width > 1280:
        return code in (3, 4, 5)
    if width == 1280:
        return code in (1, 2, 3, 4, 5)
    return True


def configurations(card, ch):
    """(output width, level code) of every configuration the module of a
    channel was given, in order."""
    out, width = [], None
    with open(card.path("/sim/oxbin/ch%d/transcript.log" % ch)) as f:
        for line in f:
            if " rx cmd=1 " in line:
                width = None
            if " rx cmd=3 " not in line or " retx" in line:
                continue
            addr = int(line.split("addr=")[1].split()[0], 16)
            value = int(line.split("value=")[1].split()[0], 16)
            if addr == REG_WIDTH:
                width = value
            elif addr == REG_LEVEL:
                out.append((width, MODULE_TO_CODE.get(value, -1)))
    return out


def page_level(card, port):
    status, reply = card.post("GetSubboardParam.w", {"token": "t"})
    assert status == 200 and reply["code"] == 0, reply
    return reply["data"]["portlist"][port]["channellist"][0]["h264level"]


def mib_level(port):
    v = snmp.value(N + "h264Level.%d" % (port + 1))
    return int(v) if v is not None else None


def shown(card, port):
    """The level as the page, a manager, the image and the module hold it,
    and the width of the module's last configuration."""
    configs = configurations(card, port)
    width, module = configs[-1] if configs else (None, None)
    return {"page": page_level(card, port), "mib": mib_level(port),
            "image": card.cell(card.image(), port, LEVEL_ITEM), "module": module, "width": width}


def agreed(card, port, level, width):
    want = {"page": level, "mib": level, "image": level, "module": level, "width": width}
    return card.wait_for(lambda: shown(card, port) == want, timeout=DEADLINE, step=0.5)


def said(card, text):
    """How often the card's log (with its rotated predecessor) holds `text`."""
    older = card.read("/zelkor_data/log/log.txt.0") if card.exists("/zelkor_data/log/log.txt.0") else ""
    return (older + card.log_text()).count(text)


def set_level(card, port, level):
    status, reply = card.post("SetSubboardParam.w", {"token": "t", "portlist": [
        {"port": port, "channellist": [{"channel": 0, "h264level": level}]}]})
    assert status == 200 and reply["code"] == 0, reply


def set_input(card, port, fmt):
    """A new input on the port, once the channel's module has been
    configured for its picture (the card has seen it)."""
    card.receivers("hdmi", "--port", str(port), "--format", fmt)

    def seen():
        configs = configurations(card, port)
        return configs and configs[-1][0] == WIDTHS[fmt]
    assert card.wait_for(seen, timeout=DEADLINE, step=0.5), (port, fmt, configurations(card, port)[-3:])


def every_configuration_fits(card):
    unfit = [(ch, width, code) for ch in (0, 1) for width, code in configurations(card, ch)
             if width is None or not carries(code, width)]
    assert unfit == [], unfit


@pytest.fixture(scope="module")
def card():
    with Card("hdmi") as c:
        for port in (0, 1):
            set_input(c, port, "1080i50")
        assert c.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=60), "no agent"
        yield c


def restart(card):
    marks = [len(configurations(card, ch)) for ch in (0, 1)]
    card.stop_hostapp()
    card.start_hostapp()
    assert card.wait_for(lambda: snmp.value("1.3.6.1.2.1.1.3.0") is not None, timeout=60), "no agent"
    # The restarted card configures both modules afresh once it sees the inputs.
    assert card.wait_for(lambda: all(len(configurations(card, ch)) > marks[ch] for ch in (0, 1)),
                         timeout=DEADLINE, step=0.5)


# (name, port, input the channel starts with, level set there first, input
# it then gets, level set then through the page (None: none), level the
# card must hold, the log line that says so).
CASES = [
    ("level 1 set on 1080 lines", 0, "1080i50", 4, "1080i50", 6, 3,
     "channel 1: H.264 level 1 cannot carry a 1920-pixel-wide picture; level 4 is used"),
    ("level 3.0 set on 1080 lines", 1, "1080i50", 4, "1080i50", 0, 3,
     "channel 2: H.264 level 3 cannot carry a 1920-pixel-wide picture; level 4 is used"),
    ("level 3.0 held when a 720-wide input becomes 1080 lines", 0, "576i", 0, "1080i50", None, 3,
     "channel 1: H.264 level 3 cannot carry a 1920-pixel-wide picture; level 4 is used"),
    ("level 3.0 set on 720 lines", 1, "720p50", 4, "720p50", 0, 1,
     "channel 2: H.264 level 3 cannot carry a 1280-pixel-wide picture; level 3.1 is used"),
]


@pytest.mark.parametrize("name,port,first_input,first_level,then_input,then_level,held,text", CASES,
                         ids=[c[0] for c in CASES])
def test_the_level_shown_is_the_level_the_module_runs(card, name, port, first_input, first_level, then_input,
                                                      then_level, held, text):
    # The channel at a level its first picture carries, agreed everywhere.
    set_input(card, port, first_input)
    set_level(card, port, first_level)
    assert agreed(card, port, first_level, WIDTHS[first_input]), shown(card, port)
    before = said(card, text)

    if then_input != first_input:
        set_input(card, port, then_input)
    if then_level is not None:
        set_level(card, port, then_level)
    assert agreed(card, port, held, WIDTHS[then_input]), shown(card, port)
    assert card.wait_for(lambda: said(card, text) > before, timeout=DEADLINE), card.log_text()[-3000:]
    assert said(card, text) == before + 1, card.log_text()[-3000:]
    every_configuration_fits(card)

    restart(card)
    assert agreed(card, port, held, WIDTHS[then_input]), shown(card, port)
    # What the card stored needs no fitting again.
    assert said(card, text) == before + 1
    every_configuration_fits(card)
