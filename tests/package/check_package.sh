#!/usr/bin/env bash
# check_package.sh DEB SOURCE_DIR
# What a built package holds and what Debian's tools say of it: the control
# fields, the files and links, the examples' encoding, the stripped program's
# version section, the desktop entry, the service unit (verified and rated by
# systemd-analyze) and lintian. Needs no root and changes nothing outside a
# scratch folder. Prints every failure, then exits 1 if there was one.
set -uo pipefail
deb=$(readlink -f "$1")
src=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dpkg-deb -x "$deb" "$work/root" || { echo "FAIL: dpkg-deb cannot unpack $deb"; exit 1; }
dpkg-deb -e "$deb" "$work/control"
root=$work/root
field() { dpkg-deb -f "$deb" "$1"; }

# --- control fields ---------------------------------------------------------
[ "$(field Package)" = tgfmon ] || fail "package name is '$(field Package)', not tgfmon"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
depends=$(field Depends)
# Libraries found by dpkg-shlibdeps and what Qt loads by name: the window
# cannot start without a platform plugin, its buttons need Qt's translation.
for dep in libqt6core6 libqt6widgets6 libqt6charts6 libmosquitto1 libsqlite3-0 libjpeg62-turbo \
           qt6-qpa-plugins qt6-translations-l10n init-system-helpers; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
grep -q pcomm <<<"$depends" && fail "Depends names the package's own driver library: $depends"

# --- files: path, kind (f file, x executable, l link -> target, d folder) ----
while read -r path kind target; do
  p=$root$path
  case $kind in
    f) [ -f "$p" ] && [ ! -L "$p" ] || fail "missing file $path" ;;
    x) [ -f "$p" ] && [ -x "$p" ] || fail "missing executable $path" ;;
    d) [ -d "$p" ] || fail "missing folder $path" ;;
    l) [ "$(readlink "$p")" = "$target" ] || fail "$path links to '$(readlink "$p")', not $target" ;;
  esac
done <<'TABLE'
/usr/bin/tgfmon                                        l ../lib/tgfmon/tgfmon
/usr/lib/tgfmon/tgfmon                                 x
/usr/lib/tgfmon/tgfsim                                 x
/usr/lib/tgfmon/libpcomm.so                            f
/usr/lib/tgfmon/led.ttf                                f
/usr/lib/tgfmon/readme.txt                             f
/usr/lib/tgfmon/ports                                  l /etc/tgfmon/ports
/usr/lib/systemd/system/tgfmon-headless.service        f
/usr/share/applications/tgfmon.desktop                 f
/usr/share/icons/hicolor/scalable/apps/tgfmon.svg      f
/usr/share/man/man1/tgfmon.1.gz                        f
/usr/share/doc/tgfmon/copyright                        f
/usr/share/doc/tgfmon/changelog.Debian.gz              f
/usr/share/doc/tgfmon/README.md.gz                     f
/usr/share/doc/tgfmon/操作说明.md.gz                   f
/usr/share/doc/tgfmon/examples/tgfmon.ini              f
/usr/share/doc/tgfmon/examples/tgfmon.cfg              f
/usr/share/doc/tgfmon/examples/99-tgfmon-serial.rules  f
/usr/share/doc/tgfmon/examples/tgfmon-mosquitto.conf   f
/usr/share/doc/tgfmon/examples/tgfmon-mosquitto.acl    f
/usr/share/lintian/overrides/tgfmon                    f
TABLE
# Settings, port links and history belong to the plant: the package ships
# nothing under /etc or /var (postinst makes the port folder, systemd the state).
stray=$(cd "$root" && find etc var -mindepth 0 2>/dev/null)
[ -z "$stray" ] && : || fail "the package ships plant files: $stray"
for s in postinst prerm postrm; do
  [ -x "$work/control/$s" ] || { fail "no executable maintainer script $s"; continue; }
  sh -n "$work/control/$s" || fail "$s is not valid sh"
done

# --- the program as packed ----------------------------------------------------
# Stripping must keep the version sections the about dialog reads.
# (Read whole first: grep -q ending the pipe early would fail it under pipefail.)
for f in tgfmon libpcomm.so; do
  sections=$(readelf -S "$root/usr/lib/tgfmon/$f")
  grep -q '\.tgf_version' <<<"$sections" || fail "$f lost its .tgf_version section"
  grep -q '\.debug_info' <<<"$sections" && fail "$f is not stripped"
