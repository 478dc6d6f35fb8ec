# Sourced by the fault scripts: a private home for one run of the program, removed at exit, and the
# program's headless host driven line by line. A GTK or GLib assertion in its log fails the script.
#
#   start_program [ENV=VALUE...]   the program reads commands from a pipe, answers into $out
#   send LINE                      one invoke line
#   await PATTERN [COUNT [SECONDS]]  until $out has COUNT lines matching the extended regex (default 1, 60 s)
#   count PATTERN                  lines of $out matching
#   fail TEXT                      prints TEXT, the tail of the output and of the log; exits 1
set -euo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
src=${DK_SOURCE_DIR:?}
py=/usr/bin/python3
[ -x "$exe" ] || { echo "no $exe"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dk-fault.XXXXXX")
out=$work/out.jsonl
log=$work/program.log
program=""
cleanup_hooks=()
cleanup() {
  local hook criticals=0
  for hook in "${cleanup_hooks[@]}"; do eval "$hook" || true; done
  [ -n "$program" ] && kill -9 "$program" 2>/dev/null
  bash "$src/framework/tests/no_glib_criticals.sh" "$log" || criticals=1
  [ -n "${DK_KEEP:-}" ] || rm -rf "$work"
  [ "$criticals" -eq 0 ] || exit 1
}
trap cleanup EXIT
on_exit() { cleanup_hooks+=("$1"); }

fail() {
  echo "FAIL: $*"
  echo "--- output (last lines)"
  tail -15 "$out" 2>/dev/null | cut -c1-400
  echo "--- log (last lines)"
  tail -25 "$log" 2>/dev/null
  exit 1
}

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
appdata=$XDG_DATA_HOME/zid.avedozidiri
models=$appdata/models
mkdir -p "$HOME" "$models"

start_program() {
  rm -f "$work/in"
  mkfifo "$work/in"
  : >"$out"
  env "$@" RUST_LOG=${RUST_LOG:-info} NO_COLOR=1 "$exe" --headless --ipc-stdio <"$work/in" >>"$out" 2>>"$log" &
  program=$!
  exec 5>"$work/in"
}
send() { printf '%s\n' "$1" >&5; }
count() { grep -cE -- "$1" "$out" || true; }
await() {
  local pattern=$1 want=${2:-1} seconds=${3:-60} i
  for ((i = 0; i < seconds * 10; i++)); do
    [ "$(count "$pattern")" -ge "$want" ] && return 0
    kill -0 "$program" 2>/dev/null || fail "the program ended while waiting for $pattern"
    sleep 0.1
  done
  fail "no $pattern (x$want) within ${seconds} s"
}
alive() { kill -0 "$program" 2>/dev/null || fail "the program died: $*"; }

# The generated SenseVoice-shaped model (says "hello" per utterance) as models/$1.
make_model() {
  "$py" "$src/tools/sensevoice_test_model/make_test_model.py" \
    --tokens "${DK_TOKENS_FILE:-$src/libs/stt_assets/data/tokens-placeholder.txt}" --out "$models/$1" >/dev/null
}

# Speech for the microphone: 16 kHz mono 16-bit raw in $work/speech.raw, with quiet after it.
make_speech() {
  espeak-ng -w "$work/speech.wav" "${1:-hello there, this is a fault test}"
  sox "$work/speech.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/speech.raw" pad 0.3 1.5
}

# A private PulseAudio whose microphone is a pipe; `feed_mic` keeps it in real-time silence and plays
# the speech each time $work/speak appears (the file goes once the speech is in).
start_pulse() {
  eval "$("$src/scripts/private-pulse.sh" start "$work/pa" 48000 16000)"
  on_exit '"$src/scripts/private-pulse.sh" stop "$work/pa" >/dev/null 2>&1'
}
feed_mic() {
  (
    exec 3>"$work/pa/mic.fifo"
    while :; do
      if [ -f "$work/speak" ]; then
        cat "$work/speech.raw" >&3
        rm -f "$work/speak"
      fi
      head -c 3200 /dev/zero >&3
      sleep 0.1
    done
  ) 2>/dev/null &
  feeder=$!
  on_exit 'kill $feeder 2>/dev/null'
}
# Streams connected to the microphone source.
mic_streams() { pactl list short source-outputs 2>/dev/null | wc -l; }
await_mic_streams() {
  local i
  for ((i = 0; i < 600; i++)); do
    [ "$(mic_streams)" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "the microphone never had $1 streams"
}
speak() {
  heard=$(count '"text":"hello"')
  touch "$work/speak"
  local i
  for ((i = 0; i < 300; i++)); do [ -f "$work/speak" ] || return 0; sleep 0.1; done
  fail "the microphone was never read"
}

# Until the speech spoken last came back recognised.
await_heard() { await '"text":"hello"' $((heard + 1)) "${1:-60}"; }

listen_sessions() {
  send '{"cmd":"plugin:event|listen","args":{"event":"plugin:listener:session-event","target":{"kind":"Any"},"handler":1}}'
}
session_config() {  # MODEL [save_audio]
  printf '{"record_mic":true,"record_system":false,"language":"en","model_filename":"%s","save_audio":%s,"use_vad":true,"client_type":"sense_voice_sherpa"}' \
    "$1" "${2:-true}"
}

# Everything a dictation needs: the sound server with its fed microphone, the model as test.onnx,
# the speech, the program listening to the session's events. Exits 77 (skipped) without the tools.
start_dictation_rig() {
  command -v espeak-ng >/dev/null && command -v sox >/dev/null && command -v pulseaudio >/dev/null || exit 77
  start_pulse
  feed_mic
  make_model test.onnx
  make_speech
  start_program
  listen_sessions
}

# A WAV file whose header sizes agree with its length (the recording was finalised).
wav_final() {
  "$py" - "$1" <<'PY'
import struct, sys, os
path = sys.argv[1]
data = open(path, "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
riff = struct.unpack_from("<I", data, 4)[0]
assert riff == len(data) - 8, f"RIFF size {riff}, file {len(data)} bytes"
pos = 12
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
    if tag == b"data":
        assert size == len(data) - pos - 8, f"data size {size}, {len(data) - pos - 8} bytes follow"
        assert size > 0, "no audio"
        sys.exit(0)
    pos += 8 + size
sys.exit("no data chunk")
PY
}
