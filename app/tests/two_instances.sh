#!/usr/bin/env bash
# Two launches of the program without a display: the second hands its deep link to the first and
# ends with code 0; the first shows its main window at the link's page. Launch at login, switched on
# in an earlier run, is still on after the start, and ending the first (SIGTERM) runs its exit hooks
# (the window geometry file appears).
set -euo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
[ -x "$exe" ] || { echo "no $exe"; exit 1; }

root=$(mktemp -d)
first=""
cleanup() {
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then kill -KILL "$first"; fi
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache
export XDG_RUNTIME_DIR=$root/run NO_COLOR=1 RUST_LOG=info,dorrinkale::startup=debug
unset TMPDIR DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/autostart"
chmod 700 "$XDG_RUNTIME_DIR"
entry=$XDG_CONFIG_HOME/autostart/Dorrinkale.desktop
printf '[Desktop Entry]\nType=Application\nName=Dorrinkale\n' >"$entry"

# Waits (bounded) until the first instance's output holds the fixed text $1.
wait_for() {
  for _ in $(seq 200); do
    grep -qF -- "$1" "$root/first.log" && return 0
    kill -0 "$first" 2>/dev/null || { echo "the first instance ended early"; cat "$root/first.log"; return 1; }
    sleep 0.1
  done
  echo "never seen: $1"; cat "$root/first.log"; return 1
}

"$exe" --headless >"$root/first.log" 2>&1 &
first=$!
wait_for "********** Dorrinkale application started **********"

set +e
timeout 20 "$exe" --headless "zoverurevar://open/notification?event_id=42" >"$root/second.log" 2>&1
second_rc=$?
set -e
[ "$second_rc" -eq 0 ] || { echo "second launch ended with $second_rc"; cat "$root/second.log"; exit 1; }
[ ! -s "$root/second.log" ] || { echo "the second launch wrote:"; cat "$root/second.log"; exit 1; }

wait_for 'main window navigated to "dorrinkale://localhost/app/note/event/42"'
grep -qF 'deeplink: Url { scheme: "zoverurevar"' "$root/first.log"
# The start is over by now: the user's choice of launch at login is as it was.
[ -e "$entry" ] || { echo "launch at login was switched off"; exit 1; }

kill -TERM "$first"
set +e
wait "$first"
first_rc=$?
set -e
first=""
[ "$first_rc" -eq 0 ] || { echo "the first instance ended with $first_rc"; cat "$root/first.log"; exit 1; }
[ -f "$XDG_CONFIG_HOME/zid.avedozidiri/.window-state.json" ] || { echo "no window state saved at exit"; exit 1; }
grep -q '"main"' "$XDG_CONFIG_HOME/zid.avedozidiri/.window-state.json"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$root/first.log" "$root/second.log" || exit 1
echo "ok"
