#!/usr/bin/env bash
# One dictation through the program's headless host: a private PulseAudio server whose microphone is
# a pipe fed with generated speech, the generated SenseVoice-shaped model, start_session with a
# recording, stop_session. Checks the session events, the recognised text and the WAV file.
#
# Usage: dictation_e2e.sh [sense_voice_sherpa|sense_voice_cpp]   (the engine kind; sherpa-onnx by
# default, else our ggml engine on a generated SenseVoice GGUF with the real detector weights)
set -euo pipefail
kind=${1:-sense_voice_sherpa}
exe=${DK_BINARY_DIR:?}/app/dorrinkale
src=${DK_SOURCE_DIR:?}
command -v espeak-ng >/dev/null && command -v sox >/dev/null && command -v pulseaudio >/dev/null || exit 77

work=$(mktemp -d /tmp/dk-dict.XXXXXX)
cleanup() {
  "$src/scripts/private-pulse.sh" stop "$work/pa" >/dev/null 2>&1 || true
  [ -n "${feeder:-}" ] && kill "$feeder" 2>/dev/null || true
  [ -n "${DK_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

eval "$("$src/scripts/private-pulse.sh" start "$work/pa" 48000 16000)"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
models=$XDG_DATA_HOME/zid.avedozidiri/models
mkdir -p "$models"
if [ "$kind" = sense_voice_cpp ]; then
  model=test.gguf
  /usr/bin/python3 "$src/tools/sensevoice_models/make_models.py" --out "$work/gen" --silero "${DK_SILERO_VAD_FILE:?}" \
    --blocks 3 --tp-blocks 2 --vocab 600 --no-onnx >/dev/null
  mv "$work/gen/model.gguf" "$models/$model"
else
  model=test.onnx
  /usr/bin/python3 "$src/tools/sensevoice_test_model/make_test_model.py" \
    --tokens "${DK_TOKENS_FILE:-$src/libs/stt_assets/data/tokens-placeholder.txt}" --out "$models/$model" >/dev/null
fi

# Speech, then enough quiet for the detector to close the utterance.
espeak-ng -w "$work/speech.wav" "hello there, this is a dictation test"
sox "$work/speech.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/speech.raw" pad 0.3 1.5
# The pipe source passes on whatever arrives to the streams connected at that moment and drops it
# when there are none. So the speech waits until both of the session's microphone streams (the
# recognition's and the recording's) are connected, however long a loaded machine takes to load the
# model and start them: a fixed head start lost the speech now and then. Silence at real time until then.
silence() { head -c 3200 /dev/zero >&3; sleep 0.1; }
(
  exec 3>"$work/pa/mic.fifo"
  until [ "$(pactl list short source-outputs 2>/dev/null | wc -l)" -ge 2 ]; do silence; done
  silence
  cat "$work/speech.raw" >&3
  while :; do silence; done
) &
feeder=$!

session=4b1d8a5e-0000-4000-8000-00000000e2e1
config='{"record_mic":true,"record_system":false,"language":"en","model_filename":"'$model'","save_audio":true,"use_vad":true,"client_type":"'$kind'"}'
{
  echo '{"cmd":"plugin:event|listen","args":{"event":"plugin:listener:session-event","target":{"kind":"Any"},"handler":1}}'
  echo "{\"id\":1,\"cmd\":\"plugin:listener|start_session\",\"args\":{\"sessionId\":\"$session\",\"config\":$config}}"
  # A loaded machine can take seconds to start the session: stop only once it answered and has
  # heard the utterance (fixed sleeps stopped it mid-start).
  for _ in $(seq 1 900); do
    grep -q '"type":"answer","id":1' "$work/out.jsonl" 2>/dev/null &&
      grep -q 'recognition_result' "$work/out.jsonl" && break
    sleep 0.1
  done
  sleep 2
  echo '{"id":2,"cmd":"plugin:listener|stop_session","args":{}}'
} | RUST_LOG=error NO_COLOR=1 timeout 150 "$exe" --headless --ipc-stdio >"$work/out.jsonl" 2>"$work/err.log" || true

events=$(grep -o '"payload":{[^}]*"type":"[a-z_]*"' "$work/out.jsonl" | sed -E 's/.*"type":"([a-z_]*)"/\1/' | uniq)
fail() { echo "FAIL: $*"; echo "--- output"; cat "$work/out.jsonl"; echo "--- stderr"; tail -20 "$work/err.log"; exit 1; }
for want in engine_loading engine_ready running_active audio_amplitude recognition_result stopping inactive; do
  grep -qx "$want" <<<"$events" || fail "no $want event"
done
# Order of the state events and the answers.
states=$(grep -xE 'running_active|stopping|inactive' <<<"$events" | tr '\n' ' ')
[ "$states" = "running_active stopping inactive " ] || fail "state order: $states"
grep -q '"type":"answer","id":1,"ok":true,"json":null' "$work/out.jsonl" || fail "start_session did not answer null"
grep -q '"type":"answer","id":2,"ok":true,"json":null' "$work/out.jsonl" || fail "stop_session did not answer null"
# The inactive event comes before stop_session's answer.
inactive_line=$(grep -n '"type":"inactive"' "$work/out.jsonl" | head -1 | cut -d: -f1)
stop_line=$(grep -n '"type":"answer","id":2' "$work/out.jsonl" | cut -d: -f1)
[ "$inactive_line" -lt "$stop_line" ] || fail "inactive after the stop answer"
# The generated test model says "hello" per utterance; the random GGUF says some non-empty text.
want='"text":"hello"'
[ "$kind" = sense_voice_cpp ] && want='"text":"[^"]'
grep recognition_result "$work/out.jsonl" | grep -q "$want" || fail "no recognised text"

wav=$XDG_DATA_HOME/zid.avedozidiri/recordings/$session.wav
[ -f "$wav" ] || fail "no recording"
[ "$(soxi -c "$wav")" = 2 ] && [ "$(soxi -r "$wav")" = 48000 ] && [ "$(soxi -b "$wav")" = 24 ] || fail "recording format: $(soxi "$wav")"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$work/err.log" || exit 1
echo "dictation end to end: ok ($(soxi -D "$wav") s recorded)"
