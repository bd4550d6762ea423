#!/usr/bin/env bash
# Builds m4vdec and runs every test: unit tests, the tool's command-line
# tests, the installed-tree host test and the conformance rows against
# ffmpeg's decoder. Usage: ./scripts/test.sh [BUILD_DIR] [extra ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
