#!/usr/bin/env bash
# The misc plugin through `dorrinkale --headless --ipc-stdio`: application information, a round trip
# through encryption, and a download from a local server with its channel messages.
set -euo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
py=/usr/bin/python3
[ -x "$exe" ] || { echo "no $exe"; exit 1; }
[ -x "$py" ] || { echo "no $py: skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/dk-misc-headless-XXXXXX")
server_pid=
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

# The program's data directory (downloads go nowhere else) is the script's own.
invoke() { printf '%s\n' "$@" | XDG_DATA_HOME="$work/data" "$exe" --headless --ipc-stdio 2>"$work/stderr"; }
# Prints field $2 of the JSON line $1 (a Python expression over `d`).
field() { "$py" -c 'import json,sys; d=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
fail() { echo "FAIL: $*"; exit 1; }

# Application information: fifteen texts, the platform the interface expects.
info=$(invoke '{"cmd":"plugin:misc|get_app_info","args":{},"id":1}')
[ "$(field "$info" 'len(d["json"])')" = 15 ] || fail "app info: $info"
[ "$(field "$info" 'd["json"]["platform"]')" = macos ] || fail "platform: $info"

# Encryption and back, in two runs of the program.
enc=$(invoke '{"cmd":"plugin:misc|encrypt_string","args":{"plaintext":"Grüße, 你好"},"id":2}')
cipher=$(field "$enc" 'd["json"]')
dec=$(invoke "{\"cmd\":\"plugin:misc|decrypt_string\",\"args\":{\"encrypted\":\"$cipher\"},\"id\":3}")
[ "$(field "$dec" 'd["json"]')" = "Grüße, 你好" ] || fail "decrypt: $dec"

# A download from a server on 127.0.0.1 that this script starts.
mkdir -p "$work/www"
head -c 300000 /dev/urandom >"$work/www/model.bin"
"$py" - "$work/www" "$work/port" <<'PY' &
import http.server, os, sys
os.chdir(sys.argv[1])
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
with open(sys.argv[2] + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".part", sys.argv[2])
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.05; done
[ -f "$work/port" ] || fail "the local server did not start"
port=$(cat "$work/port")
target="$work/data/zid.avedozidiri/models/model.bin"
out=$(invoke "{\"cmd\":\"plugin:misc|download_file\",\"args\":{\"url\":\"http://127.0.0.1:$port/model.bin\",\"filePath\":\"$target\",\"onProgress\":\"__CHANNEL__:5\"},\"id\":4}")
answer=$(grep '"type":"answer"' <<<"$out")
[ "$(field "$answer" 'd["json"]')" = "$target" ] || fail "download answer: $out"
cmp -s "$work/www/model.bin" "$target" || fail "downloaded bytes differ"
first=$(grep '"type":"channel"' <<<"$out" | head -1)
last_message=$(grep '"message"' <<<"$out" | tail -1)
end=$(grep '"end":true' <<<"$out")
[ "$(field "$first" 'd["message"]')" = "{'downloaded': 0, 'total': 300000, 'progress': 0}" ] || fail "first: $first"
[ "$(field "$last_message" 'd["message"]')" = "{'downloaded': 300000, 'total': 300000, 'progress': 100}" ] ||
  fail "last: $last_message"
[ -n "$end" ] || fail "the channel did not end: $out"
indexes=$(grep '"type":"channel"' <<<"$out" | "$py" -c 'import json,sys; print([json.loads(l)["index"] for l in sys.stdin] == list(range(int(sys.argv[1]))))' "$(grep -c '"type":"channel"' <<<"$out")")
[ "$indexes" = True ] || fail "channel indexes out of order: $out"
ls "$work/models" | grep -q '\.temp$' && fail "a temporary file was left behind"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$work/stderr" || exit 1
echo "headless misc: ok"
