#!/usr/bin/env bash
# Puts the web server of the simulated card in place under a card root:
# its configuration (from httpd.conf.in), the stand-in plug-ins, and the
# directories the configuration names.
#
#   sim/httpd/install.sh ROOT PLUGIN_DIR ADDR PORT
#
# PLUGIN_DIR is the build's httpd-plugins directory (target zk_httpd_plugins).
set -euo pipefail
root=$1 plugins=$2 addr=$3 port=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$root/zelkor_app/tools/httpd/config" "$root/zelkor_app/tools/httpd/lib" "$root/zelkor_app/web" \
         "$root/var/tmp" "$root/var/log"
for m in mod_indexfile mod_dirlisting mod_staticfile; do
  cp "$plugins/$m.so" "$root/zelkor_app/tools/httpd/lib/$m.so"
done
sed -e "s|@ROOT@|$root|g" -e "s|@ADDR@|$addr|g" -e "s|@PORT@|$port|g" "$here/httpd.conf.in" \
    > "$root/zelkor_app/tools/httpd/config/httpd.conf"
