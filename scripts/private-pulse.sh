#!/usr/bin/env bash
# A private PulseAudio daemon for script tests: a null sink "dk_null" as the default output and a
# named pipe source "dk_mic" (16-bit mono) as the default microphone, in a directory of its own.
#
#   eval "$(scripts/private-pulse.sh start DIR [SINK_RATE [MIC_RATE]])"   # exports the PULSE_* variables
#   ... paplay, the program, pactl ...; the microphone pipe is DIR/mic.fifo
#   scripts/private-pulse.sh stop DIR                                   # stops it by its pid
#
# DIR must be short enough for a socket path (under ~90 bytes). With DK_PULSE_NO_MIC=1 there is no
# microphone. The daemon is also stopped when the process that started the script (or the process
# DK_PULSE_OWNER names) exits. Exit 77 when
# pulseaudio is not installed, so a test can report itself skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR [SINK_RATE [MIC_RATE]]" >&2; exit 2; }

case "$cmd" in
start)
  command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 77; }
  sink_rate=${3:-48000}
  mic_rate=${4:-16000}
  mkdir -p "$dir/run" "$dir/home" "$dir/state"
  chmod 700 "$dir/run"
  dir=$(cd "$dir" && pwd)
  # A daemon that was killed leaves its microphone pipe behind, and the next one refuses to make it anew.
  rm -f "$dir/mic.fifo"
  mic_filter='s/^@MIC@//'
  [ "${DK_PULSE_NO_MIC:-0}" = 1 ] && mic_filter='/^@MIC@/d'
  sed -e "s|@DIR@|$dir|g" -e "s|@SINK_RATE@|$sink_rate|g" -e "s|@MIC_RATE@|$mic_rate|g" -e "$mic_filter" \
    "$root/libs/audio/testing/private-pulse.pa" >"$dir/default.pa"
  vars=(PULSE_SERVER="unix:$dir/run/native" PULSE_RUNTIME_PATH="$dir/run" XDG_RUNTIME_DIR="$dir/run"
        HOME="$dir/home" PULSE_STATE_PATH="$dir/state")
  env "${vars[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=no \
    --realtime=no --high-priority=no -F "$dir/default.pa" --log-target="file:$dir/daemon.log" \
    </dev/null >"$dir/daemon.out" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/pid"
  # Stops the daemon when the caller goes away without stopping it.
  owner=${DK_PULSE_OWNER:-$PPID}
  (while kill -0 "$owner" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do sleep 1; done
   kill "$pid" 2>/dev/null || true) </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    if env "${vars[@]}" pactl info >/dev/null 2>&1; then
      for v in "${vars[@]}"; do printf 'export %q\n' "$v"; done
      exit 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "pulseaudio did not come up:" >&2
  cat "$dir/daemon.out" "$dir/daemon.log" >&2 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  exit 1
  ;;
stop)
  [ -f "$dir/pid" ] || exit 0
  pid=$(cat "$dir/pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$dir/pid"; exit 0; }
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/pid"
  ;;
*)
  echo "unknown command: $cmd" >&2
  exit 2
  ;;
esac
