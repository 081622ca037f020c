#!/usr/bin/env bash
# Screenshots of Qelvara's windows under Xvfb, into docs/screens/NAME.png.
#   bash scripts/screens.sh                 log-in, board, station, main window (with a chat), find-user
#   bash scripts/screens.sh Form1 Form2 RZ  any windows by name (scripts/screens.py opens them)
#   bash scripts/screens.sh history netcheck   the chat history and the network check
# Servers and clients run on loopback only. Needs a build (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x900x24" /usr/bin/python3 scripts/screens.py "$@"
