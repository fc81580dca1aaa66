#!/usr/bin/env bash
# Builds the benchmarks without sanitizers, starts a private MariaDB, and prints every figure.
#   bench/run.sh [publish|search|upload|update|lmupd|imap|zip|escritorios|dfe]...   (the first four
#   when none is named; imap also starts a private Dovecot, which needs root; escritorios also
#   starts a three-node Galera cluster behind haproxy and takes about five minutes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
work=$(mktemp -d /tmp/lumbra-bench.XXXXXX)
chmod 755 "$work"  # the private Dovecot's mail processes run as nobody and must reach their homes
trap 'bash "$root/tests/fixtures/mariadb.sh" stop "$work/mariadb"; bash "$root/tests/fixtures/dovecot.sh" stop "$work/dovecot"; bash "$root/tests/fixtures/galera.sh" stop "$work/galera"; rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMBRA_TESTS=OFF -DLUMBRA_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumbra lumbra_bench lmupd_bench imap_bench zip_bench escritorios_bench dfe_bench lmadmin >/dev/null
bash "$root/tests/fixtures/mariadb.sh" start "$work/mariadb" "$build/admin/lmadmin" "$root/server/schema.sql" >/dev/null

# cycle_memory KEY NAME LIST: peak memory of the real lumbra program over its start, its first
# capture cycle and its stop, with the processed list LIST (its folder KEY, its NAME in the report),
# publishing the company folder of the search benchmark. Prints two lines. Sizes in MB of 10^6 bytes.
cycle_memory() {
  local app=$work/memory-$1 name=$2 list=$3
  # shellcheck disable=SC1091
  (set -a; . "$work/mariadb/env"; set +a
   mkdir -p "$app"
   cp "$build/service/lumbra" "$app/lumbra"
   cat >"$app/LMInstall.cfg" <<CFG
db.user=$LUMBRA_TEST_DB_SVC_USER
db.password=$LUMBRA_TEST_DB_SVC_PASSWORD
db.port=$LUMBRA_TEST_DB_PORT
db.tls=verify
db.ca=$LUMBRA_TEST_DB_CA
CFG
   printf '%s\r\n' "|cfg|servername|127.0.0.1|" "|cfg|loginuser|bench@escritorio.com.br|" "|cfg|passuser|bench123|" \
     "|cfg|sendtime|60|" "|publicar|11.222.333/0001-81|\"$work/search/empresas/Empresa Ação Comércio Ltda/*.xml\"|0|" \
     | iconv -f UTF-8 -t WINDOWS-1252 >"$app/LMPub.dat"
   cp "$list" "$app/LMPub.log"
   local before size
   before=$(stat -c %i "$app/LMPub.log")
   size=$(stat -c %s "$list")
   LUMBRA_MACHINE_KEY=$work/machine.key /usr/bin/time -f '%M' -o "$app/rss" "$app/lumbra" >/dev/null 2>&1 &
   local pid=$!
   # The first cycle comes 60 s after the start; its save replaces LMPub.log.
   until [[ $(stat -c %i "$app/LMPub.log" 2>/dev/null) != "$before" ]]; do sleep 1; done
   kill -TERM "$(pgrep -P "$pid" -x lumbra)"
   wait "$pid" || true
   local loaded
   loaded=$(iconv -f WINDOWS-1252 -t UTF-8 "$app"/LMSrv*.log | tr -d '\r' | sed -n 's/^\[[0-9:]*\] \(Lista de processados: .*\)$/\1/p' | head -1)
   awk -v kb="$(cat "$app/rss")" -v size="$size" -v name="$name" -v loaded="$loaded" -v resumo="$work/memory-$1.resumo" 'BEGIN {
     mb = kb * 1024 / 1e6; file = size / 1e6; goal = 1.5 * file + 50
     printf "  peak memory of lumbra (start, one cycle, stop), %s of %.1f MB: %.1f MB = %.2f x the file\n", name, file, mb, mb / file
     printf "    goal <= 1.5 x the file + 50 MB = %.1f MB: %s\n", goal, (mb <= goal ? "met" : "NOT MET")
     printf "    its log: %s\n", loaded
     printf "  peak memory of lumbra over a cycle, %-17s: %.1f MB = %.2f x the file of %.1f MB | floor: the file | goal <= 1.5 x the file + 50 MB = %.1f MB: %s\n", \
       name, mb, mb / file, file, goal, (mb <= goal ? "met" : "NOT MET") > resumo }')
}

