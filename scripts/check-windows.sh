#!/usr/bin/env bash
# Compiles every Windows-only source (*_win.cpp) with the MinGW-w64 cross compiler, syntax only, so
# that the Windows side keeps building while everything runs on Linux. Stops at the first error.
# Usage: scripts/check-windows.sh [repository folder]   (exit 77 when no cross compiler is installed)
set -euo pipefail

repo="$(cd "${1:-$(dirname "$0")/..}" && pwd)"

# The posix thread model is the one whose libstdc++ has std::thread and std::mutex.
cxx=""
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$candidate" >/dev/null 2>&1; then cxx="$candidate"; break; fi
done
if [ -z "$cxx" ]; then
  echo "check-windows: x86_64-w64-mingw32-g++ not found (package g++-mingw-w64-x86-64)" >&2
  exit 77
fi

dirs=()
for d in common service setup updater; do
  [ -d "$repo/$d" ] && dirs+=("$repo/$d")
done

mapfile -t files < <(find "${dirs[@]}" -type f -name '*_win.cpp' | sort)
if ((${#files[@]} == 0)); then
  echo "check-windows: no *_win.cpp files under ${dirs[*]}" >&2
  exit 1
fi

# The Windows libraries' headers (OpenSSL, VMime, ...) from build-windows-deps.sh's cache, and
# the header that windmc makes from the event log's message table.
deps=${LUMBRA_MINGW_DEPS:-$(bash "$repo/scripts/build-windows-deps.sh" | tail -n1)}
generated=$(mktemp -d)
trap 'rm -rf "$generated"' EXIT
x86_64-w64-mingw32-windmc -h "$generated" -r "$generated" "$repo/service/EventosServico.mc"
includes=(-I"$repo" -I"$generated" -I"$deps/include" -I"$deps/include/mariadb" -DVMIME_STATIC -DSODIUM_STATIC)

for f in "${files[@]}"; do
  echo "${f#"$repo"/}"
  "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror "${includes[@]}" "$f"
done
echo "check-windows: ${#files[@]} file(s) compiled with $cxx"
