#!/usr/bin/env bash
# The model file deleted while a file transcription runs: that transcription ends with its result
# (the engine already holds the model), the program lives on, and once the loaded model is let go the
# next transcription answers that the model is missing instead of failing somewhere deeper.
for tool in espeak-ng sox; do command -v "$tool" >/dev/null || exit 77; done
source "$(dirname "$0")/lib.sh"
make_model test.onnx

# Half a minute of utterances and pauses: long enough to be mid-way when the file goes.
sox -D -n -r 16000 -c 1 -b 16 "$work/gap.wav" trim 0 1
espeak-ng -v en -w "$work/u.wav" "this is a long recording for the transcriber"
sox -D "$work/u.wav" -r 16000 -c 1 -b 16 "$work/s.wav"
sox -D "$work/gap.wav" "$work/s.wav" "$work/gap.wav" "$work/block.wav"
sox -D "$work/block.wav" "$work/speech.wav" repeat 8

transcribe() {  # ID TASK
  send "{\"id\":$1,\"cmd\":\"plugin:transcriber|transcribe\",\"args\":{\"id\":\"$2\",\"filePath\":\"$work/speech.wav\",\"options\":{\"lang\":\"en\",\"model_filename\":\"test.onnx\",\"client_type\":\"sense_voice_sherpa\"}}}"
}
start_program
send '{"cmd":"plugin:event|listen","args":{"event":"plugin:transcriber:transcription-event","target":{"kind":"Any"},"handler":4}}'
transcribe 1 task-1
await '"id":"task-1","progress":[1-9]'
rm "$models/test.onnx"
await '"type":"answer","id":1,' 1 120
grep -q '"type":"answer","id":1,"ok":true,"json":{"id":"task-1","text":"hello' "$out" ||
  fail "the running transcription did not finish: $(grep '"answer","id":1' "$out" | cut -c1-300)"
[ "$(count '"id":"task-1","progress":100')" -ge 1 ] || fail "no final progress"
alive "after its model was deleted"

send '{"id":2,"cmd":"plugin:transcriber|unload_model","args":{}}'
await '"type":"answer","id":2,"ok":true' 1 30
transcribe 3 task-2
await '"type":"answer","id":3,' 1 60
grep -q '"type":"answer","id":3,"ok":false' "$out" || fail "a transcription without its model answered: $(grep '"id":3' "$out" | cut -c1-300)"
alive "after transcribing without a model"

make_model test.onnx
transcribe 4 task-3
await '"type":"answer","id":4,' 1 120
grep -q '"type":"answer","id":4,"ok":true' "$out" || fail "the restored model did not transcribe: $(grep '"id":4' "$out" | cut -c1-300)"
echo "model removed during a transcription: ok"
