#!/usr/bin/env bash
# Builds the Windows libraries of the programs with mingw-w64 from Debian's own source packages:
# MariaDB Connector/C (TLS through Schannel, a DLL), libsodium, libzip (over Debian's mingw zlib),
# OpenSSL 3 and VMime (over OpenSSL, Windows' own character-set conversion), all static but
# Connector/C. The result goes into a cache folder named after the source versions, the compiler
# and this script, and a second run with the same versions reuses it.
# Usage: scripts/build-windows-deps.sh        prints the installed folder on its last line
# LUMBRA_MINGW_CACHE chooses the cache (default /var/cache/lumbra-mingw).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${LUMBRA_MINGW_CACHE:-/var/cache/lumbra-mingw}
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${LUMBRA_JOBS:-$(nproc)}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

log() { echo "build-windows-deps: $*" >&2; }

# OpenSSL's configuration, engines and providers are looked up in fixed Windows folders that only an
# administrator can create; never the build folder, which any user could create on Windows.
ssl_dir="C:/Program Files/Common Files/SSL"

# --- source entries ----------------------------------------------------------------------------
# The same archives as the binary entries, with the security and updates suites, so that the
# sources do not lag the installed binaries.
src_list=/etc/apt/sources.list.d/lumbra-deb-src.sources
if [ ! -e "$src_list" ]; then
  log "adding $src_list"
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  $SUDO tee "$src_list" >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $SUDO apt-get update -q >&2
fi

packages=(mariadb libsodium libzip openssl libvmime)
# Every version the source index offers, newest first: the archive may list a security release
# whose files are not (yet) on the mirror, and then the next one is taken.
declare -A versions used
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -uVr | tr '\n' ' '
}
for p in "${packages[@]}"; do
  v=$(source_versions "$p")
  if [ -z "$v" ]; then
    $SUDO apt-get update -q >&2
    v=$(source_versions "$p")
  fi
  [ -n "$v" ] || { log "no source package $p"; exit 1; }
  versions[$p]=$v
done

compiler=$($triplet-g++-posix -dumpfullversion)
key_text=$(
  for p in "${packages[@]}"; do echo "$p=${versions[$p]}"; done
  echo "gcc=$compiler"
  cat "$0" "$toolchain" "$root"/scripts/windows-patches/*.patch
)
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -e "$prefix/.complete" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi

log "building into $prefix"
$SUDO mkdir -p "$cache"
[ -w "$cache" ] || $SUDO chown "$(id -u):$(id -g)" "$cache"
rm -rf "$prefix" "$prefix.work"
mkdir -p "$prefix" "$prefix.work"
work=$prefix.work
trap 'rm -rf "$work"' EXIT
started=$SECONDS

fetch() { # name [--download-only]: the newest source of the package that the archive delivers
  local v
  for v in ${versions[$1]}; do
    if (cd "$work" && apt-get source -q ${2:-} --only-source "$1=$v" >&2); then
      used[$1]=$v
      log "$1 $v"
      return 0
    fi
    log "$1 $v could not be fetched; trying an older one"
    (cd "$work" && rm -rf -- "$1"_* "$1"-*/)
  done
  log "no source of $1 could be fetched"
  exit 1
}

cmake_lib() { # source folder, build folder, cmake options...
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DLUMBRA_MINGW_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >&2
  cmake --build "$bld" -j"$jobs" >&2
  cmake --install "$bld" >&2
}

# --- libsodium ----------------------------------------------------------------------------------
fetch libsodium
(
  cd "$work"/libsodium-*/
  ./autogen.sh -s >&2 2>/dev/null || ./autogen.sh >&2
  ./configure -q --host=$triplet CC=$triplet-gcc-posix --prefix="$prefix" --disable-shared \
              --enable-static --disable-dependency-tracking >&2
  make -j"$jobs" >&2
  make install >&2
)
log "libsodium done ($((SECONDS - started)) s)"

# --- libzip, over the mingw zlib of libz-mingw-w64-dev --------------------------------------------
fetch libzip
cmake_lib "$(echo "$work"/libzip-*/)" "$work/libzip-build" -DBUILD_SHARED_LIBS=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF \
  -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_USE_STATIC_LIBS=ON \
  -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include
