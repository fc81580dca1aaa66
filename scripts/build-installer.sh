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
logo="" lumbrasetup=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a file"
  file=$(realpath "$2" 2>/dev/null) && [ -f "$file" ] || die "$1: no file $2"
  case $1 in
    --lminstall) defines+=("-DFIRMA_LMINSTALL=$file") ;;
    --lumbrasetup) lumbrasetup=$file; defines+=("-DFIRMA_LUMBRASETUP=$file") ;;
    --logo) logo=$file; defines+=("-DFIRMA_LOGO=$file") ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done
if [ -n "${LUMBRA_CERTIFICADO:-}" ]; then defines+=("-DASSINADOR=$root/scripts/assina-windows.sh"); fi
# The firm's installer bears its product's name (nmSistema of its lumbrasetup.cfg) and its logo in
# place of the installer's default pictures.
trabalho=$(mktemp -d)
trap 'rm -rf "$trabalho"' EXIT
if [ -n "$lumbrasetup" ]; then
  nome=$(/usr/bin/python3 - "$lumbrasetup" <<'PY'
import sys
dados = open(sys.argv[1], "rb").read()
try:
    texto = dados.decode("utf-8-sig")
except UnicodeDecodeError:
    texto = dados.decode("cp1252")
secao = ""
for linha in texto.splitlines():
    linha = linha.strip()
    if linha.startswith("[") and linha.endswith("]"):
        secao = linha[1:-1].strip().upper()
    elif secao == "GERAL" and "=" in linha:
        chave, valor = linha.split("=", 1)
        if chave.strip().upper() == "NMSISTEMA" and valor.strip():
            # As an NSIS text: its own "$" and quotes escaped.
            print(valor.strip().replace("$", "$$").replace('"', '$\\"'))
PY
  ) || die "cannot read $lumbrasetup"
  if [ -n "$nome" ]; then defines+=("-DPRODUTO=$nome"); fi
fi
if [ -n "$logo" ]; then
  /usr/bin/python3 -c 'import PIL' 2>/dev/null || die "Debian's python3-pil is needed for the logo (scripts/install-deps.sh installs it)"
  /usr/bin/python3 "$root/scripts/figuras-instalador.py" "$logo" "$trabalho/lateral.bmp" "$trabalho/cabecalho.bmp" ||
    die "the logo $logo is no picture the installer can show"
  defines+=("-DFIRMA_LATERAL=$trabalho/lateral.bmp" "-DFIRMA_CABECALHO=$trabalho/cabecalho.bmp")
fi
command -v makensis >/dev/null || die "makensis not found (package nsis; scripts/install-deps.sh installs it)"
mkdir -p "$(dirname "$saida")"
makensis -V2 -INPUTCHARSET UTF8 -DVERSAO="$versao" -DORIGEM="$origem" -DSAIDA="$saida" "${defines[@]}" \
  "$root/packaging/windows/instalador.nsi" >&2
bash "$root/scripts/assina-windows.sh" "$saida"
echo "$saida"
