#!/usr/bin/env bash
# install.sh ROOT: the SNMP agent's files on a simulated card under ROOT:
# its configuration (kept when the card already has one) and the device MIB
# as the MIB export takes it, one copy per chassis slot number (1..16).
set -euo pipefail
root=$1
here=$(cd "$(dirname "$0")" && pwd)
mib=$here/../../src/Lib-snmp/mibs/QN21-QN20-MIB.txt
mkdir -p "$root/zelkor_app/bin/MIBs" "$root/var/net-snmp" "$root/var/log"
chmod 700 "$root/var/net-snmp"
[ -f "$root/zelkor_app/bin/snmpd.conf" ] || cp "$here/snmpd.conf" "$root/zelkor_app/bin/snmpd.conf"
for n in $(seq 1 16); do
    cp "$mib" "$root/zelkor_app/bin/MIBs/QN21-QN20-MIB$n.txt"
done
