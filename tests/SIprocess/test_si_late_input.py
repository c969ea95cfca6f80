"""The SDI card whose inputs are detected only after start-up: the SDT of
each channel is in the SI that the simulated logic captures (decoded by
Debian's libdvbpsi through si_dvbpsi_check) soon after its input comes, and
goes when the input goes.

Runs a whole simulated card (tests/support/card.py) in a network namespace
of its own; the receivers' registers are set by sim/peers/receivers.py.
"""
import datetime
import os
import re
import subprocess
import tempfile
import time
import zoneinfo

from card import Card, PEERS, PY

DVBPSI = os.path.join(os.path.dirname(os.environ.get("ZK_HOSTAPP", "")), "..", "..", "tests", "SIprocess",
                      "si_dvbpsi_check")
SDT_PID = 0x11
PACKET = 188
# Seconds from the card's log stamp of a detected input to its first SDT.
SDT_AFTER_DETECTION = 5.0


def capture_path(card, ch):
    # Logic channel 0xFE carries channel 0's SI, 0xFF channel 1's.
    return card.path("/sim/logic/si_%d.ts" % (254 + ch))


def capture_size(card, ch):
    try:
        return os.path.getsize(capture_path(card, ch))
    except OSError:
        return 0


def sdt_packets_since(card, ch, offset):
    """The SDT packets the card sent on a channel after `offset` bytes."""
    try:
        with open(capture_path(card, ch), "rb") as f:
            f.seek(offset - offset % PACKET)
            data = f.read()
    except OSError:
        return b""
    out = bytearray()
    for at in range(0, len(data) - PACKET + 1, PACKET):
        p = data[at:at + PACKET]
        if p[0] == 0x47 and ((p[1] & 0x1F) << 8 | p[2]) == SDT_PID:
            out += p
    return bytes(out)


