#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR, then each installed file through the tool the
# desktops and distributions check it with.
set -euo pipefail
build=$1
dest=$(mktemp -d); trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
root=$dest/usr
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in bin/brisklet bin/brisklet-get bin/brisklet-server share/applications/brisklet.desktop \
         share/icons/hicolor/scalable/apps/brisklet.svg \
         share/bash-completion/completions/brisklet share/bash-completion/completions/brisklet-get \
         share/zsh/vendor-completions/_brisklet lib/systemd/system/brisklet-server.service \
         share/doc/brisklet/copyright share/doc/brisklet/examples/brisklet-server.conf.example; do
  [ -e "$root/$f" ] || fail "not installed: $f"
done

desktop-file-validate "$root/share/applications/brisklet.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --explain "$root"/share/metainfo/*.metainfo.xml || fail "appstreamcli"

# The icon at every usual size, each a PNG of that size.
for n in 16 22 24 32 48 64 128 256; do
  png=$root/share/icons/hicolor/${n}x${n}/apps/brisklet.png
  file "$png" | grep -q "PNG image data, $n x $n," || fail "icon ${n}x${n}: $(file "$png")"
done

# Man pages render without a warning and describe what --help describes.
for page in man1/brisklet.1.gz man1/brisklet-get.1.gz man8/brisklet-server.8.gz; do
  f=$root/share/man/$page
  [ -e "$f" ] || fail "no man page $page"
  warnings=$(MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
text=$(MANWIDTH=200 man -l "$root/share/man/man1/brisklet.1.gz" 2>/dev/null | col -b)
for option in --engine --threads --dir --password --version "Exit status"; do
  grep -qF -- "$option" <<<"$text" || fail "brisklet(1) lacks $option"
done
# (groff may set a hyphen of running text as U+2010.)
MANWIDTH=200 man -l "$root/share/man/man8/brisklet-server.8.gz" 2>/dev/null | col -b | sed 's/‐/-/g' |
  grep -qF -- --config ||
  fail "brisklet-server(8) lacks --config"

# The completions load, and complete get's options.
bash -n "$root/share/bash-completion/completions/brisklet" || fail "bash completion syntax"
words=$(bash -c 'source "$1"; COMP_WORDS=(brisklet get --e); COMP_CWORD=2; _brisklet; echo "${COMPREPLY[*]}"' _ \
  "$root/share/bash-completion/completions/brisklet")
[ "$words" = "--engine" ] || fail "bash completion gave '$words'"

# The unit starts the installed program.
grep -q '^ExecStart=/usr/bin/brisklet-server ' "$root/lib/systemd/system/brisklet-server.service" ||
  fail "unit's ExecStart: $(grep ExecStart "$root/lib/systemd/system/brisklet-server.service")"
echo "installed files pass"
