#!/usr/bin/env bash
# The real program on a virtual desktop with local stand-ins of the parse services:
#   1. a Baidu share link copied to the clipboard ends as the file on the desktop;
#   2. a left click on the tray icon opens the parser window, drawn with its grey shadow (the
#      rings' alphas 20..100 read back from the screen), and a Tianyi link with a password
#      typed into it with xdotool is resolved: the stand-in receives link and password and
#      the download window opens for the address it gave.
#
#   xvfb_share_test.sh BRISKLET SERVE_SHARE ARTIFACT_DIR
set -u
here=$(cd "$(dirname "$0")/../xvfb" && pwd)
source "$here/session.sh"

brisklet=$1
serve=$2
out=$3
mkdir -p "$out"
fail() { xvfb_session_fail "$@"; }

# True when no visible window has exactly this title.
no_window() { [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ]; }

xvfb_session_start || fail "no virtual desktop"

size=2500001
xvfb_session_run services "$serve" "$size" "$SESSION_DIR/expected.bin"
xvfb_session_poll 10 grep -q '^maker=' "$SESSION_DIR/services.log" || fail "the stand-ins did not start"
mkdir -p "$XDG_CONFIG_HOME/brisklet"
{
  echo "[services]"
  grep -E '^(baidu_parse|tianyi_api|maker)=' "$SESSION_DIR/services.log"
  # The stand-ins' TLS certificate: the program checks certificates.
  echo "[network]"
  echo "ca_file = $SESSION_DIR/expected.bin.pem"
} >"$XDG_CONFIG_HOME/brisklet/brisklet.conf"

xvfb_session_run brisklet "$brisklet"
xvfb_session_poll 20 test -e "$XDG_CONFIG_HOME/autostart/AI.desktop" || fail "the program did not start"
xvfb_session_poll 10 xvfb_session_has_tray || fail "no tray panel"
sleep 1

# 1. A Baidu share link on the clipboard.
xvfb_session_clip "https://pan.baidu.com/s/1Report" || fail "could not set the clipboard"
wid=$(xvfb_session_wait_window DownloadWindow 20) || fail "no download window for the share link"
grep -q '^baidu [0-9]* /?https://pan.baidu.com/s/1Report$' "$SESSION_DIR/services.log" ||
  fail "the Baidu stand-in was not asked with the link"
sleep 1
xvfb_session_click "$wid" $((419 + 49)) $((120 + 16))  # 开始下载
saved="$SESSION_DESKTOP/report.zip"
xvfb_session_poll 30 test -s "$saved" || fail "no file on the desktop"
xvfb_session_poll 10 cmp -s "$saved" "$SESSION_DIR/expected.bin" || fail "the desktop file differs"
xvfb_session_poll 20 no_window DownloadWindow || fail "the download window stayed open"
rm -f "$saved"
sleep 1

# 2. The parser window from a left click on the tray icon.
xvfb_session_click_tray 1 || fail "could not click the tray icon"
pw=$(xvfb_session_wait_window 文件解析器 10) || fail "no parser window after a left click"
sleep 1.5  # first paint, the shadow and the online count
xvfb_session_screenshot "$out/parser.png"
eval "$(xdotool getwindowgeometry --shell "$pw")"
cx=$((X + WIDTH / 2))
# Without a compositing manager the screen shows the shadow's premultiplied pixels over black:
# grey 128 at alpha a reads as 128·a/255. Rings 1..5 lie in the five rows above the window.
values=$(convert "$out/parser.png" -crop "1x5+${cx}+$((Y - 5))" +repage -depth 8 txt:- |
  sed -n 's/.*(\([0-9]*\),.*/\1/p' | tr '\n' ' ')
echo "shadow rows above the window: $values"
i=0
for v in $values; do
  i=$((i + 1))
  want=$(( (128 * 20 * i + 127) / 255 ))
  [ $((v - want)) -le 3 ] && [ $((want - v)) -le 3 ] ||
    fail "ring $i reads $v, expected about $want (alpha $((20 * i)))"
done
[ $i -eq 5 ] || fail "could not read the shadow rows"

xvfb_session_click "$pw" $((16 + 100)) $((88 + 12))   # 编辑框1
xvfb_session_type "$pw" "https://cloud.189.cn/t/QqSh"
xvfb_session_click "$pw" $((341 + 50)) $((88 + 12))   # 编辑框2
xvfb_session_type "$pw" "pw1"
xvfb_session_screenshot "$out/typed.png" "$pw"
xvfb_session_click "$pw" $((163 + 67)) $((127 + 16))  # 按钮1 立即解析
wid=$(xvfb_session_wait_window DownloadWindow 20) || fail "no download window for the Tianyi link"
grep -q '^tianyi [0-9]* /189/api.php?url=https://cloud.189.cn/t/QqSh&password=pw1$' \
  "$SESSION_DIR/services.log" || fail "the Tianyi stand-in was not asked with link and password"
sleep 1
xvfb_session_click "$wid" $((419 + 49)) $((120 + 16))  # 开始下载
xvfb_session_poll 30 test -s "$saved" || fail "no file on the desktop from the Tianyi link"
xvfb_session_poll 10 cmp -s "$saved" "$SESSION_DIR/expected.bin" || fail "the Tianyi download differs"
xvfb_session_poll 20 no_window 文件解析器 || fail "the parser window stayed open"
echo "1 passed, 0 failed"
