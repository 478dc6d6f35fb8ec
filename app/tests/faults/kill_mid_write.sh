#!/usr/bin/env bash
# The program killed with SIGKILL while the interface rewrites its history and its settings, again
# and again at random moments: each time both files still parse and hold either the old or the new
# content, whole. (Most kills land while a line is being read; the count of those that caught a write
# under way, its temporary file left behind, is printed.)
source "$(dirname "$0")/lib.sh"
rounds=${DK_FAULT_ROUNDS:-20}
mkdir -p "$appdata"

# Two versions of each file and the invoke lines that write them as the interface does.
"$py" - "$appdata" "$work" <<'PY'
import json, sys, urllib.parse
appdata, work = sys.argv[1:]
def history(tag):
    return json.dumps([{"id": f"{tag}-{i:05d}", "text": f"{tag} dictation number {i} " * 8, "duration_ms": i}
                       for i in range(4000)], indent=2)
def settings(tag):
    return json.dumps({"model_filename": "sense-voice-medium.onnx", "language": "en", "ui_locale": "en",
                       "note": tag * 3000}, indent=2)
files = {"dk_recordings.json": (history("old"), history("new")), "dk_config.json": (settings("old"), settings("new"))}
def line(name, text, n):
    path = urllib.parse.quote(f"{appdata}/{name}", safe="/")
    return json.dumps({"id": n, "cmd": "plugin:fs|write_text_file", "headers": {"path": path},
                       "args": list(text.encode())})
with open(f"{work}/first.jsonl", "w") as f:
    for i, (name, (old, _)) in enumerate(files.items()):
        f.write(line(name, old, i) + "\n")
# Later rounds only need to know the program reads: a short line does, where the long first one
# would cost a checked build many seconds a round.
with open(f"{work}/ready.jsonl", "w") as f:
    f.write(json.dumps({"id": 1, "cmd": "plugin:fs|exists", "args": {"path": f"{appdata}/dk_config.json"}}) + "\n")
with open(f"{work}/storm.jsonl", "w") as f:
    for n in range(30):
        for name, (old, new) in files.items():
            f.write(line(name, new if n % 2 == 0 else old, 100 + n) + "\n")
json.dump({name: list(v) for name, v in files.items()}, open(f"{work}/versions.json", "w"))
PY

caught=0
for round in $(seq 1 "$rounds"); do
  start_program
  if [ "$round" -eq 1 ]; then
    cat "$work/first.jsonl" >&5
    await '"type":"answer","id":[01],"ok":true' 2 240
  else
    cat "$work/ready.jsonl" >&5
    await '"type":"answer","id":1,"ok":true' 1 240
  fi
  cat "$work/storm.jsonl" >&5 &
  writer=$!
  sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
  kill -9 "$program"
  wait "$program" 2>/dev/null || true
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  exec 5>&-
  program=""
  ls -A "$appdata" | grep -q '\.tmp$' && caught=$((caught + 1))
  "$py" - "$appdata" "$work/versions.json" <<'PY' || fail "round $round: a file was damaged"
import json, sys
appdata, versions = sys.argv[1], json.load(open(sys.argv[2]))
for name, (old, new) in versions.items():
    text = open(f"{appdata}/{name}").read()
    json.loads(text)
    assert text in (old, new), f"{name}: neither the old nor the new content ({len(text)} bytes)"
PY
  rm -f "$appdata"/.*.tmp
done
echo "killed mid-write: ok ($rounds rounds, $caught of them while a write was in flight)"
