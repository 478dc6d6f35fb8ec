#!/usr/bin/env bash
# The X server killed while a long text is being typed: the typing command answers its error and the
# program lives on; on the next server at the same display no key is held down and typing works again.
command -v Xvfb >/dev/null || exit 77
source "$(dirname "$0")/lib.sh"
probe_exe=$DK_BINARY_DIR/platform/linux/x11/dk_x11_probe
[ -x "$probe_exe" ] || fail "no $probe_exe"

xvfb=""
on_exit 'kill -9 $xvfb 2>/dev/null'
start_x() {  # [DISPLAY_NUMBER]: a fresh server, on that number or a free one
  local fd_file=$work/display.$RANDOM
  if [ -n "${1:-}" ]; then
    Xvfb ":$1" -screen 0 640x480x24 -nolisten tcp -nolisten unix >>"$work/xvfb.log" 2>&1 &
    xvfb=$!
    number=$1
    for _ in $(seq 1 100); do xdpyinfo -display ":$number" >/dev/null 2>&1 && return 0; sleep 0.1; done
    fail "Xvfb did not come back on :$number"
  fi
  exec 3>"$fd_file"
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -nolisten unix >>"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 1 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  number=$(head -n1 "$fd_file")
}
start_probe() {
  coproc PROBE { DISPLAY=":$number" "$probe_exe"; }
  read -r reply <&"${PROBE[0]}"
  [ "$reply" = ready ] || fail "probe: $reply"
}
ask() { echo "$1" >&"${PROBE[1]}"; IFS= read -r reply <&"${PROBE[0]}" || reply=""; }

start_x
start_probe
export DISPLAY=:$number
start_program
long=$(head -c 60000 /dev/zero | tr '\0' 'a')
send "{\"id\":1,\"cmd\":\"plugin:textinject|type_text\",\"args\":{\"text\":\"$long\"}}"
ask "wait 20 20000"
read -r _ _ typed _ <<<"$reply"
[ "${typed:-0}" -ge 20 ] || fail "nothing was typed before the server went: $reply"
kill -9 "$xvfb"
wait "$xvfb" 2>/dev/null || true
await '"type":"answer","id":1' 1 30
[ "$(count '"type":"answer","id":1,"ok":true')" = 0 ] || fail "typing into a vanished server answered success"
grep -qE '"id":1,"ok":false,"error":"Failed to create (keyboard event|event source)"' "$out" ||
  fail "typing failed with an unexpected answer: $(grep '"id":1' "$out" | cut -c1-200)"
alive "after the X server went away while typing"

start_x "$number"
start_probe
ask keys
[ "$reply" = "keys 0" ] || fail "keys held on the next server: $reply"
send '{"id":2,"cmd":"plugin:textinject|type_text","args":{"text":"hello again"}}'
await '"type":"answer","id":2,"ok":true' 1 30
ask "wait 11 10000"
[[ "$reply" == *'"hello again"' ]] || fail "the next server got: $reply"
ask keys
[ "$reply" = "keys 0" ] || fail "keys left held after typing: $reply"
echo "X server gone while typing: ok"
