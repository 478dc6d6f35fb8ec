#!/usr/bin/env bash
# The data folder on a small file system that fills up: rewriting the settings answers a clear
# error and leaves the old file whole with no half-written file beside it; a dictation that records
# into the full folder still runs and stops; once there is room again the rewrite succeeds.
# Runs in a mount namespace of its own (a user namespace when not root) to mount the small tmpfs.
if [ -z "${DK_FAULT_NS:-}" ]; then
  if unshare -rm true 2>/dev/null; then
    exec env DK_FAULT_NS=1 unshare -rm bash "$0" "$@"
  elif [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    exec env DK_FAULT_NS=1 unshare -m bash "$0" "$@"
  fi
  echo "no mount namespace to mount a small file system in: skipped"
  exit 77
fi
source "$(dirname "$0")/lib.sh"

mount -t tmpfs -o size=4m,mode=0700 dk-full "$XDG_DATA_HOME"
on_exit 'umount "$XDG_DATA_HOME"'
mkdir -p "$models"
start_dictation_rig

config=$appdata/dk_config.json
write_config() {  # ID TEXT
  local body
  body=$(printf '%s' "$2" | "$py" -c 'import sys, json; print(json.dumps(list(sys.stdin.buffer.read())))')
  send "{\"id\":$1,\"cmd\":\"plugin:fs|write_text_file\",\"headers\":{\"path\":\"$config\"},\"args\":$body}"
  await "\"type\":\"answer\",\"id\":$1,"
}
old='{"language": "en", "ui_locale": "en"}'
new='{"language": "de", "ui_locale": "de", "play_sound_effects": false}'
write_config 1 "$old"
grep -q '"id":1,"ok":true' "$out" || fail "the first write failed"

dd if=/dev/zero of="$XDG_DATA_HOME/filler" bs=64k status=none 2>/dev/null || true
write_config 2 "$new"
grep -q "\"id\":2,\"ok\":false,\"error\":\"failed to write bytes to file at path: $config with error: No space left on device (os error 28)\"" "$out" ||
  fail "the full disk was not reported clearly: $(grep '"id":2' "$out")"
[ "$(cat "$config")" = "$old" ] || fail "the old settings were damaged: $(cat "$config")"
[ -z "$(ls -A "$appdata" | grep '\.tmp$')" ] || fail "a half-written file was left: $(ls -A "$appdata")"

# A recorded dictation into the full folder: recognition goes on, the session stops.
session=4b1d8a5e-0000-4000-8000-0000000fa031
send "{\"id\":3,\"cmd\":\"plugin:listener|start_session\",\"args\":{\"sessionId\":\"$session\",\"config\":$(session_config test.onnx)}}"
await '"type":"answer","id":3,"ok":true'
# Only the recognition's stream: the recording could not even write its header and gave up.
await_mic_streams 1
sleep 0.5
speak
await_heard
send '{"id":4,"cmd":"plugin:listener|stop_session","args":{}}'
await '"type":"answer","id":4,"ok":true,"json":null' 1 30
await '"type":"inactive"' 1 30
alive "after a dictation into a full disk"
recording=$appdata/recordings/$session.wav
[ ! -e "$recording" ] || fail "a recording that could not be written was left: $(stat -c %s "$recording") bytes"

rm -f "$XDG_DATA_HOME/filler"
write_config 5 "$new"
grep -q '"id":5,"ok":true' "$out" || fail "the write failed with room again: $(grep '"id":5' "$out")"
[ "$(cat "$config")" = "$new" ] || fail "the new settings were not written"
echo "data folder full: ok"
