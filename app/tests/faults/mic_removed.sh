#!/usr/bin/env bash
# The microphone taken away in the middle of a dictation: the capture notices the end of its stream
# and goes on with silence, the stop still ends the session, the recording's header is final, and a
# microphone that comes back serves the next dictation.
source "$(dirname "$0")/lib.sh"
start_dictation_rig

first=4b1d8a5e-0000-4000-8000-0000000fa011
second=4b1d8a5e-0000-4000-8000-0000000fa012
send "{\"id\":1,\"cmd\":\"plugin:listener|start_session\",\"args\":{\"sessionId\":\"$first\",\"config\":$(session_config test.onnx)}}"
await '"type":"answer","id":1,"ok":true'
await_mic_streams 2
speak
await_heard

mic_module=$(pactl list short modules | awk '$2 == "module-pipe-source" {print $1}')
[ -n "$mic_module" ] || fail "no microphone module"
pactl unload-module "$mic_module"
kill "$feeder" 2>/dev/null || true
for _ in $(seq 1 100); do grep -q 'microphone stream ended' "$log" && break; sleep 0.1; done
grep -q 'microphone stream ended' "$log" || fail "the capture never noticed the microphone had gone"
# Its streams were not moved to another source (the null output's monitor would be recorded as the microphone).
[ "$(mic_streams)" = 0 ] || fail "streams left on another source: $(pactl list short source-outputs)"
levels=$(count '"type":"audio_amplitude"')
sleep 1
[ "$(count '"type":"audio_amplitude"')" -gt "$levels" ] || fail "the session stopped reporting levels without its microphone"
alive "after the microphone went"

send '{"id":2,"cmd":"plugin:listener|stop_session","args":{}}'
await '"type":"answer","id":2,"ok":true,"json":null'
await '"type":"inactive"'
wav_final "$appdata/recordings/$first.wav" || fail "the first recording is not final"

# The microphone is back: the next dictation hears it.
pactl load-module module-pipe-source source_name=dk_mic file="$work/pa/mic.fifo" format=s16le rate=16000 channels=1 >/dev/null
pactl set-default-source dk_mic
feed_mic
send "{\"id\":3,\"cmd\":\"plugin:listener|start_session\",\"args\":{\"sessionId\":\"$second\",\"config\":$(session_config test.onnx)}}"
await '"type":"answer","id":3,"ok":true'
await_mic_streams 2
speak
await_heard
send '{"id":4,"cmd":"plugin:listener|stop_session","args":{}}'
await '"type":"answer","id":4,"ok":true,"json":null'
await '"type":"inactive"' 2
wav_final "$appdata/recordings/$second.wav" || fail "the second recording is not final"
echo "microphone removed mid-dictation: ok"
