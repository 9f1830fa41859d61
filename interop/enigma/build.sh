#!/bin/bash
# Builds ENiGMA½ from a source tree into a work directory, ready for setup.sh.
#
#   interop/enigma/build.sh SOURCE_TREE WORK_DIR [TELNET_SOCKET_TREE BUFFERS_TREE]
#
# SOURCE_TREE is a checkout of ENiGMA½ (never written to). WORK_DIR gets a copy
# of it in WORK_DIR/enigma-bbs with its node modules. Two of its locked packages
# are not in the npm registry as locked: telnet-socket 0.2.6 (0.2.4 from its
# source tree works) and fatfs-volume-driver (a stub stands in; it only serves
# disk images). telnet-socket wants the "buffers" package from a source tree
# too. The door server is patched to listen on 127.0.0.1 only.
set -euo pipefail

src=$(realpath "$1")
work=$(realpath -m "$2")
tsock=${3:-}
bufs=${4:-}
here=$(dirname "$(realpath "$0")")

[ -f "$src/main.js" ] && [ -f "$src/core/door.js" ] || { echo "$src is not an ENiGMA½ tree" >&2; exit 2; }
mkdir -p "$work"
bbs=$work/enigma-bbs
deps=$work/deps

rm -rf "$bbs"
cp -a "$src" "$bbs"
rm -rf "$bbs/.git" "$bbs/node_modules"

mkdir -p "$deps"
if [ -n "$tsock" ]; then
    rm -rf "$deps/telnet-socket" && cp -a "$tsock" "$deps/telnet-socket"
fi
if [ -n "$bufs" ]; then
    rm -rf "$deps/node-buffers" && cp -a "$bufs" "$deps/node-buffers"
fi
[ -f "$deps/telnet-socket/package.json" ] || { echo "telnet-socket tree missing: give it as the third argument" >&2; exit 2; }
[ -f "$deps/node-buffers/package.json" ] || { echo "buffers tree missing: give it as the fourth argument" >&2; exit 2; }

mkdir -p "$deps/fatfs-volume-driver"
cat > "$deps/fatfs-volume-driver/package.json" <<'JSON'
{ "name": "fatfs-volume-driver", "version": "0.0.5", "main": "index.js", "license": "BSD-2-Clause" }
JSON
cat > "$deps/fatfs-volume-driver/index.js" <<'JS'
'use strict';
function unavailable() { throw new Error('fatfs-volume-driver is a stub in this build'); }
module.exports = { createFileDriverSync: unavailable, createBufferDriverSync: unavailable };
JS

# The door's connect-back server listens on every interface; keep it on loopback.
patch -d "$bbs" -p1 < "$here/door-loopback.patch"

# Point the missing packages at the local trees and drop them from the lock.
node - "$bbs" <<'JS'
const fs = require('fs');
const dir = process.argv[2];
const pj = dir + '/package.json';
const p = JSON.parse(fs.readFileSync(pj));
p.dependencies['telnet-socket'] = 'file:../deps/telnet-socket';
p.dependencies['fatfs-volume-driver'] = 'file:../deps/fatfs-volume-driver';
delete p.scripts.prepare;
fs.writeFileSync(pj, JSON.stringify(p, null, 4) + '\n');
const tj = dir + '/../deps/telnet-socket/package.json';
const t = JSON.parse(fs.readFileSync(tj));
t.dependencies.buffers = 'file:../node-buffers';
fs.writeFileSync(tj, JSON.stringify(t, null, 2) + '\n');
const lj = dir + '/package-lock.json';
const l = JSON.parse(fs.readFileSync(lj));
for (const k of ['node_modules/telnet-socket', 'node_modules/buffers', 'node_modules/fatfs-volume-driver'])
    delete l.packages[k];
l.packages[''].dependencies = p.dependencies;
fs.writeFileSync(lj, JSON.stringify(l, null, 4) + '\n');
JS

cd "$bbs"
export npm_config_nodedir=${npm_config_nodedir:-/usr}
npm_config_build_from_source=true npm install --omit=dev --install-links --no-audit --no-fund
node -e "require('./core/door.js'); require('telnet-socket'); require('better-sqlite3')" \
    && echo "ENiGMA½ built in $bbs"
