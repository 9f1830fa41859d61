#!/usr/bin/env bash
# Benchmarks of the real binaries beside plain programs doing the same job;
# prints one table of ratios and figures.
#
#   bench/run.sh [BUILD_DIR] [--rounds N] [--display-rounds N] [--keys N] [--nodes N] [--only PARTS] [--long] [--markdown]
#
# BUILD_DIR defaults to build-bench beside this script's tree, configured
# (RelWithDebInfo) and brought up to date first; --markdown prints the table
# as the README's Performance section has it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
build=$src/build-bench
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"${JOBS:-4}" --target souk kestrel-mkdrop bench_caller load_caller plain_copy plain_echo busy_poll >/dev/null
exec python3 "$here/bench.py" --bin "$build/bin" "$@"
