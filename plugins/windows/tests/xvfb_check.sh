#!/usr/bin/env bash
# The program on a real X server with a window manager at scale 2: the main window opens on its page
# from the compiled-in asset table and reports itself visible, the indicator loads its page and
# appears at the bottom centre of the 1440 x 900 (logical) screen and takes the sizes asked of it
# (its page's and a script's) below its minimum, and a screenshot of both windows is kept in
# <build>/test-artifacts/windows-xvfb.png.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${DK_BINARY_DIR:?}/app/dorrinkale
[ -x "$bin" ] || { echo "no $bin"; exit 1; }
command -v xwininfo >/dev/null && command -v import >/dev/null || { echo "x11-utils or imagemagick missing"; exit 77; }
if [ "${1:-}" != --inside ]; then
  exec bash "$DK_SOURCE_DIR/framework/tests/with_xvfb.sh" --size 2880x1800 --wm -- bash "$0" --inside
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dk-windows-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
export GDK_SCALE=2 XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
artefacts=$DK_BINARY_DIR/test-artifacts
mkdir -p "$artefacts"

coproc app { RUST_LOG=info,dorrinkale::window=debug NO_COLOR=1 exec "$bin" --ipc-stdio 2>"$work/log"; }
send() { echo "$1" >&"${app[1]}"; }
# Waits for a line of the program's output matching a pattern (extended regex).
expect() {
  local pattern=$1 line
  while IFS= read -r -t 60 line <&"${app[0]}"; do
    echo "< $line"
    [[ $line =~ $pattern ]] && return 0
  done
  echo "timed out waiting for: $pattern"; tail -20 "$work/log"; return 1
}
fail() { echo "FAIL: $*"; tail -20 "$work/log"; exit 1; }

# Waits until the program's log has a line matching a pattern (extended regex).
logged() {
  for _ in $(seq 600); do
    grep -aqE "$1" "$work/log" && return 0
    sleep 0.1
  done
  echo "timed out waiting for the log line: $1"; return 1
}

logged 'page of main loaded: dorrinkale://localhost/app/new' || fail "main page"
send '{"id":1,"window":"ipc-stdio","cmd":"plugin:windows|window_is_visible","args":{"window":{"type":"main"}}}'
expect '"id":1,"ok":true,"json":"?true' || fail "main window not visible"
send '{"id":2,"window":"ipc-stdio","cmd":"plugin:windows|window_show","args":{"window":{"type":"indicator"}}}'
expect '"id":2,"ok":true' || fail "indicator shown"
logged 'page of indicator loaded: dorrinkale://localhost/indicator' || fail "indicator page"

geometry() { xwininfo -root -tree | grep '"Dorrinkale"' | grep -E "$1" | head -1; }
# Waits up to 10 s for a program window whose line matches (extended regex), and prints it.
wait_geometry() {
  local line
  for _ in $(seq 100); do
    line=$(geometry "$1")
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.1
  done
  return 1
}
# Placed for the 280 x 34 it is created with, then sized by its page to 270 (with no query the live
# text shows): a size below the window's minimum (280 x 34) that takes effect, as the program's
# other sizes from a script do.
indicator=$(wait_geometry ' 540x68\+[0-9-]+\+[0-9-]+ +\+1160\+1592') ||
  fail "indicator not 270 x 34 at (580, 796) logical: $(geometry 'x68')"
echo "indicator: $indicator"
for width in 120 270; do
  send '{"id":'$width',"window":"ipc-stdio","cmd":"plugin:window|set_size","args":{"label":"indicator","value":{"Logical":{"width":'$width',"height":34}}}}'
  expect '"id":'$width',"ok":true' || fail "indicator resized to $width"
  sized=$(wait_geometry " $((width * 2))x68\\+[0-9-]+\\+[0-9-]+ +\\+1160\\+1592") ||
    fail "indicator not $width x 34 logical: $(geometry 'x68')"
  echo "indicator at $width: $sized"
done
main=$(geometry '2200x1400')
[ -n "$main" ] || fail "no main window of 1100 x 700 logical"
echo "main: $main"
sleep 1
import -window root "$artefacts/windows-xvfb.png" || fail "screenshot"

exec {app[1]}>&-
wait "$app_PID"
echo "exit code $?"
grep -q "Window visibility changed: show_main_window" "$work/log" || fail "visibility record"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$work/log" || exit 1
echo "PASS (screenshot: $artefacts/windows-xvfb.png)"
