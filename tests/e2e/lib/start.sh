# shellcheck shell=bash
# The start-up every end-to-end script shares; sourced (never run) after `set -euo pipefail`
# by a script called as `<script> <path to kelvane> <generated folder>` (the build's
# "generated", with KelvaneVersion.h and KelvaneRevision.cpp), with E2E_NAME set to
# a short tag for its work folder:
# - runs the calling script again on its own 1440x900 X server;
# - APP, the product's name and release from the version header and the revision's source
#   (PRODUCT, VERSION, REVISION, RELEASE) and the main window's TITLE;
# - WORK, a private folder removed at exit, with an empty HOME in it and SETTINGS the path of
#   the settings file there;
# - fail/pass (failures counts the failed checks), wait_for, windows;
# - at exit, every program whose process id is in a variable named in E2E_PIDS (APP_PID by
#   default) is ended and waited for.
if [[ -z "${KELVANE_E2E_INNER:-}" ]]; then
  export KELVANE_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$@"
fi

APP="$(realpath "$1")"
GENERATED="$2"
define() { sed -n "s/^#define $1 \"\(.*\)\"$/\1/p" "$GENERATED/KelvaneVersion.h" "$GENERATED/KelvaneRevision.cpp"; }
PRODUCT="$(define KELVANE_PRODUCT_NAME)"
VERSION="$(define KELVANE_VERSION_STRING)"
REVISION="$(define KELVANE_REVISION_STRING)"
RELEASE="$VERSION+$REVISION"
TITLE="$PRODUCT  v$RELEASE"

WORK="$(mktemp -d "/tmp/kelvane-e2e-$E2E_NAME-XXXXXX")"
chmod 700 "$WORK"
export HOME="$WORK/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_RUNTIME_DIR XDG_DOCUMENTS_DIR
SETTINGS="$HOME/.config/quorix/kelvane/kelvane.settings"

failures=0
T0=$SECONDS
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $* ($((SECONDS - T0)) s)"; }

APP_PID=""
E2E_PIDS="${E2E_PIDS:-APP_PID}"
e2e_cleanup() {
  local name pid
  for name in $E2E_PIDS; do
    pid="${!name:-}"
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" || true; fi
  done
  rm -rf "$WORK"
}
trap e2e_cleanup EXIT

# Polls a command every 0.05 s until it succeeds, for at most $1 seconds of the clock.
now_ms() { local t="${EPOCHREALTIME/[.,]/}"; echo $((t / 1000)); }
wait_for() { # seconds, command...
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  while true; do
    "$@" && return 0
    (($(now_ms) < deadline)) || return 1
    sleep 0.05
  done
}

# The visible windows titled like the main window.
windows() { xdotool search --onlyvisible --name "^$(printf '%s' "$TITLE" | sed 's/[.+]/\\&/g')\$" 2>/dev/null || true; }
# The main window shows, or the program has ended (and will show none).
window_or_app_ended() { [[ -n "$(windows)" ]] || ! kill -0 "$APP_PID" 2>/dev/null; }
app_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