what=("$@")
[ ${#what[@]} -gt 0 ] || what=(publish search upload update)
for w in "${what[@]}"; do
  case $w in
    publish|upload) "$build/bench/lumbra_bench" "$w" "$work/$w" "$work/mariadb/env" ;;
    search)
      load_start=$(uptime)
      "$build/bench/lumbra_bench" prepare-search "$work/search"
      "$build/bench/lumbra_bench" search "$work/search"
      # shellcheck disable=SC1091
      (set -a; . "$work/mariadb/env"
       echo "bench123" | LMADMIN_PASSWORD=$LUMBRA_TEST_DB_ADMIN_PASSWORD "$build/admin/lmadmin" --host 127.0.0.1 \
         --port "$LUMBRA_TEST_DB_PORT" --user "$LUMBRA_TEST_DB_ADMIN_USER" usuario --email bench@escritorio.com.br \
         --cpf 12345678909 --status A >/dev/null)
      # The two programs wait their first cycle side by side.
      cycle_memory acentos "list with accents" "$work/search/lista-acentos.log" >"$work/memory-1.out" &
      m1=$!
      cycle_memory ascii "plain ASCII list" "$work/search/lista-ascii.log" >"$work/memory-2.out" &
      m2=$!
      wait $m1 $m2
      cat "$work/memory-1.out" "$work/memory-2.out"
      echo "search: the goals side by side, ours beside its floors"
      cat "$work/search/resumo.txt" "$work/memory-acentos.resumo" "$work/memory-ascii.resumo"
      echo "  machine at the start:$load_start"
      echo "  machine at the end:  $(uptime)"
      ;;
    update | lmupd)
      # A 200 MB program row: the updater's download against the mariadb client reading the same
      # column to a file with --quick.
      "$build/bench/lmupd_bench" publica "$work/update" "$work/mariadb/env" 200
      "$build/bench/lmupd_bench" baixa "$work/update" "$work/mariadb/env"
      # shellcheck disable=SC1091
      (set -a; . "$work/mariadb/env"
       start=$(date +%s.%N)
       /usr/bin/time -f '%M' -o "$work/update/mariadb.rss" \
         mariadb --no-defaults --quick --max-allowed-packet=1G --skip-column-names --raw --batch -h "$LUMBRA_TEST_DB_HOST" \
           -P "$LUMBRA_TEST_DB_PORT" -u "$LUMBRA_TEST_DB_ADMIN_USER" -p"$LUMBRA_TEST_DB_ADMIN_PASSWORD" \
           -e "select arquivo from sped0000.lmvers" > "$work/update/mariadb.out"
       end=$(date +%s.%N)
       awk -v s="$start" -v e="$end" -v kb="$(cat "$work/update/mariadb.rss")" 'BEGIN {
         printf "update: mariadb --quick read the same column to a file in %.1f s; peak memory %.1f MB\n", e - s, kb / 1024 }')
      ;;
    imap)
      bash "$root/tests/fixtures/dovecot.sh" start "$work/dovecot" >/dev/null
      "$build/bench/imap_bench" "$work/imap" "$work/mariadb/env" "$work/dovecot/env" ;;
    zip) "$build/bench/zip_bench" "$work/zip" ;;
    dfe)
      /usr/bin/time -f '%M' -o "$work/dfe.rss" "$build/bench/dfe_bench" "$work/dfe"
      echo "  peak memory of dfe_bench (measured from outside): $(awk '{printf "%.1f MB", $1 * 1024 / 1e6}' "$work/dfe.rss")"
      inicio=$(date +%s.%N)
      /usr/bin/time -f '%M' -o "$work/gunzip.rss" gunzip -c "$work/dfe/documentos.gz" >/dev/null
      fim=$(date +%s.%N)
      awk -v a="$inicio" -v b="$fim" -v kb="$(cat "$work/gunzip.rss")" 'BEGIN {
        s = b - a; printf "  floor, gunzip -c of the same 10,000 gzip members: %.2f s = %.0f documents/s, peak memory %.1f MB\n", s, 10000 / s, kb * 1024 / 1e6 }' ;;
    escritorios)
      bash "$root/tests/fixtures/galera.sh" start "$work/galera" "$build/admin/lmadmin" "$root/server/schema.sql" >/dev/null
      "$build/bench/escritorios_bench" "$work/escritorios" "$work/mariadb/env" "$work/galera/env" ;;
    *) echo "unknown benchmark: $w" >&2; exit 2 ;;
  esac
done
