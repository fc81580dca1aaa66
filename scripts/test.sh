#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (the private MariaDB is started and stopped by the tests themselves).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMBRA_TEST_BUILD:-$root/build-test}

bash "$root/scripts/install-deps.sh"

# --- Windows build (mingw-w64), run under Wine by the windows_wine tests -------------------------
# A failed Windows build does not stop the Linux tests: the windows_wine tests then fail and say so.
windows_build=$build/windows
mkdir -p "$build"
if ! bash "$root/scripts/build-windows.sh" "$windows_build" >"$build/windows-build.log" 2>&1; then
  echo "test.sh: the Windows build failed; the windows_wine tests will fail. Its log, last lines:" >&2
  tail -n 40 "$build/windows-build.log" >&2
  rm -f "$windows_build/windows-tests.txt"
fi
# --- end Windows build ---------------------------------------------------------------------------

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DLUMBRA_SANITIZE=ON -DLUMBRA_WINDOWS_BUILD="$windows_build"
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 900
