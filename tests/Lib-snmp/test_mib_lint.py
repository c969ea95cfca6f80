"""The device MIB file as a network management system reads it: Debian's
smilint finds nothing worse than the readable index columns, every object
lies in a conformance group that the compliance statement names, and
net-snmp's parser loads the module without a warning."""
import ast
import os
import re
import subprocess

import snmp_tools as snmp

MIB_FILE = os.path.join(snmp.SOURCE, "src", "Lib-snmp", "mibs", snmp.MIB + ".txt")
INDEXES = {"baseInfoIndex": "baseInfoEntry", "basicIndex": "basicSettingEntry",
           "advanceIndex": "advanceSettingEntry", "ipOutputIndex": "ipOutputSettingsEntry"}


def smi_tool(name, *args):
    """A libsmi tool that reads modules only from the device MIB's directory
    and the stand-ins of the standard modules, never the machine's own."""
    env = {"PATH": "/usr/bin:/bin", "HOME": snmp.env()["HOME"], "SMIPATH": snmp.MIB_DIRS}
    p = subprocess.run([name, *args, MIB_FILE], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                       timeout=60)
    return p.returncode, p.stdout, p.stderr


def test_smilint_finds_nothing_but_the_readable_indexes():
    rc, out, err = smi_tool("smilint", "-s", "-l", "6")
    notes = []
    for line in (out + err).splitlines():
        m = re.match(r".*:\d+: \[(\d)\] (.*)$", line)
        assert m, line
        assert int(m.group(1)) >= 5, line
        notes.append(m.group(2))
    # The index columns stay readable (a manager reads the row's channel
    # there); the lint's note on that is the only one left.
    want = ["warning: index element `%s' of row `%s' should be not-accessible in SMIv2 MIB" % item
            for item in INDEXES.items()]
    assert sorted(notes) == sorted(want)
    assert rc == 0, err


def mib_dump():
    """The module as libsmi understands it (smidump's Python form)."""
    rc, out, err = smi_tool("smidump", "-f", "python")
    assert rc == 0, err
    tree = ast.parse(out)
    value = next(n.value for n in tree.body if isinstance(n, ast.Assign) and n.targets[0].id == "MIB")
    return ast.literal_eval(value)


def test_every_object_lies_in_a_group_of_the_compliance():
    mib = mib_dump()
    objects = {name for name, node in mib["nodes"].items() if node["nodetype"] in ("scalar", "column")}
    assert set(INDEXES) <= objects
    members = {member for node in mib["groups"].values() for member in node["members"]}
    assert members == objects
    compliance, = mib["compliances"].values()
    assert set(compliance["requires"]) == set(mib["groups"])


def test_net_snmp_loads_the_module_without_a_warning():
    rc, out, err = snmp.tool("snmptranslate", "-Pw", "-m", snmp.MIB, "-Tp")
    assert rc == 0, err
    # The stand-in of the standard SMI module declares its statements as
    # macros, which the parser notes, and the tool's first run makes its
    # private directory; nothing else may be said.
    said = [line for line in err.splitlines()
            if not re.match(r"[\w-]+ MACRO \(lines \d+\.\.\d+ parsed and ignored\)\.$|Created directory: ", line)]
    assert said == []
    assert "qn21QN20Compliance(1)" in out
