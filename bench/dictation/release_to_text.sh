#!/usr/bin/env bash
# Push-to-talk as a person uses it: the real program on a private X display with a private
# PulseAudio whose microphone plays generated speech, the generated SenseVoice test model chosen in
# the settings, and a focused window that reads back what is typed. Each run holds the Fn key (XTest),
# speaks, releases at the end of the speech, and measures the time from the release to the first
# character arriving in the window; beside it, the recogniser's own time for the last utterance in
# the same run (from its entry into Stopping to the end of its stream, as the program logs it).
#
#   bench/dictation/release_to_text.sh [BUILD_DIR] [RUNS]
#
# Target per run: release to first character <= 500 ms hold + that decode time + 150 ms.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
runs=${2:-5}

# Everything below runs on a display and a session bus of its own.
if [ -z "${DK_BENCH_STAGE:-}" ]; then
  export DK_BENCH_STAGE=inside
  exec bash "$src/framework/tests/with_xvfb.sh" --size 1280x800 --wm -- dbus-run-session -- bash "$0" "$build" "$runs"
fi

exe=$build/app/dorrinkale
probe_exe=$build/platform/linux/x11/dk_x11_probe
for tool in "$exe" "$probe_exe"; do [ -x "$tool" ] || { echo "missing $tool: build it first"; exit 1; }; done
work=$(mktemp -d /tmp/dk-dictbench.XXXXXX)
program=""
feeder=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null
  [ -n "$feeder" ] && kill "$feeder" 2>/dev/null
  "$src/scripts/private-pulse.sh" stop "$work/pa" >/dev/null 2>&1 || true
  [ -n "${DK_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

pulse_env=$("$src/scripts/private-pulse.sh" start "$work/pa")
eval "$(grep -E '^export PULSE_(SERVER|RUNTIME_PATH)=' <<<"$pulse_env")"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
appdata=$XDG_DATA_HOME/zid.avedozidiri
mkdir -p "$HOME" "$appdata/models"

# The test model under a catalogue name, padded to that file's exact size (the settings keep only such a file).
model=sense-voice-medium.onnx
/usr/bin/python3 "$src/tools/sensevoice_test_model/make_test_model.py" \
  --tokens "${DK_TOKENS_FILE:-$src/libs/stt_assets/data/tokens-placeholder.txt}" --out "$appdata/models/$model" \
  --pad-to 239233841 >/dev/null
cat >"$appdata/dk_config.json" <<EOF
{
  "model_filename": "$model",
  "language": "en",
  "ui_locale": "en",
  "play_sound_effects": false,
  "shortcuts": { "pushTalk": { "keys": ["Fn"], "block": true }, "toggleTalk": { "keys": ["RightCmd"], "block": true } }
}
EOF
# A settings file that exists is read as it is (no first-start hotkeys), and the first-use guide is done.
echo '{ "isCompleted": true }' >"$appdata/dk_onboarding.json"

espeak-ng -w "$work/speech.wav" "hello, this is the dictation benchmark speaking"
sox "$work/speech.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/speech.raw"
chunks=$(( ($(stat -c %s "$work/speech.raw") + 3199) / 3200 ))

# The microphone: silence at real time, and the speech (at real time too) whenever asked for.
(
  exec 3>"$work/pa/mic.fifo"
  while :; do
    if [ -f "$work/speak" ]; then
      for ((i = 0; i < chunks; i++)); do
        dd if="$work/speech.raw" bs=3200 skip=$i count=1 status=none >&3
        sleep 0.1
      done
      rm -f "$work/speak"
    else
      head -c 3200 /dev/zero >&3
      sleep 0.1
    fi
  done
) &
feeder=$!

NO_COLOR=1 RUST_LOG=${RUST_LOG:-info} DK_WEBVIEW_DEVTOOLS=1 "$exe" >"$work/program.log" 2>&1 &
program=$!
# Reading the catalogue-sized model file takes a while on a busy machine.
for _ in $(seq 1 1800); do
  grep -q 'Shortcut service initialized' "$work/program.log" && grep -qF '[listener] SenseVoice model loaded' "$work/program.log" && break
  kill -0 "$program" 2>/dev/null || { echo "the program ended:"; tail -20 "$work/program.log"; exit 1; }
  sleep 0.1
done
grep -q 'Shortcut service initialized' "$work/program.log" && grep -qF '[listener] SenseVoice model loaded' "$work/program.log" ||
  { echo "the engine or the hotkeys never started:"; tail -20 "$work/program.log"; exit 1; }

coproc PROBE { "$probe_exe"; }
ask() { echo "$1" >&"${PROBE[1]}"; IFS= read -r reply <&"${PROBE[0]}"; }
read -r reply <&"${PROBE[0]}"
[ "$reply" = ready ] || { echo "probe: $reply"; exit 1; }

ms() { date -d "$1" +%s%3N; }
stamp() { cut -d' ' -f1 <<<"$1"; }
FN=1008ff2b  # XF86WakeUp, the key hook's Fn
typed=0
total_latency=0
total_decode=0
met=0
for run in $(seq 1 "$runs"); do
  lines_before=$(wc -l <"$work/program.log")
  ask focus
  ask "press $FN"
  sleep 0.4
  touch "$work/speak"
  for _ in $(seq 1 3000); do [ -f "$work/speak" ] || break; sleep 0.01; done
  [ ! -f "$work/speak" ] || { echo "run $run: the microphone was never read (no dictation started?)"; tail -20 "$work/program.log"; exit 1; }
  ask "release $FN"
  released=${reply#at }
  ask "wait $((typed + 1)) 20000"
  read -r _ first count _ <<<"$reply"
  [ "$count" -gt "$typed" ] || { echo "run $run: nothing was typed"; tail -30 "$work/program.log"; exit 1; }
  sleep 1.5  # the rest of the text and the end of the dictation
  ask text
  read -r _ _ typed _ <<<"$reply"
  latency=$((first - released))

  run_log=$(tail -n +"$((lines_before + 1))" "$work/program.log")
  stopping=$(grep -m1 -F 'entering Stopping state' <<<"$run_log" || true)
  ended=$(grep -m1 -E 'stream ended, final recognition result|SenseVoice stream ended' <<<"$run_log" || true)
  if [ -z "$stopping" ] || [ -z "$ended" ]; then echo "run $run: no stop in the program's log"; exit 1; fi
  decode=$(( $(ms "$(stamp "$ended")") - $(ms "$(stamp "$stopping")") ))
  budget=$((500 + decode + 150))
  verdict=over
  [ "$latency" -le "$budget" ] && { verdict=ok; met=$((met + 1)); }
  total_latency=$((total_latency + latency))
  total_decode=$((total_decode + decode))
  printf 'run %d: release to first character %d ms; last utterance decode %d ms; budget %d ms (%s)\n' \
    "$run" "$latency" "$decode" "$budget" "$verdict"
  sleep 1
done
ask text
printf 'typed: %s\n' "${reply#text * * }"
printf 'mean: release to first character %d ms, decode %d ms, over the decode %d ms (target: at most 650 ms over); %d of %d runs within the budget\n' \
  $((total_latency / runs)) $((total_decode / runs)) $(((total_latency - total_decode) / runs)) "$met" "$runs"
echo quit >&"${PROBE[1]}"
