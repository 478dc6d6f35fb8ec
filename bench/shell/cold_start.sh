#!/usr/bin/env bash
# Cold start of the desktop program to its main page having loaded, on a private X display and
# session bus, against a bare WebKitGTK window (bench_bare_webview) loading the same page from the
# same asset table. Every launch gets a fresh home, profile and runtime folder; the two alternate.
# Prints each run, both medians and their ratio (target: under 1.5x).
#
# Usage: bench/shell/cold_start.sh [runs=7]     (DK_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DK_BUILD_DIR:-$root/build}
runs=${1:-7}
if [ "${DK_COLD_START_INSIDE:-}" != 1 ]; then
  export DK_COLD_START_INSIDE=1 DK_BUILD_DIR=$build
  exec bash "$root/framework/tests/with_xvfb.sh" -- dbus-run-session -- bash "$0" "$runs"
fi
exe=$build/app/dorrinkale
bare=$build/bench/shell/bench_bare_webview
url=dorrinkale://localhost/app/new
for f in "$exe" "$bare"; do [ -x "$f" ] || { echo "no $f (build first)"; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/dk-cold-start.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

fresh_home() {
  local dir=$work/$1
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  export HOME=$dir/home XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_CACHE_HOME=$dir/cache
  export XDG_RUNTIME_DIR=$dir/run
}
now() { date +%s.%N; }
# Seconds from $1 (epoch seconds) to the ISO-8601 UTC time stamp $2.
since() { /usr/bin/python3 -c 'import sys,datetime as d
t=d.datetime.strptime(sys.argv[2].rstrip("Z")[:26],"%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=d.timezone.utc)
print(f"{t.timestamp()-float(sys.argv[1]):.3f}")' "$1" "$2"; }

program_once() {
  fresh_home program
  local log=$work/program.log line="" t0
  t0=$(now)
  NO_COLOR=1 RUST_LOG=warn,dorrinkale::window=debug "$exe" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    line=$(grep -a -m1 -F "page of main loaded: $url" "$log" || true)
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early"; cat "$log"; exit 1; }
    sleep 0.02
  done
  [ -n "$line" ] || { echo "the main page never loaded"; cat "$log"; exit 1; }
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  since "$t0" "${line%% *}"
}

bare_once() {
  fresh_home bare
  local t0 out
  t0=$(now)
  out=$(timeout 60 "$bare" "$url")
  /usr/bin/python3 -c 'import sys; print(f"{float(sys.argv[2])-float(sys.argv[1]):.3f}")' "$t0" "${out#loaded }"
}

program_times=() bare_times=()
program_once >/dev/null; bare_once >/dev/null  # warm the file cache once for both
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then p=$(program_once); b=$(bare_once); else b=$(bare_once); p=$(program_once); fi
  program_times+=("$p") bare_times+=("$b")
  printf 'run %d: program %s s, bare WebKitGTK %s s\n' "$i" "$p" "$b"
done
/usr/bin/python3 - "${program_times[*]}" "${bare_times[*]}" <<'PY'
import statistics, sys
p = statistics.median(float(v) for v in sys.argv[1].split())
b = statistics.median(float(v) for v in sys.argv[2].split())
print(f"median cold start to the main page: program {p:.3f} s, bare WebKitGTK {b:.3f} s")
print(f"ratio program / bare: {p / b:.2f} (target < 1.50)")
PY
