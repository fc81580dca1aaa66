#!/usr/bin/env bash
# Builds the benchmarks without sanitizers, starts a private MariaDB, and prints every figure.
#   bench/run.sh [publish|search|upload|imap]...   (the first three when none is named; imap
#   also starts a private Dovecot, which needs root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
work=$(mktemp -d /tmp/lumbra-bench.XXXXXX)
chmod 755 "$work"  # the private Dovecot's mail processes run as nobody and must reach their homes
trap 'bash "$root/tests/fixtures/mariadb.sh" stop "$work/mariadb"; bash "$root/tests/fixtures/dovecot.sh" stop "$work/dovecot"; rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMBRA_TESTS=OFF -DLUMBRA_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target lumbra_bench imap_bench lmadmin >/dev/null
bash "$root/tests/fixtures/mariadb.sh" start "$work/mariadb" "$build/admin/lmadmin" "$root/server/schema.sql" >/dev/null

what=("$@")
[ ${#what[@]} -gt 0 ] || what=(publish search upload)
for w in "${what[@]}"; do
  case $w in
    publish|upload) "$build/bench/lumbra_bench" "$w" "$work/$w" "$work/mariadb/env" ;;
    search) "$build/bench/lumbra_bench" search "$work/search" ;;
    imap)
      bash "$root/tests/fixtures/dovecot.sh" start "$work/dovecot" >/dev/null
      "$build/bench/imap_bench" "$work/imap" "$work/mariadb/env" "$work/dovecot/env" ;;
    *) echo "unknown benchmark: $w" >&2; exit 2 ;;
  esac
done
