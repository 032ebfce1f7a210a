#!/usr/bin/env bash
# Installs what is missing, builds, and starts the service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exe="${BUILD_DIR:-$root/build}/bin/quorvane"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A headless server: a virtual X server gives the window, its dialogs and
  # the scanner's window messages a display to live on.
  echo "No display: starting quorvane under xvfb-run."
  exec xvfb-run -a "$exe"
fi
exec "$exe"
