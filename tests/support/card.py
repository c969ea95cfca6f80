"""A whole simulated card for tests that talk to it as its users do (web,
SNMP, chassis): hostapp in its own network namespace behind the simulated
back board, the two encoder-module simulators, the input receivers' chips,
and, on demand, output boards of other slots.

The test process must run in a network namespace of its own (CTest starts
these tests under `unshare -n`): it plays the machine at 198.51.100.1 on the
back board's bridge, as ./run's machine does, so it reaches the card at
198.51.100.10 directly with sockets, curl or snmpget.

Environment (set by CTest): ZK_HOSTAPP (the program), ZK_HTTPD_PLUGINS (the
server's plug-in directory), ZK_SOURCE_DIR.

    with Card() as card:
        status, reply = card.post("Beat.w", {"token": "t"})
"""
import http.client
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SOURCE = os.environ.get("ZK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
HOSTAPP = os.environ.get("ZK_HOSTAPP", "")
PLUGINS = os.environ.get("ZK_HTTPD_PLUGINS", "")
PY = "/usr/bin/python3"
PEERS = os.path.join(SOURCE, "sim", "peers")

HOST_IP = "198.51.100.1"
BB_IP = "198.51.100.2"
CARD_IP = "198.51.100.10"
WEB_PORT = 8080
# Other slots' boards get 198.51.100.(30 + slot).
SLOT_IP_BASE = 30

# Commands of the chassis link the tests push.
IPCOMM_USER_RIGHTS = 524


def run(cmd, check=True, **kw):
    return subprocess.run(cmd, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def private_network():
    """True when this process has a network namespace of its own (not the
    machine's): the card's tests refuse to run anywhere else."""
    out = run(["ip", "-o", "link", "show"], check=False).stdout
    names = [line.split(":")[1].strip().split("@")[0] for line in out.splitlines() if ":" in line]
    return all(name in ("lo", "host0") for name in names)


class Card:
    """One card; `board` is "hdmi" (QN-21) or "sdi" (QN-20). `slots` lists
    other slots to run as output boards (chassis_slot.py), each in its own
    namespace on the bridge. `time_scale` scales the card's waits."""

    def __init__(self, board="hdmi", slots=(), time_scale="0.2", env=None, root=None, snmp_conf=None,
                 start=True):
        if not private_network():
            raise RuntimeError("card tests run in a network namespace of their own (unshare -n)")
        if not HOSTAPP or not os.path.exists(HOSTAPP):
            raise RuntimeError("ZK_HOSTAPP names no program")
        self.board = board
        self.board_type = 56 if board == "sdi" else 1
        self.slots = list(slots)
        self.time_scale = time_scale
        self.extra_env = dict(env or {})
        self.snmp_conf = snmp_conf
        self.tag = "zkt%d" % os.getpid()
        self.ns = self.tag + "c"
        self.bb_ns = self.tag + "b"
        self.slot_ns = {}
        self.procs = []
        self.hostapp = None
        self.own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="zk-card-")
        self.bb_dir = os.path.join(self.root, "sim", "backboard")
        if start:
            self.start()

    # ---- life ----

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        try:
            self._lay_root()
            self._lay_network()
            self._start_peers()
            self.start_hostapp()
        except Exception:
            self.stop()
            raise

    def _lay_root(self):
        run([os.path.join(SOURCE, "sim", "make-root"), self.root, str(self.board_type)])
        run([PY, os.path.join(PEERS, "receivers.py"), "--root", self.root, "layout", "--board",
             "0" if self.board == "sdi" else "1"])
        run([os.path.join(SOURCE, "sim", "httpd", "install.sh"), self.root, PLUGINS, CARD_IP, str(WEB_PORT)])
        os.makedirs(self.bb_dir, exist_ok=True)
        with open(os.path.join(self.bb_dir, "config.json"), "w") as f:
            json.dump({"bb_ip": BB_IP, "own_ip": CARD_IP, "netmask": "255.255.255.0", "gateway": HOST_IP,
                       "dns": HOST_IP}, f)
        if self.snmp_conf is not None:
            path = self.path("/zelkor_app/bin/snmpd.conf")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(self.snmp_conf)

    def _lay_network(self):
        for ns in (self.ns, self.bb_ns):
            run(["ip", "netns", "del", ns], check=False)
            run(["ip", "netns", "add", ns])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
        run(["ip", "link", "set", "lo", "up"])
        bb = ["ip", "-n", self.bb_ns]
        run(bb + ["link", "add", "br0", "type", "bridge"])
        run(bb + ["addr", "add", BB_IP + "/24", "dev", "br0"])
        run(bb + ["link", "set", "br0", "up"])
        run(bb + ["link", "add", "card0", "type", "veth", "peer", "name", "eth0", "netns", self.ns])
        run(bb + ["link", "set", "card0", "master", "br0"])
        run(bb + ["link", "set", "card0", "up"])
        run(["ip", "-n", self.ns, "link", "set", "eth0", "up"])
        # This process's side, as ./run's machine.
        run(["ip", "link", "add", "host0", "type", "veth", "peer", "name", "up0", "netns", self.bb_ns])
        run(bb + ["link", "set", "up0", "master", "br0"])
        run(bb + ["link", "set", "up0", "up"])
        run(["ip", "addr", "add", HOST_IP + "/24", "dev", "host0"])
        run(["ip", "link", "set", "host0", "up"])
        for slot in self.slots:
            self._lay_slot(slot)

    def _lay_slot(self, slot):
        """The namespace of another slot's board, joined to the bridge."""
        bb = ["ip", "-n", self.bb_ns]
        ns = "%ss%d" % (self.tag, slot)
        run(["ip", "netns", "del", ns], check=False)
        run(["ip", "netns", "add", ns])
        run(["ip", "-n", ns, "link", "set", "lo", "up"])
        run(bb + ["link", "add", "slot%d" % slot, "type", "veth", "peer", "name", "eth0", "netns", ns])
        run(bb + ["link", "set", "slot%d" % slot, "master", "br0"])
        run(bb + ["link", "set", "slot%d" % slot, "up"])
        run(["ip", "-n", ns, "addr", "add", self.slot_ip(slot) + "/24", "dev", "eth0"])
        run(["ip", "-n", ns, "link", "set", "eth0", "up"])
        self.slot_ns[slot] = ns

    def _spawn(self, cmd, log_name, ns=None):
        full = (["ip", "netns", "exec", ns] if ns else []) + cmd
        out = open(os.path.join(self.root, "sim", log_name), "wb")
        p = subprocess.Popen(full, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        out.close()
        self.procs.append(p)
        return p

    def _wait_file(self, path, what, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(path):
                return
            time.sleep(0.05)
        raise RuntimeError("%s did not start (%s)" % (what, path))

    def _start_peers(self):
        ready = os.path.join(self.bb_dir, "ready")
        if os.path.exists(ready):
            os.unlink(ready)
        self._spawn([PY, os.path.join(PEERS, "backboard.py"), "serve", "--services", "--root", self.root],
                    "backboard.out", self.bb_ns)
        self._wait_file(ready, "the back board")
        for ch in (0, 1):
            self._spawn([PY, os.path.join(PEERS, "oxbin_module.py"), "--root", self.root, "--channel", str(ch)],
                        "oxbin-%d.out" % ch)
        for tty in ("ttyUL2", "ttyUL3"):
            self._wait_file(os.path.join(self.root, "dev", tty), "an encoder module")
        for slot in self.slots:
            self._start_slot(slot)

    def _start_slot(self, slot):
        d = self.slot_dir(slot)
        os.makedirs(d, exist_ok=True)
        if os.path.exists(os.path.join(d, "ready")):
            os.unlink(os.path.join(d, "ready"))
        self._spawn([PY, os.path.join(PEERS, "chassis_slot.py"), "serve", "--root", self.root, "--slot",
                     str(slot)], "slot%d.out" % slot, self.slot_ns[slot])
        self._wait_file(os.path.join(d, "ready"), "slot %d" % slot)

    def add_slot(self, slot):
        """Starts the output board of another slot on a card that is already
        running, as a board put into the chassis later; it pushes no record
        of its own."""
        if slot in self.slot_ns:
            raise ValueError("slot %d already has a board" % slot)
        self._lay_slot(slot)
        self._start_slot(slot)
        self.slots.append(slot)

    def start_hostapp(self, wait=True):
        # The GPIO journal: the encoder module simulators follow their reset
        # lines by it.
        env = {"PATH": os.environ.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"), "ZK_ROOT": self.root,
               "ZK_NETNS": self.ns, "ZK_TIME_SCALE": self.time_scale, "ZK_GPIO_JOURNAL": "1"}
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        env.update(self.extra_env)
        out = open(os.path.join(self.root, "sim", "hostapp.out"), "ab")
        self.hostapp = subprocess.Popen(["ip", "netns", "exec", self.ns, "env", "-i"] +
                                        ["%s=%s" % kv for kv in env.items()] + [HOSTAPP, "start"],
                                        stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        cwd=self.root, start_new_session=True)
        out.close()
        if wait:
            self.wait_web()

    def wait_web(self, timeout=90.0):
        """Until the web server answers a POST and the card has its address
        and the back board's record (its start-up is then complete)."""
        end = time.time() + timeout
        while time.time() < end:
            if self.hostapp is not None and self.hostapp.poll() is not None:
                raise RuntimeError("hostapp ended with %s; see %s" % (self.hostapp.returncode,
                                                                    self.path("/sim/hostapp.out")))
            try:
                status, _ = self.post_raw("/Beat.w", b'{"token":"t"}', timeout=2.0)
                if status in (200, 404):
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError("the card's web server did not answer")

    def stop_hostapp(self, sig=signal.SIGKILL):
        if self.hostapp is None:
            return
        try:
            os.killpg(self.hostapp.pid, sig)
        except OSError:
            pass
        try:
            self.hostapp.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.hostapp.pid, signal.SIGKILL)
            self.hostapp.wait()
        self.hostapp = None

    def stop(self):
        self.stop_hostapp()
        for p in self.procs:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except OSError:
                pass
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self.procs = []
        for ns in [self.ns, self.bb_ns] + list(self.slot_ns.values()):
            pids = run(["ip", "netns", "pids", ns], check=False).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
            run(["ip", "netns", "del", ns], check=False)
        run(["ip", "link", "del", "host0"], check=False)
        self.slot_ns = {}
        if self.own_root and os.environ.get("ZK_KEEP_CARD_ROOT") != "1":
            shutil.rmtree(self.root, ignore_errors=True)

    # ---- files of the card ----

    def path(self, card_path):
        return os.path.join(self.root, card_path.lstrip("/"))

    def read(self, card_path, mode="r"):
        with open(self.path(card_path), mode) as f:
            return f.read()

    def exists(self, card_path):
        return os.path.exists(self.path(card_path))

    def journal(self):
        """Commands the card did not run (one line each)."""
        try:
            with open(self.path("/sim/commands.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def log_text(self):
        """The card's syslog file; bytes that are no UTF-8 (a line may carry
        what a client sent) read as U+FFFD."""
        try:
            with open(self.path("/zelkor_data/log/log.txt"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def reg(self, index):
        """A logic register as the simulated logic holds it."""
        with open(self.path("/sim/logic.regs"), "rb") as f:
            f.seek(index * 4)
            return struct.unpack("<I", f.read(4))[0]

    def set_reg(self, index, value):
        with open(self.path("/sim/logic.regs"), "r+b") as f:
            f.seek(index * 4)
            f.write(struct.pack("<I", value & 0xFFFFFFFF))

    def image(self):
        """The parameter image read by the independent reader (a dict)."""
        out = run([PY, os.path.join(SOURCE, "sim", "tools", "param_image.py"), "dump",
                   self.path("/zelkor_data/KV_QV_4.conf")]).stdout
        return json.loads(out)

    def cell(self, image, port, item):
        """Value of the cell of `port`, `item` in a dumped image."""
        address = 0x2000 + port * 0x100 + item
        for a, v in image["cells"]:
            if a == address:
                return v
        raise KeyError(hex(address))

    def wait_for(self, predicate, timeout=20.0, step=0.1):
        end = time.time() + timeout
        while time.time() < end:
            v = predicate()
            if v:
                return v
            time.sleep(step)
        return predicate()

    # ---- the web ----

    def post_raw(self, target, body, headers=None, timeout=30.0):
        """One POST on its own connection: (status, body bytes)."""
        conn = http.client.HTTPConnection(CARD_IP, WEB_PORT, timeout=timeout)
        try:
            h = {"Content-Type": "application/json"}
            h.update(headers or {})
            conn.request("POST", target, body=body, headers=h)
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()

    def post(self, key, body=None, headers=None, target=None, timeout=30.0):
        """POST a command: body a dict (sent as JSON), text or bytes. Returns
        (status, reply parsed as JSON or None)."""
        if body is None:
            body = {"token": "t"}
        if isinstance(body, dict):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        status, data = self.post_raw(target or "/" + key, body, headers, timeout)
        try:
            return status, json.loads(data.decode("utf-8")) if data else None
        except (UnicodeDecodeError, ValueError):
            return status, None

    def get(self, target, timeout=30.0):
        conn = http.client.HTTPConnection(CARD_IP, WEB_PORT, timeout=timeout)
        try:
            conn.request("GET", target)
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()

    # ---- the chassis ----

    def slot_ip(self, slot):
        return "198.51.100.%d" % (SLOT_IP_BASE + slot)

    def slot_dir(self, slot):
        return os.path.join(self.root, "sim", "slot%d" % slot)

    def bb_frames(self):
        return self._frames(os.path.join(self.bb_dir, "frames.log"))

    def slot_frames(self, slot):
        return self._frames(os.path.join(self.slot_dir(slot), "frames.log"))

    @staticmethod
    def _frames(path):
        out = []
        try:
            with open(path) as f:
                for line in f:
                    line = line.strip()
                    if line:
                        out.append(json.loads(line))
        except OSError:
            pass
        return out

    def bb_command(self, *args):
        """Runs a back-board client command (backboard.py ...) from the back
        board's namespace against the card."""
        return run(["ip", "netns", "exec", self.bb_ns, PY, os.path.join(PEERS, "backboard.py")] + list(args) +
                   ["--to", CARD_IP], check=False)

    def send_rights(self, modify):
        """The back board's user rights for this card's slot: modify right on
        (1) or off (0) for entry 0."""
        # Entry 0 of a slot's rights has the id slot * 256; the list names
        # every slot, so the card finds its own whatever its pins say.
        rights = [{"AuthorityId": slot * 256, "ViewEnable": 1, "ModifyEnable": int(modify)} for slot in range(16)]
        text = json.dumps({"data": [{"UserName": "admin", "Authoritylist": rights}]})
        return self.bb_command("message", "--cmd", str(IPCOMM_USER_RIGHTS), "--hex", text.encode().hex())

    def module_faults(self, channel, rules, timeout=20.0):
        """Gives the encoder module of `channel` these fault rules (None: no
        faults file) and waits until the simulator has taken them: it looks
        at its files on a schedule and says so in its transcript."""
        directory = self.path("/sim/oxbin/ch%d" % channel)
        faults = os.path.join(directory, "faults.json")
        transcript = os.path.join(directory, "transcript.log")
        mark = os.path.getsize(transcript) if os.path.exists(transcript) else 0
        if rules is None:
            if not os.path.exists(faults):
                return
            os.unlink(faults)
        else:
            with open(faults + ".tmp", "w") as f:
                json.dump(rules, f)
            os.rename(faults + ".tmp", faults)
        said = " faults %d\n" % (len(rules) if rules else 0)

        def taken():
            with open(transcript) as f:
                f.seek(mark)
                return said in f.read()
        assert self.wait_for(taken, timeout=timeout), "module %d did not take its faults" % channel

    def receivers(self, *args):
        return run([PY, os.path.join(PEERS, "receivers.py"), "--root", self.root] + list(args))
