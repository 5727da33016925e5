#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks what it holds:
#   packaging_deb_test.sh BUILD_DIR SOURCE_DIR HAS_QD72REC(0/1)
set -euo pipefail
build=$1
zrodla=$2
ma_qd72rec=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

blad() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; blad "cpack"; }
deb=$(ls "$tmp"/qd72_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || blad "no qd72_*.deb built"

info=$(dpkg-deb -I "$deb")
zawartosc=$(dpkg-deb -c "$deb" | awk '{print $6}')

grep -q '^ Package: qd72$' <<<"$info" || blad "package name"
grep -q '^ Architecture: amd64$\|^ Architecture: ' <<<"$info" || blad "architecture"
depends=$(grep '^ Depends:' <<<"$info") || blad "no Depends"
for lib in libc6 libqt6core6 libqt6widgets6 libqt6serialport6 libqt6network6 libqt6httpserver6; do
    grep -q "$lib" <<<"$depends" || blad "Depends lacks $lib: $depends"
done

wanted=(
    ./usr/bin/qd72
    ./usr/bin/qd72sim
    ./usr/share/applications/qd72.desktop
    ./usr/share/icons/hicolor/scalable/apps/qd72.svg
    ./usr/share/doc/qd72/README.md
    ./usr/lib/systemd/system/qd72rec.service
    ./usr/lib/sysusers.d/qd72.conf
    ./etc/default/qd72rec
    ./usr/bin/qd72hub
    ./usr/lib/systemd/system/qd72hub.service
    ./usr/lib/sysusers.d/qd72hub.conf
    ./etc/default/qd72hub
)
[ "$ma_qd72rec" = 1 ] && wanted+=(./usr/bin/qd72rec)
# Every example sensor file.
while IFS= read -r f; do
    wanted+=("./usr/share/qd72/sensors/$f")
done < <(cd "$zrodla/examples/sensors" && ls -A)
[ -n "$(ls -A "$zrodla/examples/sensors")" ] || blad "no example sensors in the sources"
for f in "${wanted[@]}"; do
    grep -qxF "$f" <<<"$zawartosc" || blad "missing $f"
done

# The maintainer scripts are there and executable.
dpkg-deb -e "$deb" "$tmp/control"
for s in postinst prerm postrm; do
    [ -x "$tmp/control/$s" ] || blad "$s missing or not executable"
done
grep -q 'systemd-sysusers' "$tmp/control/postinst" || blad "postinst does not create the user"
# The service's options survive an upgrade: a conffile.
grep -qxF /etc/default/qd72rec "$tmp/control/conffiles" || blad "conffiles does not hold /etc/default/qd72rec"
grep -q 'qd72hub.conf' "$tmp/control/postinst" || blad "postinst does not create the hub's user"
grep -qxF /etc/default/qd72hub "$tmp/control/conffiles" || blad "/etc/default/qd72hub is no conffile"

# The unit: own user, the serial ports' group, its state folder, the hardening.
unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/qd72rec.service)
for l in 'User=qd72' 'SupplementaryGroups=dialout' 'StateDirectory=qd72' 'WorkingDirectory=/var/lib/qd72' \
         'EnvironmentFile=-/etc/default/qd72rec' 'ExecStart=/usr/bin/qd72rec --folder /var/lib/qd72 $QD72REC_OPTS' \
         'Restart=on-failure' 'RestartPreventExitStatus=2 78' 'NoNewPrivileges=yes' \
         'ProtectSystem=strict' 'ProtectHome=yes' 'PrivateTmp=yes' 'WantedBy=multi-user.target'; do
    grep -qxF "$l" <<<"$unit" || blad "unit lacks $l"
done

# The options file: empty options as shipped, a commented example for each link, and every
# example made of options qd72rec knows.
domyslne=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/default/qd72rec)
[ "$(QD72REC_OPTS=x sh -c '. /dev/stdin; printf %s "$QD72REC_OPTS"' <<<"$domyslne")" = "" ] ||
    blad "/etc/default/qd72rec sets options as shipped"
