#!/usr/bin/env bash
# The interface's build step (ui/build.cmake) in a source tree whose interface packages
# (ui/node_modules) are missing: it stops the configuration with a message that says what to do,
# unless the build asks for no interface (-DDK_WITH_UI=OFF), which says in one line that the program
# carries a placeholder page. Run in CMake's script mode, whose source folder is the working folder.
set -uo pipefail
build_step=${DK_SOURCE_DIR:?}/ui/build.cmake
work=$(mktemp -d "${TMPDIR:-/tmp}/dk-no-ui.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ui"
cd "$work"

fail() { echo "FAIL: $1"; cat "$2"; exit 1; }

cmake -DDK_WITH_UI=ON -P "$build_step" >with-ui.log 2>&1 && fail "it went on without ui/node_modules" with-ui.log
grep -qF "ui/node_modules is missing, so the web interface cannot be built" with-ui.log ||
  fail "no message about ui/node_modules" with-ui.log

cmake -DDK_WITH_UI=OFF -P "$build_step" >no-ui.log 2>&1 || fail "a build without the interface stopped" no-ui.log
[ "$(grep -c "placeholder page" no-ui.log)" -eq 1 ] || fail "not one line about the placeholder page" no-ui.log
echo "ok"
