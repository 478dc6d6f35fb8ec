#!/usr/bin/env bash
# Runs one fuzz target for a few seconds over its seeds: any crash, leak, hang or sanitizer report
# fails. New inputs go to a scratch folder, so the seeds stay as the generator wrote them.
# usage: run_target.sh <fuzz binary> <seed folder> <seconds>
set -uo pipefail
binary=$1 seeds=$2 seconds=$3
[ -d "$seeds" ] || { echo "no seeds in $seeds"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cd "$work"
# A target's own flags (-max_len) sit beside it.
read -ra own <<<"$(cat "$binary.options" 2>/dev/null)"
# Every seed is run once first (a seed that crashes is a regression on its own), then the fuzzer
# mutates for the rest of the time.
TMPDIR=$work "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  "${own[@]}" -artifact_prefix="$work/" "$work/corpus" "$seeds" 2>&1 | tail -40
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -f "$f" ] && { echo "failing input $(basename "$f") (base64):"; base64 -w0 "$f" | head -c 4000; echo; }
  done
fi
exit "$status"
