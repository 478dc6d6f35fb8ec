#!/usr/bin/env bash
# How long stop_session takes to answer after 5 s of speech, beside the time the recogniser itself
# spends on the audio left when the stop arrives (from the entry into Stopping to the end of its stream).
# The difference is the session's own cost: state changes, the drain hand-off and the 100 ms polls.
#
#   bench/listener/stop_latency.sh [BUILD_DIR] [RUNS]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}
runs=${2:-5}
exe=$build/app/dorrinkale
work=$(mktemp -d /tmp/dk-stopbench.XXXXXX)
trap '"$src/scripts/private-pulse.sh" stop "$work/pa" >/dev/null 2>&1 || true; [ -n "${DK_KEEP:-}" ] || rm -rf "$work"' EXIT
eval "$("$src/scripts/private-pulse.sh" start "$work/pa" 48000 16000)"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_DATA_HOME/zid.avedozidiri/models"
/usr/bin/python3 "$src/tools/sensevoice_test_model/make_test_model.py" \
  --tokens "$src/libs/stt_assets/data/tokens-placeholder.txt" --out "$XDG_DATA_HOME/zid.avedozidiri/models/test.onnx" >/dev/null
espeak-ng -w "$work/speech.wav" "this is five seconds of speech for the stop latency benchmark, nothing more to say"
sox "$work/speech.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/speech.raw" trim 0 5

ms() { date -d "$1" +%s%3N; }
at() { grep -m1 -F "$1" "$2" | cut -d' ' -f1; }
total_over=0
for run in $(seq 1 "$runs"); do
  ( exec 3>"$work/pa/mic.fifo"; cat "$work/speech.raw" >&3; while :; do head -c 3200 /dev/zero >&3; sleep 0.1; done ) &
  feeder=$!
  config='{"record_mic":true,"record_system":false,"model_filename":"test.onnx","use_vad":true,"client_type":"sense_voice_sherpa"}'
  {
    echo "{\"id\":1,\"cmd\":\"plugin:listener|start_session\",\"args\":{\"sessionId\":\"bench$run\",\"config\":$config}}"
    sleep 5.2
    echo '{"id":2,"cmd":"plugin:listener|stop_session","args":{}}'
  } | RUST_LOG=info NO_COLOR=1 "$exe" --headless --ipc-stdio >"$work/out.log" 2>&1
  kill "$feeder" 2>/dev/null || true
  wait "$feeder" 2>/dev/null || true
  stop=$(( $(ms "$(at 'stop_session success' "$work/out.log")") - $(ms "$(at 'stop_session command started' "$work/out.log")") ))
  drain=$(( $(ms "$(at 'stt stream ended normally' "$work/out.log")") - $(ms "$(at 'entering Stopping state' "$work/out.log")") ))
  over=$((stop - drain))
  total_over=$((total_over + over))
  printf 'run %d: stop_session answered in %d ms; recogniser drain %d ms; session overhead %d ms\n' "$run" "$stop" "$drain" "$over"
done
printf 'mean session overhead over the recogniser: %d ms (target: under 50 ms)\n' $((total_over / runs))
