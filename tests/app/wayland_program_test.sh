#!/usr/bin/env bash
# The tray program on a Wayland session without XWayland (weston's headless compositor):
# it runs on Qt's native Wayland plugin instead of aborting, writes its autostart entry and
# takes the instance mark of that session, and says once, in a desktop notification, that it
# cannot watch the clipboard there; a second start there ends at once, with status 0.
#
#   wayland_program_test.sh BRISKLET_BINARY FAKE_NOTIFICATION_SERVICE
set -u
program=$1
notifications=$2
sandbox=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$sandbox"
}
trap cleanup EXIT
mkdir -p "$sandbox/home/.config" "$sandbox/run"
chmod 700 "$sandbox/run"
fail() {
  echo "FAIL: $*" >&2
  cat "$sandbox"/*.log >&2 2>/dev/null
  exit 1
}
# poll SECONDS COMMAND... — true once COMMAND succeeds.
poll() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

run() {  # run NAME — the program in the sandbox's Wayland session, in a process group of its own
  env -i PATH="$PATH" HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/home/.config" \
    XDG_RUNTIME_DIR="$sandbox/run" WAYLAND_DISPLAY=wayland-test ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
    DBUS_SESSION_BUS_ADDRESS="$bus" setsid "$program" >"$sandbox/$1.log" 2>&1 </dev/null &
  last=$!
  pids+=("$last")
}

XDG_RUNTIME_DIR="$sandbox/run" setsid weston --backend=headless-backend.so \
  --socket=wayland-test --idle-time=0 >"$sandbox/weston.log" 2>&1 </dev/null &
pids+=("$!")
poll 20 test -S "$sandbox/run/wayland-test" || fail "weston did not start"
# The session bus, with a notification service that writes down what it is sent.
bus="unix:path=$sandbox/run/bus"
setsid dbus-daemon --session --nofork --nopidfile --address="$bus" >"$sandbox/dbus.log" 2>&1 \
  </dev/null &
pids+=("$!")
poll 10 test -S "$sandbox/run/bus" || fail "dbus-daemon did not start"
DBUS_SESSION_BUS_ADDRESS="$bus" setsid "$notifications" >"$sandbox/notifications.log" 2>&1 \
  </dev/null &
pids+=("$!")
poll 10 grep -q '^serving$' "$sandbox/notifications.log" || fail "no notification service"

run brisklet
first=$last
poll 30 test -s "$sandbox/home/.config/autostart/AI.desktop" ||
  fail "the program did not start on Wayland (no autostart entry)"
sleep 1
kill -0 "$first" 2>/dev/null || fail "the program ended on Wayland"
ls "$sandbox/run" | grep -q '^brisklet-.*\.lock$' || fail "no instance mark"
poll 10 grep -q '^notify: 剪贴板检测 | .*手动输入链接' "$sandbox/notifications.log" ||
  fail "no notification that the clipboard cannot be watched"

run second
for _ in $(seq 150); do kill -0 "$last" 2>/dev/null || break; sleep 0.1; done
kill -0 "$last" 2>/dev/null && fail "a second start in the same Wayland session kept running"
wait "$last"
status=$?
[ "$status" -eq 0 ] || fail "the second start ended with status $status"
kill -0 "$first" 2>/dev/null || fail "the first instance ended"
sleep 2  # more clipboard ticks: the notification is sent once
[ "$(grep -c '^notify: 剪贴板检测' "$sandbox/notifications.log")" -eq 1 ] ||
  fail "the clipboard notification came more than once"
# The compositor has no tray host: the program says where it is instead of running invisibly.
grep -q '^notify: 青梧AI多线程下载 | 桌面没有系统托盘' "$sandbox/notifications.log" ||
  fail "no notification that there is no tray: $(cat "$sandbox/notifications.log")"
echo "PASS"
