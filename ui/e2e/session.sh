#!/usr/bin/env bash
# The desktop session an end-to-end test runs in: a private X display (1280x800, openbox), a session
# bus of its own, a compositor (so transparent windows are really transparent) and, with --pulse, a
# private PulseAudio whose microphone is a pipe (DK_E2E_PULSE_DIR/mic.fifo).
#
#   ui/e2e/session.sh [--pulse] -- <command>...
#
# Exits 77 (skipped) when the driver, the display server or the compositor is not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${DK_E2E_STAGE:-}" = "" ]; then
  pulse=0
  while [ $# -gt 0 ]; do
    case $1 in
      --pulse) pulse=1; shift ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  for tool in WebKitWebDriver xcompmgr dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
  done
  export DK_E2E_STAGE=bus DK_E2E_WANT_PULSE=$pulse
  exec bash "$root/framework/tests/with_xvfb.sh" --size 1280x800 --wm -- dbus-run-session -- bash "$0" "$@"
fi

# Inside the display and the bus.
unset DK_E2E_STAGE
xcompmgr >/dev/null 2>&1 &
compositor=$!
pulse_dir=""
cleanup() {
  kill "$compositor" 2>/dev/null
  if [ -n "$pulse_dir" ]; then
    "$root/scripts/private-pulse.sh" stop "$pulse_dir"
    rm -rf "$pulse_dir"
  fi
}
trap cleanup EXIT
if [ "${DK_E2E_WANT_PULSE:-0}" = 1 ]; then
  pulse_dir=$(mktemp -d /tmp/dk-e2e-pulse.XXXXXX)
  pulse_env=$("$root/scripts/private-pulse.sh" start "$pulse_dir")
  rc=$?
  [ $rc -eq 0 ] || exit $rc
  # Only the server address: the program keeps the test's own home and runtime folders.
  eval "$(grep -E '^export PULSE_(SERVER|RUNTIME_PATH)=' <<<"$pulse_env")"
  export DK_E2E_PULSE_DIR=$pulse_dir
fi
"$@"
