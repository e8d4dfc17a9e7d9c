#!/usr/bin/env bash
# The terminal program loads no Qt library (ldd lists every shared library it needs, also
# through the ones it links); the tray program, its counter-check, does.
#   no_qt_test.sh <brisklet-get> <brisklet>
set -euo pipefail
terminal=$1 desktop=$2
if ldd "$terminal" | grep -i 'libQt'; then
  echo "FAIL: $terminal loads Qt (above)"; exit 1
fi
ldd "$desktop" | grep -q 'libQt6Widgets' || { echo "FAIL: $desktop does not load Qt"; exit 1; }
echo "ok   $(basename "$terminal") loads $(ldd "$terminal" | wc -l) libraries, none of Qt"
