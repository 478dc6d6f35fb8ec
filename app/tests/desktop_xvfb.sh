#!/usr/bin/env bash
# The desktop program on a private X display and a private session bus, with no tray host: it starts,
# loads its main page and keeps running; a second launch with a deep link ends with code 0 and the
# first one's main window loads the link's page. No GTK or GLib assertion fires on the way, the tray
# menu's rebuild for the page's language included.
set -uo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
[ -x "$exe" ] || { echo "no $exe"; exit 1; }
command -v dbus-run-session >/dev/null || { echo "dbus-run-session is not installed"; exit 77; }
if [ "${1:-}" != --inside ]; then
  exec bash "$DK_SOURCE_DIR/framework/tests/with_xvfb.sh" -- dbus-run-session -- bash "$0" --inside
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/dk-desktop.XXXXXX")
first=""
cleanup() {
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then kill -KILL "$first"; wait "$first" 2>/dev/null; fi
  rm -rf "$root"
}
trap cleanup EXIT
# XDG_RUNTIME_DIR comes from with_xvfb.sh: private to this run.
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache
export NO_COLOR=1 RUST_LOG=info,dorrinkale::window=debug,dorrinkale::startup=debug
mkdir -p "$HOME"

fail() { echo "FAIL: $*"; grep -v 'dorrinkale::assets' "$root/first.log" | tail -30; exit 1; }
wait_for() {
  for _ in $(seq 900); do
    grep -qF -- "$1" "$root/first.log" && return 0
    kill -0 "$first" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
  fail "never seen: $1"
}

"$exe" >"$root/first.log" 2>&1 &
first=$!
wait_for "********** Dorrinkale application started **********"
wait_for "page of main loaded: dorrinkale://localhost/app/new"

# Generous: on a loaded machine loading the program alone takes seconds; a hang still ends the test.
timeout 90 "$exe" "zoverurevar://open/notification?event_id=7" >"$root/second.log" 2>&1
rc=$?
[ "$rc" -eq 0 ] || { cat "$root/second.log"; fail "the second launch ended with $rc"; }
wait_for "page of main loaded: dorrinkale://localhost/app/note/event/7"
# The page gives the tray its language, which rebuilds the tray menu.
wait_for "[trayv2] set_locale called with locale:"
sleep 0.5
kill -0 "$first" 2>/dev/null || fail "the program ended"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$root/first.log" "$root/second.log" || exit 1
echo "ok"
