#!/usr/bin/env bash
# Pictures of the node's and the watcher's windows for the README, taken under Xvfb (after `make build`).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v xvfb-run >/dev/null || { echo "needs xvfb (apt-get install xvfb)"; exit 1; }
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" build/bin/starvane_screenshots docs
echo "written: docs/main_window.png docs/settings_dialog.png docs/watcher_window.png docs/add_dialog.png docs/gap_check.png"
