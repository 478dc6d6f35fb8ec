#!/usr/bin/env bash
# Runs every fuzz target (or those named) for a given time, a few at a time under nice, and prints
# per target the executions per second, the corpus it reached and whether it found anything.
# The corpus of each target is kept in <build>/fuzz-corpus/<name>, so a later run goes on from it;
# failing inputs land in <build>/fuzz-artifacts.
#
# usage: bench/fuzz/run.sh [-t seconds (600)] [-j parallel (3)] [target...]
# The fuzz build is DK_FUZZ_BUILD_DIR (default build-fuzz), configured and built here when missing.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DK_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=600 jobs=3
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DDK_FUZZ=ON -DDK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null || exit 1
fi
mapfile -t all < <(cd "$root" && grep -rhoE --include=CMakeLists.txt '^dk_add_fuzz\([a-z_]+' \
  app framework libs plugins | sed 's/dk_add_fuzz(//' | sort)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
nice cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1 ||
  { tail -30 "$build/fuzz-build.log"; exit 1; }
[ -d "$build/fuzz-seeds" ] || /usr/bin/python3 "$root/tools/fuzz/make_seeds.py" --out "$build/fuzz-seeds" >/dev/null

logs=$build/fuzz-logs
mkdir -p "$logs" "$build/fuzz-artifacts"
run_one() {
  local name=$1 work own
  work=$(mktemp -d)
  read -ra own <<<"$(cat "$build/fuzz_bin/fuzz_$name.options" 2>/dev/null)"
  mkdir -p "$build/fuzz-corpus/$name"
  (cd "$work" && TMPDIR=$work nice "$build/fuzz_bin/fuzz_$name" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 "${own[@]}" -artifact_prefix="$build/fuzz-artifacts/$name-" \
    "$build/fuzz-corpus/$name" "$build/fuzz-seeds/$name") >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.status"
  rm -rf "$work"
}
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

printf '%-16s %12s %12s %14s  %s\n' target execs/s executions corpus result
bad=0
for name in "${targets[@]}"; do
  log=$logs/$name.log
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' "$log" | tail -1 | sed 's/corp: //')
  status=$(cat "$logs/$name.status")
  if [ "$status" -eq 0 ]; then result=clean; else result="FOUND (see $log)"; bad=1; fi
  printf '%-16s %12s %12s %14s  %s\n' "$name" "${rate:-?}" "${runs:-?}" "${corpus:-?}" "$result"
done
exit $bad
