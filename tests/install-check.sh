#!/bin/sh
# Installs the build into a scratch DESTDIR and checks what lands there: the program, a valid
# desktop entry and the icon it names, valid AppStream metadata, a manual page that formats without
# warnings, the udev rule for the device, and the changelog and copyright files.
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
usr=$stage/usr
test -x "$usr/bin/vesk-debug"

desktop=$usr/share/applications/vesk-debug.desktop
desktop-file-validate "$desktop"
grep -qx 'Name=Vesk Debug' "$desktop"
grep -qx 'Terminal=false' "$desktop"
test -s "$usr/share/icons/hicolor/scalable/apps/vesk-debug.svg"

# validate-tree checks the metainfo file and that the desktop entry it launches is there. The one
# warning allowed is the id's: it is the desktop file's name, not reverse-DNS, because the project
# has no domain to build one from. appstreamcli exits 3 for warnings and errors alike.
status=0
report=$(appstreamcli validate-tree --no-net "$stage" 2>&1) || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ] ||
    ! printf '%s\n' "$report" | grep -q 'vesk-debug\.metainfo\.xml' ||
    printf '%s\n' "$report" | grep -E '^ *[EW]:' | grep -vq ' cid-desktopapp-is-not-rdns '; then
    printf 'AppStream metadata:\n%s\n' "$report" >&2
    exit 1
fi

man=$usr/share/man/man1/vesk-debug.1.gz
page=$(gzip -dc "$man")
warnings=$(printf '%s\n' "$page" | groff -man -ww -z -Tutf8 2>&1)
if [ -n "$warnings" ]; then
    printf 'manual page:\n%s\n' "$warnings" >&2
    exit 1
fi
lexgrog "$man" >/dev/null

# Each line of the rule is a comma-separated list of KEY op "value"; udev skips a line it cannot
# parse, so a slip here would quietly leave the device to ModemManager and the dialout group.
rule=$usr/lib/udev/rules.d/70-vesk-debug.rules
test -s "$rule"
pair='[A-Z_]+(\{[^}]*\})?(==|!=|=|\+=|-=|:=)"[^"]*"'
if grep -Ev '^(#|$)' "$rule" | grep -Evx "$pair(, $pair)*"; then
    echo "udev rule: the lines above do not parse" >&2
    exit 1
fi
grep -E '^SUBSYSTEM=="tty", ENV\{ID_MODEL\}=="Vesk_Virtual_Com_Port", ' "$rule" |
    grep -F 'ENV{ID_MM_DEVICE_IGNORE}="1"' | grep -qF 'TAG+="uaccess"'

doc=$usr/share/doc/vesk-debug
gzip -t "$doc/changelog.gz"
head -n 1 "$doc/copyright" | grep -q '^Format: '
echo "installed and valid"