log "libzip done ($((SECONDS - started)) s)"

# --- MariaDB Connector/C: only the libmariadb folder of the server's source ------------------------
fetch mariadb --download-only
(
  cd "$work"
  origs=(mariadb_*.orig.tar.[gx]z)
  orig=${origs[0]}
  upstream=${orig#mariadb_}
  top=mariadb-${upstream%.orig.tar.*}
  tar --no-same-owner -xf "$orig" "$top/libmariadb"
  mv "$top/libmariadb" connector-c
  rm -f mariadb_*
)
plugins=()
for plugin in DIALOG CLIENT_ED25519 SHA256_PASSWORD CACHING_SHA2_PASSWORD MYSQL_CLEAR_PASSWORD \
              AUTH_GSSAPI_CLIENT PVIO_SHMEM PVIO_NPIPE MYSQL_OLD_PASSWORD; do
  plugins+=("-DCLIENT_PLUGIN_$plugin=STATIC")
done
# The DLL carries the compiler's run-time inside, so it needs no other DLL beside it.
cmake_lib "$work/connector-c" "$work/connector-c-build" -DCMAKE_SHARED_LINKER_FLAGS=-static -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF \
  -DWITH_CURL=OFF -DCLIENT_PLUGIN_REMOTE_IO=OFF -DWITH_EXTERNAL_ZLIB=ON \
  -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include "${plugins[@]}"
log "Connector/C done ($((SECONDS - started)) s)"

# --- OpenSSL 3 -----------------------------------------------------------------------------------
fetch openssl
(
  cd "$work"/openssl-*/
  ./Configure mingw64 --cross-compile-prefix=$triplet- no-shared no-tests \
              --prefix="$prefix" --libdir=lib >&2
  dirs=(OPENSSLDIR="$ssl_dir" ENGINESDIR="$ssl_dir/engines-3" MODULESDIR="$ssl_dir/ossl-modules")
  make -j"$jobs" CC=$triplet-gcc-posix "${dirs[@]}" build_libs >&2
  make CC=$triplet-gcc-posix "${dirs[@]}" install_dev >&2
)
log "OpenSSL done ($((SECONDS - started)) s)"

# --- VMime over OpenSSL --------------------------------------------------------------------------
fetch libvmime
vmime_src=$(echo "$work"/libvmime-*/)
for patch in "$root"/scripts/windows-patches/vmime-*.patch; do
  patch -d "$vmime_src" -p1 --forward <"$patch" >&2
done
cmake_lib "$vmime_src" "$work/vmime-build" -DCROSS_COMPILING=ON \
  -DVMIME_BUILD_SHARED_LIBRARY=OFF -DVMIME_BUILD_STATIC_LIBRARY=ON \
  -DVMIME_BUILD_SAMPLES=OFF -DVMIME_BUILD_TESTS=OFF -DVMIME_BUILD_DOCUMENTATION=OFF \
  -DVMIME_HAVE_TLS_SUPPORT=ON -DVMIME_TLS_SUPPORT_LIB=openssl -DVMIME_CHARSETCONV_LIB=win \
  -DVMIME_HAVE_SASL_SUPPORT=OFF -DVMIME_HAVE_MESSAGING_PROTO_POP3=OFF \
  -DVMIME_HAVE_MESSAGING_PROTO_SMTP=OFF -DVMIME_HAVE_MESSAGING_PROTO_MAILDIR=OFF \
  -DVMIME_HAVE_MESSAGING_PROTO_SENDMAIL=OFF -DVMIME_HAVE_MESSAGING_PROTO_IMAP=ON \
  -DVMIME_HAVE_MESSAGING_FEATURES=ON -DVMIME_HAVE_FILESYSTEM_FEATURES=ON \
  -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON
log "VMime done ($((SECONDS - started)) s)"

for p in "${packages[@]}"; do echo "$p ${used[$p]}"; done >"$prefix/VERSIONS"
echo "$((SECONDS - started))" >"$prefix/BUILD-SECONDS"
touch "$prefix/.complete"
log "all built in $((SECONDS - started)) s"
echo "$prefix"
