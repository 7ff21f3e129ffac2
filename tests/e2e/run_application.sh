#!/usr/bin/env bash
# Starts the real kelvane program as a new user would, on its own 1440x900 X server, and checks
# what that user gets: exactly the banner line on standard error, one window with the product
# title at (50,50) 1340x800, the settings file written at start-up with the expected tree, a
# second start that leaves without a second window, the About panel's system information read
# back from the clipboard by another program, and Ctrl+Q quitting with status 0.
# Usage: tests/e2e/run_application.sh <path to kelvane> <generated folder of its build>
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
E2E_NAME=start
source "$HERE/lib/start.sh"
BANNER="kelvane v$RELEASE.$REVISION"

"$APP" 2>"$WORK/first.err" &
APP_PID=$!
wait_for 30 window_or_app_ended || true

ids="$(windows)"
if [[ "$(printf '%s\n' "$ids" | grep -c .)" == "1" ]]; then
  pass "one window titled \"$TITLE\""
  info="$(xwininfo -id "$ids")"
  geometry="$(printf '%s\n' "$info" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}')"
  [[ "$geometry" == "50 50 1340 800" ]] && pass "window at 50 50 1340x800" || fail "window at $geometry, expected 50 50 1340 800"
else
  fail "expected one window titled \"$TITLE\", found: ${ids:-none}"
fi

# The window shows just before the stored state is restored and written: allow that moment.
wait_for 5 test -f "$SETTINGS" || true
if [[ -f "$SETTINGS" ]]; then
  pass "settings file written at start-up"
  expected="kelvane
  Core
    MeasureSettings
    ReportManager
  IOProvider
  Peer
    TableModel
    AccessManager
  Session
version=$RELEASE.$REVISION"
  if outline="$(python3 "$HERE/decode_settings.py" "$SETTINGS" 2>&1)" && [[ "$outline" == "$expected" ]]; then
    pass "settings decode to the expected tree"
  else
    fail "settings tree differs:"; diff <(echo "$expected") <(echo "$outline") || true
  fi
else
  fail "no settings file at $SETTINGS after start-up"
fi

# A second start of the same user leaves at once, without a window.
if timeout 60 "$APP" 2>"$WORK/second.err"; then pass "second start exits 0"; else fail "second start exit status $?"; fi
n="$(windows | grep -c . || true)"
[[ "$n" == "1" ]] && pass "still one window" || fail "$n windows after the second start"

# The tools section's information button opens the About panel; its "Copy system info to
# clipboard" puts the system information on the clipboard, and another program reads it back
# while kelvane runs. Positions in the window (at 50,50, 1340x800): the information button at
# (294,31) (menu bar at x 20: add files, spacer, processing, spacer, then the tools section's
# second button), the copy button in the middle of the 300x300 panel centred in the window
# (third of the four button slots, y 400 - 150 + 174).
if [[ -n "$ids" ]]; then
  xdotool mousemove $((50 + 294)) $((50 + 31)) click 1 || fail "could not click the information button"
  sleep 1
  xdotool mousemove $((50 + 670)) $((50 + 424)) click 1 || fail "could not click the copy button"
  sleep 1
  clip="$(timeout 10 xclip -o -selection clipboard 2>&1 || true)"
  if [[ "$clip" == *"<SystemInfo JuceVersion=\"JUCE v"* && "$clip" == *'OSType="Linux"'* \
        && "$clip" == *"ProductName=\"$PRODUCT\""* && "$clip" == *"ProductVersion=\"$RELEASE\""* ]]; then
    pass "About: the system information is read back from the clipboard by xclip"
  else
    fail "About: xclip read back:"; printf '%s\n' "$clip" | head -n 10
  fi
  xdotool mousemove 5 5 || true
fi

if [[ -n "$ids" ]]; then
  # The program may quit and take its window away before xdotool returns (BadWindow): whether
  # the key arrived is judged by the program ending, below. Escape closes the About panel
  # first: while it is open, it holds the window and its keys.
  xdotool windowfocus --sync "$ids" key --window "$ids" Escape ctrl+q 2>/dev/null || true
