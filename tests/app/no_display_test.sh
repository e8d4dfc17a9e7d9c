#!/usr/bin/env bash
# The tray program without a display it can open: a message on stderr and status 1, never
# Qt's abort (status 134), and nothing written (no autostart entry, no instance mark).
#
#   no_display_test.sh BRISKLET_BINARY
set -u
program=$1
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/run"
chmod 700 "$sandbox/run"
failures=0

# check NAME EXPECTED_IN_MESSAGE VAR=VALUE... — starts the program with exactly these
# display variables (the rest of the environment is the sandbox's).
check() {
  local name=$1 expected=$2
  shift 2
  local status
  env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/home/.config" \
    XDG_RUNTIME_DIR="$sandbox/run" ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$@" \
    timeout 20 "$program" >"$sandbox/out" 2>"$sandbox/err"
  status=$?
  if [ "$status" -ne 1 ] || ! grep -q "^brisklet: .*$expected" "$sandbox/err"; then
    echo "FAIL: $name: status $status, stderr:" >&2
    cat "$sandbox/err" >&2
    failures=$((failures + 1))
    return
  fi
  echo "ok: $name: $(head -n 1 "$sandbox/err")"
}

check "nothing set" "DISPLAY and WAYLAND_DISPLAY are unset"
check "an X display that is not there" 'cannot open the X display ":65000"' DISPLAY=:65000
check "a Wayland socket that is not there" "cannot open the Wayland display" \
  WAYLAND_DISPLAY=wayland-none
check "both gone" 'cannot open the X display ":65000"' DISPLAY=:65000 WAYLAND_DISPLAY=wayland-none
check "xcb chosen by the user, no X" "DISPLAY is unset" QT_QPA_PLATFORM=xcb
check "wayland chosen by the user, no compositor" "cannot open the Wayland display" \
  QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-none

if [ -n "$(ls -A "$sandbox/run")" ]; then
  echo "FAIL: a mark was made: $(ls "$sandbox/run")" >&2
  failures=$((failures + 1))
fi
if [ -e "$sandbox/home/.config/autostart" ]; then
  echo "FAIL: the autostart entry was written" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "PASS"
