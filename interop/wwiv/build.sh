#!/usr/bin/env bash
# Build WWIV from a source tree, outside the repository.
#   interop/wwiv/build.sh SOURCE_TREE WORK_DIR
# The source tree is copied to WORK_DIR/src and patched there (the given
# tree is left as it is); the build lands in WORK_DIR/build.
# Patches: every listening socket binds to 127.0.0.1, the BASIC scripting
# engine (a missing submodule) is left out, and cereal's bundled rapidjson
# is served by Debian's. SSH, tests and packaging are off.
set -euo pipefail
src=${1:?source tree}
work=${2:?work directory}
jobs=${JOBS:-6}

mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ -f "$work/src/.interop-patched" ]; then
  echo "using the patched tree in $work/src (remove it to start again)"
else
rm -rf "$work/src"
mkdir -p "$work/src"
# a git directory (bare mirror) or a checked-out tree
if git --git-dir="$src" rev-parse --git-dir >/dev/null 2>&1 && [ ! -f "$src/CMakeLists.txt" ]; then
  git --git-dir="$src" archive HEAD | tar -x -C "$work/src"
  git --git-dir="$src" describe --tags --always >"$work/src/.wwiv-version" 2>/dev/null || true
else
  (cd "$src" && tar -c --exclude=.git .) | tar -x -C "$work/src"
  (git -C "$src" describe --tags --always 2>/dev/null || echo unknown) >"$work/src/.wwiv-version"
fi
cd "$work/src"

# Loopback only: the telnet listener and the door-socket server.
sed -i 's/\.s_addr = INADDR_ANY;/.s_addr = htonl(INADDR_LOOPBACK);/' core/net.cpp bbs/exec_socket.cpp
grep -q 'htonl(INADDR_LOOPBACK)' core/net.cpp
grep -q 'htonl(INADDR_LOOPBACK)' bbs/exec_socket.cpp

# No BASIC engine: its sources go, and one stub answers RunBasicScript.
mkdir -p shim/bbs/basic shim/cereal/external
cat >shim/bbs/basic/basic.h <<'H'
#ifndef INCLUDED_BBS_BASIC_BASIC_H
#define INCLUDED_BBS_BASIC_BASIC_H
#include "common/context.h"
#include "common/input.h"
#include "common/output.h"
#include "core/file.h"
#include "core/textfile.h"
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
namespace wwiv::bbs::basic {
inline bool RunBasicScript(const std::string&) { return false; }
}
#endif
H
for f in bbs/execexternal.cpp bbs/menus/menucommands.cpp bbs/application.cpp bbs/lilo.cpp; do
  sed -i 's|#include "bbs/basic/basic.h"|#include "shim/bbs/basic/basic.h"|' "$f"
done
sed -i -e '/^  basic\//d' -e '/my_basic\/core\/my_basic.c/d' bbs/CMakeLists.txt
ln -sfn /usr/include/rapidjson shim/cereal/external/rapidjson
sed -i 's|#include "cereal/external/rapidjson/document.h"|#include "rapidjson/document.h"|' core/jsonfile.cpp
touch .interop-patched
fi
cd "$work/src"

cmake -S . -B "$work/build" \
  -DCMAKE_TOOLCHAIN_FILE= \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWWIV_SSH_CRYPTLIB=OFF -DWWIV_BUILD_TESTS=OFF -DWWIV_INSTALL=OFF \
  -DWWIV_ZIP_INSTALL_FILES=OFF \
  -DCMAKE_CXX_STANDARD_LIBRARIES=-lcpp-httplib
cmake --build "$work/build" -j"$jobs" --target bbs wwivd wwivconfig wwivutil
ls -l "$work/build/bbs/bbs" "$work/build/wwivd/wwivd" "$work/build/wwivconfig/wwivconfig"