fi
status=0
if ! wait_for 30 app_ended; then
  fail "still running 30 s after Ctrl+Q"
else
  wait "$APP_PID" || status=$?
  APP_PID=""
  [[ "$status" == "0" ]] && pass "Ctrl+Q quits with status 0" || fail "exit status $status after Ctrl+Q"
fi

# Standard error holds exactly the banner line (the framework's X error notes aside).
err="$(grep -v '^ERROR: X returned' "$WORK/first.err" || true)"
if [[ "$err" == "$BANNER" ]]; then pass "standard error: \"$BANNER\""; else fail "standard error was:"; printf "%s\n" "$err" | head -n 20; fi


# Bad settings: each start uses defaults, says on standard error what it replaced, quits with
# status 0, writes a valid file and keeps the old bytes in a file beside it.
APP_PID=""
start_and_quit() { # name
  "$APP" 2>"$WORK/$1.err" &
  APP_PID=$!
  wait_for 30 window_or_app_ended || true
  local id
  id="$(windows | head -n 1)"
  [[ -n "$id" ]] || { fail "$1: no window"; return; }
  # A key sent while the window is still settling can be lost: send it again, and never wait
  # without a limit.
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$id" key --window "$id" ctrl+q 2>/dev/null || true
    wait_for 10 app_ended && break
  done
  if ! app_ended; then
    kill -9 "$APP_PID" 2>/dev/null || true
    fail "$1: still running 30 s after Ctrl+Q"
  fi
  local status=0
  wait "$APP_PID" || status=$?
  APP_PID=""
  [[ "$status" == "0" ]] || fail "$1: exit status $status"
}
DECODE="python3 $HERE/decode_settings.py"
for case in empty not-zlib not-xml other-version no-tree; do
  before=$failures
  rm -rf "$HOME/.config"
  mkdir -p "$(dirname "$SETTINGS")"
  case "$case" in
    empty) : >"$SETTINGS" ;;
    not-zlib) printf 'CPRPthis is not compressed' >"$SETTINGS" ;;
    not-xml) $DECODE --write "$SETTINGS" '<kelvane><Core' ;;
    other-version) $DECODE --write "$SETTINGS" '<kelvane propertiesFileCreatedWithAppVersion="0.9.1+abc.abc"><Core numParallelWorkers="3"/></kelvane>' ;;
    no-tree) $DECODE --write "$SETTINGS" '<somethingElse/>' ;;
  esac
  cp "$SETTINGS" "$WORK/old"
  start_and_quit "$case"
  said="$(grep -F "$SETTINGS" "$WORK/$case.err" || true)"
  [[ -n "$said" ]] || fail "$case: nothing said about the replaced settings"
  $DECODE "$SETTINGS" >/dev/null 2>&1 || fail "$case: settings not valid after the start"
  kept=0
  for f in "$(dirname "$SETTINGS")"/*; do
    [[ "$f" != "$SETTINGS" && -f "$f" ]] && cmp -s "$f" "$WORK/old" && kept=1
  done
  [[ "$kept" == "1" ]] || fail "$case: the old file was not kept"
  ((failures > before)) || pass "$case settings: defaults, said \"$(printf '%s' "$said" | head -n 1 | cut -c1-100)...\", old file kept"
done

# A settings folder that cannot be made (a file holds its place): defaults, one line saying the
# settings cannot be saved, the file in the way untouched.
before=$failures
rm -rf "$HOME/.config"
mkdir -p "$HOME/.config"
printf 'in the way' >"$HOME/.config/quorix"
start_and_quit unwritable
grep -q "settings cannot be saved" "$WORK/unwritable.err" || fail "unwritable: nothing said about the settings that cannot be saved"
[[ "$(cat "$HOME/.config/quorix")" == "in the way" ]] || fail "unwritable: the file in the way was changed"
((failures > before)) || pass "unwritable settings folder: defaults, said so, nothing touched"

if ((failures > 0)); then echo "$failures end-to-end check(s) failed"; exit 1; fi
echo "end-to-end: all checks passed"
