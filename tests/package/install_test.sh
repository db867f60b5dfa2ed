#!/usr/bin/env bash
# install_test.sh DEB
# Installs the package as a user does (apt-get install ./tgfmon_*.deb, as
# root), runs the installed program, checks the unit where it now lies, runs
# the installed program the way its service does (an unprivileged user in
# group dialout, no capabilities, no new privileges) against simulated meters,
# then removes the package (the plant's settings, port links and history stay)
# and purges it (they go). Exits 77 when it cannot run here.
set -euo pipefail
deb=$(readlink -f "$1")
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (run as root: $0 $1)"
command -v apt-get >/dev/null || skip "apt-get is not available"
# Never touch a copy or settings that were here before the test.
if dpkg-query -W -f='${Status}' tgfmon 2>/dev/null | grep -q 'installed'; then
  skip "a tgfmon package is installed already; remove it first (apt-get purge tgfmon)"
fi
[ -e /usr/bin/tgfmon ] && skip "/usr/bin/tgfmon exists and belongs to no tgfmon package"
for d in /etc/tgfmon /var/lib/tgfmon /var/lib/private/tgfmon; do
  [ -e "$d" ] && skip "$d exists: a plant's settings may be there; the test would purge them"
done

work=$(mktemp -d)
installed=0
cleanup() {
  # A failed run leaves no package behind.
  if [ $installed -eq 1 ]; then apt-get purge -y -qq tgfmon >/dev/null 2>&1 || true; fi
  if [ -n "${pid:-}" ]; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "${sim_pid:-}" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "FAIL: $*"; exit 1; }
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }

echo "--- apt-get install $deb"
installed=1
apt install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; die "apt-get install failed"; }
dpkg-query -W -f='${Status}\n' tgfmon | grep -qx 'install ok installed' || die "dpkg does not list tgfmon as installed"

version=$(tgfmon --version) || die "the installed tgfmon --version failed"
[ "$(command -v tgfmon)" = /usr/bin/tgfmon ] || die "tgfmon is found at $(command -v tgfmon), not /usr/bin"
echo "installed: $version"
[ -d /etc/tgfmon/ports ] && [ "$(stat -c %U:%a /etc/tgfmon/ports)" = root:755 ] \
  || die "postinst did not make /etc/tgfmon/ports (root, 0755)"
[ -d /usr/lib/tgfmon/ports ] || die "/usr/lib/tgfmon/ports does not lead to the port folder"
man -w tgfmon >/dev/null 2>&1 || die "man tgfmon finds no manual page"

echo "--- the unit where it is installed"
unit=$(systemctl show -P FragmentPath tgfmon-headless.service 2>/dev/null || true)
[ -n "$unit" ] || unit=/usr/lib/systemd/system/tgfmon-headless.service
systemd-analyze verify "$unit" || die "systemd-analyze verify $unit"
systemd-analyze security --offline=yes --threshold=30 "$unit" | grep 'Overall exposure' \
  || die "systemd-analyze security rates $unit above 3.0"
if [ -d /run/systemd/system ]; then
  # Starting it would open the serial devices of this machine.
  echo "systemd runs here; the service is not started against this machine's devices"
else
  echo "systemd is not PID 1 here: the unit is checked by systemd-analyze, not started"
fi

echo "--- the installed program as its service runs it, against simulated meters"
# The service's identity: not root, group dialout, no capabilities, no new
# privileges; its state folder its own, with the example settings, whose
# port filter opens COM100..COM103 only; no default device map, so nothing
# of this machine is opened.
user=nobody
state=$work/state ports=$work/ports
mkdir -p "$state" "$ports"
cp /usr/share/doc/tgfmon/examples/tgfmon.ini /usr/share/doc/tgfmon/examples/tgfmon.cfg "$state/"
chown -R "$user" "$state" "$ports"
chmod 0750 "$state"
chmod 0755 "$work"
# A command, not a function: $! must be the program itself, not a subshell.
as_service=(setpriv --reuid="$user" --regid=nogroup --groups=dialout --inh-caps=-all --bounding-set=-all
  --no-new-privs env -i PATH=/usr/bin:/bin TGFMON_PORTS="$ports" TGFMON_PORT_DEFAULTS=0 QT_ENABLE_REGEXP_JIT=0)
"${as_service[@]}" /usr/lib/tgfmon/tgfsim --dir "$ports" --meter port=100,addr=1 --meter port=101,addr=2 \
  --meter port=104,addr=3 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$ports/com104" ] && break; sleep 0.1; done
[ -e "$ports/com104" ] || die "the installed tgfsim made no meters: $(cat "$work/sim.log")"
"${as_service[@]}" /usr/bin/tgfmon --headless --traffic --config "$state" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  grep -q 'com101 <--' "$work/out" 2>/dev/null && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -TERM $pid 2>/dev/null || true
rc=0
wait $pid || rc=$?
pid=
kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; sim_pid=
[ $rc -eq 0 ] || die "the service-like run ended with status $rc: $(cat "$work/err")"
for port in com100 com101; do
  grep -q "$port <--" "$work/out" || die "no reply of $port was logged: $(head -20 "$work/out") $(cat "$work/err")"
done
grep -q 'com104' "$work/out" && die "com104 was polled though the example's port filter leaves it out"
grep -q '设置文件中' "$work/out" && die "the example settings have values out of range: $(grep '设置文件中' "$work/out")"
[ -s "$state/tgfmon-history.db" ] && [ "$(stat -c %U "$state/tgfmon-history.db")" = "$user" ] \
  || die "no history written by $user in the state folder"
echo "polled com100 and com101 as $user in group dialout without capabilities; history written"

echo "--- apt-get remove"
# What a plant adds: a port link and its state.
ln -s /dev/null /etc/tgfmon/ports/com5
mkdir -p /var/lib/tgfmon && cp "$state/tgfmon.ini" "$state/tgfmon-history.db" /var/lib/tgfmon/
apt remove tgfmon >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; die "apt-get remove failed"; }
dpkg-query -W -f='${Status}\n' tgfmon | grep -qx 'deinstall ok config-files' \
  || die "after remove dpkg says: $(dpkg-query -W -f='${Status}' tgfmon)"
for gone in /usr/bin/tgfmon /usr/lib/tgfmon /usr/lib/systemd/system/tgfmon-headless.service /usr/share/doc/tgfmon; do
  [ -e "$gone" ] || [ -L "$gone" ] && die "$gone is still there after remove"
done
for kept in /etc/tgfmon/ports/com5 /var/lib/tgfmon/tgfmon.ini /var/lib/tgfmon/tgfmon-history.db; do
  [ -e "$kept" ] || [ -L "$kept" ] || die "remove took the plant's $kept"
done
echo "removed; the port link, settings and history stay"

echo "--- apt-get purge"
apt purge tgfmon >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; die "apt-get purge failed"; }
installed=0
dpkg-query -W -f='${Status}' tgfmon 2>/dev/null | grep -q 'installed' && die "dpkg still lists tgfmon after purge"
for gone in /etc/tgfmon /var/lib/tgfmon /var/lib/private/tgfmon; do
  [ -e "$gone" ] && die "$gone is still there after purge"
done
echo "purged; nothing of the package is left"
