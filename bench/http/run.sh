#!/usr/bin/env bash
# Runs bench_http on a private X display. Usage: bench/http/run.sh [megabytes=200] [rounds=3]
# (DK_BUILD_DIR: default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DK_BUILD_DIR:-$root/build}
exe=$build/bench/http/bench_http
[ -x "$exe" ] || { echo "no $exe (build first)"; exit 1; }
exec bash "$root/framework/tests/with_xvfb.sh" -- "$exe" "$@"
