#!/usr/bin/env bash
# A long run of the native half through its headless host: DICTATIONS dictations in a row (a private
# PulseAudio whose microphone pipe plays generated speech, the generated SenseVoice-shaped model,
# start, speech, a recognised result, stop, the recording kept), then FILES file transcriptions asked
# all at once. Prints the program's resident memory and open descriptors after the first 50 and at
# the end of each. Target: under 5 MB of growth and no new descriptors from the 50th dictation on.
#
#   bench/soak/run.sh [DICTATIONS=500 [FILES=200]]     (DK_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DK_BUILD_DIR:-$root/build}
exe=$build/app/dorrinkale
py=/usr/bin/python3
[ -x "$exe" ] || { echo "no $exe (build first)"; exit 1; }
for tool in espeak-ng sox pulseaudio pactl; do command -v "$tool" >/dev/null || { echo "no $tool"; exit 1; }; done

work=$(mktemp -d /tmp/dk-soak.XXXXXX)
cleanup() {
  "$root/scripts/private-pulse.sh" stop "$work/pa" >/dev/null 2>&1 || true
  [ -n "${DK_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
eval "$("$root/scripts/private-pulse.sh" start "$work/pa" 48000 16000)"
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_DATA_HOME/zid.avedozidiri/models"
tokens=$(sed -n 's/^DK_TOKENS_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
"$py" "$root/tools/sensevoice_test_model/make_test_model.py" --tokens "${tokens:-$root/libs/stt_assets/data/tokens-placeholder.txt}" \
  --out "$XDG_DATA_HOME/zid.avedozidiri/models/test.onnx" >/dev/null
espeak-ng -w "$work/speech.wav" "hello there, this is the soak speaking"
sox "$work/speech.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/speech.raw" pad 0.2 1.2
sox "$work/speech.wav" -r 16000 -c 1 -b 16 "$work/file.wav" pad 0.5 0.5
"$py" "$root/bench/soak/soak.py" "$exe" "$work" "${1:-500}" "${2:-200}"
