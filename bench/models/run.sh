#!/usr/bin/env bash
# A model download through the real program's interface against curl (model_download.bench.ts), in a
# private X session. Needs the native build with its test programs (DK_BUILD_DIR, default build/) and
# the interface's packages.
#   bench/models/run.sh [rounds=3]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export DK_BUILD_DIR=${DK_BUILD_DIR:-$root/build} DK_BENCH_ROUNDS=${1:-3}
cd "$root/ui"
exec bash e2e/session.sh -- node node_modules/vitest/vitest.mjs run --config ../bench/models/vitest.config.mts
