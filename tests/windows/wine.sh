#!/usr/bin/env bash
# The Windows programs under Wine, in a throwaway Wine prefix (the windows_wine tests).
#
#   wine.sh prefix-start PREFIX              create the prefix (wineboot)
#   wine.sh prefix-stop PREFIX               end its processes and remove it
#   wine.sh unit PREFIX WINBUILD             run every Windows test program of WINBUILD
#   wine.sh service PREFIX WINBUILD LMADMIN  lumbra.exe as the service LMSvc of Wine's service
#                                            manager, against the private MariaDB
#   wine.sh update PREFIX WINBUILD LMADMIN   lmupd.exe updating that service and rolling back, then
#                                            lmupd.exe as the service LMUpd
#   wine.sh telas PREFIX WINBUILD OUT        the wizard's pages with the look of Windows, as PNG
#                                            files in OUT, and LumbraSetup.exe started
#   wine.sh installer PREFIX WINBUILD LMADMIN  the office's installer in a fresh prefix of its own:
#                                            install, install over it (also over a program held
#                                            by a running process), uninstall
#   wine.sh imap-oauth PREFIX WINBUILD LMADMIN
#                                            lumbra.exe /AUTORIZAR-EMAIL against the tests' OAuth2
#                                            server, then the service reading the two mailboxes
#                                            so authorised from the private Dovecot
#   wine.sh dfe PREFIX WINBUILD LMADMIN      the HTTPS client with a company's certificate against
#                                            the DF-e stand-in, then the service fetching the
#                                            companies' NF-e and CT-e from it into their folders
#                                            and sending them to the private MariaDB
#
# WINBUILD is the build folder of scripts/build-windows.sh. A missing build fails the test and
# says so: a Windows build that broke must not look like a pass. Programs with windows (the
# wizard's) run on an X display of their own (Xvfb).
set -euo pipefail
# Wine writes the Windows names to the disk in the locale's encoding: UTF-8, or names with
# accents cannot be created. The programs' logs are Windows-1252: they are searched byte by byte.
export LC_ALL=C.UTF-8
grep() { LC_ALL=C command grep "$@"; }

die() { echo "wine.sh: $*" >&2; exit 1; }

[ $# -ge 2 ] || die "uso: wine.sh prefix-start|prefix-stop|unit|service|update|imap-oauth|dfe PREFIX ..."
command=$1
export WINEPREFIX=$2
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer dialogs
unset DISPLAY

# An X display of its own (Xvfb) for the programs with windows; ended by termina_tela.
xvfb_pid=""
tela() {
  command -v Xvfb >/dev/null || die "Xvfb is not installed (scripts/install-deps.sh installs xvfb)"
  local arquivo
  arquivo=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$arquivo" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$arquivo" ] && break
    sleep 0.1
  done
  [ -s "$arquivo" ] || die "Xvfb did not start"
  export DISPLAY=:$(cat "$arquivo")
  rm -f "$arquivo"
}
termina_tela() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}

# Tahoma, the wizard's face, is on every Windows; Debian's Wine carries its own (metric-compatible)
# Tahoma but leaves it out of a new prefix, whose programs then get DejaVu for it (wider, so the
# grid's columns cut their texts, and accents of capitals clipped): put in place as Windows has it.
fontes_windows() {
  local fonte
  for fonte in /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf; do
    [ -e "$fonte" ] || die "$fonte is missing (Debian's fonts-wine, which wine brings)"
    cp -f "$fonte" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
}

# One Wine session for a whole test: Wine starts the automatic services whenever its service
# manager starts, and ends them when its last process ends. A console program waiting on a pipe
# keeps the session open until the test ends (fd 9).
abre_sessao() {
  rm -f "$WINEPREFIX/sessao"
  mkfifo "$WINEPREFIX/sessao"
  wine cmd /c "set /p x=" <"$WINEPREFIX/sessao" >/dev/null 2>&1 &
  exec 9>"$WINEPREFIX/sessao"
  wine cmd /c exit >/dev/null 2>&1
}

# Waits up to 60 s for the state code $1 of the service $2 (LMSvc), printing the last query.
espera_estado() {
  local state=""
  for _ in $(seq 1 120); do
    state=$(wine sc query "${2:-LMSvc}" | tr -d '\r')
    if grep -Eq "STATE *: *$1 " <<<"$state"; then echo "$state"; return 0; fi
    sleep 0.5
  done
  echo "$state"
  return 1
}

# The private MariaDB of the fixture: its address, accounts and an SQL shell.
servidor_de_testes() {
  env_file=${LUMBRA_TEST_SERVERS:?}/mariadb/env
  [ -s "$env_file" ] || die "the MariaDB fixture did not run ($env_file)"
  db() { sed -n "s/^LUMBRA_TEST_DB_$1=//p" "$env_file"; }
  host=$(db HOST) port=$(db PORT)
  admin_user=$(db ADMIN_USER) admin_password=$(db ADMIN_PASSWORD)
  svc_user=$(db SVC_USER) svc_password=$(db SVC_PASSWORD)
  sql() { MYSQL_PWD=$admin_password mariadb --no-defaults -h "$host" -P "$port" -u "$admin_user" -N -B -e "$1"; }
  admin() { LMADMIN_PASSWORD=$admin_password "$lmadmin" --host "$host" --port "$port" --user "$admin_user" "$@"; }
  # A fixture whose server has a certificate: TLS over Schannel. (With db.ca, Connector/C asks
  # Schannel for a chain engine with an exclusive root, which Wine 8 refuses, so "verify" is
  # tried only against a certificate that Windows does not trust.)
  tls=off
  if [ -n "$(db CA)" ]; then tls=required; fi
}

# Copies the Windows program $1 to $2 with the last number of its file version raised by $3;
# prints the new version's digits.
com_versao() {
  python3 - "$@" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
# VS_FIXEDFILEINFO: its signature and structure version (the signature alone is also in the code).
cabecalho = struct.pack("<II", 0xFEEF04BD, 0x00010000)
i = b.find(cabecalho)
assert i > 0 and b.find(cabecalho, i + 1) < 0
ms, ls = struct.unpack_from("<II", b, i + 8)
ls += int(sys.argv[3])
struct.pack_into("<II", b, i + 8, ms, ls)
open(sys.argv[2], "wb").write(b)
print("%d%d%d%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
PY
}

needs_build() {
  local build=$1
  [ -s "$build/windows-tests.txt" ] && [ -s "$build/windows-programs.txt" ] ||
    die "no Windows build in $build: scripts/build-windows.sh failed or did not run (see its log)"
}

case $command in
prefix-start)
  command -v wine >/dev/null || die "wine is not installed (scripts/install-deps.sh installs it)"
  rm -rf "$WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1 || die "wineboot failed"
  fontes_windows
  wineserver -w
  echo "Wine prefix ready: $WINEPREFIX"
  ;;

prefix-stop)
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  ;;

