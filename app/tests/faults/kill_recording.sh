#!/usr/bin/env bash
# The program killed with SIGKILL in the middle of a recorded dictation: the WAV file it leaves plays,
# and sox and ffprobe both read a duration close to what had been recorded by then.
source "$(dirname "$0")/lib.sh"
command -v ffprobe >/dev/null && command -v soxi >/dev/null || exit 77
start_dictation_rig

id=4b1d8a5e-0000-4000-8000-00000000c111
wav=$appdata/recordings/$id.wav
send "{\"id\":1,\"cmd\":\"plugin:listener|start_session\",\"args\":{\"sessionId\":\"$id\",\"config\":$(session_config test.onnx)}}"
await '"type":"answer","id":1,"ok":true'
for _ in $(seq 1 300); do grep -q 'wav recording started' "$log" && break; sleep 0.1; done
grep -q 'wav recording started' "$log" || fail "the recording never started"
await_mic_streams 2
speak
await_heard
# Past the speech: several seconds on the file, whatever the load on the machine.
sleep 3
kill -9 "$program"
wait "$program" 2>/dev/null || true
program=""

[ -s "$wav" ] || fail "no recording at $wav"
sox_seconds=$(soxi -D "$wav" 2>&1) || fail "sox cannot read the recording: $sox_seconds"
ff_seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$wav" 2>&1) ||
  fail "ffprobe cannot read the recording: $ff_seconds"
# What the header says against the audio that reached the file (6 bytes a frame at 48 kHz after the
# 68-byte header): the header is brought up to date once per recorded second, so it may lag by that
# second and the write buffer, never more, and never claims more than is there.
"$py" - "$sox_seconds" "$ff_seconds" "$(stat -c %s "$wav")" <<'PY' || fail "the header does not match the recording"
import sys
sox_seconds, ff_seconds, size = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
on_disk = (size - 68) / 6 / 48000
print(f"on the file {on_disk:.2f} s; sox reads {sox_seconds:.2f} s, ffprobe {ff_seconds:.2f} s")
assert on_disk > 2.0, "too little was recorded to tell"
for d in (sox_seconds, ff_seconds):
    assert on_disk - 1.2 <= d <= on_disk + 1e-3, d
assert abs(sox_seconds - ff_seconds) < 0.01
PY
sox "$wav" -n stat 2>/dev/null || fail "sox cannot play the recording through"
echo "killed mid-recording: ok"
