#!/usr/bin/env bash
# Builds m4vdec and runs every test: unit tests, the tool's command-line
# tests, the installed-tree host test and the conformance rows against
# ffmpeg's decoder. Usage: ./scripts/test.sh [BUILD_DIR] [extra ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
# Tests and tool asked for explicitly: the quick start builds into the same
# folder with the tests off, and its cache would otherwise keep them off.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DM4VDEC_BUILD_TESTS=ON -DM4VDEC_BUILD_TOOLS=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" "$@"
