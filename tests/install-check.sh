#!/bin/sh
# Installs the build into a scratch DESTDIR and checks what lands there: the program, a valid
# desktop entry and the icon it names.
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
test -x "$stage/usr/bin/vesk-debug"
desktop-file-validate "$stage/usr/share/applications/vesk-debug.desktop"
grep -qx 'Name=Vesk Debug' "$stage/usr/share/applications/vesk-debug.desktop"
grep -qx 'Terminal=false' "$stage/usr/share/applications/vesk-debug.desktop"
test -s "$stage/usr/share/icons/hicolor/scalable/apps/vesk-debug.svg"
echo "installed and valid"
