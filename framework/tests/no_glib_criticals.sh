#!/usr/bin/env bash
# Fails when a program's output holds a GTK or GLib assertion ("Gtk-CRITICAL", "GLib-CRITICAL" and
# the like): prints those lines and exits 1. The pattern is glib_criticals.regex beside this file,
# which the test registration (cmake/DkTest.cmake) and the end-to-end harness read too.
#
#   no_glib_criticals.sh FILE...    (missing files are no failure)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if grep -HE -f "$here/glib_criticals.regex" -- "$@" 2>/dev/null; then
  echo "FAIL: a GTK or GLib assertion fired (lines above)"
  exit 1
fi
exit 0