done
# It finds its driver library beside itself (RUNPATH $ORIGIN), not the build's.
lib=$(env -u LD_LIBRARY_PATH ldd "$root/usr/lib/tgfmon/tgfmon" | awk '/libpcomm.so/ {print $3}')
[ "$(readlink -f "$lib")" = "$root/usr/lib/tgfmon/libpcomm.so" ] \
  || fail "the packed tgfmon loads '$lib', not the libpcomm.so beside it"
"$root/usr/bin/tgfmon" --version >"$work/version" 2>&1 || fail "the packed tgfmon --version failed: $(cat "$work/version")"
grep -Eq '^tgfmon [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+' "$work/version" || fail "--version printed '$(cat "$work/version")'"

# The operator's guide as installed: every picture it names lies beside it.
guide=$root/usr/share/doc/tgfmon/操作说明.md.gz
if [ -f "$guide" ]; then
  pictures=$(zcat "$guide" | grep -o '](screenshots/[^)]*)' | sed 's/^](//; s/)$//' | sort -u)
  [ -n "$pictures" ] || fail "the installed guide names no picture"
  for p in $pictures; do
    [ -f "$root/usr/share/doc/tgfmon/$p" ] || fail "the installed guide's picture $p is missing"
  done
fi

# The examples are what the program reads: GBK, with the sources' text.
for f in tgfmon.ini tgfmon.cfg; do
  iconv -f GBK -t UTF-8 "$root/usr/share/doc/tgfmon/examples/$f" | cmp -s - "$src/packaging/examples/$f" \
    || fail "examples/$f is not the GBK form of packaging/examples/$f"
done

# --- desktop entry ------------------------------------------------------------
desktop=$root/usr/share/applications/tgfmon.desktop
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Exec=/usr/bin/tgfmon' "$desktop" || fail "the desktop entry does not start /usr/bin/tgfmon"

# --- service unit -------------------------------------------------------------
unit=$root/usr/lib/systemd/system/tgfmon-headless.service
while read -r line; do
  grep -qx -- "$line" "$unit" || fail "the unit lacks '$line'"
done <<'TABLE'
ExecStart=/usr/bin/tgfmon --headless --config /var/lib/tgfmon
StateDirectory=tgfmon
DynamicUser=yes
SupplementaryGroups=dialout
Restart=on-failure
RestartPreventExitStatus=2
Environment=TGFMON_PORTS=/etc/tgfmon/ports
DeviceAllow=char-ttyS rw
DeviceAllow=char-ttyUSB rw
DeviceAllow=char-ttyACM rw
CapabilityBoundingSet=
ProtectSystem=strict
TABLE
# Hiding the hardware would hide the adapters too; reload is not offered
# (settings are read at start only).
grep -Eq '^(PrivateDevices=yes|ExecReload=)' "$unit" && fail "the unit hides devices or claims a reload"
# systemd-analyze verify checks the command exists: point it at the unpacked
# copy. The manual page it names is checked after a real install.
sed "s#^ExecStart=/usr/bin/tgfmon#ExecStart=$root/usr/bin/tgfmon#" "$unit" >"$work/tgfmon-headless.service"
out=$(systemd-analyze verify --man=no "$work/tgfmon-headless.service" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify warns: $out"
rating=$(systemd-analyze security --offline=yes --threshold=30 "$work/tgfmon-headless.service" 2>&1)
rc=$?
echo "$rating" | grep 'Overall exposure'
[ $rc -eq 0 ] || fail "systemd-analyze security rates the unit above 3.0: $(echo "$rating" | grep 'Overall')"

# --- lintian: no error and no warning; what is overridden is explained there --
if command -v lintian >/dev/null; then
  out=$(lintian --pedantic --info "$deb" 2>&1 | grep -v '^running with root privileges')
  echo "$out" | grep -E '^[EW]:' && fail "lintian reports errors or warnings (above)"
  grep -q '^N:' <<<"$out" || true
else
  fail "lintian is not installed (Debian package lintian)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) of $deb failed"
  exit 1
fi
echo "package $deb: contents, examples, desktop entry, unit and lintian are clean"
