# Sourced by scripts/test.sh and .ci/run: the Debian packages that building
# and testing need, one a line, and the function that installs those missing.

PLOG_PACKAGES=(
  cmake
  g++
  binutils
  libgtest-dev
  libbenchmark-dev
  pkgconf
  dpkg-dev
  file
  abigail-tools
  mandoc
  lintian
  nlohmann-json3-dev
  chromium
  libsystemd-dev
  clang
  libclang-rt-14-dev
  clang-format
)

# Installs the missing packages with apt-get when run as root; otherwise
# names them and fails.
plog_install_packages() {
  local missing=() p
  for p in "${PLOG_PACKAGES[@]}"; do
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
