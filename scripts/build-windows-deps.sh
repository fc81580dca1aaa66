#!/usr/bin/env bash
# Builds the Windows libraries of the programs with mingw-w64 from Debian's own source packages:
# MariaDB Connector/C (TLS through Schannel, a DLL), libsodium, libzip and libxml2 (over Debian's
# mingw zlib), OpenSSL 3 (its legacy provider inside), VMime (over OpenSSL, Windows' own
# character-set conversion) and Qt 6 (Core, Gui, Widgets, Test and the Windows platform), all
# static but Connector/C.
#
# Each library has a cache entry of its own, named after its source version and its own recipe (the
# recipe's text, its patches, the compiler and the toolchain file, and the entries it builds on), so
# that a change to one library rebuilds that library only. The entries are then joined, by hard
# links, into one folder that the build uses; its path is the last line printed.
#
# Usage: scripts/build-windows-deps.sh
# LUMBRA_MINGW_CACHE chooses the cache (default /var/cache/lumbra-mingw). Runs at the same time
# wait for each other on a lock per entry instead of building into the same folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${LUMBRA_MINGW_CACHE:-/var/cache/lumbra-mingw}
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
patches=$root/scripts/windows-patches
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

# Every version the source index offers, newest first: the archive may list a security release
# whose files are not (yet) on the mirror, and then the next one is taken.
declare -A versions
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -uVr | tr '\n' ' '
}
versions_of() {
  local v
  v=$(source_versions "$1")
  if [ -z "$v" ]; then
    $SUDO apt-get update -q >&2
    v=$(source_versions "$1")
  fi
  [ -n "$v" ] || { log "no source package $1"; exit 1; }
  versions[$1]=$v
}
# The version of an installed Debian package that a recipe builds on (none: empty).
installed() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }

# --- helpers of the recipes ----------------------------------------------------------------------
# A recipe runs in a subshell with `prefix` (its cache entry) and `work` (a scratch folder).

