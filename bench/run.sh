#!/usr/bin/env bash
# Benchmarks of the real binaries; prints one table.
#
#   bench/run.sh [BUILD_DIR] [--long] [--keys N]
#
# BUILD_DIR defaults to build-bench (RelWithDebInfo) beside this script's
# tree; it must hold bin/souk, bin/kestrel-mkdrop and bin/busy_poll.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(dirname "$here")/build-bench
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
exec python3 "$here/bench.py" --bin "$build/bin" "$@"
