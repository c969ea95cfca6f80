"""./run while another ./run's card runs: it says which pid runs and starts
nothing. The lock is a file of the test's own (ZK_RUN_LOCK), so a real ./run
on this machine is never in the way; cmake and ip are stand-ins that fail
loudly, so a ./run that went on past its lock would build and touch no
namespace."""
import fcntl
import os
import subprocess
import tempfile

SOURCE = os.environ.get("ZK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))


def stand_ins(directory):
    for tool in ("cmake", "ip"):
        path = os.path.join(directory, tool)
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"%s reached\" >&2\nexit 97\n" % tool)
        os.chmod(path, 0o755)


def test_second_run_refuses_and_names_the_first():
    work = tempfile.mkdtemp(prefix="zk-run-lock-")
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    stand_ins(bin_dir)
    lock = os.path.join(work, "run.lock")
    first_root = os.path.join(work, "first-root")
    held = "%d %s\n" % (os.getpid(), first_root)
    with open(lock, "a+") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        holder.truncate(0)
        holder.write(held)
        holder.flush()
        second_root = os.path.join(work, "second-root")
        env = dict(os.environ, ZK_RUN_LOCK=lock, ZK_ROOT=second_root,
                   PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        done = subprocess.run([os.path.join(SOURCE, "run")], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=120)
    assert done.returncode == 1, done.stderr
    assert "pid %d" % os.getpid() in done.stderr and first_root in done.stderr, done.stderr
    assert "reached" not in done.stderr and done.stdout == ""
    # Nothing of a second card was made, and the first's record stays.
    assert not os.path.exists(second_root)
    with open(lock) as f:
        assert f.read() == held
