#!/usr/bin/env bash
# Makes the office's installer (NSIS, packaging/windows/instalador.nsi) from a folder of the Windows
# programs as scripts/build-windows.sh leaves it (the zip's folder).
# Usage: scripts/build-installer.sh PROGRAMS-FOLDER VERSION OUTPUT.exe
#          [--lminstall FILE] [--lumbrasetup FILE] [--logo FILE]
# The three options are the firm's files that the installer puts in place: LMInstall.cfg (the
# database account, db.tls, db.ca, update.publickey; only where the office has none yet),
# lumbrasetup.cfg and logo.png.
# With the firm's code-signing certificate (LUMBRA_CERTIFICADO and the other settings that
# scripts/assina-windows.sh reads) the uninstaller is signed inside makensis, before it is packed,
# and the installer last; without one the installer says it is unsigned.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "build-installer: $*" >&2; exit 1; }

[ $# -ge 3 ] || die "usage: build-installer.sh PROGRAMS-FOLDER VERSION OUTPUT.exe [--lminstall F] [--lumbrasetup F] [--logo F]"
origem=$(realpath "$1") versao=$2 saida=$(realpath -m "$3")
shift 3
defines=()
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a file"
  file=$(realpath "$2" 2>/dev/null) && [ -f "$file" ] || die "$1: no file $2"
  case $1 in
    --lminstall) defines+=("-DFIRMA_LMINSTALL=$file") ;;
    --lumbrasetup) defines+=("-DFIRMA_LUMBRASETUP=$file") ;;
    --logo) defines+=("-DFIRMA_LOGO=$file") ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done
if [ -n "${LUMBRA_CERTIFICADO:-}" ]; then defines+=("-DASSINADOR=$root/scripts/assina-windows.sh"); fi
command -v makensis >/dev/null || die "makensis not found (package nsis; scripts/install-deps.sh installs it)"
mkdir -p "$(dirname "$saida")"
makensis -V2 -INPUTCHARSET UTF8 -DVERSAO="$versao" -DORIGEM="$origem" -DSAIDA="$saida" "${defines[@]}" \
  "$root/packaging/windows/instalador.nsi" >&2
bash "$root/scripts/assina-windows.sh" "$saida"
echo "$saida"
