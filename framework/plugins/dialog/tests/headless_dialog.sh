#!/usr/bin/env bash
# A script picks files through `dorrinkale --headless --ipc-stdio` without a display: the dialogs
# take their answers from the file named by DK_DIALOG_ANSWERS, one JSON value per line.
set -euo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
[ -x "$exe" ] || { echo "no $exe"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/dk-dialog-headless-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf '%s\n' '["/music/a.wav","/music/b.wav"]' '"Yes"' >"$work/answers"
out=$(printf '%s\n' \
  '{"cmd":"plugin:dialog|open","args":{"options":{"multiple":true,"filters":[{"name":"Audio","extensions":["wav"]}]}},"id":1}' \
  '{"cmd":"plugin:dialog|message","args":{"message":"Sure?","buttons":"YesNo"},"id":2}' \
  '{"cmd":"plugin:dialog|save","args":{"options":{"defaultPath":"/tmp/x.txt"}},"id":3}' |
  env -u DISPLAY -u WAYLAND_DISPLAY DK_DIALOG_ANSWERS="$work/answers" HOME="$work" XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_HOME="$work/data" "$exe" --headless --ipc-stdio 2>"$work/stderr")

line() { printf '%s\n' "$out" | grep "\"id\":$1[,}]" || true; }
[ "$(line 1)" = '{"type":"answer","id":1,"ok":true,"json":["/music/a.wav","/music/b.wav"]}' ] || fail "open: $(line 1)"
[ "$(line 2)" = '{"type":"answer","id":2,"ok":true,"json":"Yes"}' ] || fail "message: $(line 2)"
# Past the last answer a dialog is cancelled.
[ "$(line 3)" = '{"type":"answer","id":3,"ok":true,"json":null}' ] || fail "save: $(line 3)"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$work/stderr" || exit 1
echo "headless dialogs answered from the file"