for o in --poll-usb --http --mqtt; do
    grep -qE "^#QD72REC_OPTS=\".*$o( |\")" <<<"$domyslne" || blad "/etc/default/qd72rec has no example of $o"
done
if [ "$ma_qd72rec" = 1 ]; then
    while IFS= read -r l; do
        opcje=$(sh -c "$l"'; printf %s "$QD72REC_OPTS"')
        # shellcheck disable=SC2086
        "$build/bin/qd72rec" $opcje --version >/dev/null 2>"$tmp/opcje.err" ||
            blad "example options refused ($opcje): $(cat "$tmp/opcje.err")"
    done < <(sed -n 's/^#\(QD72REC_OPTS=.*\)$/\1/p' <<<"$domyslne")
fi
grep -q '^ReadWritePaths=' <<<"$unit" && blad "unit opens more than its state folder"
for l in 'CapabilityBoundingSet=' 'SystemCallFilter=@system-service' 'DevicePolicy=closed' 'DeviceAllow=char-ttyUSB rw' \
         'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK' 'MemoryDenyWriteExecute=yes'; do
    grep -qxF "$l" <<<"$unit" || blad "unit lacks $l"
done
# systemd's own judgement of the hardening, where systemd is there to ask: 2.5 at most.
if command -v systemd-analyze >/dev/null; then
    printf '%s\n' "$unit" >"$tmp/qd72rec.service"
    wynik=$(systemd-analyze security --offline=true "$tmp/qd72rec.service" 2>&1 |
            sed -n 's/.*exposure level for qd72rec.service: \([0-9.]*\).*/\1/p')
    [ -n "$wynik" ] || blad "systemd-analyze gave no exposure level"
    awk -v w="$wynik" 'BEGIN { exit !(w <= 2.5) }' || blad "exposure level $wynik is above 2.5"
    echo "systemd-analyze security: $wynik"
fi
# The hub's unit: its own user and folder, its options file, no restart on 2 or 78.
hub=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/qd72hub.service)
for l in 'User=qd72hub' 'StateDirectory=qd72hub' 'WorkingDirectory=/var/lib/qd72hub' \
         'EnvironmentFile=-/etc/default/qd72hub' 'ExecStart=/usr/bin/qd72hub --folder /var/lib/qd72hub $QD72HUB_OPTS' \
         'RestartPreventExitStatus=2 78' 'NoNewPrivileges=yes' 'ProtectSystem=strict' 'CapabilityBoundingSet=' \
         'WantedBy=multi-user.target'; do
    grep -qxF "$l" <<<"$hub" || blad "hub unit lacks $l"
done
grep -q '^ReadWritePaths=' <<<"$hub" && blad "hub unit opens more than its state folder"
if command -v systemd-analyze >/dev/null; then
    printf '%s\n' "$hub" >"$tmp/qd72hub.service"
    wynik=$(systemd-analyze security --offline=true "$tmp/qd72hub.service" 2>&1 |
            sed -n 's/.*exposure level for qd72hub.service: \([0-9.]*\).*/\1/p')
    [ -n "$wynik" ] || blad "systemd-analyze gave no exposure level for the hub"
    awk -v w="$wynik" 'BEGIN { exit !(w <= 2.5) }' || blad "the hub's exposure level $wynik is above 2.5"
    echo "systemd-analyze security qd72hub: $wynik"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/sysusers.d/qd72hub.conf | grep -q '^u qd72hub ' ||
    blad "sysusers: no hub user"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./etc/default/qd72hub | grep -q '^QD72HUB_OPTS=' ||
    blad "/etc/default/qd72hub sets no QD72HUB_OPTS"
sysusers=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/sysusers.d/qd72.conf)
grep -q '^u qd72 ' <<<"$sysusers" || blad "sysusers: no user"
grep -q '^m qd72 dialout$' <<<"$sysusers" || blad "sysusers: not in dialout"

desktop=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/qd72.desktop)
grep -q '^Exec=.*qd72' <<<"$desktop" || blad "desktop entry runs no qd72"
grep -qx 'Icon=qd72' <<<"$desktop" || blad "desktop entry icon"

echo "ok: $(basename "$deb")"
