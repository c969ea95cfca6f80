"""What the transport-stream page tests share: the reply schemas, the output
boards' records pushed to the card from their namespaces, what the boards
received as their own decoder reads it (sim/peers/slot_mirror.py), the
stored TS configuration as an independent reader sees it, and the commands
as a page sends them."""
import json
import os
import sys

import jsonschema

from card import CARD_IP, PEERS, PY, SOURCE, run

sys.path.insert(0, PEERS)
import slot_mirror  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "schemas.json")) as f:
    SCHEMAS = json.load(f)

ADD_TS, ADD_PROG, ADD_PID, DEL_TS, DEL_PROG, DONE, CLEAR, MUX = 259, 260, 261, 262, 263, 264, 265, 271
BITS_PER_PACKET = 1504
PID_STATUS_REG = 838  # present bit 0x80, continuity errors below
TOKEN = {"token": "t"}


def validate(name, reply):
    schema = dict(SCHEMAS["commands"][name])
    schema["definitions"] = SCHEMAS["definitions"]
    jsonschema.validate(reply, schema)
    # Members in the order the replies give them.
    assert list(reply)[:2] == ["code", "description"]


def words(*channels):
    out = [0] * 8
    for c in channels:
        out[c // 32] |= 1 << (c % 32)
    return out


def push_record(card, slot, **fields):
    """The board's resource record, sent to the card from its namespace."""
    cmd = ["ip", "netns", "exec", card.slot_ns[slot], PY, os.path.join(PEERS, "chassis_slot.py"), "record",
           "--to", CARD_IP, "--slot", str(slot), "--set", "u32IPAddress=" + card.slot_ip(slot)]
    for k, v in fields.items():
        cmd += ["--set", "%s=%s" % (k, v)]
    reply = json.loads(run(cmd).stdout)
    assert reply["reply"] and reply["reply"]["ok"], reply


def messages(card, slot):
    """What the board accepted, packets joined: [(cmd, payload)]."""
    return [m for m in slot_mirror.messages(card.slot_dir(slot)) if m[0] != "note"]


def mirror(card, slot):
    m = slot_mirror.Mirror()
    for cmd, payload in slot_mirror.messages(card.slot_dir(slot)):
        m.apply(cmd, payload)
    return m


def ts_config(card):
    out = run([PY, os.path.join(SOURCE, "sim", "tools", "ts_config.py"), "dump",
               card.path("/zelkor_data/TS.config")]).stdout
    return json.loads(out)


def stored_ts_dests(card):
    """Destination slots and channel words of the stored input TS and programs
    that have any."""
    dump = ts_config(card)
    out = []
    for kind in ("ts", "programs"):
        for rec in dump.get(kind, []):
            slots = rec.get("aru8DestSlot")
            if isinstance(slots, str):
                slots = list(bytes.fromhex(slots))
            if any(s <= 16 for s in slots):
                out.append((kind, rec.get("u16Index"), slots))
    return out


def snapshot(card, slots):
    """What a refused command must leave as it was."""
    def read(path):
        try:
            with open(card.path(path), "rb") as f:
                return f.read()
        except OSError:
            return None
    return {
        "ts_config": read("/zelkor_data/TS.config"),
        "input_lut": read("/sim/logic/input_lut.txt"),
        "journal": card.journal(),
        "frames": {s: len(card.slot_frames(s)) for s in slots},
    }


def ok(card, key, body=None):
    status, reply = card.post(key, body if body is not None else TOKEN)
    assert status == 200, (key, status)
    assert reply is not None and reply["code"] == 0, (key, reply)
    return reply


def code_of(card, key, body):
    status, reply = card.post(key, body)
    assert status == 200
    validate("error", reply)
    return reply["code"]


def set_ts(card, port, boards, expect=0):
    body = dict(TOKEN, tsversion=1, destversion=1, port=port, channel=0, destboardlist=boards)
    status, reply = card.post("SetTsOutput.w", body)
    assert status == 200 and reply["code"] == expect, reply
    return reply


def ts_info(card, chassistype=None):
    body = dict(TOKEN) if chassistype is None else dict(TOKEN, chassistype=chassistype)
    reply = ok(card, "GetSubboardTSInfo.w", body)
    validate("GetSubboardTSInfo.w", reply)
    return reply["data"]


def channel_info(card, port):
    return ts_info(card)["portlist"][port]["channellist"][0]


def wait_boards(card, count, chassistype=0):
    def listed():
        reply = ok(card, "GetOutputBoardInfo.w", dict(TOKEN, chassistype=chassistype))
        return reply if len(reply["data"]["boardlist"]) == count else None
    reply = card.wait_for(listed, timeout=20)
    assert reply, "the card never listed the output boards"
    return reply


def write_meters(card, lines):
    path = card.path("/sim/logic/meters.txt")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("".join(l + "\n" for l in lines))
