#!/usr/bin/env bash
# The sound server killed in the middle of a dictation, a dictation while it is gone, and one after
# it has been started again: the program neither hangs nor dies, every session ends on its stop, and
# the restarted server is found again without restarting the program.
source "$(dirname "$0")/lib.sh"
start_dictation_rig

sid() { echo "4b1d8a5e-0000-4000-8000-0000000fa02$1"; }
start() { send "{\"id\":$1,\"cmd\":\"plugin:listener|start_session\",\"args\":{\"sessionId\":\"$(sid "$1")\",\"config\":$(session_config test.onnx)}}"; }
stop() {
  send "{\"id\":$1,\"cmd\":\"plugin:listener|stop_session\",\"args\":{}}"
  await "\"type\":\"answer\",\"id\":$1,\"ok\":true,\"json\":null" 1 30
  await '"type":"inactive"' "$2" 30
}

start 1
await '"type":"answer","id":1,"ok":true'
await_mic_streams 2
speak
await_heard
kill -9 "$(cat "$work/pa/pid")"
for _ in $(seq 1 100); do grep -q 'microphone stream ended' "$log" && break; sleep 0.1; done
grep -q 'microphone stream ended' "$log" || fail "the capture never noticed the server had gone"
alive "after the server was killed"
stop 2 1
wav_final "$appdata/recordings/$(sid 1).wav" || fail "the recording cut by the server's end is not final"

# No server at all: the session runs on silence and still stops.
start 3
await '"type":"answer","id":3,"ok":true'
await '"type":"running_active"' 2
sleep 1
stop 4 2

# The server is back at the same address.
start_pulse
feed_mic
start 5
await '"type":"answer","id":5,"ok":true'
await_mic_streams 2
speak
await_heard
stop 6 3
wav_final "$appdata/recordings/$(sid 5).wav" || fail "the recording after the restart is not final"
echo "sound server killed and restarted: ok"
