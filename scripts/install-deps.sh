#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git iproute2 procps
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  libmariadb-dev mariadb-server mariadb-client
  libsodium-dev libsystemd-dev
  dbus python3-dbusmock
  libzip-dev zip
  libvmime-dev libgnutls28-dev dovecot-imapd openssl
  # OAuth2 sign-in of mailboxes: HTTPS to the token endpoints, their JSON answers
  libcurl4-openssl-dev nlohmann-json3-dev
  # The tax authority's documents: A1 certificates, SOAP answers, gzip
  libssl-dev libxml2-dev zlib1g-dev
  g++-mingw-w64-x86-64
  # Windows build from Debian's source packages (scripts/build-windows-deps.sh), tests under Wine
  libz-mingw-w64-dev dpkg-dev autoconf automake libtool patch unzip wine wine64 python3
  # Qt 6 for Windows (built with Ninja), the installer (NSIS), the wizard under Wine on an X display
  # of its own (Xvfb, Wine's Tahoma, xwininfo and xwd for its window's picture)
  ninja-build nsis xvfb fonts-wine x11-utils x11-apps
  # The firm's Authenticode signature on the programs and the installer
  osslsigncode
  # --- updater benchmark: the mariadb client's peak memory (begin/end) ---
  time
  # --- Galera cluster test and benchmark: three nodes, state transfer by mariadb-backup over
  # socat, haproxy in front (begin/end) ---
  galera-4 mariadb-backup socat haproxy
  # setup wizard: Qt 6 Widgets and QTest, fonts for the offscreen platform and the screenshots
  qt6-base-dev libgl-dev fonts-dejavu-core fonts-dejavu-extra
  # Qt's own Portuguese texts, carried inside the wizard (qtbase_pt_BR.qm)
  qt6-translations-l10n
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  # The distribution's own MariaDB and Dovecot services are not used: the tests and the demo start
  # private servers. policy-rc.d keeps the package scripts from starting the system ones.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