def decode(packets):
    with tempfile.NamedTemporaryFile(suffix=".ts") as f:
        f.write(packets)
        f.flush()
        res = subprocess.run([DVBPSI, f.name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return res.returncode, res.stdout


def set_sdi(card, *ports_and_formats, timeout=60.0):
    """Sets the SDI receivers, (port, format) pairs, at once, and waits until
    each module simulator has read its receiver's registers."""
    transcripts = {port: card.path("/sim/oxbin/ch%d/transcript.log" % port) for port, _ in ports_and_formats}
    marks = {port: os.path.getsize(path) for port, path in transcripts.items()}
    setters = [subprocess.Popen([PY, os.path.join(PEERS, "receivers.py"), "--root", card.root, "sdi", "--port",
                                 str(port), "--format", fmt]) for port, fmt in ports_and_formats]
    for setter in setters:
        assert setter.wait() == 0

    def read_by_module(port):
        with open(transcripts[port]) as f:
            f.seek(marks[port])
            return " regs read\n" in f.read()

    assert wait_until(lambda: all(read_by_module(port) for port in transcripts), timeout), \
        "the module simulators did not take the formats %s" % (ports_and_formats,)


MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def card_zone():
    """The zone the card's log is written in: hostapp runs with a bare
    environment (no TZ), so its C library takes /etc/localtime, else UTC."""
    try:
        with open("/etc/localtime", "rb") as f:
            return zoneinfo.ZoneInfo.from_file(f)
    except (OSError, ValueError):
        return datetime.timezone.utc


def video_lines(text, ch):
    """The card's lines saying channel `ch`'s video appeared or went."""
    return [line for line in text.splitlines() if "Port-%d video " % ch in line]


def detected_at(text, ch, near):
    """When the card detected channel `ch`'s input in the log text `text`, as
    its log stamps it: the format change read just before it says
    "Port-ch video present". Seconds since the epoch, the start of the
    logged second (the stamp has no year: the one that puts it nearest
    `near`); None before it says so."""
    detection = None
    for line in text.splitlines():
        if "Input Resolution[%d] Modify," % ch in line:
            detection = line
        elif "Port-%d video present" % ch in line:
            break
    else:
        return None
    m = re.match(r"(\w{3}) +(\d+) (\d\d):(\d\d):(\d\d) ", detection or "")
    assert m, "no format change logged before Port-%d video present: %r" % (ch, detection)
    zone = card_zone()
    year = datetime.datetime.fromtimestamp(near, zone).year
    stamps = [datetime.datetime(y, MONTHS.index(m.group(1)) + 1, int(m.group(2)), int(m.group(3)), int(m.group(4)),
                                int(m.group(5)), tzinfo=zone).timestamp() for y in (year - 1, year)]
    return min(stamps, key=lambda t: abs(t - near))


def wait_until(predicate, timeout, step=0.02):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def test_sdt_follows_inputs_detected_after_start_up():
    with Card(board="sdi", time_scale="1") as card:
        set_sdi(card, (0, "none"), (1, "none"))

        # The receivers start with a picture: the card may have seen it
        # before they lost it. It has settled once it says each channel's
        # video is gone (it says so at its first format read too).
        def settled():
            text = card.log_text()
            return all(video_lines(text, ch)[-1:] and "video gone" in video_lines(text, ch)[-1] for ch in (0, 1))

        assert wait_until(settled, 120.0, step=0.2), "the card did not settle without video:\n" + "\n".join(
            video_lines(card.log_text(), 0) + video_lines(card.log_text(), 1))
        # A few seconds of the card running without video: no channel has
        # an SDT of the card's making.
        time.sleep(3)
        marks = [capture_size(card, ch) for ch in (0, 1)]
        time.sleep(1)
        for ch in (0, 1):
            assert sdt_packets_since(card, ch, marks[ch]) == b"", "channel %d has an SDT without video" % ch

        # Both inputs come at once.
        marks = [capture_size(card, ch) for ch in (0, 1)]
        log_mark = len(card.log_text())
        came = time.time()
        set_sdi(card, (0, "1080i50"), (1, "1080i50"))
        seen = {}

        def both_have_sdt():
            for ch in (0, 1):
                if ch not in seen and sdt_packets_since(card, ch, marks[ch]):
                    seen[ch] = time.time()
            return len(seen) == 2

        # The supervision checks channel 0, then channel 1 (a check takes
        # about a second with the module simulators on a quiet machine, and
        # many times that on a loaded one): the deadline is for a card that
        # never sends them, not a measure of its speed.
        assert wait_until(both_have_sdt, 120.0), "SDT seen on %s" % sorted(seen)
        print("SDT after the input: channel 0 %.2f s, channel 1 %.2f s" % (seen[0] - came, seen[1] - came))
        # How soon is judged from the card's own stamp of the detection: the
        # tables are rebuilt at once in the same check, and the sender sends
        # the SDT on its next 50 ms round. The log stamps whole seconds and
        # the capture is looked at every 20 ms, so this measure runs up to a
        # second and the test's lateness longer than the card's: a working
        # card, on a loaded machine too, stays near a second, far within
        # the bound.
        logged = card.log_text()
        assert len(logged) >= log_mark, "the card's log was cut while the inputs came"
        for ch in (0, 1):
            detected = detected_at(logged[log_mark:], ch, seen[ch])
            assert detected is not None, "the card did not log Port-%d video present" % ch
            print("SDT after the card detected channel %d's input: %.2f s" % (ch, seen[ch] - detected))
            assert seen[ch] - detected <= SDT_AFTER_DETECTION, \
                "channel %d: SDT %.2f s after the card detected its input" % (ch, seen[ch] - detected)
        time.sleep(1)
        for ch in (0, 1):
            status, text = decode(sdt_packets_since(card, ch, marks[ch]))
            assert status == 0, text
            assert "MSG" not in text, text
            sdt = [line for line in text.splitlines() if line.startswith("SDT ")]
            assert sdt, text
            # The channel's own stream: transport_stream_id and service as
            # the default parameters give them.
            assert " services=1 " in sdt[0], sdt

        # Channel 1's input goes once both channels have been restarted for
        # their inputs: its SDT goes with it; channel 0 keeps its.
        assert wait_until(lambda: "Configurate Encode[1] end" in card.log_text().split("Port-1 video present")[-1],
                          60.0, step=0.2)
        set_sdi(card, (1, "none"))

        def channel_1_silent():
            mark = capture_size(card, 1)
            time.sleep(0.5)
            return sdt_packets_since(card, 1, mark) == b""

        assert wait_until(channel_1_silent, 120.0, step=0), "channel 1 keeps an SDT without video:\n" + "\n".join(
            line for line in card.log_text().splitlines() if "[1]" in line or "-1 " in line or "port-1" in line)
        mark = capture_size(card, 0)
        assert wait_until(lambda: sdt_packets_since(card, 0, mark) != b"", 20.0), "channel 0 lost its SDT"
