#!/usr/bin/env bash
# Cross-builds the Windows programs (lumbra.exe, lmadmin.exe, lmupd.exe and the wizard
# LumbraSetup.exe) and their test programs with mingw-w64, over the libraries of
# build-windows-deps.sh, and leaves the office's installer and a zip of the program folder (for
# technicians).
# Usage: scripts/build-windows.sh [--lminstall FILE] [--lumbrasetup FILE] [--logo FILE]
#          [--certificado PFX [--certificado-senha-arquivo FILE] [--carimbo-tempo URL]] [build folder]
#   (default build folder: build-windows in the checkout). The first options name the firm's files
#   that the installer puts in place (see scripts/build-installer.sh). With --certificado the
#   programs, the uninstaller and, last, the installer are signed with the firm's code-signing
#   certificate (scripts/assina-windows.sh): its password comes from the file, or from the
#   environment variable LUMBRA_CERTIFICADO_SENHA, never from the command line; --carimbo-tempo
#   names an RFC 3161 time-stamp server. Without a certificate the build says it is unsigned.
# The last two lines printed are the installer's and the zip's paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
firma=()
build=""
while [ $# -gt 0 ]; do
  case $1 in
    --lminstall | --lumbrasetup | --logo)
      [ $# -ge 2 ] || { echo "build-windows: $1 needs a file" >&2; exit 1; }
      firma+=("$1" "$2")
      shift 2 ;;
    --certificado | --certificado-senha-arquivo | --carimbo-tempo)
      [ $# -ge 2 ] || { echo "build-windows: $1 needs a value" >&2; exit 1; }
      case $1 in
        --certificado)
          LUMBRA_CERTIFICADO=$(realpath -e "$2") || { echo "build-windows: no file $2" >&2; exit 1; }
          export LUMBRA_CERTIFICADO ;;
        --certificado-senha-arquivo)
          LUMBRA_CERTIFICADO_SENHA_ARQUIVO=$(realpath -e "$2") || { echo "build-windows: no file $2" >&2; exit 1; }
          export LUMBRA_CERTIFICADO_SENHA_ARQUIVO ;;
        --carimbo-tempo) export LUMBRA_CARIMBO_TEMPO=$2 ;;
      esac
      shift 2 ;;
    -*) echo "build-windows: unknown option $1" >&2; exit 1 ;;
    *) build=$1; shift ;;
  esac
done
build=${build:-${LUMBRA_WINDOWS_BUILD:-$root/build-windows}}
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
# The firm's signature on the programs, before they go into the zip and the installer.
bash "$root/scripts/assina-windows.sh" "$package/$name"/*.exe "$package/$name"/*.dll
# Notepad of older Windows shows a file with LF line ends as one line.
sed 's/\r*$/\r/' "$root/packaging/windows/LMInstall.cfg" >"$package/$name/LMInstall.cfg.exemplo"
cp "$root/LICENSE" "$package/$name/LICENSE.txt"
# The guide in Portuguese, in the code page and with the line ends that Notepad reads everywhere.
iconv -f UTF-8 -t WINDOWS-1252 "$root/packaging/windows/LEIAME-Windows.txt" | sed 's/\r*$/\r/' \
  >"$package/$name/LEIAME-Windows.txt"
(cd "$package" && zip -q -r -X "$name.zip" "$name")
bash "$root/scripts/build-installer.sh" "$package/$name" "$version" \
  "$package/lumbra-instalador-$version.exe" "${firma[@]}"
echo "$package/$name.zip"
