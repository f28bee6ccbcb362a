#!/usr/bin/env bash
# Builds a library user's C99 program against an installed library, once with
# pkg-config and once with find_package, and runs both on a sample store.
#   check_consumer.sh prefix  BUILD_DIR  install into a scratch prefix, then
#                                        move it (the files must not care)
#   check_consumer.sh package BUILD_DIR  make the Debian packages, unpack
#                                        them into a scratch root, run lintian
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/plog-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

needed=(cc pkg-config)
[ "$mode" = package ] && needed+=(cpack dpkg-deb dpkg-shlibdeps file)
for tool in "${needed[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found (Debian: gcc, pkgconf, dpkg-dev, file): not checked"
    exit 77
  fi
done

case $mode in
prefix)
  cmake --install "$build" --prefix "$work/installed" >/dev/null
  mv "$work/installed" "$work/moved"
  root=$work/moved
  ;;
package)
  cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
  debs=("$work"/pkg/*.deb)
  for deb in "${debs[@]}"; do
    echo "package: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"
    dpkg-deb -x "$deb" "$work/root"
  done
  root=$work/root/usr
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac

libdir=$(dirname "$(find "$root" -name plog_err_msg.pc -path '*/pkgconfig/*')")
libdir=$(dirname "$libdir")
"$root/bin/plog" sample --store "$work/store" >/dev/null

# pkg-config: the .pc file finds its prefix from where it lies.
cc -std=c99 -pedantic -Wall -Werror "$here/consumer/consumer.c" -o "$work/consumer-pc" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs plog_err_msg)
# find_package: the CMake package.
cmake -S "$here/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null

want="Text: sample: link flap on port 3"
for prog in "$work/consumer-pc" "$work/consumer-cmake/consumer"; do
  out=$(LD_LIBRARY_PATH=$libdir TZ=UTC "$prog" "$work/store")
  if ! grep -qF "$want" <<<"$out" || grep -q "could not be opened" <<<"$out"; then
    echo "$prog: unexpected output:"
    echo "$out"
    exit 1
  fi
  echo "$(basename "$prog"): shows the exception log"
done

if [ "$mode" = package ]; then
  if ! command -v lintian >/dev/null; then
    echo "lintian not found (Debian: lintian): packages not checked"
  else
    # Errors fail; warnings are shown.
    lintian --no-tag-display-limit "${debs[@]}" | tee "$work/lintian.log" || true
    if grep -q "^E: " "$work/lintian.log"; then
      echo "lintian reported errors"
      exit 1
    fi
    echo "lintian: no error"
  fi
fi
