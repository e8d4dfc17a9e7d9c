#!/usr/bin/env bash
# The terminal program loads no Qt library (ldd lists every shared library it needs, also
# through the ones it links); the tray program, its counter-check, does.
#   no_qt_test.sh <brisklet-get> <brisklet>
set -euo pipefail
terminal=$1 desktop=$2
if ldd "$terminal" | grep -i 'libQt'; then
  echo "FAIL: $terminal loads Qt (above)"; exit 1
fi
# Read whole first: grep -q ends at its first match, and ldd's write to the closed pipe would
# then fail the pipeline.
desktop_libs=$(ldd "$desktop")
grep -q 'libQt6Widgets' <<<"$desktop_libs" || { echo "FAIL: $desktop does not load Qt"; exit 1; }
echo "ok   $(basename "$terminal") loads $(ldd "$terminal" | wc -l) libraries, none of Qt"
