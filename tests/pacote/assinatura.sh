#!/usr/bin/env bash
# The firm's code signature on the Windows programs and the installer (scripts/assina-windows.sh,
# scripts/build-installer.sh), with a throwaway code-signing certificate made here:
# - every program of the package, the uninstaller and, last, the installer are signed, and
#   osslsigncode verifies each against that certificate and not against another;
# - the certificate's password, given by file or by the environment, shows in no output;
# - without a certificate nothing is signed and the build says so.
# Usage: assinatura.sh WINBUILD (the build folder of scripts/build-windows.sh)
set -euo pipefail
die() { echo "assinatura.sh: $*" >&2; exit 1; }
build=${1:?}
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -s "$build/windows-version.txt" ] || die "no Windows build in $build (scripts/build-windows.sh)"
versao=$(cat "$build/windows-version.txt")
pacote=$build/package/lumbra-windows-$versao
[ -d "$pacote" ] || die "no program folder $pacote (scripts/build-windows.sh)"
command -v osslsigncode >/dev/null || die "osslsigncode is not installed (scripts/install-deps.sh installs it)"

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
certificado() { # name: a self-signed code-signing certificate NAME.pem and its PFX NAME.pfx
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$t/$1.key" -out "$t/$1.pem" -days 2 -subj "/CN=$1" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
  openssl pkcs12 -export -inkey "$t/$1.key" -in "$t/$1.pem" -out "$t/$1.pfx" -passout "pass:$senha"
}
senha='Senha do certificado 9f3a'
certificado firma
certificado outra
verifica() { # file CA: osslsigncode's verdict
  osslsigncode verify -CAfile "$2" -in "$1" >"$t/verificacao.txt" 2>&1
}

echo "=== signed with the firm's certificate (password from a file for the programs, from the environment for the installer)"
cp -r "$pacote" "$t/programas"
programas=("$t/programas"/*.exe "$t/programas"/*.dll)
((${#programas[@]} >= 5)) || die "the package has ${#programas[@]} programs"
printf '%s\n' "$senha" >"$t/senha.txt"
LUMBRA_CERTIFICADO=$t/firma.pfx LUMBRA_CERTIFICADO_SENHA_ARQUIVO=$t/senha.txt \
  bash "$root/scripts/assina-windows.sh" "${programas[@]}" >"$t/saida.txt" 2>&1 ||
  { cat "$t/saida.txt"; die "signing the programs failed"; }
instalador=$(LUMBRA_CERTIFICADO=$t/firma.pfx LUMBRA_CERTIFICADO_SENHA=$senha \
  bash "$root/scripts/build-installer.sh" "$t/programas" "$versao" "$t/instalador.exe" 2>>"$t/saida.txt") ||
  { cat "$t/saida.txt"; die "the signed installer could not be built"; }
cat "$t/saida.txt"
for f in "${programas[@]}" "$instalador"; do
  verifica "$f" "$t/firma.pem" || { cat "$t/verificacao.txt"; die "$(basename "$f") does not verify against the firm's certificate"; }
  if verifica "$f" "$t/outra.pem"; then die "$(basename "$f") verifies against another certificate"; fi
  echo "$(basename "$f"): signed by the firm"
done
# One more signature than the programs and the installer: the uninstaller's, made inside makensis
# before it is packed into the installer.
assinados=$(grep -c "^assina-windows: signed " "$t/saida.txt" || true)
[ "$assinados" -eq $((${#programas[@]} + 2)) ] ||
  die "$assinados signatures for ${#programas[@]} programs, the uninstaller and the installer"
if grep -qF "$senha" "$t/saida.txt"; then die "the certificate's password shows in the output"; fi

echo "=== a wrong password: the build fails and does not show it"
cp "$pacote/lmupd.exe" "$t/errada.exe"
if LUMBRA_CERTIFICADO=$t/firma.pfx LUMBRA_CERTIFICADO_SENHA='outra senha qualquer' \
  bash "$root/scripts/assina-windows.sh" "$t/errada.exe" >"$t/errada.txt" 2>&1; then
  die "a wrong password signed"
fi
if grep -qF "outra senha qualquer" "$t/errada.txt"; then die "the wrong password shows in the output"; fi
cmp -s "$t/errada.exe" "$pacote/lmupd.exe" || die "a failed signature changed the program"

echo "=== without a certificate: nothing signed, and the build says so"
rm -rf "$t/programas"
cp -r "$pacote" "$t/programas"
instalador=$(bash "$root/scripts/build-installer.sh" "$t/programas" "$versao" "$t/sem-assinatura.exe" 2>"$t/saida.txt") ||
  { cat "$t/saida.txt"; die "the unsigned installer could not be built"; }
cat "$t/saida.txt"
grep -q "UNSIGNED" "$t/saida.txt" || die "the build does not say that the installer is unsigned"
if verifica "$instalador" "$t/firma.pem"; then die "the installer is signed without a certificate"; fi
