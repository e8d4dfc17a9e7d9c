#!/usr/bin/env bash
# The Debian package from the build's install rules: its dependencies, its contents, lintian
# without errors, and the packaged program run from an unpacked copy.
set -euo pipefail
build=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libcurl4 libduktape libpcre2-8 "fonts-wqy-microhei | fonts-noto-cjk"; do
  grep -qF "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/brisklet ./usr/bin/brisklet-get ./usr/share/applications/brisklet.desktop \
         ./usr/share/man/man1/brisklet.1.gz ./usr/share/icons/hicolor/48x48/apps/brisklet.png \
         ./usr/share/doc/brisklet/copyright; do
  grep -q " $f" <<<"$contents" || fail "the package lacks $f"
done

errors=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep '^E:' || true)
[ -z "$errors" ] || fail "lintian: $errors"

dpkg-deb -x "$deb" "$work/root"
version=$(ASAN_OPTIONS=detect_leaks=0 "$work/root/usr/bin/brisklet" --version)
[ "$version" = "brisklet 1.8" ] || fail "packaged brisklet --version said '$version'"
echo "package passes: $(basename "$deb")"
