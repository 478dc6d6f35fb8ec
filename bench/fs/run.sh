#!/usr/bin/env bash
# Runs bench_fs_write on a private X display. Usage: bench/fs/run.sh   (DK_BUILD_DIR: default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DK_BUILD_DIR:-$root/build}
exe=$build/bench/fs/bench_fs_write
[ -x "$exe" ] || { echo "no $exe (build first)"; exit 1; }
exec bash "$root/framework/tests/with_xvfb.sh" -- "$exe"
