#!/bin/bash
# Check out the three source trees build.sh needs from bare git directories.
#
#   checkout.sh SBBS_GIT JS185_GIT CRYPTLIB_GIT DEST
#
# DEST/sbbs, DEST/js185 and DEST/cryptlib are written (with git archive; nothing is
# written into the git directories). cryptlib is taken at 8ce9f99 (3.4.8): later
# commits carry merge-conflict markers. Set SBBS_REV to build another Synchronet commit.
set -euo pipefail
if [ $# -ne 4 ]; then
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
dest=$(realpath -m "$4")
mkdir -p "$dest"
take() {  # git-dir rev name
    if [ -e "$dest/$3" ]; then echo "== $dest/$3 exists, kept"; return; fi
    echo "== $3 at $(git --git-dir="$1" rev-parse --short "$2")"
    mkdir "$dest/$3.part"
    # The stored copies lack some large files (Synchronet's own 3rdp/dist archives among
    # them); leave out every file whose contents are absent.
    local -a skip=()
    mapfile -t skip < <(paste \
        <(git --git-dir="$1" ls-tree -r "$2" | cut -d' ' -f3 | cut -f1 | git --git-dir="$1" cat-file --batch-check) \
        <(git --git-dir="$1" ls-tree -r --name-only "$2") |
        awk -F'\t' '$1 ~ / missing$/ {print ":(exclude)" $2}')
    [ ${#skip[@]} -eq 0 ] || echo "   ${#skip[@]} files absent from the git directory, left out"
    git --git-dir="$1" archive "$2" -- . "${skip[@]}" | tar -x -C "$dest/$3.part"
    git --git-dir="$1" rev-parse "$2" > "$dest/$3.part/.interop-rev"
    mv "$dest/$3.part" "$dest/$3"
}
take "$1" "${SBBS_REV:-HEAD}" sbbs
take "$2" HEAD js185
take "$3" 8ce9f99 cryptlib
