#!/usr/bin/env bash
# Installs what is missing (Debian and npm packages), builds, and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" --test
"$here/scripts/build.sh"
cd "${BUILD_DIR:-$here/build}"
# Window tests run without a display.
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
