#!/usr/bin/env bash
# Signs Windows programs in place with the firm's code-signing certificate (Authenticode, SHA-256)
# when one is given. scripts/build-windows.sh signs the programs of the package with it, and
# scripts/build-installer.sh the uninstaller and, last, the installer.
# Usage: scripts/assina-windows.sh FILE...
# Settings, from the environment (scripts/build-windows.sh sets them from its options):
#   LUMBRA_CERTIFICADO                the certificate with its private key, a PFX (PKCS#12) file
#   LUMBRA_CERTIFICADO_SENHA          its password, or
#   LUMBRA_CERTIFICADO_SENHA_ARQUIVO  a file whose first line is its password
#   LUMBRA_CARIMBO_TEMPO              the URL of an RFC 3161 time-stamp server (optional; without
#                                     it a signature is valid only while the certificate is)
# Without LUMBRA_CERTIFICADO nothing is signed, and it says so. The password is handed to
# osslsigncode through a pipe: it is never on a command line, in a file of ours or in the output.
set -euo pipefail
die() { echo "assina-windows: $*" >&2; exit 1; }

[ $# -ge 1 ] || die "usage: assina-windows.sh FILE..."
nomes=""
for f in "$@"; do nomes+="${nomes:+, }$(basename "$f")"; done
if [ -z "${LUMBRA_CERTIFICADO:-}" ]; then
  echo "assina-windows: UNSIGNED (no code-signing certificate given): $nomes" >&2
  exit 0
fi
[ -f "$LUMBRA_CERTIFICADO" ] || die "no certificate file $LUMBRA_CERTIFICADO"
command -v osslsigncode >/dev/null || die "osslsigncode not found (scripts/install-deps.sh installs it)"
senha=${LUMBRA_CERTIFICADO_SENHA:-}
if [ -n "${LUMBRA_CERTIFICADO_SENHA_ARQUIVO:-}" ]; then
  [ -r "$LUMBRA_CERTIFICADO_SENHA_ARQUIVO" ] || die "cannot read the password file $LUMBRA_CERTIFICADO_SENHA_ARQUIVO"
  IFS= read -r senha <"$LUMBRA_CERTIFICADO_SENHA_ARQUIVO" || true
  senha=${senha%$'\r'}
fi
carimbo=()
if [ -n "${LUMBRA_CARIMBO_TEMPO:-}" ]; then carimbo=(-ts "$LUMBRA_CARIMBO_TEMPO"); fi

for f in "$@"; do
  [ -f "$f" ] || die "no file $f"
  assinado="$f.assinado"
  if ! erro=$(osslsigncode sign -pkcs12 "$LUMBRA_CERTIFICADO" -readpass <(printf '%s\n' "$senha") -h sha256 \
      -n "Lumbra" "${carimbo[@]}" -in "$f" -out "$assinado" 2>&1 >/dev/null); then
    rm -f "$assinado"
    [ -z "$senha" ] || erro=${erro//"$senha"/***}
    die "signing $f failed: $erro"
  fi
  mv -f "$assinado" "$f"
  echo "assina-windows: signed $(basename "$f")${carimbo:+ (time-stamped)}" >&2
done
