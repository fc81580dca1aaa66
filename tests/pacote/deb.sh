#!/usr/bin/env bash
# The Debian package of the Linux side (cpack -G DEB in the build folder): what it holds, its
# control data, and its maintainer scripts, unpacked into a throwaway root.
# Usage: deb.sh BUILD-FOLDER PROGRAMS-FOLDER
set -euo pipefail
build=$(realpath "$1")
programas=$2
die() { echo "deb.sh: $*" >&2; exit 1; }

trabalho=$(mktemp -d)
trap 'rm -rf "$trabalho"' EXIT
(cd "$build" && cpack -G DEB -B "$trabalho/cpack" >"$trabalho/cpack.log" 2>&1) ||
  { tail -n 30 "$trabalho/cpack.log"; die "cpack failed"; }
deb=$(ls "$trabalho"/cpack/*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || die "cpack made no .deb"
echo "=== $(basename "$deb")"

info=$(dpkg-deb -I "$deb")
echo "$info" | sed -n '/Package:/,$p'
for campo in 'Package: lumbra' 'Architecture: amd64' 'Depends: .*pkexec \| policykit-1'; do
  grep -Eq "^ $campo" <<<"$info" || die "control lacks \"$campo\""
done
# The run-time libraries the programs link come as dependencies (dpkg-shlibdeps).
for lib in libmariadb3 libsodium23 libvmime libzip4 libqt6widgets6; do
  grep -Eq "^ Depends: .*$lib" <<<"$info" || die "no dependency on $lib"
done

conteudo=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in "$programas/lumbra" "$programas/lmupd" "$programas/lmadmin" "$programas/LumbraSetup" \
         /usr/lib/systemd/system/LMSvc.service /usr/lib/systemd/system/LMUpd.service \
         /usr/share/applications/lumbrasetup.desktop /usr/share/polkit-1/actions/org.lumbra.configurar.policy; do
  grep -qx "\.$f" <<<"$conteudo" || die "the package lacks $f"
done

echo "=== unpacked into a throwaway root"
raiz=$trabalho/raiz
dpkg-deb -x "$deb" "$raiz"
dpkg-deb -e "$deb" "$trabalho/control"
for p in lumbra lmupd lmadmin LumbraSetup; do
  [ -x "$raiz$programas/$p" ] || die "$programas/$p is not executable"
done
grep -qx "ExecStart=$programas/lumbra" "$raiz/usr/lib/systemd/system/LMSvc.service" || die "LMSvc.service runs another program"
grep -qx "ExecStart=$programas/lmupd" "$raiz/usr/lib/systemd/system/LMUpd.service" || die "LMUpd.service runs another program"
grep -qx "After=network-online.target LMSvc.service" "$raiz/usr/lib/systemd/system/LMUpd.service" ||
  die "the updater's unit does not come after the service"
grep -qx "Exec=pkexec $programas/LumbraSetup" "$raiz/usr/share/applications/lumbrasetup.desktop" ||
  die "the desktop entry does not start the wizard through pkexec"
politica=$raiz/usr/share/polkit-1/actions/org.lumbra.configurar.policy
grep -q "key=\"org.freedesktop.policykit.exec.path\">$programas/LumbraSetup<" "$politica" ||
  die "the polkit action does not name the wizard"
grep -q 'key="org.freedesktop.policykit.exec.allow_gui">true<' "$politica" || die "pkexec would drop the display"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$politica" || die "the polkit action is not XML"

echo "=== maintainer scripts"
for s in postinst prerm postrm; do
  [ -x "$trabalho/control/$s" ] || die "no executable $s"
done
# They call systemctl only where systemd runs the computer: a stand-in records the calls.
mkdir -p "$trabalho/bin"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$trabalho/systemctl.log" >"$trabalho/bin/systemctl"
chmod +x "$trabalho/bin/systemctl"
PATH=$trabalho/bin:$PATH sh "$trabalho/control/postinst" configure || die "postinst failed"
PATH=$trabalho/bin:$PATH sh "$trabalho/control/prerm" remove || die "prerm failed"
PATH=$trabalho/bin:$PATH sh "$trabalho/control/postrm" remove || die "postrm failed"
chamadas=$(cat "$trabalho/systemctl.log" 2>/dev/null || true)
if [ -d /run/systemd/system ]; then
  for esperado in "enable LMSvc.service LMUpd.service" "restart LMSvc.service LMUpd.service" \
                  "stop LMUpd.service LMSvc.service" "disable LMUpd.service LMSvc.service"; do
    grep -qx "$esperado" <<<"$chamadas" || die "no \"systemctl $esperado\" where systemd runs"
  done
else
  [ -z "$chamadas" ] || die "systemctl was called without systemd: $chamadas"
  echo "(no systemd on this computer: the scripts left the units alone, as they must)"
fi
echo "ok"
