#!/usr/bin/env bash
# Builds the libFuzzer targets of the instruction-line splitter and the text codec with clang,
# straight from the sources, and runs each for a bounded time.
#
#   scripts/fuzz.sh [work-folder] [seconds-per-target]
#
# The work folder keeps the programs, the corpora (so later runs start from what earlier ones
# found) and any crash input. Exits 77 when clang++ is missing, so a test run can report a skip.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$root/build-fuzz}"
seconds="${2:-${LUMBRA_FUZZ_SECONDS:-20}}"
cxx="${CLANGXX:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found, skipping" >&2
  exit 77
fi

mkdir -p "$work"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -Wall -Wextra -Wpedantic -Wshadow -Werror -I "$root")
common=("$root/common/TextCodec.cpp" "$root/common/SrvReadDat.cpp" "$root/common/ArquivoInstrucoes.cpp"
        "$root/common/ElementoRegistro.cpp" "$root/common/FileNames.cpp"
        "$root/common/TextFiles.cpp" "$root/common/platform/TextFiles_posix.cpp"
        "$root/common/platform/AtomicFile_posix.cpp" "$root/common/Error.cpp")

# Seeds: record lines in the shapes the programs write and read, and text in every encoding.
seed() {
  local dir="$1" name="$2"
  mkdir -p "$dir"
  printf '%b' "$3" >"$dir/$name"
}
seed "$work/corpus-instrucoes" publicar '|publicar|99999999999999|"c:\\contabilidade\\*.xml"|0|'
seed "$work/corpus-instrucoes" imap '|imapserver|imap.exemplo.com.br|u@exemplo.com.br|123456|n|"c:\\x"||'
seed "$work/corpus-instrucoes" quotes '|unzip|"c:\\a""b"|"c:\\d e"|n|'
seed "$work/corpus-instrucoes" blanks ' \t| cfg |idcomput|servidor1 ou computador|'
seed "$work/corpus-codec" cp1252 'Publica\xe7\xe3o \x80\r\nsegunda\rterceira\n'
seed "$work/corpus-codec" utf8 '\xef\xbb\xbfa\xc3\xa7\xc3\xa3o\r\n\xff\xfe\r\n'
seed "$work/corpus-codec" utf16le '\xff\xfea\x00\r\x00\n\x00=\xd8\x00\xde'
seed "$work/corpus-codec" utf16be '\xfe\xff\x00a\x00\n\xd8\x00'

status=0
for target in instrucoes codec; do
  exe="$work/${target}_fuzz"
  echo "fuzz: building $exe"
  "$cxx" "${flags[@]}" "$root/tests/fuzz/${target}_fuzz.cpp" "${common[@]}" -o "$exe"
  echo "fuzz: running $target for ${seconds}s"
  mkdir -p "$work/artifacts-$target"
  if ! (cd "$work" && "$exe" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
          -artifact_prefix="$work/artifacts-$target/" "$work/corpus-$target"); then
    echo "fuzz: $target FAILED, input in $work/artifacts-$target/" >&2
    status=1
  fi
done
exit $status
