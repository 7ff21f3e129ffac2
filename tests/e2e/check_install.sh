#!/usr/bin/env bash
# Installs a build into a private prefix and checks what a desktop needs to list and start
# Kelvane: the program beside its crash reporter, the desktop entry naming the installed
# program, the icon the entry names, and the user guide, which the installed program opens:
# its About panel's "Open user guide" hands the installed guide to the desktop's opener (here
# a stand-in for xdg-open that notes what it was given), on its own X server.
# Usage: tests/e2e/check_install.sh <build folder>
set -euo pipefail
if [[ -z "${KELVANE_INSTALL_INNER:-}" ]]; then
  export KELVANE_INSTALL_INNER=1
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$@"
fi

PREFIX="$(mktemp -d /tmp/kelvane-install-XXXXXX)"
WORK="$(mktemp -d /tmp/kelvane-install-run-XXXXXX)"
APP_PID=""
cleanup() {
  if [[ -n "$APP_PID" ]] && kill -0 "$APP_PID" 2>/dev/null; then kill "$APP_PID"; wait "$APP_PID" || true; fi
  rm -rf "$PREFIX" "$WORK"
}
trap cleanup EXIT
cmake --install "$1" --prefix "$PREFIX" >/dev/null
entry="$PREFIX/share/applications/kelvane.desktop"
manual="$PREFIX/share/doc/kelvane/kelvane Manual.pdf"
for f in bin/kelvane bin/kelvane-crash-reporter share/applications/kelvane.desktop share/icons/hicolor/256x256/apps/kelvane.png \
         "share/doc/kelvane/kelvane Manual.pdf"; do
  [[ -e "$PREFIX/$f" ]] || { echo "FAILED: $f not installed"; exit 1; }
done
[[ -x "$PREFIX/bin/kelvane" && -x "$PREFIX/bin/kelvane-crash-reporter" ]] || { echo "FAILED: programs not executable"; exit 1; }
grep -qx "Exec=$PREFIX/bin/kelvane" "$entry" || { echo "FAILED: entry does not start the installed program"; cat "$entry"; exit 1; }
grep -qx "Icon=kelvane" "$entry" && grep -qx "Type=Application" "$entry" || { echo "FAILED: entry lacks Icon/Type"; exit 1; }
[[ "$(head -c 8 "$PREFIX/share/icons/hicolor/256x256/apps/kelvane.png" | od -An -tx1 | tr -d ' \n')" == "89504e470d0a1a0a" ]] || { echo "FAILED: icon is not a PNG"; exit 1; }
# A whole PDF: its header, its end-of-file mark, and more than a few pages' worth of bytes.
[[ "$(head -c 5 "$manual")" == "%PDF-" ]] && tail -c 64 "$manual" | grep -q '%%EOF' \
  && (($(stat -c %s "$manual") > 50000)) || { echo "FAILED: the user guide is not a complete PDF"; exit 1; }

# The installed program, started as a new user, opens the installed guide.
export HOME="$WORK/home"
mkdir -p "$HOME" "$WORK/opener"
unset XDG_CONFIG_HOME XDG_RUNTIME_DIR XDG_DOCUMENTS_DIR
export KELVANE_OPENED="$WORK/opened"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"$KELVANE_OPENED"\n' >"$WORK/opener/xdg-open"
chmod +x "$WORK/opener/xdg-open"
PATH="$WORK/opener:$PATH" "$PREFIX/bin/kelvane" 2>"$WORK/err" &
APP_PID=$!
window=""
for _ in $(seq 1 300); do
  window="$(xdotool search --onlyvisible --name '^kelvane  v' 2>/dev/null | head -n 1 || true)"
  [[ -n "$window" ]] && break
  kill -0 "$APP_PID" 2>/dev/null || break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "FAILED: the installed program shows no window"; cat "$WORK/err"; exit 1; }
read -r x y w h < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                                              /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}')
# The information button of the menu bar's tools section at (294,31) in the window; "Open user
# guide" in the first button slot of the 300x300 About panel centred in the window (y 104, 21
# high); the program takes the two clicks in order. Clicks that come before the window is
# ready are made again.
for _ in $(seq 1 10); do
  xdotool mousemove $((x + 294)) $((y + 31)) click 1
  xdotool mousemove $((x + w / 2)) $((y + h / 2 - 150 + 114)) click 1
  for _ in $(seq 1 30); do [[ -s "$KELVANE_OPENED" ]] && break; sleep 0.1; done
  [[ -s "$KELVANE_OPENED" ]] && break
done
opened="$(cat "$KELVANE_OPENED" 2>/dev/null || true)"
[[ "$opened" == "$(realpath "$manual")" || "$opened" == "$manual" ]] \
  || { echo "FAILED: \"Open user guide\" opened \"${opened:-nothing}\", not the installed guide $manual"; exit 1; }

# Escape closes the About panel first: while it is open, it holds the window and its keys.
for _ in 1 2 3; do
  xdotool windowfocus --sync "$window" key --window "$window" Escape ctrl+q 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$APP_PID" 2>/dev/null || break
done
status=0
if kill -0 "$APP_PID" 2>/dev/null; then echo "FAILED: still running 30 s after Ctrl+Q"; exit 1; fi
wait "$APP_PID" || status=$?
APP_PID=""
[[ "$status" == "0" ]] || { echo "FAILED: exit status $status after Ctrl+Q"; exit 1; }
echo "install: program, crash reporter, desktop entry, icon and user guide in place; the program opens the guide"
