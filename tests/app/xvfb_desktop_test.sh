#!/usr/bin/env bash
# The real program on a desktop it has run on before:
# - Accounts.ini holds 线程数量=8: the settings window shows 8, and 保存设置 keeps 8;
# - the autostart entry was switched off by the user and names an old place of the program:
#   the switch stays, the Exec line follows the program;
# - a 24 MB text on the clipboard costs no steady CPU and opens nothing, and a link copied
#   after it still opens the download window.
#
#   xvfb_desktop_test.sh BRISKLET_BINARY ARTIFACT_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../xvfb/session.sh"

program=$1
out=$2
mkdir -p "$out"
fail() { xvfb_session_fail "$@"; }

xvfb_session_start || fail "no virtual desktop"

settings="$XDG_CONFIG_HOME/brisklet/Accounts.ini"
mkdir -p "$(dirname "$settings")" "$XDG_CONFIG_HOME/autostart"
printf '[云服务器]\r\n线程数量=8\r\n下载器引擎=0\r\n' | iconv -f UTF-8 -t GBK >"$settings"
# The search sites configured: their entries are enabled (an entry of a site that is not is
# greyed out, and the arrow keys below would pass it).
mkdir -p "$XDG_CONFIG_HOME/brisklet"
printf '[services]\nmagnet_search = magnet.invalid\ncloud_search = cloud.invalid\n' \
  >>"$XDG_CONFIG_HOME/brisklet/brisklet.conf"
autostart="$XDG_CONFIG_HOME/autostart/AI.desktop"
printf '[Desktop Entry]\nType=Application\nName=AI\nExec="/old/place/brisklet"\nHidden=true\nX-GNOME-Autostart-enabled=false\n' >"$autostart"

xvfb_session_run brisklet "$program"
pid=$SESSION_LAST_PID
moved() { grep -qF "Exec=\"$(readlink -f "$program")\"" "$autostart"; }
xvfb_session_poll 20 moved || fail "the autostart entry does not follow the program: $(cat "$autostart")"
grep -qx 'Hidden=true' "$autostart" || fail "the user's Hidden=true is gone"
grep -qx 'X-GNOME-Autostart-enabled=false' "$autostart" || fail "the user's switch is gone"
grep -q '^Comment=' "$autostart" || fail "the entry has no Comment"

# 设置 from the tray menu: four steps down pass three entries and the grey 版本判断.
find_icon() { xdotool search --classname '^brisklet$' >/dev/null 2>&1; }
xvfb_session_poll 10 find_icon || fail "no tray icon"
xvfb_session_click_tray 3 || fail "no tray host window"
sleep 0.5
xdotool key Down Down Down Down Return
wid=$(xvfb_session_wait_window 设置 10) || fail "the settings window did not open"
sleep 0.5
# The thread box's text, copied out of it.
xvfb_session_click "$wid" 140 80
xdotool key --window "$wid" ctrl+a ctrl+c
xvfb_session_poll 5 xvfb_session_clip_is 8 || fail "the thread box shows '$(xvfb_session_clip_read)', not 8"
xvfb_session_screenshot "$out/settings-after-restart.png" "$wid"
xvfb_session_click "$wid" 188 190  # 保存设置
xvfb_session_poll 5 bash -c "! xdotool search --onlyvisible --name '^设置\$' >/dev/null 2>&1" ||
  fail "保存设置 did not close the window"
stored=$(iconv -f GBK -t UTF-8 "$settings" | tr -d '\r' | grep '^线程数量=')
[ "$stored" = "线程数量=8" ] || fail "保存设置 stored '$stored'"

# clip FILE — xclip serves FILE as the clipboard's text. (xvfb_session_clip waits until the
# text can be read back, but the program may take a link, and empty the clipboard, first.)
clip() {
  setsid xclip -selection clipboard -quiet -i "$1" >/dev/null 2>&1 </dev/null &
  SESSION_PIDS+=("$!")
  echo "$!" >>"$SESSION_DIR/pids"
}

# A 24 MB text with ".exe" in it: too long to be a link.
head -c $((24 * 1024 * 1024)) /dev/zero | tr '\0' 'a' >"$SESSION_DIR/huge.txt"
printf ' setup.exe' >>"$SESSION_DIR/huge.txt"
clip "$SESSION_DIR/huge.txt"
sleep 3  # the one read of the changed clipboard
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(cpu)
sleep 5
used=$(($(cpu) - before))
ticks=$(getconf CLK_TCK)
rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
echo "with 24 MB on the clipboard: $used of $((5 * ticks)) ticks of CPU in 5 s, resident ${rss} kB"
[ "$used" -le $((5 * ticks / 10)) ] || fail "the program used $used ticks of CPU in 5 s (over 10%)"
if xdotool search --onlyvisible --name '^DownloadWindow$' >/dev/null 2>&1; then
  fail "the huge text opened a download window"
fi

printf 'http://127.0.0.1:9/setup.exe' >"$SESSION_DIR/link.txt"
clip "$SESSION_DIR/link.txt"
wid=$(xvfb_session_wait_window DownloadWindow 20) || fail "the link after the huge text opened nothing"
xvfb_session_screenshot "$out/download-after-huge-text.png" "$wid"
kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "PASS"
