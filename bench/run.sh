#!/usr/bin/env bash
# Builds the benchmarks without sanitizers, starts a private MariaDB, and prints every figure.
#   bench/run.sh [publish|search|upload|update|lmupd|imap|zip|escritorios]...   (the first four
#   when none is named; imap also starts a private Dovecot, which needs root; escritorios also
#   starts a three-node Galera cluster behind haproxy and takes about five minutes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
work=$(mktemp -d /tmp/lumbra-bench.XXXXXX)
chmod 755 "$work"  # the private Dovecot's mail processes run as nobody and must reach their homes
trap 'bash "$root/tests/fixtures/mariadb.sh" stop "$work/mariadb"; bash "$root/tests/fixtures/dovecot.sh" stop "$work/dovecot"; bash "$root/tests/fixtures/galera.sh" stop "$work/galera"; rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMBRA_TESTS=OFF -DLUMBRA_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumbra_bench lmupd_bench imap_bench zip_bench escritorios_bench lmadmin >/dev/null
bash "$root/tests/fixtures/mariadb.sh" start "$work/mariadb" "$build/admin/lmadmin" "$root/server/schema.sql" >/dev/null

what=("$@")
[ ${#what[@]} -gt 0 ] || what=(publish search upload update)
for w in "${what[@]}"; do
  case $w in
    publish|upload) "$build/bench/lumbra_bench" "$w" "$work/$w" "$work/mariadb/env" ;;
    search) "$build/bench/lumbra_bench" search "$work/search" ;;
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
    escritorios)
      bash "$root/tests/fixtures/galera.sh" start "$work/galera" "$build/admin/lmadmin" "$root/server/schema.sql" >/dev/null
      "$build/bench/escritorios_bench" "$work/escritorios" "$work/mariadb/env" "$work/galera/env" ;;
    *) echo "unknown benchmark: $w" >&2; exit 2 ;;
  esac
done
