#!/usr/bin/env bash
# Draws the position-over-time chart for the README:
#   scripts/positions-chart.sh [OUT.png] [BUILD_DIR]
# The chart is the summary's, of a made-up history of eight runs read back
# from a store of its own, drawn offscreen; its positions (the latest run's)
# go to OUT.csv beside it.
set -euo pipefail
out=${1:-docs/positions.png}
build=${2:-build}
QT_QPA_PLATFORM=offscreen "$build/bin/positions_chart" "$out" "${out%.png}.csv"
echo "$out"
