#!/usr/bin/env bash
# Installs a build into a private prefix and checks what a desktop needs to list and start
# Kelvane: the program beside its crash reporter, the desktop entry naming the installed
# program, and the icon the entry names. Usage: tests/e2e/check_install.sh <build folder>
set -euo pipefail
PREFIX="$(mktemp -d /tmp/kelvane-install-XXXXXX)"
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$1" --prefix "$PREFIX" >/dev/null
entry="$PREFIX/share/applications/kelvane.desktop"
for f in bin/kelvane bin/kelvane-crash-reporter share/applications/kelvane.desktop share/icons/hicolor/256x256/apps/kelvane.png; do
  [[ -e "$PREFIX/$f" ]] || { echo "FAILED: $f not installed"; exit 1; }
done
[[ -x "$PREFIX/bin/kelvane" && -x "$PREFIX/bin/kelvane-crash-reporter" ]] || { echo "FAILED: programs not executable"; exit 1; }
grep -qx "Exec=$PREFIX/bin/kelvane" "$entry" || { echo "FAILED: entry does not start the installed program"; cat "$entry"; exit 1; }
grep -qx "Icon=kelvane" "$entry" && grep -qx "Type=Application" "$entry" || { echo "FAILED: entry lacks Icon/Type"; exit 1; }
[[ "$(head -c 8 "$PREFIX/share/icons/hicolor/256x256/apps/kelvane.png" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || { echo "FAILED: icon is not a PNG"; exit 1; }
echo "install: program, crash reporter, desktop entry and icon in place"
