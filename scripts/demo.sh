#!/usr/bin/env bash
# The product's main job on this machine: a local MariaDB (started here, in .demo/ of the
# checkout), a demo user and company, and the capture service running in the foreground on a
# demo folder. Files saved into .demo/empresa/ are published to the server; the day's activity
# log is shown as it grows. Ctrl+C stops the service (cleanly) and the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$root/.demo
build=$root/build-demo

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMBRA_TESTS=OFF -DLUMBRA_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumbra lmadmin

mkdir -p "$demo/app" "$demo/empresa"
bash "$root/tests/fixtures/mariadb.sh" start "$demo/mariadb" "$build/admin/lmadmin" "$root/server/schema.sql"
# shellcheck disable=SC1091
source "$demo/mariadb/env"

admin() { LMADMIN_PASSWORD=$LUMBRA_TEST_DB_ADMIN_PASSWORD "$build/admin/lmadmin" --host 127.0.0.1 \
            --port "$LUMBRA_TEST_DB_PORT" --user "$LUMBRA_TEST_DB_ADMIN_USER" "$@"; }
echo "demo123" | admin usuario --email demo@escritorio.com.br --cpf 12345678909 --status A >/dev/null
admin empresa --cnpj 11.222.333/0001-81 --nome "Empresa Demonstração Ltda" >/dev/null
admin acesso --email demo@escritorio.com.br --cnpj 11222333000181 >/dev/null

# The program folder: the service, its installation settings and its instruction file.
cp "$build/service/lumbra" "$demo/app/lumbra"
export LUMBRA_MACHINE_KEY=$demo/machine.key
umask 077
cat > "$demo/app/LMInstall.cfg" <<CFG
db.user=$LUMBRA_TEST_DB_SVC_USER
db.password=$LUMBRA_TEST_DB_SVC_PASSWORD
db.port=$LUMBRA_TEST_DB_PORT
db.tls=verify
db.ca=$LUMBRA_TEST_DB_CA
CFG
umask 022
printf '%s\r\n' \
  "# Configuração de demonstração" \
  "|cfg|servername|127.0.0.1|" \
  "|cfg|loginuser|demo@escritorio.com.br|" \
  "|cfg|passuser|demo123|" \
  "|cfg|sendtime|60|" \
  "|cfg|sendfiles|25|" \
  "|cfg|idcomput|demo|" \
  "|publicar|11.222.333/0001-81|\"$demo/empresa/*.*\"|0|" > "$demo/app/LMPub.dat"
# A list that is not empty: the files already in the folder are sent too.
[ -s "$demo/app/LMPub.log" ] || printf '...\r\n' > "$demo/app/LMPub.log"
[ -n "$(ls -A "$demo/empresa")" ] || printf '<nfe>demonstração</nfe>\r\n' > "$demo/empresa/nota-demo.xml"

log="$demo/app/LMSrv$(date +%Y%m%d).log"
touch "$log"
echo
echo "Serviço em execução. Salve arquivos em $demo/empresa/ : a cada 60 s eles vão ao servidor."
echo "Consulte o que chegou com:"
echo "  LMADMIN_PASSWORD=\$(sed -n 's/^LUMBRA_TEST_DB_ADMIN_PASSWORD=//p' $demo/mariadb/env) \\"
echo "    mariadb -h 127.0.0.1 -P $LUMBRA_TEST_DB_PORT -u $LUMBRA_TEST_DB_ADMIN_USER -p\"\$LMADMIN_PASSWORD\" \\"
echo "    -e 'select reg,nome_arq_orig,tamanho_arq from monitor.mntr_arq_receiver'"
echo "Ctrl+C encerra."
echo

"$demo/app/lumbra" &
service_pid=$!
# The log is written in Windows-1252, as on the offices' computers; shown here in the terminal's UTF-8.
tail -n +1 -F "$log" 2>/dev/null | while IFS= read -r line; do printf '%s\n' "${line%$'\r'}" | iconv -f WINDOWS-1252 -t UTF-8; done &
tail_pid=$!
stop() {
  trap - INT TERM EXIT
  kill -TERM "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  sleep 0.5
  kill "$tail_pid" 2>/dev/null || true
  pkill -P $$ tail 2>/dev/null || true
  bash "$root/tests/fixtures/mariadb.sh" stop "$demo/mariadb"
}
trap stop INT TERM EXIT
wait "$service_pid"
