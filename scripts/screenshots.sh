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
# The Windows pictures need the Windows programs (scripts/build-windows.sh, given to CMake as
# LUMBRA_WINDOWS_BUILD); without them they are left out, and the script says so.
windows_build=$(sed -n 's/^LUMBRA_WINDOWS_BUILD:[A-Z]*=//p' CMakeCache.txt)
if [ -n "$windows_build" ] && [ -f "$windows_build/windows-tests.txt" ]; then
  ctest -L screenshots --output-on-failure
  ls -1 "$build"/screenshots/*.png "$build"/screenshots-windows/*.png
else
  ctest -L screenshots -LE windows_wine --output-on-failure
  ls -1 "$build"/screenshots/*.png
  echo "screenshots.sh: the Windows pictures were left out: this build has no Windows programs" \
       "(build them with scripts/build-windows.sh <folder> and configure with -DLUMBRA_WINDOWS_BUILD=<folder>)" >&2
fi
