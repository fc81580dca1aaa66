#!/usr/bin/env bash
# Renders the setup wizard's pages, its folder and mailbox panels and its final panel to PNG files in
# <build>/screenshots, on Qt's offscreen platform (no display needed).
# Usage: scripts/screenshots.sh [build folder]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" -j"$(nproc)" --target LumbraSetup_telas
cd "$build"
ctest -L screenshots --output-on-failure
ls -1 "$build"/screenshots/*.png
