#!/usr/bin/env bash
# Installs what is missing, builds, and starts the service.
# QV_PROGRAM=<path of a built quorvane> skips the install and the build and
# starts that program instead (the tests run this script so).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${QV_PROGRAM:-}" ]; then
  exe=$QV_PROGRAM
else
  bash "$root/scripts/install-deps.sh"
  bash "$root/scripts/build.sh"
  exe="${BUILD_DIR:-$root/build}/bin/quorvane"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A headless server: a virtual X server gives the window, its dialogs and
  # the scanner's window messages a display to live on. It runs in a session
  # of its own, out of the terminal's reach: Ctrl+C and a hang-up go to the
  # program alone, whose shutdown still needs the display. A keeper in that
  # session ends the server once the program (this process, after the exec
  # below) has gone, however it went.
  echo "No display: starting quorvane on a virtual X server (Xvfb)."
  xdir=$(mktemp -d -t quorvane-xvfb.XXXXXX)
  # Until the exec below, this script cleans up should it end first.
  trap 'rm -rf "$xdir"' EXIT
  export XAUTHORITY=$xdir/Xauthority
  : >"$XAUTHORITY"
  cookie=$(mcookie)
  # Only clients with the cookie may use the display. The server reads it at
  # start, whatever display the entry names; the client's entry follows once
  # the server has chosen its display.
  xauth -q add :0 . "$cookie"
  # The keeper hands back the display number that the server writes once it
  # takes clients; the pipe ends empty when the server cannot start.
  exec 3< <(exec setsid bash -c '
    Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" &
    xvfb=$!
    exec >/dev/null
    tail --pid="$1" -f /dev/null
    kill "$xvfb" 2>/dev/null
    wait "$xvfb"
    rm -rf "$2"' keeper "$$" "$xdir" </dev/null 2>/dev/null)
  if ! read -r -t 30 number <&3; then
    echo "Xvfb failed to start." >&2
    exit 1
  fi
  exec 3<&-
  xauth -q add ":$number" . "$cookie"
  export DISPLAY=":$number"
  # Nobody looks at this display: a refused start says why on the terminal
  # only, where a box would wait unseen for ever.
  export QV_UNSEEN_DISPLAY=$DISPLAY
fi
exec "$exe"