unit)
  build=${3:?}
  needs_build "$build"
  [ -d "$WINEPREFIX/drive_c" ] || die "no Wine prefix at $WINEPREFIX"
  tela
  trap termina_tela EXIT
  failed=()
  # One program a line, perhaps followed by the filter that leaves out the cases Wine cannot run
  # (tests/windows/CMakeLists.txt says why).
  while read -r program filter; do
    [ -n "$program" ] || continue
    echo "=== $(basename "$program")"
    if [ -n "$filter" ]; then echo "NOT RUN under Wine (see tests/windows/CMakeLists.txt): ${filter#--gtest_filter=-}"; fi
    # The Connector/C DLL is found beside the programs, as on an office computer.
    cp -f "$(grep -i 'libmariadb.dll$' "$build/windows-programs.txt")" "$(dirname "$program")/" 2>/dev/null || true
    if ! (cd "$(dirname "$program")" && wine "$program" --gtest_brief=1 ${filter:+"$filter"}); then
      failed+=("$(basename "$program")")
    fi
  done <"$build/windows-tests.txt"
  ((${#failed[@]} == 0)) || die "failed under Wine: ${failed[*]}"
  ;;

service | update | imap-oauth | dfe)
  build=${3:?}
  lmadmin=${4:?}
  needs_build "$build"
  [ -d "$WINEPREFIX/drive_c" ] || die "no Wine prefix at $WINEPREFIX"
  servidor_de_testes

  # Waits up to 30 s for a line of the day's log.
  espera_log() {
    for _ in $(seq 1 300); do
      if cat "$folder"/LMSrv*.log 2>/dev/null | grep -q "$1"; then return 0; fi
      sleep 0.1
    done
    return 1
  }


  # lmupd.exe /VERIFICAR against the running service: a signed newer version replaces it while it
  # is stopped, and a newer one that cannot start is rolled back.
  atualizacao() {
    [ -e "$folder/lmupd.exe" ] || die "no lmupd.exe in $build"
    local chaves linha versao_nova
    rm -f "$WINEPREFIX/publicador.key"
    chaves=$(admin gerar-chaves --chave-secreta "$WINEPREFIX/publicador.key") || die "gerar-chaves failed"
    linha=$(grep '^update.publickey=' <<<"$chaves") || die "gerar-chaves printed no public key"
    printf '%s\r\n' "$linha" >>"$folder/LMInstall.cfg"

    # The new version: this lumbra.exe with the last number of its file version raised by one.
    versao_nova=$(com_versao "$folder/lumbra.exe" "$WINEPREFIX/lumbra-nova.exe" 1)
    echo "=== lmupd.exe /VERIFICAR: version $versao_nova published"
    admin publicar-versao --versao "$versao_nova" --programa "$WINEPREFIX/lumbra-nova.exe" \
      --chave-secreta "$WINEPREFIX/publicador.key" >/dev/null || die "publicar-versao failed"
    verificacao=$(wine 'C:\Lumbra\lmupd.exe' /VERIFICAR | tr -d '\r') || die "lmupd /VERIFICAR failed"
    echo "$verificacao"
    [ "$(tail -n1 <<<"$verificacao")" = "Conclusão: versão $versao_nova instalada e o serviço iniciado" ] ||
      die "lmupd /VERIFICAR does not end with what it did"
    espera_estado 4 >/dev/null || die "LMSvc is not running after the update"
    espera_log "Iniciando servico de captura de arquivos - versao $versao_nova" ||
      die "the service did not start with version $versao_nova"
    cmp -s "$folder/lumbra.exe" "$WINEPREFIX/lumbra-nova.exe" || die "lumbra.exe was not replaced"
    cmp -s "$folder/lumbra.old" "$build/service/lumbra.exe" || die "the previous program was not kept as lumbra.old"
    [ "$(cat "$folder/lumbra.ver")" = "$versao_nova"$'\r' ] || die "lumbra.ver does not hold $versao_nova"
    [ ! -e "$folder/lumbra.troca" ] || die "the record of the replacement is left after the update"

    echo "=== lmupd.exe /VERIFICAR: a version that cannot start is rolled back"
    # A Windows program that is no service (lmadmin.exe), carrying the next version.
    local recusada
    recusada=$(com_versao "$folder/lmadmin.exe" "$WINEPREFIX/nao-servico.exe" 2)
    admin publicar-versao --versao "$recusada" --programa "$WINEPREFIX/nao-servico.exe" \
      --chave-secreta "$WINEPREFIX/publicador.key" >/dev/null || die "publicar-versao failed"
    verificacao=$(wine 'C:\Lumbra\lmupd.exe' /VERIFICAR | tr -d '\r') || die "lmupd /VERIFICAR failed"
    echo "$verificacao"
    tail -n1 <<<"$verificacao" | grep -q "^Conclusão: versão nova $recusada posta no lugar, mas o serviço não iniciou" ||
      die "lmupd /VERIFICAR does not end with what it did"
    espera_estado 4 >/dev/null || die "LMSvc is not running after the roll-back"
    cmp -s "$folder/lumbra.exe" "$WINEPREFIX/lumbra-nova.exe" || die "the previous program was not put back"
    [ "$(head -n1 "$folder/lumbra.recusada" | tr -d '\r')" = "$recusada" ] || die "lumbra.recusada does not hold $recusada"
    grep -q "iniciado novamente com a vers" "$folder"/LMSrv*.log || die "no restart with the previous version in the log"
    [ ! -e "$folder/lumbra.troca" ] || die "the record of the replacement is left after the roll-back"
  }

  # Prints the registration of the service $1 where the service manager keeps it (Wine's sc has no
  # "qc") and fails unless every pattern after $1 matches a line of it, or when it has dependencies
  # or a load order group.
  confere_registro() {
    local nome=$1 registro expected
    shift
    registro=$(wine reg query "HKLM\\System\\CurrentControlSet\\Services\\$nome" | tr -d '\r')
    echo "$registro"
    for expected in "$@"; do
      grep -Eq "$expected" <<<"$registro" || die "the registration of $nome lacks $expected"
    done
    if grep -Eq 'DependOnService|Group' <<<"$registro"; then die "the registration of $nome has dependencies or a group"; fi
  }

  # lmupd.exe /INSTALL: the updater as a service of its own that Windows starts at boot under the
  # local system account; it waits for its first check, ends at once on a stop request, and
  # /UNINSTALL removes it.
  atualizador_servico() {
    echo "=== lmupd.exe /INSTALL"
    wine 'C:\Lumbra\lmupd.exe' /INSTALL | tr -d '\r' || die "lmupd /INSTALL failed"
    # No dependency either: stopping the capture service for a replacement must not need the
    # updater stopped first.
    confere_registro LMUpd 'Type +REG_DWORD +0x10$' 'Start +REG_DWORD +0x2$' 'ErrorControl +REG_DWORD +0x1$' \
      'ImagePath +REG_SZ +"C:\\Lumbra\\lmupd.exe"$' 'DisplayName +REG_SZ +Quorvane - atualizador$' \
      'ObjectName +REG_SZ +LocalSystem$'

    echo "=== net start LMUpd"
    wine net start LMUpd || die "net start LMUpd failed"
    espera_estado 4 LMUpd || die "LMUpd is not running after net start"
    # Its first check comes three hours after the start: the service waits, and a stop ends the wait.
    sleep 2
    espera_estado 4 LMUpd >/dev/null || die "LMUpd did not stay running"
    echo "=== net stop LMUpd"
    local antes=$SECONDS
    wine net stop LMUpd || die "net stop LMUpd failed"
    espera_estado 1 LMUpd || die "LMUpd is not stopped after net stop"
    ((SECONDS - antes <= 20)) || die "LMUpd took $((SECONDS - antes)) s to stop"
    espera_estado 4 >/dev/null || die "stopping the updater touched LMSvc"

    echo "=== lmupd.exe /UNINSTALL /SILENT"
    wine 'C:\Lumbra\lmupd.exe' /UNINSTALL /SILENT || die "lmupd /UNINSTALL failed"
    if wine sc query LMUpd >/dev/null 2>&1; then die "LMUpd is still registered after /UNINSTALL"; fi
  }

  # --- imap-oauth: the tests' OAuth2 server and the private Dovecot -----------------------------
  oauth() { sed -n "s/^LUMBRA_TEST_OAUTH_$1=//p" "$LUMBRA_TEST_SERVERS/oauth/env"; }
  imap() { sed -n "s/^LUMBRA_TEST_IMAP_$1=//p" "$LUMBRA_TEST_SERVERS/dovecot/env"; }
  controle() { # action [JSON body]
    local corpo=${2:-'{}'}
    curl -sfS -X POST -H 'Content-Type: application/json' -d "$corpo" "$(oauth CONTROL)/admin/$1"
  }
  windows() { printf 'Z:%s' "${1//\//\\}"; }  # a Linux path as Wine sees it

  # lumbra.exe /AUTORIZAR-EMAIL for both providers, with the test playing the person: approving
  # the device code (Microsoft) and being the browser that comes back to the loopback address
  # (Google). The tokens land in LMImap.tok, DPAPI-protected.
  autoriza_caixas() {
    [ -s "$LUMBRA_TEST_SERVERS/oauth/env" ] || die "the OAuth2 fixture did not run"
    [ -s "$LUMBRA_TEST_SERVERS/dovecot/env" ] || die "the Dovecot fixture did not run"
    controle reset >/dev/null || die "the OAuth2 server does not answer"
    printf '%s\r\n' "imap.ca=$(windows "$(imap CA)")" "oauth.microsoft.client_id=$(oauth MS_CLIENT)" \
      "oauth.microsoft.tenant=$(oauth TENANT)" "oauth.microsoft.authority=$(oauth AUTHORITY)" \
      "oauth.google.client_id=$(oauth GOOGLE_CLIENT)" "oauth.google.client_secret=$(oauth GOOGLE_SECRET)" \
      "oauth.google.auth_uri=$(oauth GOOGLE_AUTH_URI)" "oauth.google.token_uri=$(oauth GOOGLE_TOKEN_URI)" \
      "oauth.ca=$(windows "$(oauth CA)")" "oauth.timeout=20" >>"$folder/LMInstall.cfg"
    printf '%s\r\n' "|imapserver|$(imap HOST)|caixa1||n|\"C:\\Lumbra\\caixa1\"|$(imap PORT)|oauth2-microsoft|" \
      "|imapserver|$(imap HOST_993)|caixa2||n|\"C:\\Lumbra\\caixa2\"|993|oauth2-google|" >>"$folder/LMPub.dat"

    local saida=$WINEPREFIX/autoriza.txt linha="" pid
    echo "=== lumbra.exe /AUTORIZAR-EMAIL with a CA file that does not know the server: refused, nothing sent"
    if LUMBRA_OAUTH_CA=$(windows "$(imap CA)") wine 'C:\Lumbra\lumbra.exe' /AUTORIZAR-EMAIL caixa1 >"$saida" 2>&1; then
      cat "$saida"
      die "the server was accepted"
    fi
    tr -d '\r' <"$saida"
    grep -aq "Certificado do servidor 127.0.0.1 recusado" "$saida" || die "the refusal does not say why"
    local pedidos
    pedidos=$(curl -sfS "$(oauth CONTROL)/admin/state" |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["requests"].get(sys.argv[1], 0))' "/$(oauth TENANT)/oauth2/v2.0/devicecode")
    [ "$pedidos" = 0 ] || die "a request reached the server before its certificate was accepted"

    echo "=== lumbra.exe /AUTORIZAR-EMAIL caixa1 (device code, provider from the record)"
    wine 'C:\Lumbra\lumbra.exe' /AUTORIZAR-EMAIL caixa1 >"$saida" 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
      linha=$(grep -a -o 'digite o c.*digo [A-Z0-9]*' "$saida" || true)
      [ -n "$linha" ] && break
      sleep 0.1
    done
    [ -n "$linha" ] || { cat "$saida"; die "no device code was shown"; }
    controle device "{\"user_code\": \"${linha##* }\", \"username\": \"caixa1\"}" >/dev/null || die "approving failed"
    wait "$pid" || { cat "$saida"; die "/AUTORIZAR-EMAIL caixa1 failed"; }
    tr -d '\r' <"$saida"
    grep -aq "Caixa caixa1 autorizada." "$saida" || die "caixa1 was not authorised"

    echo "=== lumbra.exe /AUTORIZAR-EMAIL caixa2 google (browser and loopback redirect)"
    wine 'C:\Lumbra\lumbra.exe' /AUTORIZAR-EMAIL caixa2 google >"$saida" 2>&1 &
    pid=$!
    linha=""
    for _ in $(seq 1 300); do
      linha=$(tr -d '\r' <"$saida" | grep -a "^$(oauth GOOGLE_AUTH_URI)?" || true)
      [ -n "$linha" ] && break
      sleep 0.1
    done
    [ -n "$linha" ] || { cat "$saida"; die "no sign-in address was shown"; }
    local volta
    volta=$(curl -sfS --cacert "$(oauth CA)" -o /dev/null -w '%{redirect_url}' "$linha") || die "the authorization endpoint failed"
    [ "$(curl -sS -o /dev/null -w '%{http_code}' "$volta")" = 200 ] || die "the loopback address did not take the code"
    wait "$pid" || { cat "$saida"; die "/AUTORIZAR-EMAIL caixa2 failed"; }
    tr -d '\r' <"$saida"
    grep -aq "Caixa caixa2 autorizada." "$saida" || die "caixa2 was not authorised"
    [ "$(grep -ac '|LMPW:' "$folder/LMImap.tok")" = 2 ] || die "LMImap.tok does not hold two protected tokens"

    # One unread message with an invoice for each mailbox, and nothing else in it.
    local caixa
    for caixa in caixa1 caixa2; do
      doveadm -c "$(imap CONFIG)" expunge -u "$caixa" mailbox INBOX all || die "the mailbox $caixa could not be emptied"
      local novo
      novo="$(imap MAILDIR_ROOT)/$caixa/Maildir/new/$(date +%s).wine-$caixa"
      printf '%s\r\n' "From: fornecedor@exemplo.com.br" "To: $caixa@exemplo.com.br" "Subject: NF-e" \
        "MIME-Version: 1.0" 'Content-Type: multipart/mixed; boundary="b"' "" "--b" "Content-Type: text/plain" "" \
        "nota" "--b" 'Content-Type: application/xml; name="nota-wine.xml"' \
        'Content-Disposition: attachment; filename="nota-wine.xml"' "Content-Transfer-Encoding: base64" "" \
        "$(printf '<nfe>%s</nfe>' "$caixa" | base64)" "--b--" >"$novo"
      chown "$(imap MAIL_UID):$(imap MAIL_GID)" "$novo"
    done
  }

  # The first cycle reads both mailboxes with tokens from the OAuth2 server, and nothing secret
  # reaches the log, the events or the token file in clear.
  le_caixas() {
    echo "=== the first cycle reads the mailboxes (up to 150 s)"
    local caixa
    for caixa in caixa1 caixa2; do
      for _ in $(seq 1 1500); do
        [ -s "$folder/$caixa/nota-wine.xml" ] && break
        sleep 0.1
      done
      [ "$(cat "$folder/$caixa/nota-wine.xml" 2>/dev/null)" = "<nfe>$caixa</nfe>" ] ||
        { iconv -f WINDOWS-1252 -t UTF-8 "$folder"/LMSrv*.log | tr -d '\r'; die "the attachment of $caixa was not saved"; }
    done
    iconv -f WINDOWS-1252 -t UTF-8 "$folder"/LMSrv*.log | tr -d '\r' | grep -E "imapserver|caixa|Erro" || true
    [ "$(sql "select count(*) from monitor.mntr_log_dokrel where stacao='9' and dsacao in ('sucesso imapserver caixa1','sucesso imapserver caixa2')")" = 2 ] ||
      die "no \"9\" event for each mailbox"
    local segredos
    segredos=$(curl -sfS "$(oauth CONTROL)/admin/state" | python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)["tokens"]))')
    [ "$(grep -c . <<<"$segredos")" -ge 4 ] || die "the OAuth2 server lists no tokens"
    local eventos
    eventos=$(sql "select concat(dsacao, ' ', dsdetalhe) from monitor.mntr_log_dokrel")
    if grep -aqF -f <(printf '%s\n' "$segredos") "$folder"/LMSrv*.log "$folder/LMImap.tok" - <<<"$eventos"; then
      die "a token or secret stands in the log, the events or LMImap.tok"
    fi
  }

  # --- dfe: the DF-e stand-in with mutual TLS ----------------------------------------------------
  dfe() { sed -n "s/^LUMBRA_TEST_DFE_$1=//p" "$LUMBRA_TEST_SERVERS/dfe/env"; }
  dfe_controle() { # action [JSON body]
    local corpo=${2:-'{}'}
    curl -sfS -X POST -H 'Content-Type: application/json' -d "$corpo" "$(dfe CONTROL)/admin/$1"
  }
  conta_xml() { find "$1" -maxdepth 1 -name '*.xml' 2>/dev/null | wc -l; }

  # PostSoap12 of the Windows programs, case by case (ClienteHttpsDFe_wintest.exe).
  cliente_dfe() {
    [ -s "$LUMBRA_TEST_SERVERS/dfe/env" ] || die "the DFe fixture did not run"
    local programa
    programa=$(sed -n 1p "$build/windows-dfe.txt" 2>/dev/null)
    [ -f "$programa" ] || die "no ClienteHttpsDFe_wintest.exe in $build"
    echo "=== $(basename "$programa")"
    cp -f "$folder/libmariadb.dll" "$(dirname "$programa")/"
    (cd "$(dirname "$programa")" && LUMBRA_TESTE_DFE_DIR=$(windows "$(dfe DIR)") LUMBRA_TESTE_DFE_NFE_URL=$(dfe NFE_URL) \
      LUMBRA_TESTE_DFE_CONTROL=$(dfe CONTROL) wine "$programa" --gtest_brief=1) || die "$(basename "$programa") failed"
  }

  # Three companies with certificates, kept as the programs keep them (DPAPI): the head office with
  # the old Windows export (RC2-40), its branch with the modern file of the same certificate, and a
  # company whose certificate comes from an authority the stand-in does not trust.
  certificados_dfe() {
    local importa
    importa=$(sed -n 2p "$build/windows-dfe.txt" 2>/dev/null)
    [ -f "$importa" ] || die "no ImportaCertificado.exe in $build"
    dfe_controle reset >/dev/null || die "the DF-e stand-in does not answer"
    # The head office: two pages of NF-e (50 + 10) and three CT-e; the branch four NF-e; the
    # intruder two NF-e that it never gets.
    dfe_controle docs '{"tipo": "nfe", "cnpj": "11222333000181", "quantidade": 60}' >/dev/null
    dfe_controle docs '{"tipo": "cte", "cnpj": "11222333000181", "quantidade": 3}' >/dev/null
    dfe_controle docs '{"tipo": "nfe", "cnpj": "11222333000262", "quantidade": 4}' >/dev/null
    dfe_controle docs '{"tipo": "nfe", "cnpj": "55666777000188", "quantidade": 2}' >/dev/null
    printf '%s\r\n' "dfe.nfe.url=$(dfe NFE_URL)" "dfe.cte.url=$(dfe CTE_URL)" "dfe.ca=$(windows "$(dfe CA)")" \
      "dfe.timeout=20" "pub.min_age=0" >>"$folder/LMInstall.cfg"
    admin empresa --cnpj 11222333000262 --nome "Filial Wine Ltda" >/dev/null
    admin acesso --email wine@escritorio.com.br --cnpj 11222333000262 >/dev/null
    mkdir -p "$folder/alfa" "$folder/filial" "$folder/intrusa"
    printf '%s\r\n' '|publicar|11222333000181|"C:\Lumbra\alfa\*.xml"|0|' \
      '|publicar|11222333000262|"C:\Lumbra\filial\*.xml"|0|' >>"$folder/LMPub.dat"
    local empresa cnpj pfx pasta saida
    for empresa in "11222333000181 alfa-legado" "11222333000262 alfa" "55666777000188 intrusa C:\Lumbra\intrusa"; do
      read -r cnpj pfx pasta <<<"$empresa"
      printf 'senha-%s\n' "$pfx" >"$WINEPREFIX/senha-$pfx.txt"
      echo "=== ImportaCertificado.exe $cnpj $pfx.pfx"
      saida=$(wine "$importa" 'C:\Lumbra' "$cnpj" 35 "$(windows "$(dfe DIR)/$pfx.pfx")" "$(windows "$WINEPREFIX/senha-$pfx.txt")" \
        ${pasta:+"$pasta"} | tr -d '\r') || die "the certificate $pfx.pfx was not kept for $cnpj"
      echo "$saida"
      rm -f "$WINEPREFIX/senha-$pfx.txt"
      grep -q "^EMPRESA .*LTDA:" <<<"$saida" || die "the certificate's holder was not shown"
      grep -q '^senha=LMPW:' "$folder/LMCert/$cnpj.cfg" && grep -q '^pfx=LMPW:' "$folder/LMCert/$cnpj.cfg" ||
        die "LMCert/$cnpj.cfg does not hold the file and its password protected by DPAPI"
    done
    if grep -aq "senha-" "$folder"/LMCert/*.cfg; then die "a certificate's password stands in clear in LMCert"; fi
  }

  # The first cycle fetches: every document in its company's folder once, the intruder's handshake
  # refused with a clear line and an event while the others go on, the documents sent to the
  # server, and no password anywhere.
  recebe_dfe() {
    echo "=== the first cycle fetches the companies' NF-e and CT-e (up to 150 s)"
    for _ in $(seq 1 1500); do
      [ "$(conta_xml "$folder/alfa")" -ge 63 ] && [ "$(conta_xml "$folder/filial")" -ge 4 ] &&
        grep -aq "empresa 55666777000188" "$folder"/LMSrv*.log 2>/dev/null && break
      sleep 0.1
    done
    iconv -f WINDOWS-1252 -t UTF-8 "$folder"/LMSrv*.log | tr -d '\r' | grep -E "DF-e|distribui|Certificado" || true
    [ "$(conta_xml "$folder/alfa")" = 63 ] || die "the head office's folder holds $(conta_xml "$folder/alfa") documents, not 60 NF-e and 3 CT-e"
    [ "$(conta_xml "$folder/filial")" = 4 ] || die "the branch's folder holds $(conta_xml "$folder/filial") documents, not 4"
    [ "$(conta_xml "$folder/intrusa")" = 0 ] || die "the intruder got documents"
    ls "$folder/alfa" | grep -q -- '-procNFe\.xml$' && ls "$folder/alfa" | grep -q -- '-procEventoNFe\.xml$' &&
      ls "$folder/alfa" | grep -q -- '-procCTe\.xml$' || die "the documents are not named after what they are"
    grep -aq "DF-e: 60 documentos de NF-e recebidos para a empresa 11222333000181" "$folder"/LMSrv*.log ||
      die "no line for the head office's 60 NF-e"
    grep -aq "DF-e: 4 documentos de NF-e recebidos para a empresa 11222333000262" "$folder"/LMSrv*.log ||
      die "no line for the branch's 4 NF-e"
    grep -a "Erro na distribui.* da empresa 55666777000188: .*certificado digital da empresa" "$folder"/LMSrv*.log | tr -d '\r' ||
      die "the refused handshake of 55666777000188 is not told clearly"
    local pedidos
    pedidos=$(curl -sfS "$(dfe CONTROL)/admin/pedidos") || die "the stand-in does not list its requests"
    if grep -q '55666777000188' <<<"$pedidos"; then die "a request of the intruder got past the handshake"; fi
    [ "$(sql "select count(*) from monitor.mntr_log_dokrel where dsacao like 'Erro na distribui%55666777000188%' and stacao='E'")" -ge 1 ] ||
      die "no \"E\" event for the refused handshake"
    echo "=== the documents reach the server (up to 150 s)"
    local enviados=0
    for _ in $(seq 1 150); do
      enviados=$(sql "select count(*) from lumbra_dados.mntr_arq_receiver where cnpj_orig in ('11222333000181', '11222333000262')")
      [ "$enviados" -ge 67 ] && break
      sleep 1
    done
    [ "$enviados" = 67 ] || die "$enviados of the 67 documents reached the server"
    local eventos
    eventos=$(sql "select concat(dsacao, ' ', dsdetalhe) from monitor.mntr_log_dokrel")
    if grep -aq "senha-alfa\|senha-intrusa" "$folder"/LMSrv*.log "$folder"/LMCert/*.cfg - <<<"$eventos"; then
      die "a certificate's password stands in the log, the events or LMCert"
    fi
  }

  folder=$WINEPREFIX/drive_c/Lumbra
  rm -rf "$folder"
  mkdir -p "$folder"
  while IFS= read -r file; do
    if [ -n "$file" ]; then cp "$file" "$folder/"; fi
  done <"$build/windows-programs.txt"

  # The office's user on the server, and the settings the service reads from its folder.
  sql "delete from monitor.mntr_log_dokrel; delete from sped0000.cad_acessos; delete from sped0000.login; delete from sped0000.lmvers; delete from sped0000.cad_empresas"
  printf 'segredo-wine\n' >"$WINEPREFIX/senha.txt"
  admin usuario --email wine@escritorio.com.br --cpf 12345678909 --senha-arquivo "$WINEPREFIX/senha.txt" >/dev/null
  admin empresa --cnpj 11222333000181 --nome "Empresa de Serviços Wine Ltda" >/dev/null
  admin acesso --email wine@escritorio.com.br --cnpj 11222333000181 >/dev/null
  instalacao() { # db.tls value
    printf 'db.user=%s\r\ndb.password=%s\r\ndb.port=%s\r\ndb.tls=%s\r\n' \
      "$svc_user" "$svc_password" "$port" "$1" >"$folder/LMInstall.cfg"
  }
  instalacao "$tls"

  abre_sessao
  # Whatever happens, the service is stopped and removed at the end, so that the next test of this
  # prefix can register it again (a running service removed stays "marked for deletion").
  remove_servico() {
    if wine sc query LMSvc >/dev/null 2>&1; then
      wine net stop LMSvc >/dev/null 2>&1 || true
      espera_estado 1 >/dev/null || true
      wine 'C:\Lumbra\lumbra.exe' /UNINSTALL /SILENT >/dev/null 2>&1 || true
    fi
    if wine sc query LMUpd >/dev/null 2>&1; then
      wine 'C:\Lumbra\lmupd.exe' /UNINSTALL /SILENT >/dev/null 2>&1 || true
    fi
  }
  trap 'remove_servico; exec 9>&-; termina_tela' EXIT
  remove_servico

  echo "=== lumbra.exe /? prints its usage and ends (it used to start the service in the foreground)"
  ajuda=$(timeout 60 wine 'C:\Lumbra\lumbra.exe' '/?' | tr -d '\r') || die "lumbra.exe /? failed or did not end"
  grep -q '^Uso: lumbra ' <<<"$ajuda" || die "lumbra.exe /? printed no usage: $ajuda"
  ! ls "$folder"/LMSrv*.log >/dev/null 2>&1 || die "lumbra.exe /? started the service (a log was written)"

  echo "=== lumbra.exe /INSTALL /SILENT"
  wine 'C:\Lumbra\lumbra.exe' /INSTALL /SILENT || die "/INSTALL failed"
  [ -s "$folder/LMPub.dat" ] || die "/INSTALL wrote no LMPub.dat template"
  grep -q "Servi.*o Instalado" "$folder"/LMSrv*.log || die "no install line in the log"
  confere_registro LMSvc 'Type +REG_DWORD +0x110$' 'Start +REG_DWORD +0x2$' 'ErrorControl +REG_DWORD +0x1$' \
    'ImagePath +REG_SZ +"C:\\Lumbra\\lumbra.exe"$' 'DisplayName +REG_SZ +Quorvane$' 'ObjectName +REG_SZ +LocalSystem$'
  eventos=$(wine reg query 'HKLM\System\CurrentControlSet\Services\EventLog\Application\LMSvc' | tr -d '\r')
  grep -Eq 'EventMessageFile +REG_EXPAND_SZ +C:\\Lumbra\\lumbra.exe$' <<<"$eventos" ||
    die "the event log source is not registered"
  wine sc query LMSvc | tr -d '\r' | grep -Eq 'STATE *: *1' || die "LMSvc should be stopped right after /INSTALL"

  # The mail and DF-e tests wait for the first cycle, which comes the shortest interval after the
  # start.
  sendtime=3600
  case $command in imap-oauth | dfe) sendtime=60 ;; esac
  printf '%s\r\n' "|cfg|servername|$host|" "|cfg|driverbd|mysql-5|" "|cfg|libbd|libmysql55.dll|" \
    "|cfg|loginuser|wine@escritorio.com.br|" "|cfg|passuser|segredo-wine|" "|cfg|sendtime|$sendtime|" \
    "|cfg|idcomput|wine|" >"$folder/LMPub.dat"
  [ "$command" = imap-oauth ] && autoriza_caixas
  if [ "$command" = dfe ]; then
    cliente_dfe
    certificados_dfe
  fi

  if [ "$tls" != off ] && [ "$command" = service ]; then
    echo "=== db.tls=verify: a server certificate from an authority Windows does not know is refused"
    instalacao verify
    wine net start LMSvc >/dev/null || die "net start failed"
    espera_estado 4 >/dev/null || die "LMSvc is not running after net start"
    espera_log "Executando servico" || die "the service did not log its start"
    grep -a "Falha ao conectar" "$folder"/LMSrv*.log | tr -d '\r' || die "the unverified server was not refused"
    if grep -q "Sistema enviando arquivos" "$folder"/LMSrv*.log; then die "the unverified server was accepted"; fi
    wine net stop LMSvc >/dev/null || die "net stop failed"
    espera_estado 1 >/dev/null || die "LMSvc is not stopped after net stop"
    [ -z "$(sql "select id from monitor.mntr_log_dokrel")" ] || die "an event reached the unverified server"
    rm -f "$folder"/LMSrv*.log "$folder/LMPub.log"
    instalacao "$tls"
  fi

  echo "=== net start LMSvc (db.tls=$tls)"
  wine net start LMSvc || die "net start failed"
  # The start (settings, the user's check on the server) runs while the state is START_PENDING.
  espera_estado 4 || die "LMSvc is not running after net start"
  espera_log "Executando servico" || { cat "$folder"/LMSrv*.log 2>/dev/null; die "the service did not log its start"; }
  grep -q "Sistema enviando arquivos para $host" "$folder"/LMSrv*.log ||
    { cat "$folder"/LMSrv*.log; die "the user check did not pass"; }
  [ "$(sql "select distinct stacao from monitor.mntr_log_dokrel where dsacao='servico iniciado'")" = 1 ] ||
    die "no \"1\" event on the server"
  # The version file, written when the updater lies beside the service: the digits of the version
  # resource of lumbra.exe.
  if [ -e "$folder/lmupd.exe" ]; then
    versao=$(tr -d . <"$build/windows-version.txt")
    [ "$(cat "$folder/lumbra.ver")" = "$versao"$'\r' ] || die "lumbra.ver does not hold $versao"
  fi

  if [ "$command" = dfe ]; then
    recebe_dfe
    wine net stop LMSvc >/dev/null || die "net stop failed"
    espera_estado 1 >/dev/null || die "LMSvc is not stopped after net stop"
    wine 'C:\Lumbra\lumbra.exe' /UNINSTALL /SILENT || die "/UNINSTALL failed"
    exit 0
  fi

  if [ "$command" = imap-oauth ]; then
    le_caixas
    wine net stop LMSvc >/dev/null || die "net stop failed"
    espera_estado 1 >/dev/null || die "LMSvc is not stopped after net stop"
    wine 'C:\Lumbra\lumbra.exe' /UNINSTALL /SILENT || die "/UNINSTALL failed"
    exit 0
  fi

  if [ "$command" = update ]; then
    atualizacao
    atualizador_servico
    wine net stop LMSvc >/dev/null || die "net stop failed"
    espera_estado 1 >/dev/null || die "LMSvc is not stopped after net stop"
    wine 'C:\Lumbra\lumbra.exe' /UNINSTALL /SILENT || die "/UNINSTALL failed"
    exit 0
  fi

  # The service control client of the wizard and the updater, against this real service.
  control_tests=$(grep . "$build/windows-service-tests.txt" 2>/dev/null || true)
  [ -n "$control_tests" ] || die "no service control test program in $build"
  for program in $control_tests; do
    echo "=== $(basename "$program")"
    cp -f "$folder/libmariadb.dll" "$(dirname "$program")/"
    (cd "$(dirname "$program")" && wine "$program" --gtest_brief=1) || die "$(basename "$program") failed"
  done

  # The wizard in the service's folder: it signs in, stops the service, saves LMPub.dat, and its
  # final panel starts the service (which then signs in with what was saved) and stops it again.
  setup_tests=$(grep . "$build/windows-setup-service-tests.txt" 2>/dev/null || true)
  [ -n "$setup_tests" ] || die "no wizard test program in $build"
  tela
  for program in $setup_tests; do
    echo "=== $(basename "$program")"
    cp -f "$folder/libmariadb.dll" "$(dirname "$program")/"
    (cd "$(dirname "$program")" &&
      LUMBRA_TESTE_PASTA_SERVICO='C:\Lumbra\' LUMBRA_TESTE_SERVIDOR=$host LUMBRA_TESTE_EMAIL=wine@escritorio.com.br \
      LUMBRA_TESTE_SENHA=segredo-wine LUMBRA_TESTE_CNPJ=11222333000181 wine "$program" --gtest_brief=1) ||
      die "$(basename "$program") failed"
  done
  wine net start LMSvc >/dev/null || die "net start failed after the wizard"
  espera_estado 4 >/dev/null || die "LMSvc is not running after the wizard"

  echo "=== net stop LMSvc"
  wine net stop LMSvc || die "net stop failed"
  espera_estado 1 || die "LMSvc is not stopped after net stop"
  grep -q "Iniciando processo de parada do servico..." "$folder"/LMSrv*.log || die "no stop sequence in the log"
  [ "$(sql "select distinct stacao from monitor.mntr_log_dokrel where dsacao='servico parado'")" = 0 ] ||
    die "no \"0\" event on the server"
  [ -e "$folder/LMPub.log" ] || die "the stop did not write LMPub.log"

  echo "=== lumbra.exe /UNINSTALL /SILENT"
  wine 'C:\Lumbra\lumbra.exe' /UNINSTALL /SILENT || die "/UNINSTALL failed"
  if wine sc query LMSvc >/dev/null 2>&1; then die "LMSvc is still registered after /UNINSTALL"; fi
  if wine reg query 'HKLM\System\CurrentControlSet\Services\EventLog\Application\LMSvc' >/dev/null 2>&1; then
    die "the event log source is still registered after /UNINSTALL"
  fi
  grep -q "Concluido processo de desinstalacao" "$folder"/LMSrv*.log || die "no uninstall line in the log"
  echo "--- the day's log"
  iconv -f WINDOWS-1252 -t UTF-8 "$folder"/LMSrv*.log | tr -d '\r'
  ;;

telas)
  build=${3:?}
  saida=$(realpath -m "${4:?}")
  needs_build "$build"
  [ -d "$WINEPREFIX/drive_c" ] || die "no Wine prefix at $WINEPREFIX"
  programa=$(grep . "$build/windows-telas.txt" 2>/dev/null) || die "no LumbraSetup_telas.exe in $build"
  rm -rf "$saida"
  mkdir -p "$saida"
  tela
  trap termina_tela EXIT
  # Wine passes the variables on; the folder as Windows names it.
  destino="Z:${saida//\//\\}"
  echo "=== the wizard's pages"
  (cd "$(dirname "$programa")" && LUMBRA_TELAS_DIR=$destino wine "$programa" --gtest_brief=1) ||
    die "LumbraSetup_telas.exe failed"
  echo "=== the folder browser"
  navegador=$(grep 'AssistenteWindows_test' "$build/windows-tests.txt") || die "no AssistenteWindows_test.exe in $build"
  (cd "$(dirname "$navegador")" && LUMBRA_TELAS_DIR=$destino wine "$navegador" --gtest_brief=1 \
    --gtest_filter='*FolderBrowser*') || die "the folder browser test failed"

  echo "=== LumbraSetup.exe starts"
  pasta=$WINEPREFIX/drive_c/LumbraTelas
  rm -rf "$pasta"
  mkdir -p "$pasta"
  while IFS= read -r file; do
    if [ -n "$file" ]; then cp "$file" "$pasta/"; fi
  done <"$build/windows-programs.txt"
  cp "$saida/logo.png" "$pasta/" 2>/dev/null || true
  printf '[GERAL]\r\nServidor=127.0.0.1\r\nDriverBD=mysql-4.1\r\nLibBD=libmysql41.dll\r\nnmSistema=Quorvane\r\n' \
    >"$pasta/lumbrasetup.cfg"
  (cd "$pasta" && exec wine 'C:\LumbraTelas\LumbraSetup.exe') >/dev/null 2>&1 &
  wizard=$!
  # Whatever ends the script, the wizard and Wine's processes end with it: they hold the test's
  # output open, and the test would wait for them until its time-out.
  trap 'kill "$wizard" 2>/dev/null || true; wineserver -k 2>/dev/null || true; termina_tela' EXIT
  janela=""
  # Bounded by the clock, not by a count of tries: on a loaded machine one look at the window
  # tree can take a second.
  limite=$(($(date +%s) + 60))
  while [ "$(date +%s)" -lt "$limite" ]; do
    # No such window yet is no error: grep finding nothing must not end the script.
    janela=$(timeout 10 xwininfo -root -tree 2>/dev/null | grep -F '"LumbraSetup"' | awk '{print $1}' | head -n1 || true)
    [ -n "$janela" ] && break
    kill -0 "$wizard" 2>/dev/null || die "LumbraSetup.exe ended before showing its window"
    sleep 0.1
  done
  [ -n "$janela" ] || die "LumbraSetup.exe showed no window in 60 s"
  sleep 2
  timeout 30 xwd -id "$janela" -silent >"$saida/janela.xwd" || die "xwd failed"
  python3 "$(dirname "$0")/xwd2png.py" "$saida/janela.xwd" "$saida/0-LumbraSetup.exe.png"
  rm -f "$saida/janela.xwd"
  kill "$wizard" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$pasta"
  ls -1 "$saida"/*.png
  ;;

installer)
  build=${3:?}
  lmadmin=${4:?}
  needs_build "$build"
  versao=$(cat "$build/windows-version.txt")
  pacote=$build/package/lumbra-windows-$versao
  [ -d "$pacote" ] || die "no program folder $pacote (scripts/build-windows.sh)"
  servidor_de_testes
  root=$(cd "$(dirname "$0")/../.." && pwd)

  echo "=== a fresh Wine prefix"
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || die "wineboot failed"
  fontes_windows
  wineserver -w
  trabalho=$(mktemp -d)
  trap 'exec 9>&- 2>/dev/null; wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX" "$trabalho"' EXIT
  abre_sessao

  # The firm's files, as a firm builds its installer once for all its offices.
  printf 'db.user=%s\r\ndb.password=%s\r\ndb.port=%s\r\ndb.tls=%s\r\n' "$svc_user" "$svc_password" "$port" "$tls" \
    >"$trabalho/LMInstall.cfg"
  printf '[GERAL]\r\nServidor=%s\r\nDriverBD=mysql-5\r\nLibBD=libmysql55.dll\r\nnmSistema=Quorvane\r\nshowdll=0\r\n' "$host" \
    >"$trabalho/lumbrasetup.cfg"
  python3 - "$trabalho/logo.png" <<'PY'
import struct, sys, zlib
def pedaco(t, c): return struct.pack(">I", len(c)) + t + c + struct.pack(">I", zlib.crc32(t + c))
linhas = b"".join(b"\0" + b"\x2b\x6c\xb0" * 40 for _ in range(20))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + pedaco(b"IHDR", struct.pack(">IIBBBBB", 40, 20, 8, 2, 0, 0, 0))
                              + pedaco(b"IDAT", zlib.compress(linhas)) + pedaco(b"IEND", b""))
PY
  firma=(--lminstall "$trabalho/LMInstall.cfg" --lumbrasetup "$trabalho/lumbrasetup.cfg" --logo "$trabalho/logo.png")
  instalador=$(bash "$root/scripts/build-installer.sh" "$pacote" "$versao" "$trabalho/instalador.exe" "${firma[@]}") ||
    die "the installer could not be built"

  pasta="$WINEPREFIX/drive_c/Program Files/Lumbra"
  menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  chave='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumbra'
  instala() { # installer: runs it silently; every step must succeed (exit status 0)
    local rc=0
    wine "$1" /S || rc=$?
    [ "$rc" -eq 0 ] || die "$(basename "$1") /S failed (exit status $rc)"
  }

  echo "=== instalador /S into the fresh prefix"
  instala "$instalador"
  for f in lumbra.exe lmupd.exe lmadmin.exe LumbraSetup.exe libmariadb.dll LEIAME-Windows.txt desinstalar.exe; do
    [ -f "$pasta/$f" ] || die "$f was not installed"
  done
  for f in LMInstall.cfg lumbrasetup.cfg logo.png; do
    cmp -s "$pasta/$f" "$trabalho/$f" || die "the firm's $f is not in place"
  done
  espera_estado 4 >/dev/null || die "LMSvc is not running after the installation"
  wine reg query 'HKLM\System\CurrentControlSet\Services\LMSvc' | tr -d '\r' |
    grep -Eq 'ImagePath +REG_SZ +"C:\\Program Files\\Lumbra\\lumbra.exe"$' || die "LMSvc does not run the installed lumbra.exe"
  [ -f "$menu/Configurar Quorvane.lnk" ] || die "no Start-menu entry \"Configurar Quorvane\""
  python3 - "$menu/Configurar Quorvane.lnk" <<'PY' || die "the Start-menu entry does not start LumbraSetup.exe"
import sys
b = open(sys.argv[1], "rb").read()
sys.exit(0 if b"LumbraSetup.exe" in b or "LumbraSetup.exe".encode("utf-16-le") in b else 1)
PY
  wine reg query "$chave" /v UninstallString >/dev/null 2>&1 || die "no uninstall entry in the registry"
  grep -aq "Executando servico" "$pasta"/LMSrv*.log || die "the service logged no start"
  espera_estado 4 LMUpd >/dev/null || die "the updater's service LMUpd is not running after the installation"
  wine reg query 'HKLM\System\CurrentControlSet\Services\LMUpd' | tr -d '\r' |
    grep -Eq 'ImagePath +REG_SZ +"C:\\Program Files\\Lumbra\\lmupd.exe"$' || die "LMUpd does not run the installed lmupd.exe"

  echo "=== the office configures it; a new installer goes over it"
  wine net stop LMSvc >/dev/null || die "net stop failed"
  espera_estado 1 >/dev/null || die "LMSvc did not stop"
  sql "delete from monitor.mntr_log_dokrel; delete from sped0000.cad_acessos; delete from sped0000.login; delete from sped0000.lmvers"
  printf 'segredo-instalador\n' >"$trabalho/senha.txt"
  admin usuario --email instalador@escritorio.com.br --cpf 12345678909 --senha-arquivo "$trabalho/senha.txt" >/dev/null
  printf '%s\r\n' "|cfg|servername|$host|" "|cfg|driverbd|mysql-5|" "|cfg|libbd|libmysql55.dll|" \
    "|cfg|loginuser|instalador@escritorio.com.br|" "|cfg|passuser|segredo-instalador|" "|cfg|sendtime|3600|" \
    "|cfg|idcomput|instalador|" >"$pasta/LMPub.dat"
  printf '%s\r\n' '...' >"$pasta/LMPub.log"
  printf '# a conta do escritório\r\n' >>"$pasta/LMInstall.cfg"
  for f in LMPub.dat LMPub.log LMInstall.cfg; do cp "$pasta/$f" "$trabalho/escritorio-$f"; done
  wine net start LMSvc >/dev/null || die "net start failed"
  espera_estado 4 >/dev/null || die "LMSvc did not start"

  # The new installer carries a newer lumbra.exe and another LMInstall.cfg of the firm.
  cp -r "$pacote" "$trabalho/nova"
  versao_nova=$(com_versao "$pacote/lumbra.exe" "$trabalho/nova/lumbra.exe" 1)
  printf '# outra versao da firma\r\n' >>"$trabalho/LMInstall.cfg"
  novo=$(bash "$root/scripts/build-installer.sh" "$trabalho/nova" "$versao" "$trabalho/instalador-novo.exe" "${firma[@]}") ||
    die "the second installer could not be built"
  inicios=$(cat "$pasta"/LMSrv*.log | grep -ac "Executando servico")
  instala "$novo"
  cmp -s "$pasta/lumbra.exe" "$trabalho/nova/lumbra.exe" || die "lumbra.exe was not replaced"
  for f in LMPub.dat LMInstall.cfg; do
    cmp -s "$pasta/$f" "$trabalho/escritorio-$f" || die "the office's $f was not kept"
  done
  [ -s "$pasta/LMPub.log" ] || die "LMPub.log was not kept"
  espera_estado 4 >/dev/null || die "LMSvc is not running after the installation over it"
  for _ in $(seq 1 300); do
    grep -aq "Iniciando servico de captura de arquivos - versao $versao_nova" "$pasta"/LMSrv*.log && break
    sleep 0.1
  done
  grep -aq "Iniciando servico de captura de arquivos - versao $versao_nova" "$pasta"/LMSrv*.log ||
    die "the service was not restarted on the new lumbra.exe ($versao_nova)"
  [ "$(cat "$pasta"/LMSrv*.log | grep -ac "Executando servico")" -gt "$inicios" ] || die "no new start in the kept log"
  espera_estado 4 LMUpd >/dev/null || die "LMUpd is not running after the installation over it"
  grep -aq "Sistema enviando arquivos para $host" "$pasta"/LMSrv*.log ||
    die "the service did not sign in with the office's settings and the firm's account"

  echo "=== a program held by a running process: the installation fails and says so; the next one replaces it"
  # ServicoDemorado.exe in place of lumbra.exe holds its own file: started from a console until its
  # input ends; started as LMSvc until a few seconds after it reported the stopped state.
  demorado=$(cat "$build/windows-servico-demorado.txt")
  [ -f "$demorado" ] || die "no ServicoDemorado.exe in $build (scripts/build-windows.sh)"
  wine net stop LMSvc >/dev/null || die "net stop failed"
  espera_estado 1 >/dev/null || die "LMSvc did not stop"
  # Renamed into place from the Linux side, which leaves the old file to a process still ending.
  cp "$demorado" "$pasta/demorado.tmp" && mv -f "$pasta/demorado.tmp" "$pasta/lumbra.exe"
  mkfifo "$trabalho/segura"
  wine 'C:\Program Files\Lumbra\lumbra.exe' <"$trabalho/segura" >"$trabalho/segura.txt" 2>&1 &
  segura=$!
  exec 8>"$trabalho/segura"
  for _ in $(seq 1 600); do
    grep -q "segurando" "$trabalho/segura.txt" && break
    sleep 0.1
  done
  grep -q "segurando" "$trabalho/segura.txt" || die "ServicoDemorado.exe did not start"
  rc=0
  wine "$novo" /S || rc=$?
  [ "$rc" -eq 2 ] || die "the installer ended with exit status $rc while lumbra.exe was held (expected 2)"
  cmp -s "$pasta/lumbra.exe" "$demorado" || die "the held lumbra.exe was changed"
  exec 8>&-
  wait "$segura" || die "ServicoDemorado.exe failed"
  # That installation started LMSvc on the program it found in place: ServicoDemorado.exe.
  espera_estado 4 >/dev/null || die "LMSvc is not running after the failed installation"
  instala "$novo"
  cmp -s "$pasta/lumbra.exe" "$trabalho/nova/lumbra.exe" || die "lumbra.exe was not replaced after its service stopped"
  espera_estado 4 >/dev/null || die "LMSvc is not running after the installation"

  echo "=== desinstalar.exe /S"
  wine "$pasta/desinstalar.exe" /S || die "the uninstaller failed (exit status $?)"
  # The uninstaller runs on from a copy of itself and removes the original at its end.
  for _ in $(seq 1 600); do
    [ -e "$pasta/desinstalar.exe" ] || break
    sleep 0.2
  done
  [ ! -e "$pasta/desinstalar.exe" ] || die "the uninstaller did not finish in 120 s"
  sleep 1
  if wine sc query LMSvc >/dev/null 2>&1; then die "LMSvc is still registered"; fi
  if wine sc query LMUpd >/dev/null 2>&1; then die "LMUpd is still registered"; fi
  for f in lumbra.exe lmupd.exe lmadmin.exe LumbraSetup.exe libmariadb.dll lumbrasetup.cfg logo.png; do
    [ ! -e "$pasta/$f" ] || die "$f was not removed"
  done
  for f in LMPub.dat LMInstall.cfg; do
    cmp -s "$pasta/$f" "$trabalho/escritorio-$f" || die "the office's $f was not kept by the uninstaller"
  done
  [ -s "$pasta/LMPub.log" ] || die "LMPub.log was not kept by the uninstaller"
  ls "$pasta"/LMSrv*.log >/dev/null 2>&1 || die "the logs were not kept by the uninstaller"
  [ ! -e "$menu/Configurar Quorvane.lnk" ] || die "the Start-menu entry is still there"
  if wine reg query "$chave" >/dev/null 2>&1; then die "the uninstall entry is still in the registry"; fi
  echo "--- left in $pasta"
  ls -1 "$pasta"
  ;;

*) die "unknown command $command" ;;
esac
