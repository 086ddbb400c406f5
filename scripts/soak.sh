#!/usr/bin/env bash
# A long one-click harvest in the real window, headless, over the local
# imitation of the engines: scripts/soak.sh [PAGES [LINKS_PER_PAGE [RSS_GROWTH_LIMIT_MB]]]
# (200 pages of 50 links and 100 MiB by default). Not part of CI: it takes
# several minutes. Needs the build from the README's commands.
set -euo pipefail
cd "$(dirname "$0")/.."
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$data" \
  build/bin/soak_harvest "$@"
