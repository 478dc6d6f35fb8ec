#!/usr/bin/env bash
# The transcriber through `dorrinkale --headless --ipc-stdio`: a generated MP4 of two spoken
# utterances, transcribed with the generated test model through sherpa-onnx, prints its progress
# events and then the result with its segments.
set -euo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
py=/usr/bin/python3
tokens=${DK_TOKENS_FILE:?}
[ -x "$exe" ] || { echo "no $exe"; exit 1; }
for tool in "$py" espeak-ng sox ffmpeg; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
source "$(dirname "$0")/headless_home.sh"
"$py" "$DK_SOURCE_DIR/tools/sensevoice_test_model/make_test_model.py" --tokens "$tokens" --out "$models/test.onnx" ||
  fail "the test model generator failed"

# One second of silence, "hello world", a second, "good morning", a second.
sox -D -n -r 22050 -c 1 -b 16 "$work/gap.wav" trim 0 1
espeak-ng -v en -w "$work/a.wav" "hello world"
espeak-ng -v en -w "$work/b.wav" "good morning"
sox -D "$work/gap.wav" "$work/a.wav" "$work/gap.wav" "$work/b.wav" "$work/gap.wav" "$work/speech.wav"
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:rate=10 -i "$work/speech.wav" \
  -map 0:v -map 1:a -c:v mpeg4 -c:a aac -shortest "$work/speech.mp4"

out=$(printf '%s\n' \
  '{"cmd":"plugin:event|listen","args":{"event":"plugin:transcriber:transcription-event","target":{"kind":"Any"},"handler":4},"id":1}' \
  "{\"cmd\":\"plugin:transcriber|transcribe\",\"args\":{\"id\":\"task-1\",\"filePath\":\"$work/speech.mp4\",\"options\":{\"lang\":\"en\",\"model_filename\":\"test.onnx\",\"client_type\":\"sense_voice_sherpa\"}},\"id\":2}" |
  "$exe" --headless --ipc-stdio 2>"$work/stderr") || fail "the program failed: $(cat "$work/stderr")"

"$py" - "$out" <<'PY' || fail "$out"
import json, sys
lines = [json.loads(l) for l in sys.argv[1].splitlines()]
events = [l for l in lines if l["type"] == "event"]
answer = [l for l in lines if l["type"] == "answer" and l.get("id") == 2][0]
assert answer["ok"], answer
result = answer["json"]
assert list(result) == ["id", "text", "duration_ms", "segments"], result
assert result["id"] == "task-1" and result["text"] == "hello hello", result
assert len(result["segments"]) == 2, result
assert all(list(s) == ["start_ms", "end_ms", "text"] for s in result["segments"]), result
progress = [e["payload"]["Progress"] for e in events if e["event"] == "plugin:transcriber:transcription-event"]
assert progress, "no progress events"
percents = [p["progress"] for p in progress]
assert percents == sorted(set(percents)) and percents[-1] == 100, percents
assert progress[-1]["segments"] == result["segments"], progress[-1]
assert lines.index(answer) > lines.index(events[-1]), "the answer came before the last event"
PY
grep -q '\[transcriber\] decoding audio file: ' "$work/stderr" || fail "no decoding log line"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$work/stderr" || exit 1
echo "headless transcriber: ok"
