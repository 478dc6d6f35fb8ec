#!/usr/bin/env bash
# The shared script daemon: comes up with the test devices as defaults, and stops by its pid.
set -euo pipefail
command -v pulseaudio >/dev/null || exit 77
dir=$(mktemp -d "${TMPDIR:-/tmp}/dk-pulse-script.XXXXXX")
trap 'rm -rf "$dir"' EXIT
eval "$("$DK_SOURCE_DIR/scripts/private-pulse.sh" start "$dir" 44100)"
pid=$(cat "$dir/pid")
info=$(pactl info)
grep -q '^Default Sink: dk_null$' <<<"$info"
grep -q '^Default Source: dk_mic$' <<<"$info"
pactl list short sinks | grep -q 'dk_null.*44100Hz'
[ -p "$dir/mic.fifo" ]
"$DK_SOURCE_DIR/scripts/private-pulse.sh" stop "$dir"
if kill -0 "$pid" 2>/dev/null; then echo "daemon $pid still running"; exit 1; fi
echo "private daemon started and stopped"
