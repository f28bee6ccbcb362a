#!/usr/bin/env bash
# Builds a library user's C99 program against an installed library, once with
# pkg-config and once with find_package, and runs both on a sample store.
#   check_consumer.sh prefix  BUILD_DIR  install into a scratch prefix, then
#                                        move it (the files must not care)
#   check_consumer.sh package BUILD_DIR  make the Debian packages and unpack
#                                        them into a scratch root; check the
#                                        units there, the binaries' hardening
#                                        and run paths, and run lintian
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/plog-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

needed=(cc pkg-config)
[ "$mode" = package ] && needed+=(cpack dpkg-deb dpkg-shlibdeps file readelf nm systemd-analyze)
for tool in "${needed[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found (Debian: gcc, pkgconf, dpkg-dev, file, binutils, systemd): not checked"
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
    echo "package: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" \
      "$(dpkg-deb -f "$deb" Multi-Arch)"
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
LD_LIBRARY_PATH=$libdir "$root/bin/plog" sample --store "$work/store" >/dev/null

# pkg-config: the .pc file names its install's prefix, here moved or
# unpacked elsewhere. The linker is shown where the library's own
# dependency lies, which an installed package has in the system's folder.
link_dir=-Wl,-rpath-link,$libdir
cc -std=c99 -pedantic -Wall -Werror "$here/consumer/consumer.c" -o "$work/consumer-pc" "$link_dir" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --define-variable=prefix="$root" \
    --cflags --libs plog_err_msg)
# find_package: the CMake package.
cmake -S "$here/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_dir" >/dev/null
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

[ "$mode" = package ] || exit 0

# The packages' layout: the library and its platform layer in the multiarch
# folder, the plug-ins in the library's private folder beside it.
multiarch=$(basename "$libdir")
for f in lib/$multiarch/libplog_err_msg.so.1 lib/$multiarch/libplog_err_msg_platform.so.1 \
  lib/$multiarch/plog_err_msg/libexclog.so lib/$multiarch/pkgconfig/plog_err_msg.pc; do
  [ -e "$root/$f" ] || { echo "not in the packages: /usr/$f"; exit 1; }
done
for deb in "${debs[@]}"; do
  case $(dpkg-deb -f "$deb" Package) in
  lib*) [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] ||
    { echo "$(basename "$deb"): not Multi-Arch: same"; exit 1; } ;;
  esac
done

"$here/check_units.sh" "$work/root"
# The tools' maintainer scripts enable, start and stop every unit shipped.
dpkg-deb -e "$work"/pkg/plog-tools_*.deb "$work/control"
for unit in $(cd "$work/root/usr/lib/systemd/system" && ls); do
  for script in postinst prerm postrm; do
    sh -n "$work/control/$script"
    grep -qw "$unit" "$work/control/$script" || { echo "$script leaves out $unit"; exit 1; }
  done
done

# Hardening of every ELF file, as lintian's checks read it: relocations read
# only and bound at start, the stack protector, and fortified calls in each
# that calls a function with a fortified form. Run paths only where a file
# needs the library's private folder: the library itself, for its plug-ins.
# Only g++ is held to the fortified calls: clang 14 has no fortified forms of
# the printf family (they need a builtin it lacks), so a small file it builds
# may rightly call none.
fortified=yes
[ "${PLOG_CXX_COMPILER_ID:-GNU}" = GNU ] || fortified=no
status=0
while IFS= read -r f; do
  rel=${f#"$work/root"}
  dyn=$(readelf -dW "$f")
  grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dyn" || { echo "$rel: no BIND_NOW"; status=1; }
  readelf -lW "$f" | grep -q GNU_RELRO || { echo "$rel: no RELRO"; status=1; }
  syms=$(nm -D --undefined-only "$f")
  grep -q ' __stack_chk_fail' <<<"$syms" || { echo "$rel: no stack protector"; status=1; }
  if [ $fortified = yes ] && grep -qE ' (printf|fprintf|snprintf|vsnprintf|memcpy|memmove|memset|strcpy|strncpy|read)@' <<<"$syms" &&
    ! grep -qE ' __[a-z0-9_]+_chk@' <<<"$syms"; then
    echo "$rel: calls without their fortified forms"
    status=1
  fi
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p' <<<"$dyn")
  want_runpath=""
  [ "$(basename "$f")" = libplog_err_msg.so.1.0.0 ] && want_runpath='$ORIGIN/plog_err_msg'
  [ "$runpath" = "$want_runpath" ] || { echo "$rel: run path '$runpath'"; status=1; }
  grep -q '(RPATH)' <<<"$dyn" && { echo "$rel: has an RPATH"; status=1; }
done < <(find "$work/root" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print | sort)
[ $status -eq 0 ] || exit 1
echo "binaries: hardened, no run path but the library's plug-in folder"

if ! command -v lintian >/dev/null; then
  echo "lintian not found (Debian: lintian): packages not checked"
  exit 0
fi
# The debug information of each package with binaries, beside it.
ddebs=()
for pkg in libplog-err-msg-platform1 libplog-err-msg1 plog-tools; do
  ddebs+=("$work/pkg/$pkg-dbgsym_"*.ddeb)
  [ -e "${ddebs[-1]}" ] || { echo "no $pkg-dbgsym package"; exit 1; }
done
# Errors and warnings fail; the rest is shown.
lintian --tag-display-limit 0 -I "${debs[@]}" "${ddebs[@]}" 2>&1 | grep -v '^running with root' | tee "$work/lintian.log" || true
if grep -qE "^[EW]: " "$work/lintian.log"; then
  echo "lintian reported errors or warnings"
  exit 1
fi
echo "lintian: no error, no warning"
