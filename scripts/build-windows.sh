#!/usr/bin/env bash
# Cross-builds the Windows programs (lumbra.exe, lmadmin.exe and lmupd.exe) and their test programs
# with mingw-w64, over the libraries of build-windows-deps.sh, and leaves a zip of the program
# folder, ready to copy to an office computer.
# Usage: scripts/build-windows.sh [build folder]      (default: build-windows in the checkout)
# The last line printed is the zip's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${LUMBRA_WINDOWS_BUILD:-$root/build-windows}}
jobs=${LUMBRA_JOBS:-$(nproc)}

deps=$(bash "$root/scripts/build-windows-deps.sh" | tail -n1)
[ -e "$deps/.complete" ] || { echo "build-windows: no Windows libraries in '$deps'" >&2; exit 1; }

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DLUMBRA_MINGW_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DLUMBRA_TESTS=ON -DLUMBRA_BENCH=OFF \
      "${launcher[@]}" >&2
cmake --build "$build" -j"$jobs" >&2

# The program folder and its zip.
version=$(cat "$build/windows-version.txt")
name=lumbra-windows-$version
package=$build/package
rm -rf "$package"
mkdir -p "$package/$name"
while IFS= read -r file; do
  if [ -n "$file" ]; then cp "$file" "$package/$name/"; fi
done <"$build/windows-programs.txt"
cp "$root/packaging/windows/LMInstall.cfg" "$package/$name/LMInstall.cfg.exemplo"
cp "$root/LICENSE" "$package/$name/LICENSE.txt"
# The README's Windows section, with Windows line ends.
awk '/^## /{inside = ($0 ~ /^## Windows/)} inside {printf "%s\r\n", $0}' "$root/README.md" \
  >"$package/$name/LEIAME-Windows.txt"
[ -s "$package/$name/LEIAME-Windows.txt" ] || { echo "build-windows: README.md has no Windows section" >&2; exit 1; }
(cd "$package" && zip -q -r -X "$name.zip" "$name")
echo "$package/$name.zip"
