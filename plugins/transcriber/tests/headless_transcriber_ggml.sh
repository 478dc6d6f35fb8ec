#!/usr/bin/env bash
# The transcriber's default engine kind ("sense_voice_cpp", our ggml engine) through
# `dorrinkale --headless --ipc-stdio`: a generated SenseVoice GGUF (reduced depth, with the real
# Silero VAD v5 weights) placed among the user's models transcribes a generated speech file of two
# utterances; the detector inside the GGUF finds both, and the text is the segments' texts joined.
set -euo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
py=/usr/bin/python3
silero=${DK_SILERO_VAD_FILE:?}
[ -x "$exe" ] || { echo "no $exe"; exit 1; }
for tool in "$py" espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
"$py" -c 'import onnx, numpy' 2>/dev/null || { echo "no python3-onnx/numpy: skipped"; exit 77; }
source "$(dirname "$0")/headless_home.sh"
"$py" "$DK_SOURCE_DIR/tools/sensevoice_models/make_models.py" --out "$work/gen" --silero "$silero" \
  --blocks 3 --tp-blocks 2 --vocab 600 --no-onnx >/dev/null || fail "the model generator failed"
mv "$work/gen/model.gguf" "$models/test.gguf"

# One second of silence, "hello world", a second, "hello world" again, a second.
sox -D -n -r 16000 -c 1 -b 16 "$work/gap.wav" trim 0 1
espeak-ng -v en -w "$work/a.wav" "hello world"
espeak-ng -v en -w "$work/b.wav" "hello world"
sox -D "$work/a.wav" -r 16000 "$work/a16.wav"
sox -D "$work/b.wav" -r 16000 "$work/b16.wav"
sox -D "$work/gap.wav" "$work/a16.wav" "$work/gap.wav" "$work/b16.wav" "$work/gap.wav" "$work/speech.wav"

# The options name no engine kind: the default one must be ours.
out=$(printf '%s\n' \
  '{"cmd":"plugin:event|listen","args":{"event":"plugin:transcriber:transcription-event","target":{"kind":"Any"},"handler":4},"id":1}' \
  "{\"cmd\":\"plugin:transcriber|transcribe\",\"args\":{\"id\":\"task-g\",\"filePath\":\"$work/speech.wav\",\"options\":{\"lang\":\"en\",\"model_filename\":\"test.gguf\"}},\"id\":2}" |
  "$exe" --headless --ipc-stdio 2>"$work/stderr") || fail "the program failed: $(cat "$work/stderr")"

"$py" - "$out" <<'PY' || fail "$out $(cat "$work/stderr")"
import json, sys
lines = [json.loads(l) for l in sys.argv[1].splitlines()]
answer = [l for l in lines if l["type"] == "answer" and l.get("id") == 2][0]
assert answer["ok"], answer
result = answer["json"]
assert result["id"] == "task-g", result
segments = result["segments"]
assert len(segments) == 2, result
assert all(s["text"] for s in segments), result
assert result["text"] == "".join(s["text"] for s in segments), result
# The utterances start after one second and after about three; the detector's edges are loose.
assert 700 <= segments[0]["start_ms"] <= 1300 and segments[0]["end_ms"] < segments[1]["start_ms"], segments
assert result["duration_ms"] > 4000, result
progress = [l["payload"]["Progress"] for l in lines
            if l["type"] == "event" and l["event"] == "plugin:transcriber:transcription-event"]
assert progress and progress[-1]["progress"] == 100, progress
PY
grep -q 'SenseVoice model loaded' "$work/stderr" || fail "no model-loaded log line: $(cat "$work/stderr")"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$work/stderr" || exit 1
echo "headless transcriber on the ggml engine: ok"
