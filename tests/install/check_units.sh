#!/usr/bin/env bash
# Checks the service manager's units of an install tree as they lie there,
# unchanged: systemd-analyze verify with the tree as its root (so ExecStart
# must name a program the tree holds), each man: page of Documentation= in
# the tree, and every service's exposure (systemd-analyze security) at most
# 3.0. Prints each service's exposure.
#   check_units.sh ROOT          ROOT holds usr/lib/systemd/system
set -euo pipefail
root=$(cd "$1" && pwd)
units=$root/usr/lib/systemd/system
mapfile -t files < <(find "$units" -maxdepth 1 -type f \( -name '*.service' -o -name '*.socket' \) | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "no units in $units"
  exit 1
fi
rel=("${files[@]#"$root"}")

# verify resolves a unit's dependencies within the root: the system's own
# targets and slices go beside the tree's units, in a folder it never ships.
mkdir -p "$root/etc/systemd/system"
cp /usr/lib/systemd/system/*.target /usr/lib/systemd/system/*.slice "$root/etc/systemd/system/"
out=$(systemd-analyze verify --man=no --root="$root" "${rel[@]}" 2>&1) || true
if [ -n "$out" ]; then
  printf 'systemd-analyze verify:\n%s\n' "$out"
  exit 1
fi

status=0
for f in "${files[@]}"; do
  name=$(basename "$f")
  for page in $(sed -n 's/^Documentation=//p' "$f"); do
    case $page in
    man:*)
      page=${page#man:}
      sect=${page##*(}
      sect=${sect%)}
      if [ ! -e "$root/usr/share/man/man$sect/${page%%(*}.$sect.gz" ]; then
        echo "$name: Documentation= names $page, which is not installed"
        status=1
      fi
      ;;
    esac
  done
  case $name in
  *.service) ;;
  *) continue ;;
  esac
  report=$(systemd-analyze security --offline=true --root="$root" "${f#"$root"}" 2>&1) || true
  level=$(sed -n "s/.*Overall exposure level for $name: \([0-9.]*\).*/\1/p" <<<"$report")
  if [ -z "$level" ]; then
    printf '%s: no exposure level:\n%s\n' "$name" "$report"
    status=1
    continue
  fi
  echo "$name: exposure $level"
  if awk -v l="$level" 'BEGIN { exit !(l > 3.0) }'; then
    printf '%s\n' "$report" | grep '✗' || true
    echo "$name: exposure $level is above 3.0"
    status=1
  fi
done
exit $status
