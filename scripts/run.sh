#!/usr/bin/env bash
# Sets up, builds and starts Dorrinkale. Arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
exec "${DK_BUILD_DIR:-$root/build}/app/dorrinkale" "$@"
