#!/usr/bin/env bash
# The program's headless host end to end: the sample plugin answers, an ungranted command is refused.
set -euo pipefail
exe=${DK_BINARY_DIR:?}/app/dorrinkale
[ -x "$exe" ] || { echo "no $exe"; exit 1; }
out=$(printf '%s\n' '{"window":"main","cmd":"plugin:helloworld|ping","args":{}}' \
  '{"window":"main","cmd":"plugin:misc|is_online","args":{}}' | "$exe" --headless --ipc-stdio 2>/dev/null)
expected='{"type":"answer","ok":true,"json":"pong"}
{"type":"answer","ok":false,"error":"Command plugin:misc|is_online not allowed by ACL"}'
if [ "$out" != "$expected" ]; then
  printf 'unexpected output:\n%s\n' "$out"
  exit 1
fi
