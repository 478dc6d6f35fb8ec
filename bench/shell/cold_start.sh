#!/usr/bin/env bash
# Cold start of the desktop program to its interface mounted with its first page (the first-use
# guide over Home on a first run, Home for a returning user), on a private X display and session
# bus, against a bare WebKitGTK window (bench_bare_webview) loading the same built files from the
# same asset table. Every launch gets a fresh home, profile and runtime folder (a returning user's
# holds the settings and the guide done); the three kinds alternate. Prints each run, the medians
# and each kind's ratio to bare (target: under 1.5x), then the gzip size of what the main page loads
# before anything lazy (target: under 250 KB).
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

# Seconds from launch to the interface mounted: the start-up's last console record ("app mounted"),
# which the web view writes to the program's output when developer extras are on. The start-up has
# the first page's code in by then, so the mounted frame is the page the user sees.
# $1: "first" (a fresh home) or "returning" (the settings and the guide done).
program_once() {
  fresh_home "program-$1"
  if [ "$1" = returning ]; then
    local data=$XDG_DATA_HOME/zid.avedozidiri
    mkdir -p "$data"
    printf '{"ui_locale": "en", "language": "en"}\n' >"$data/dk_config.json"
    printf '{"isCompleted": true, "completedAt": 1}\n' >"$data/dk_onboarding.json"
  fi
  NO_COLOR=1 RUST_LOG=warn DK_WEBVIEW_DEVTOOLS=1 /usr/bin/python3 - "$exe" <<'PY'
import subprocess, sys, time
t0 = time.time()
p = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
seen = []
mounted = None
for line in p.stdout:
    seen.append(line)
    if b"app mounted" in line:
        mounted = time.time() - t0
        break
p.terminate()
p.wait()
if mounted is None:
    sys.stderr.write("the main layout never mounted:\n" + b"".join(seen).decode(errors="replace"))
    sys.exit(1)
print(f"{mounted:.3f}")
PY
}

bare_once() {
  fresh_home bare
  local t0 out
  t0=$(now)
  out=$(timeout 60 "$bare" "$url")
  /usr/bin/python3 -c 'import sys; print(f"{float(sys.argv[2])-float(sys.argv[1]):.3f}")' "$t0" "${out#loaded }"
}

first_times=() returning_times=() bare_times=()
program_once first >/dev/null; bare_once >/dev/null  # warm the file cache once for both
for i in $(seq "$runs"); do
  case $((i % 3)) in
    1) f=$(program_once first); r=$(program_once returning); b=$(bare_once) ;;
    2) r=$(program_once returning); b=$(bare_once); f=$(program_once first) ;;
    0) b=$(bare_once); f=$(program_once first); r=$(program_once returning) ;;
  esac
  first_times+=("$f") returning_times+=("$r") bare_times+=("$b")
  printf 'run %d: program first run %s s, returning user %s s, bare WebKitGTK %s s\n' "$i" "$f" "$r" "$b"
done
echo "load: $(uptime)"
/usr/bin/python3 - "${first_times[*]}" "${returning_times[*]}" "${bare_times[*]}" <<'PY'
import statistics, sys
f, r, b = (statistics.median(float(v) for v in arg.split()) for arg in sys.argv[1:4])
print(f"median cold start to the first page mounted: first run {f:.3f} s, returning user {r:.3f} s, bare WebKitGTK {b:.3f} s")
print(f"ratio first run / bare: {f / b:.2f} (target < 1.50)")
print(f"ratio returning user / bare: {r / b:.2f} (target < 1.50)")
PY

# The main entry: index.html's own script, its preloaded chunks and its style sheet, each gzipped.
dist=$build/ui/dist
/usr/bin/python3 - "$dist" <<'PY'
import gzip, pathlib, re, sys
dist = pathlib.Path(sys.argv[1])
html = (dist / "index.html").read_text()
files = re.findall(r'(?:src|href)="/?(assets/[^"]+\.(?:js|css))"', html)
total = 0
for name in files:
    size = len(gzip.compress((dist / name).read_bytes(), 9))
    total += size
    print(f"  {name}: {size / 1024:.1f} KB gzip")
print(f"main entry (gzip): {total / 1024:.1f} KB (target < 250 KB)")
PY
