#!/usr/bin/env bash
# Drops files from another program onto the real kelvane window, as a user does with a file
# manager: a small GTK drag source of our own (drag_source.py) offers a folder of short WAV
# files and a text file named like one as text/uri-list, and real mouse events drag it over
# the X server's drag-and-drop protocol onto the job table. Checked: the refused file brings
# up the import error dialog over a dimmed window, a real Return closes it, and after Ctrl+Q
# the stored job list holds exactly the good files (names with spaces, non-ASCII letters and
# a percent sign included). A file whose name holds overlong "/" forms, dropped along, is
# refused by its bytes: the file its decoded name would spell never becomes a job.
# Usage: tests/e2e/drop_files.sh <path to kelvane> <generated folder of its build>
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
E2E_NAME=drop
E2E_PIDS="SOURCE_PID APP_PID"
source "$HERE/lib/start.sh"
SOURCE_PID=""

# The files: a folder (its name with a space and non-ASCII letters) of three short WAV files
# and a text file named x.wav, and one more WAV file beside the folder, dropped together.
DROP="$WORK/drop"
FOLDER="$DROP/Aufnahmen März 2026"
mkdir -p "$FOLDER"
GOOD=("$FOLDER/eins zwei.wav" "$FOLDER/größe ß é.wav" "$FOLDER/plain.wav" "$DROP/Übung 100% #1.wav")
for f in "${GOOD[@]}"; do sox -q -n -r 44100 -c 2 -b 16 "$f" synth 0.3 sine 997 gain -12; done
printf 'not audio\n' >"$FOLDER/x.wav"
# "C0 AF" is an overlong "/": decoded, this path reads "$DROP/sub/../../victim.wav", which is
# "$WORK/victim.wav".
CRAFTED="$DROP/sub"$'\xc0\xaf..\xc0\xaf..\xc0\xaf'"victim.wav"
sox -q -n -r 44100 -c 2 -b 16 "$WORK/victim.wav" synth 0.3 sine 440 gain -3
sox -q -n -r 44100 -c 2 -b 16 "$DROP/staged.wav" synth 0.3 sine 997 gain -12
mv "$DROP/staged.wav" "$CRAFTED"

"$APP" 2>"$WORK/app.err" &
APP_PID=$!
wait_for 30 window_or_app_ended || true
ID="$(windows | head -n 1)"
[[ -n "$ID" ]] || { fail "no kelvane window"; exit 1; }
# The stored state is restored (and written) just after the window shows: let that settle.
wait_for 10 test -f "$SETTINGS" || fail "no settings file after start-up"

# The drag source, in the top-left corner, outside kelvane's window (at 50,50 1340x800).
/usr/bin/python3 "$HERE/drag_source.py" 4 4 "$FOLDER" "${GOOD[3]}" "$CRAFTED" >"$WORK/source.out" 2>"$WORK/source.err" &
SOURCE_PID=$!
wait_for 20 grep -qx ready "$WORK/source.out" || { fail "the drag source did not show: $(cat "$WORK/source.err")"; exit 1; }

# Pictures of kelvane's window. The lower part of the empty job table (below the four rows the
# drop adds, outside the dialog) changes only with the dimming of a dialog: the number of its
# pixels that differ from the picture before the drop says whether a dialog is up.
shot() { import -window root -crop 1340x800+50+50 +repage "$1" 2>/dev/null; }
changed_pixels() { # picture
  convert "$1" -crop 1200x120+60+600 +repage "$WORK/part.png"
  compare -metric AE "$WORK/part-before.png" "$WORK/part.png" null: 2>&1 || true
}
xdotool mousemove 24 24
# The picture before the drop, once two in a row agree (the window has painted).
settled() {
  shot "$WORK/before.png"
  convert "$WORK/before.png" -crop 1200x120+60+600 +repage "$WORK/part-before.png"
  [[ -f "$WORK/part-last.png" && "$(compare -metric AE "$WORK/part-last.png" "$WORK/part-before.png" null: 2>&1)" == "0" ]] && return 0
  cp "$WORK/part-before.png" "$WORK/part-last.png"
  return 1
}
wait_for 10 settled || fail "the window's picture does not settle"

# Button 1 down on the source, the pointer moved in steps onto the job table, button up.
xdotool mousedown 1
for ((s = 1; s <= 25; s++)); do
  xdotool mousemove $((24 + (720 - 24) * s / 25)) $((24 + (500 - 24) * s / 25))
  sleep 0.02
done
for d in 1 2 3; do xdotool mousemove $((720 + d)) 500; sleep 0.05; done
xdotool mouseup 1
if wait_for 10 grep -qx drag-end "$WORK/source.out"; then pass "the drag ended"; else fail "the drag source saw no end of the drag"; fi
xdotool mousemove 24 24

# The import runs, and the refused file brings up the error dialog over the dimmed window.
dimmed() { shot "$WORK/now.png"; [[ "$(changed_pixels "$WORK/now.png")" == "144000" ]]; }
if wait_for 20 dimmed; then
  cp "$WORK/now.png" "$WORK/dialog.png"
  pass "the import error dialog shows over the dimmed window"
else
  fail "no dialog over the window 20 s after the drop"
fi

# A real Return, to whatever has the keyboard focus, closes it.
xdotool key Return
undimmed() { shot "$WORK/now.png"; [[ "$(changed_pixels "$WORK/now.png")" == "0" ]]; }
if wait_for 10 undimmed; then
  pass "Return closes the dialog"
else
  fail "the dialog is still there 10 s after Return (focus: $(xdotool getwindowfocus getwindowname 2>&1))"
fi

# Ctrl+Q stores the job list: exactly the good files.
xdotool windowfocus --sync "$ID" key --window "$ID" ctrl+q 2>/dev/null || true
if wait_for 30 app_ended; then
  status=0
  wait "$APP_PID" || status=$?
  APP_PID=""
  [[ "$status" == "0" ]] || fail "exit status $status after Ctrl+Q"
  stored="$(python3 "$HERE/decode_settings.py" --inputs "$SETTINGS" | LC_ALL=C sort)"
  expected="$(printf '%s\n' "${GOOD[@]}" | LC_ALL=C sort)"
  if [[ "$stored" == "$expected" ]]; then
    pass "the stored jobs are the dropped WAV files"
  else
    fail "stored jobs differ from the dropped WAV files:"; diff <(echo "$expected") <(echo "$stored") || true
  fi
  [[ -f "$CRAFTED" && -f "$WORK/victim.wav" ]] || fail "the crafted file or the file its name spells is gone"
else
  fail "still running 30 s after Ctrl+Q"
fi

# The pictures, to look at: KELVANE_E2E_PICTURES=<folder>.
if [[ -n "${KELVANE_E2E_PICTURES:-}" ]]; then mkdir -p "$KELVANE_E2E_PICTURES" && cp "$WORK"/*.png "$KELVANE_E2E_PICTURES"/; fi
if ((failures > 0)); then
  echo "$failures drop check(s) failed"
  exit 1
fi
echo "drop end-to-end: all checks passed"
