"""The SDI card whose inputs are detected only after start-up: the SDT of
each channel is in the SI that the simulated logic captures (decoded by
Debian's libdvbpsi through si_dvbpsi_check) soon after its input comes, and
goes when the input goes.

Runs a whole simulated card (tests/support/card.py) in a network namespace
of its own; the receivers' registers are set by sim/peers/receivers.py.
"""
import os
import subprocess
import tempfile
import time

from card import Card, PEERS, PY, run

DVBPSI = os.path.join(os.path.dirname(os.environ.get("ZK_HOSTAPP", "")), "..", "..", "tests", "SIprocess",
                      "si_dvbpsi_check")
SDT_PID = 0x11
PACKET = 188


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


def set_sdi(card, port, fmt):
    run([PY, os.path.join(PEERS, "receivers.py"), "--root", card.root, "sdi", "--port", str(port), "--format", fmt])


def wait_until(predicate, timeout, step=0.02):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def test_sdt_follows_inputs_detected_after_start_up():
    with Card(board="sdi", time_scale="1") as card:
        for port in (0, 1):
            set_sdi(card, port, "none")
        # A few seconds of the card running without video: no channel has
        # an SDT of the card's making.
        time.sleep(3)
        marks = [capture_size(card, ch) for ch in (0, 1)]
        time.sleep(1)
        for ch in (0, 1):
            assert sdt_packets_since(card, ch, marks[ch]) == b"", "channel %d has an SDT without video" % ch

        # Both inputs come at once.
        marks = [capture_size(card, ch) for ch in (0, 1)]
        came = time.time()
        setters = [subprocess.Popen([PY, os.path.join(PEERS, "receivers.py"), "--root", card.root, "sdi", "--port",
                                     str(port), "--format", "1080i50"]) for port in (0, 1)]
        for setter in setters:
            assert setter.wait() == 0
        seen = {}

        def both_have_sdt():
            for ch in (0, 1):
                if ch not in seen and sdt_packets_since(card, ch, marks[ch]):
                    seen[ch] = time.time() - came
            return len(seen) == 2

        # The supervision checks channel 0, then channel 1 (a check takes
        # about a second with the module simulators on a quiet machine, and
        # many times that on a loaded one): the deadline is for a card that
        # never sends them, not a measure of its speed.
        assert wait_until(both_have_sdt, 120.0), "SDT seen on %s" % sorted(seen)
        print("SDT after the input: channel 0 %.2f s, channel 1 %.2f s" % (seen[0], seen[1]))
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
        set_sdi(card, 1, "none")

        def channel_1_silent():
            mark = capture_size(card, 1)
            time.sleep(0.5)
            return sdt_packets_since(card, 1, mark) == b""

        assert wait_until(channel_1_silent, 120.0, step=0), "channel 1 keeps an SDT without video:\n" + "\n".join(
            line for line in card.log_text().splitlines() if "[1]" in line or "-1 " in line or "port-1" in line)
        mark = capture_size(card, 0)
        assert wait_until(lambda: sdt_packets_since(card, 0, mark) != b"", 20.0), "channel 0 lost its SDT"
