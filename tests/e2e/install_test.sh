#!/usr/bin/env bash
# install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
app="$prefix/lib/tgfmon"
for f in tgfmon libpcomm.so led.ttf readme.txt; do
  [ -e "$app/$f" ] || { echo "missing after install: $app/$f"; exit 1; }
done
[ -L "$prefix/bin/tgfmon" ] || { echo "no link $prefix/bin/tgfmon"; exit 1; }
grep -qx "Exec=$prefix/bin/tgfmon" "$prefix/share/applications/tgfmon.desktop" \
  || { echo "desktop entry does not start $prefix/bin/tgfmon"; exit 1; }
unit="$prefix/lib/systemd/system/tgfmon-headless.service"
grep -qx "ExecStart=$prefix/bin/tgfmon --headless --config /var/lib/tgfmon" "$unit" \
  || { echo "no service unit starting $prefix/bin/tgfmon --headless in $unit"; exit 1; }

# The driver library is the one beside the installed program, not the build's.
lib=$(ldd "$app/tgfmon" | awk '/libpcomm.so/ {print $3}')
[ "$(readlink -f "$lib")" = "$(readlink -f "$app/libpcomm.so")" ] \
  || { echo "tgfmon loads $lib instead of $app/libpcomm.so"; exit 1; }

# Started through the link from an unrelated folder, with an empty port folder
# and a scratch home, it comes up and keeps running until stopped.
mkdir -p "$prefix/ports" "$prefix/home"
cd "$prefix/home"
HOME="$prefix/home" XDG_DATA_HOME="$prefix/home/data" XDG_CONFIG_HOME="$prefix/home/config" \
  TGFMON_PORTS="$prefix/ports" "$prefix/bin/tgfmon" &
pid=$!
# Start-up ends with installing the LED face from the program's own folder
# into the user's fonts; wait for it (a sanitizer build starts slowly).
for _ in $(seq 300); do
  [ -e "$prefix/home/data/fonts/led.ttf" ] && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 $pid 2>/dev/null; then
  rc=0
  wait $pid || rc=$?
  echo "installed tgfmon ended early with code $rc"
  exit 1
fi
kill -TERM $pid
wait $pid || true
[ -e "$prefix/home/data/fonts/led.ttf" ] || { echo "led.ttf not installed into the user's fonts"; exit 1; }
echo "installed program ran from $prefix"
