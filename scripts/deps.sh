# Debian packages the build, the tests and the program need; installed only
# when one is missing, so a warm machine starts at once.
TGF_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev zlib1g-dev
  fonts-dseg fonts-wqy-microhei fontconfig python3-fonttools
  xvfb xauth libxcb1-dev
  qt6-translations-l10n locales
  libmosquitto-dev mosquitto mosquitto-clients openssl
  libmodbus-dev mbpoll
  libsqlite3-dev sqlite3 qt6-charts-dev libqt6opengl6-dev
  libxlsxwriter-dev poppler-utils python3-openpyxl
  clang libclang-rt-14-dev
  ccache
  # the timing tests proven on a loaded machine
  stress-ng
  # the Debian package (cpack: dpkg-shlibdeps, file) and its checks
  lintian desktop-file-utils systemd man-db file dpkg-dev
)

tgf_install_deps() {
  local missing=()
  for p in "${TGF_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "=== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # The time-of-day tests run under the locales an operator may have.
  local loc
  for loc in zh_CN en_US; do
    if ! locale -a 2>/dev/null | grep -qix "$loc.utf-\?8"; then
      echo "=== generating the locale $loc.UTF-8"
      if [ "$(id -u)" -eq 0 ]; then localedef -i "$loc" -f UTF-8 "$loc.UTF-8"; else sudo localedef -i "$loc" -f UTF-8 "$loc.UTF-8"; fi || true
    fi
  done
}
