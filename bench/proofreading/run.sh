#!/usr/bin/env bash
# Proofreading's cost per request in the real program against curl -N of the same stream, for the
# OpenAI, Anthropic and Gemini kinds (ui/e2e/proofreading.bench-e2e.ts). Prints the time from the
# provider's first text piece to correctText delivering it, and the whole request's added time
# (target: under 20 ms per request).
#
# Usage: bench/proofreading/run.sh [rounds=20]     (DK_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DK_BUILD_DIR:-$root/build}
[ -x "$build/app/dorrinkale" ] || { echo "no $build/app/dorrinkale (build first)"; exit 1; }
command -v curl >/dev/null || { echo "no curl"; exit 1; }
cd "$root/ui"
DK_BUILD_DIR=$build DK_BENCH_ROUNDS=${1:-20} bash e2e/session.sh -- \
  npx vitest run --config vitest.bench.config.ts e2e/proofreading.bench-e2e.ts 2>&1 \
  | tee "$build/bench-proofreading.log" | grep -E '^bench|FAIL|Error' || true
