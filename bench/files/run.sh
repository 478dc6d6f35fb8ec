#!/usr/bin/env bash
# One hour of generated speech through the file-transcription page (add, transcribe, export SRT)
# against the same file through the native transcriber alone, in the same run. The page is the
# built interface in Chromium (the journeys' harness); its transcriber commands and progress events
# are relayed to the program itself (`dorrinkale --headless --ipc-stdio`), which also serves the
# native-alone runs (one before the page run, two after; the median counts). Prints the times, the
# page's own time per step (taken inside the page, apart from the driver's clicks and waits), the
# interface's share, and how busy and how late the page's timers ran while progress events arrived
# (target: the interface adds under 5%).
#
# Usage: bench/files/run.sh [minutes=60]     (DK_BUILD_DIR: the build tree, default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${DK_BUILD_DIR:-$root/build}
minutes=${1:-60}
exe=$build/app/dorrinkale
py=/usr/bin/python3
tokens=$(sed -n 's/^DK_TOKENS_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -x "$exe" ] || { echo "no $exe (build first)"; exit 1; }
for tool in espeak-ng sox "$py"; do command -v "$tool" >/dev/null || { echo "no $tool"; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/dk-files-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_DATA_HOME/zid.avedozidiri/models"
"$py" "$root/tools/sensevoice_test_model/make_test_model.py" --tokens "${tokens:-$root/libs/stt_assets/data/tokens-placeholder.txt}" \
  --out "$XDG_DATA_HOME/zid.avedozidiri/models/sense-voice-medium.onnx" >/dev/null

# A minute of speech: six utterances with pauses, then that minute repeated.
sox -D -n -r 16000 -c 1 -b 16 "$work/gap.wav" trim 0 1.5
parts=()
for i in 1 2 3 4 5 6; do
  espeak-ng -v en -w "$work/u$i.wav" "this is sentence number $i of the benchmark recording"
  sox -D "$work/u$i.wav" -r 16000 -c 1 -b 16 "$work/s$i.wav"
  parts+=("$work/gap.wav" "$work/s$i.wav")
done
sox -D "${parts[@]}" "$work/gap.wav" "$work/block.wav"
block=$(soxi -D "$work/block.wav")
sox -D "$work/block.wav" "$work/minute.wav" pad 0 "$("$py" -c "print(max(0, 60 - $block))")"
sox -D "$work/minute.wav" "$work/speech.wav" repeat $((minutes - 1))
echo "speech file: $(soxi -d "$work/speech.wav"), $(du -h "$work/speech.wav" | cut -f1)"

cd "$root/ui"
DK_BENCH_SPEECH=$work/speech.wav DK_BENCH_EXE=$exe DK_BUILD_DIR=$build \
  npx vitest run --config vitest.bench.config.ts journeys/files.bench-journey.ts 2>&1 | tee "$build/bench-files.log" | grep -E '^(bench|speech)|FAIL|Error' || true
