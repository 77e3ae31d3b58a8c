#!/usr/bin/env bash
# Installs the build tree BUILD under a fresh prefix, as `cmake --install`
# does, and checks what a desktop needs to list and start Velkaro: the
# program in bin/, a valid desktop entry in share/applications naming it, and
# the entry's icon in the hicolor theme.
#
#   check_install.sh BUILD
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/velkaro-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/org.velkaro.Velkaro.desktop
[ -x "$prefix/bin/velkaro" ] || fail "bin/velkaro was not installed"
[ -f "$entry" ] || fail "share/applications/org.velkaro.Velkaro.desktop was not installed"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"

key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = velkaro ] || fail "Exec is '$(key Exec)', not the installed program velkaro"
[ "$(key Categories)" = "AudioVideo;Video;AudioVideoEditing;" ] || fail "Categories is '$(key Categories)'"
# The window's class is the identifier, so the desktop ties the window to the entry.
[ "$(key StartupWMClass)" = org.velkaro.Velkaro ] || fail "StartupWMClass is '$(key StartupWMClass)'"
icon=$prefix/share/icons/hicolor/scalable/apps/$(key Icon).svg
[ -f "$icon" ] || fail "the entry's icon $(key Icon) is not in share/icons/hicolor/scalable/apps"
grep -q '<svg ' "$icon" || fail "the icon is not an SVG picture"

# The installed program is whole (its page compiled in): without a display it
# starts and says so, as the build tree's does.
said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/velkaro" 2>&1 || true)
case $said in
  *"error while running Velkaro: failed to initialise GTK"*) ;;
  *) fail "the installed program did not start: $said" ;;
esac
echo "installed and valid under $prefix"
