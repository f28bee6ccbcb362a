#!/bin/sh
# plog-forward.service passes systemd-analyze verify without a word, checked
# with ExecStart pointing at the plog built here (verify wants the program
# to exist), and keeps the store read-only and the state its own.
# usage: verify_forward_unit.sh SYSTEMD_ANALYZE PLOG UNIT_DIR
set -eu
analyze=$1 plog=$2 units=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed "s|^ExecStart=[^ ]*|ExecStart=$plog|" "$units/plog-forward.service" >"$tmp/plog-forward.service"
out=$("$analyze" verify --man=no "$tmp/plog-forward.service" 2>&1) || {
  printf '%s\n' "$out"
  exit 1
}
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  exit 1
fi
unit=$tmp/plog-forward.service
grep -q '^ExecStart=[^ ]* forward --store /mnt/plog/ --state /var/lib/plog-forward/state ' "$unit"
grep -q '^After=plogd.service' "$unit"
grep -q '^Restart=on-failure$' "$unit"
grep -q '^ProtectSystem=strict$' "$unit"
grep -q '^StateDirectory=plog-forward$' "$unit"
! grep -q '^ReadWritePaths=' "$unit"
