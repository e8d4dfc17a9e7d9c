#!/usr/bin/env bash
# The real program on a virtual desktop with a maker's server that cannot be reached: the
# start-up version check waits ten seconds, fetches again, shows
# the connection message once, opens the support page when it is closed, and the program ends
# with status 0.
#
#   xvfb_version_check_test.sh BRISKLET ARTIFACT_DIR
set -u
here=$(cd "$(dirname "$0")/../xvfb" && pwd)
source "$here/session.sh"

brisklet=$1
out=$2
mkdir -p "$out"
fail() { xvfb_session_fail "$@"; }

xvfb_session_start || fail "no virtual desktop"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$XDG_CONFIG_HOME/brisklet"
cat > "$XDG_CONFIG_HOME/brisklet/brisklet.conf" <<CONF
[services]
maker = 127.0.0.1:$port
qr_upload =
qr_site =
support_page = https://support.test/group
support_contact = 10001
CONF

xvfb_session_run brisklet "$brisklet"
pid=$SESSION_LAST_PID
xvfb_session_poll 20 test -e "$XDG_CONFIG_HOME/autostart/AI.desktop" || fail "the program did not start"
started=$(date +%s)
wid=$(xvfb_session_wait_window "无法连接服务器" 40) || fail "no connection message"
waited=$(($(date +%s) - started))
[ "$waited" -ge 8 ] || fail "the message came after ${waited}s, without the ten-second wait"
xvfb_session_screenshot "$out/connection-message.png" "$wid" 2>/dev/null
[ "$(xdotool search --onlyvisible --name '^无法连接服务器$' 2>/dev/null | wc -l)" -eq 1 ] ||
  fail "more than one connection message"
[ ! -s "$SESSION_URLS" ] || fail "a page was opened before the message was closed"
xdotool windowfocus "$wid" 2>/dev/null
xdotool key --window "$wid" Return
xvfb_session_wait_exit "$pid" 15
status=$?
[ "$status" -eq 0 ] || fail "the program did not end with status 0 (status $status)"
grep -qx "https://support.test/group" "$SESSION_URLS" || fail "the support page was not opened"
echo "1 passed, 0 failed"
