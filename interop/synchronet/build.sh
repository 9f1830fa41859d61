#!/bin/bash
# Build Synchronet from a source tree into a BBS directory.
#
#   build.sh SBBS_SRC JS185_SRC CRYPTLIB_SRC SBBSDIR
#
# SBBS_SRC      a checkout of Synchronet's source (its tree has no 3rdp/dist/libmozjs.tgz or
#               3rdp/dist/cryptlib.zip; they are made here from the next two trees)
# JS185_SRC     a checkout of the js185 (JavaScript 1.8.5) release
# CRYPTLIB_SRC  a checkout of cryptlib 3.4.8 (commit 8ce9f99)
# SBBSDIR       where the BBS is installed (ctrl/, exec/, node1/ ...); binaries are symlinks into
#               SBBS_SRC, so keep that tree
#
# checkout.sh makes the three checkouts from bare git directories. The build runs serially
# (Synchronet's makefiles race under -j) and takes about 12 minutes.
set -euo pipefail

if [ $# -ne 4 ]; then
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
src=$(realpath "$1"); js=$(realpath "$2"); cl=$(realpath "$3"); sbbsdir=$(realpath -m "$4")
python2=${PYTHON2:-/root/.pyenv/versions/2.7.18/bin/python2.7}

for t in "$src/install/install-sbbs.mk" "$js/js/src/configure" "$cl/makefile"; do
    [ -e "$t" ] || { echo "build.sh: $t not found" >&2; exit 2; }
done
[ -x "$python2" ] || { echo "build.sh: python 2.7 not found (set PYTHON2)" >&2; exit 2; }

dist=$src/3rdp/dist
if [ ! -s "$dist/libmozjs.tgz" ]; then
    echo "== making libmozjs.tgz from $js"
    tar -C "$js" --transform 's,^\./,js-1.8.5/,' --exclude=./.git -czf "$dist/libmozjs.tgz" ./js
fi
if [ ! -s "$dist/cryptlib.zip" ]; then
    echo "== making cryptlib.zip from $cl"
    (cd "$cl" && zip -qr "$dist/cryptlib.zip" . -x '.git' -x '.git/*')
fi

# Without a .git the makefiles cannot stamp the build; give them the stamp by hand.
if [ ! -e "$src/.git" ]; then
    export GIT=NO
    for d in src/sbbs3 src/sexpots; do
        printf '#define GIT_HASH "interop"\n#define GIT_DATE "%s"\n#define GIT_TIME %s\n' \
            "$(date -u '+%b %d %Y %H:%M')" "$(date -u +%s)" > "$src/$d/git_hash.h"
        printf '#define GIT_BRANCH "interop"\n' > "$src/$d/git_branch.h"
    done
fi

# The js185 build runs python; it wants 2.7 first on the path.
pybin=$(mktemp -d)
ln -s "$python2" "$pybin/python"
ln -s "$python2" "$pybin/python2"
ln -s "$python2" "$pybin/python2.7"
export PATH=$pybin:$PATH

mkdir -p "$sbbsdir"
echo "== make install-sbbs.mk (serial) into $sbbsdir"
make -j1 -f "$src/install/install-sbbs.mk" SBBSDIR="$sbbsdir" REPODIR="$src" \
     SYMLINK=1 NOCAP=1 NO_X=1 NO_GTK=1 install
rm -rf "$pybin"
echo "== built: $sbbsdir/exec/sbbs"
"$sbbsdir/exec/sbbs" version 2>/dev/null | head -3 || true
