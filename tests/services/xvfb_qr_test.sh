#!/usr/bin/env bash
# The real program on a virtual desktop with nothing configured: the built-in server gives the
# download window a QR code of the address, read back by zbarimg from a screenshot of the
# window's picture box 图片框EX2 (29,36, 135×135).
#
#   xvfb_qr_test.sh BRISKLET ARTIFACT_DIR
#
# The download windows get the hook through AppState::onDownloadStart (MakerServices::QrStartHook).
set -u
here=$(cd "$(dirname "$0")/../xvfb" && pwd)
source "$here/session.sh"

brisklet=$1
out=$2
mkdir -p "$out"
fail() { xvfb_session_fail "$@"; }

xvfb_session_start || fail "no virtual desktop"
# An address nobody answers: the download fails at once and the window stays open with its code.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port/dl/setup.exe"

xvfb_session_run brisklet "$brisklet"
xvfb_session_poll 20 test -e "$XDG_CONFIG_HOME/autostart/AI.desktop" || fail "the program did not start"
sleep 1
xvfb_session_clip "$url" || fail "could not set the clipboard"
wid=$(xvfb_session_wait_window DownloadWindow 20) || fail "no download window for the link"
sleep 1
# 开始下载: 按钮EX2 at 419,120, 99×33.
xvfb_session_click "$wid" $((419 + 49)) $((120 + 16))
for _ in $(seq 40); do
  sleep 0.5
  xvfb_session_screenshot "$out/window.png" "$wid" 2>/dev/null || continue
  convert "$out/window.png" -crop 135x135+29+36 +repage -scale 300% "$out/code.png" 2>/dev/null || continue
  text=$(zbarimg --raw -q "$out/code.png" 2>/dev/null) || continue
  [ "$text" = "$url" ] && { echo "1 passed, 0 failed"; exit 0; }
done
fail "no code of $url in the picture box (last read: '${text:-}')"
