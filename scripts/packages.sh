# Sourced by scripts/demo.sh, scripts/test.sh and .ci/run: the Debian
# packages that building the tools needs (the demo's list) and that testing
# needs besides, one a line, and the function that installs those missing.

PLOG_DEMO_PACKAGES=(
  cmake
  g++
  pkgconf
  libsystemd-dev
  nlohmann-json3-dev
  libgnutls28-dev
  libpcre2-dev
)

PLOG_PACKAGES=(
  "${PLOG_DEMO_PACKAGES[@]}"
  binutils
  systemd
  libgtest-dev
  libbenchmark-dev
  dpkg-dev
  file
  abigail-tools
  mandoc
  lintian
  chromium
  clang
  libclang-rt-14-dev
  clang-format
  systemd-journal-remote
  rsyslog
  rsyslog-relp
  openssl
  less
  lnav
  strace
  systemd
)

# Installs the missing packages of the list named (PLOG_PACKAGES when none
# is) with apt-get when run as root; otherwise names them and fails.
plog_install_packages() {
  local -n wanted=${1:-PLOG_PACKAGES}
  local missing=() p
  for p in "${wanted[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