fetch() { # package [--download-only]: the newest source of the package that the archive delivers
  local v
  for v in ${versions[$1]}; do
    if (cd "$work" && apt-get source -q ${2:-} --only-source "$1=$v" >&2); then
      echo "$1 $v" >>"$prefix/share/lumbra-deps/$1.version"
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

apply_patches() { # library, source folder: the patches of scripts/windows-patches/<library>/
  local p
  for p in "$patches/$1"/*.patch; do
    [ -e "$p" ] || continue
    patch -d "$2" -p1 --forward <"$p" >&2
  done
}

# --- recipes, one per library --------------------------------------------------------------------

recipe_libsodium() {
  fetch libsodium
  cd "$work"/libsodium-*/
  ./autogen.sh -s >&2 2>/dev/null || ./autogen.sh >&2
  ./configure -q --host=$triplet CC=$triplet-gcc-posix --prefix="$prefix" --disable-shared \
              --enable-static --disable-dependency-tracking >&2
  make -j"$jobs" >&2
  make install >&2
}

# Over the mingw zlib of libz-mingw-w64-dev.
recipe_libzip() {
  fetch libzip
  cmake_lib "$(echo "$work"/libzip-*/)" "$work/libzip-build" -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_USE_STATIC_LIBS=ON \
    -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include
}

# MariaDB Connector/C: only the libmariadb folder of the server's source. The client plugins are
# built into the DLL, and the DLL carries the compiler's run-time inside, so it needs no other DLL.
recipe_mariadb() {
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
  local plugins=() plugin
  for plugin in DIALOG CLIENT_ED25519 SHA256_PASSWORD CACHING_SHA2_PASSWORD MYSQL_CLEAR_PASSWORD \
                AUTH_GSSAPI_CLIENT PVIO_SHMEM PVIO_NPIPE MYSQL_OLD_PASSWORD; do
    plugins+=("-DCLIENT_PLUGIN_$plugin=STATIC")
  done
  cmake_lib "$work/connector-c" "$work/connector-c-build" -DCMAKE_SHARED_LINKER_FLAGS=-static \
    -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DCLIENT_PLUGIN_REMOTE_IO=OFF \
    -DWITH_EXTERNAL_ZLIB=ON -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a \
    -DZLIB_INCLUDE_DIR=/usr/$triplet/include "${plugins[@]}"
}

# no-module: the providers, the legacy one included, are built into libcrypto. The programs are
# static and no modules folder is installed beside them, yet the companies' certificates exported
# the old Windows way (RC2-40) open only with the legacy provider.
recipe_openssl() {
  fetch openssl
  cd "$work"/openssl-*/
  ./Configure mingw64 --cross-compile-prefix=$triplet- no-shared no-module no-tests \
              --prefix="$prefix" --libdir=lib >&2
  local dirs=(OPENSSLDIR="$ssl_dir" ENGINESDIR="$ssl_dir/engines-3" MODULESDIR="$ssl_dir/ossl-modules")
  make -j"$jobs" CC=$triplet-gcc-posix "${dirs[@]}" build_libs >&2
  make CC=$triplet-gcc-posix "${dirs[@]}" install_dev >&2
}

# libxml2 (the tax authority's answers) over the mingw zlib of libz-mingw-w64-dev. No iconv: the
# programs hand it UTF-8 only. No network, compression formats or bindings of its own.
recipe_libxml2() {
  fetch libxml2
  cmake_lib "$(echo "$work"/libxml2-*/)" "$work/libxml2-build" -DBUILD_SHARED_LIBS=OFF \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_HTTP=OFF \
    -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
    -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_ZLIB=ON -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a \
    -DZLIB_INCLUDE_DIR=/usr/$triplet/include
}

# VMime over the OpenSSL entry (its folder is the variable openssl_prefix), which its search for
# libraries looks into.
recipe_libvmime() {
  fetch libvmime
  local src
  src=$(echo "$work"/libvmime-*/)
  apply_patches libvmime "$src"
  cmake -S "$src" -B "$work/vmime-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DLUMBRA_MINGW_DEPS="$openssl_prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCROSS_COMPILING=ON \
    -DVMIME_BUILD_SHARED_LIBRARY=OFF -DVMIME_BUILD_STATIC_LIBRARY=ON \
    -DVMIME_BUILD_SAMPLES=OFF -DVMIME_BUILD_TESTS=OFF -DVMIME_BUILD_DOCUMENTATION=OFF \
    -DVMIME_HAVE_TLS_SUPPORT=ON -DVMIME_TLS_SUPPORT_LIB=openssl -DVMIME_CHARSETCONV_LIB=win \
    -DVMIME_HAVE_SASL_SUPPORT=OFF -DVMIME_HAVE_MESSAGING_PROTO_POP3=OFF \
    -DVMIME_HAVE_MESSAGING_PROTO_SMTP=OFF -DVMIME_HAVE_MESSAGING_PROTO_MAILDIR=OFF \
    -DVMIME_HAVE_MESSAGING_PROTO_SENDMAIL=OFF -DVMIME_HAVE_MESSAGING_PROTO_IMAP=ON \
    -DVMIME_HAVE_MESSAGING_FEATURES=ON -DVMIME_HAVE_FILESYSTEM_FEATURES=ON \
    -DOPENSSL_ROOT_DIR="$openssl_prefix" -DOPENSSL_USE_STATIC_LIBS=ON >&2
  cmake --build "$work/vmime-build" -j"$jobs" >&2
  cmake --install "$work/vmime-build" >&2
}

# Qt 6 for the wizard: static, with only what it and its tests use (Core, Gui, Widgets, Test, the
# Windows platform with its native dialogs and style, the offscreen platform). The host's Qt
# (qt6-base-dev, the same version) provides moc, rcc and uic. Debian's tarball lacks the tablet
# library's headers (src/3rdparty/wintab), hence no tablet events. Direct2D stays: without it Gui
# leaves out the DirectWrite font database that the Windows platform still calls.
recipe_qt6_base() {
  fetch qt6-base
  local src
  src=$(echo "$work"/qt6-base-*/)
  apply_patches qt6-base "$src"
  mkdir -p "$work/qt-build"
  cd "$work/qt-build"
  "$src/configure" -prefix "$prefix" -release -static -opensource -confirm-license \
    -qt-host-path /usr -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-zstd \
    -no-openssl -no-feature-network -no-feature-sql -no-feature-xml -no-feature-printsupport \
    -no-feature-concurrent -no-feature-tabletevent -no-feature-vulkan \
    -no-feature-textmarkdownreader -no-feature-textmarkdownwriter -no-feature-textodfwriter \
    -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -no-gif -no-ico -qt-freetype -qt-harfbuzz \
    -qt-doubleconversion \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2
  cmake --build . --parallel "$jobs" >&2
  cmake --install . >&2
}

# --- cache entries ---------------------------------------------------------------------------------
compiler=$($triplet-g++-posix -dumpfullversion)
helpers=$(declare -f fetch cmake_lib apply_patches; echo "ssl_dir=$ssl_dir")
declare -A entry

# entry_key library source-package [what else the recipe depends on...]
entry_key() {
  local lib=$1 package=$2
  shift 2
  {
    echo "$lib ${versions[$package]}"
    echo "gcc=$compiler"
    cat "$toolchain"
    echo "$helpers"
    declare -f "recipe_${lib//-/_}"
    if [ -d "$patches/$lib" ]; then cat "$patches/$lib"/*.patch; fi
    printf '%s\n' "$@"
  } | sha256sum | cut -c1-16
}

# build library source-package [what else the recipe depends on...]: the library's cache entry,
# built unless it is complete. The entry's path goes to entry[library].
build() {
  local lib=$1 package=$2 key dir fd
  versions_of "$package"
  key=$(entry_key "$@")
  dir=$cache/$lib-$key
  entry[$lib]=$dir
  if [ -e "$dir/.complete" ]; then
    log "cached: $dir"
    return 0
  fi
  $SUDO mkdir -p "$cache"
  [ -w "$cache" ] || $SUDO chown "$(id -u):$(id -g)" "$cache"
  exec {fd}>"$dir.lock"
  if ! flock -n "$fd"; then
    log "$lib: another run is building $dir; waiting for it"
    flock "$fd"
  fi
  if [ ! -e "$dir/.complete" ]; then
    log "building $lib into $dir"
    rm -rf "$dir" "$dir.work"
    mkdir -p "$dir/share/lumbra-deps" "$dir.work"
    local started=$SECONDS
    (
      trap 'rm -rf "$dir.work"' EXIT
      prefix=$dir work=$dir.work
      cd "$work"
      "recipe_${lib//-/_}"
    )
    echo "$((SECONDS - started))" >"$dir/share/lumbra-deps/$lib.seconds"
    touch "$dir/.complete"
    log "$lib built in $((SECONDS - started)) s"
  fi
  flock -u "$fd"
  exec {fd}>&-
}

build libsodium libsodium
build libzip libzip "zlib=$(installed libz-mingw-w64-dev)"
build mariadb mariadb "zlib=$(installed libz-mingw-w64-dev)"
build libxml2 libxml2 "zlib=$(installed libz-mingw-w64-dev)"
build openssl openssl
openssl_prefix=${entry[openssl]}
build libvmime libvmime "openssl=$openssl_prefix"
build qt6-base qt6-base "host-qt=$(installed qt6-base-dev)"

# --- the folder the build uses: every entry, joined by hard links ------------------------------------
libs=(libsodium libzip mariadb libxml2 openssl libvmime qt6-base)
set_key=$(for lib in "${libs[@]}"; do echo "${entry[$lib]}"; done | sha256sum | cut -c1-16)
joined=$cache/set-$set_key
if [ ! -e "$joined/.complete" ]; then
  exec {fd}>"$joined.lock"
  flock "$fd"
  if [ ! -e "$joined/.complete" ]; then
    rm -rf "$joined"
    mkdir -p "$joined"
    for lib in "${libs[@]}"; do
      # A file that two entries both install would be a conflict to resolve, never overwritten.
      (cd "${entry[$lib]}" && find . -mindepth 1 -maxdepth 1 ! -name .complete -exec cp -al -t "$joined" {} +)
    done
    cat "$joined"/share/lumbra-deps/*.version >"$joined/VERSIONS"
    touch "$joined/.complete"
    log "joined into $joined"
  fi
  flock -u "$fd"
  exec {fd}>&-
fi
echo "$joined"
