#!/usr/bin/env bash
# Installs what is missing, builds, and starts the service.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exe="${BUILD_DIR:-$root/build}/bin/quorvane"
if [ -x "$exe" ]; then
  exec "$exe"
else
  echo "Built. The quorvane executable arrives with the main window; nothing to start yet."
fi
