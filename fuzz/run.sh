#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, in parallel, and reports.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   (default 60 s, every target)
#
# Targets come from $FUZZ_BUILD/bin (default build-fuzz beside this script's
# tree); the growing corpora and any crash stay in $FUZZ_BUILD/fuzz-work.
# Exit status 1 when a target found a crash.
set -u
seconds=${1:-60}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD:-$root/build-fuzz}
work=$build/fuzz-work
jobs=${FUZZ_JOBS:-$(nproc)}
mkdir -p "$work"

targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do targets+=("fuzz_${name#fuzz_}"); done
else
  for t in "$build"/bin/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/bin; build with -DKESTREL_FUZZ=ON first" >&2
  exit 2
fi

run_one() {
  local target=$1 name=${1#fuzz_}
  local corpus=$work/corpus/$name artifacts=$work/artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  local seeds=()
  [ -d "$here/seeds/$name" ] && seeds=("$here/seeds/$name")
  (cd "$work" && "$build/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -close_fd_mask=2 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" "${seeds[@]}" >"$work/$name.log" 2>&1)
  echo $? >"$work/$name.rc"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
printf '%-18s %10s %9s %7s %7s %8s  %s\n' target seconds execs exec/s cov corpus result
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  log=$work/$name.log
  rc=$(cat "$work/$name.rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  files=$(find "$work/corpus/$name" -type f | wc -l)
  crashes=$(find "$work/artifacts/$name" -type f | wc -l)
  result=ok
  if [ "$rc" != 0 ] || [ "$crashes" -gt 0 ]; then result="FAIL ($crashes artifacts in $work/artifacts/$name, log $log)"; status=1; fi
  # Running total of fuzzing time per target, kept with the corpus.
  echo "$seconds ${execs:-0}" >>"$work/$name.history"
  printf '%-18s %10s %9s %7s %7s %8s  %s\n' "$name" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$files" "$result"
done
echo
echo "totals so far (all runs kept in $work):"
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  awk -v n="$name" '{s += $1; e += $2} END {printf "  %-18s %7d s %12d execs\n", n, s, e}' "$work/$name.history"
done
exit $status
