#!/usr/bin/env bash
# CPU of the program's processes (native, network, each page's web process), read from
# /proc/<pid>/stat under a private X session with a window manager and a private PulseAudio
# (ui/e2e/cpu.bench-e2e.ts): idle on the first run's guide and on every page and dialog of a
# returning user (target: at most 1 % of a core in every process), and while a dictation records
# (target: the pages together at most 15 % of a core). Prints one line per case, medians of
# [rounds] windows of [seconds] each, with the load average beside each.
#
# Usage: bench/shell/cpu.sh [rounds=3] [seconds=5]     (DK_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DK_BUILD_DIR:-$root/build}
[ -x "$build/app/dorrinkale" ] || { echo "no $build/app/dorrinkale (build first)"; exit 1; }
cd "$root/ui"
DK_BUILD_DIR=$build DK_BENCH_ROUNDS=${1:-3} DK_BENCH_SECONDS=${2:-5} bash e2e/session.sh --pulse -- \
  npx vitest run --config vitest.bench.config.ts e2e/cpu.bench-e2e.ts 2>&1 \
  | tee "$build/bench-cpu.log" | grep -E '^bench cpu [a-z]|FAIL|Error' || true
