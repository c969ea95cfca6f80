"""The SDI receiver's registers behind an encoder module, as the simulators
keep them: $ROOT/sim/oxbin/ch<N>/gs2971.regs, lines "0xADDR 0xVALUE".

The module simulator rewrites the file when the card writes a register, and
receivers.py when a test sets an input. Each does so under an flock of
gs2971.regs.lock and reads the file again first, so that neither writes
over the other's change.
"""
import contextlib
import fcntl
import os


@contextlib.contextmanager
def locked(path):
    """Holds the lock that every writer of `path` takes."""
    with open(path + '.lock', 'a') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def read(path):
    """The registers in the file, {address: value}; OSError or ValueError
    when it cannot be read."""
    regs = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2:
                regs[int(parts[0], 0) & 0xFFFF] = int(parts[1], 0) & 0xFFFF
    return regs


def write(path, regs):
    """Writes the file whole under another name, then renames it: a reader
    never sees half of it. Call under locked()."""
    tmp = path + '.tmp'
    with open(tmp, 'w') as f:
        for addr in sorted(regs):
            f.write('0x%03x 0x%04x\n' % (addr, regs[addr]))
    os.replace(tmp, path)
