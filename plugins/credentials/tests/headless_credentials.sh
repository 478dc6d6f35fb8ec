#!/usr/bin/env bash
# The credential store in the real program (`dorrinkale --headless --ipc-stdio`) without a session
# bus: the program's pages are granted the three commands, keys round-trip in memory, `set` answers
# that the key will not outlive the program, and the key reaches neither the log (at trace level)
# nor any file under the home folder.
set -euo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
[ -x "$exe" ] || { echo "no $exe"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/dk-credentials-headless-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/home"
secret="sk-headless-4f9e2b7c"
out=$(printf '%s\n' \
  "{\"cmd\":\"plugin:credentials|set\",\"args\":{\"provider\":\"OpenAI\",\"secret\":\"$secret\"},\"id\":1}" \
  '{"cmd":"plugin:credentials|get","args":{"provider":"OpenAI"},"id":2}' \
  '{"cmd":"plugin:credentials|delete","args":{"provider":"OpenAI"},"id":3}' \
  '{"cmd":"plugin:credentials|get","args":{"provider":"OpenAI"},"window":"indicator","id":4}' |
  env -i PATH=/usr/bin:/bin HOME="$work/home" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" RUST_LOG=trace \
    NO_COLOR=1 "$exe" --headless --ipc-stdio 2>"$work/stderr")

grep -qx '{"type":"answer","id":1,"ok":true,"json":false}' <<<"$out" || fail "set: $out"
grep -qx "{\"type\":\"answer\",\"id\":2,\"ok\":true,\"json\":\"$secret\"}" <<<"$out" || fail "get: $out"
grep -qx '{"type":"answer","id":3,"ok":true,"json":null}' <<<"$out" || fail "delete: $out"
grep -qx '{"type":"answer","id":4,"ok":true,"json":null}' <<<"$out" || fail "get after delete: $out"
[ "$(grep -c 'no Secret Service on the session bus' "$work/stderr")" = 1 ] || fail "one warning expected"
grep -q "$secret" "$work/stderr" && fail "the key reached the log"
grep -rq "$secret" "$work/home" && fail "the key reached a file"
bash "$DK_SOURCE_DIR/framework/tests/no_glib_criticals.sh" "$work/stderr" || exit 1
echo "headless credentials: ok"
