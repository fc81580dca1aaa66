#!/usr/bin/env bash
# How many files a crash sends twice: the real lumbra program publishes a folder of files to a
# private MariaDB and is killed with SIGKILL at a random moment of its batch, several times; a last
# run sends the rest and stops cleanly. Prints, per kill, how many files were on the server, and
# at the end how many files reached the server more than once.
#   bench/crash.sh [KILLS] [FILES]        (defaults 5 and 2000; each kill waits one 60 s cycle)
# Uses the Release build of bench/run.sh (build-bench) when present, else build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kills=${1:-5}
files=${2:-2000}
build=$root/build-bench
[[ -x $build/service/lumbra && -x $build/admin/lmadmin ]] || build=$root/build
work=$(mktemp -d /tmp/lumbra-crash.XXXXXX)
pid=""
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null || true
  bash "$root/tests/fixtures/mariadb.sh" stop "$work/mariadb"
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/tests/fixtures/mariadb.sh" start "$work/mariadb" "$build/admin/lmadmin" "$root/server/schema.sql" >/dev/null
# shellcheck disable=SC1091
source "$work/mariadb/env"
admin() { LMADMIN_PASSWORD=$LUMBRA_TEST_DB_ADMIN_PASSWORD "$build/admin/lmadmin" --host 127.0.0.1 \
            --port "$LUMBRA_TEST_DB_PORT" --user "$LUMBRA_TEST_DB_ADMIN_USER" "$@"; }
sql() { mariadb --no-defaults -N -h 127.0.0.1 -P "$LUMBRA_TEST_DB_PORT" -u "$LUMBRA_TEST_DB_ADMIN_USER" \
          -p"$LUMBRA_TEST_DB_ADMIN_PASSWORD" --ssl-ca="$LUMBRA_TEST_DB_CA" -e "$1"; }
echo "crash123" | admin usuario --email crash@escritorio.com.br --cpf 12345678909 --status A >/dev/null

app=$work/app
mkdir -p "$app" "$work/empresa"
cp "$build/service/lumbra" "$app/lumbra"
export LUMBRA_MACHINE_KEY=$work/machine.key
cat >"$app/LMInstall.cfg" <<CFG
db.user=$LUMBRA_TEST_DB_SVC_USER
db.password=$LUMBRA_TEST_DB_SVC_PASSWORD
db.port=$LUMBRA_TEST_DB_PORT
db.tls=verify
db.ca=$LUMBRA_TEST_DB_CA
CFG
printf '%s\r\n' "|cfg|servername|127.0.0.1|" "|cfg|loginuser|crash@escritorio.com.br|" "|cfg|passuser|crash123|" \
  "|cfg|sendtime|60|" "|cfg|sendfiles|$files|" "|cfg|idcomput|crash|" \
  "|publicar|11.222.333/0001-81|\"$work/empresa/*.xml\"|0|" >"$app/LMPub.dat"
printf '...\r\n' >"$app/LMPub.log"
head -c 10240 /dev/urandom >"$work/modelo"
for ((i = 0; i < files; i++)); do cp "$work/modelo" "$work/empresa/nota$i.xml"; done
touch -d '1 hour ago' "$work/empresa"/*.xml

log() { cat "$app"/LMSrv*.log 2>/dev/null | tr -d '\r'; }
sent() { sql "select count(*) from monitor.mntr_arq_receiver"; }

done_kills=0
for ((k = 1; k <= kills; k++)); do
  (( $(sent) < files )) || break
  before=$(log | grep -c '^\[[0-9:]*\] Enviando arquivo ' || true)
  "$app/lumbra" >/dev/null 2>&1 &
  pid=$!
  # The first cycle starts 60 s after the start; wait for its first upload, then a random moment.
  until (( $(log | grep -c '^\[[0-9:]*\] Enviando arquivo ' || true) > before )); do sleep 0.2; done
  sleep "0.$(shuf -i 0-999 -n 1)"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  journal=$( [[ -f $app/LMPub.jnl ]] && grep -c '|' "$app/LMPub.jnl" || echo 0)
  on_server=$(sent)
  # A kill after the batch ended proves nothing: it is not counted.
  (( on_server < files )) && done_kills=$((done_kills + 1))
  echo "kill $k: $on_server files on the server, $journal in the journal"
done
kills=$done_kills

"$app/lumbra" >/dev/null 2>&1 &
pid=$!
until (( $(sent) >= files )); do sleep 1; done
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
pid=""
total=$(sent)
distinct=$(sql "select count(distinct camnh_absol_orig) from monitor.mntr_arq_receiver")
orphans=$(sql "select count(*) from monitor.mntr_arq_anexos a left join monitor.mntr_arq_receiver r on r.reg=a.reg where r.reg is null")
echo "crash: $kills kills in the middle of a batch of $files files: $total rows for $distinct files, $((total - distinct)) sent twice, $orphans content rows without a description"
