#!/bin/sh
# The service manager's units of plogd pass systemd-analyze verify without a
# word. The service is checked with ExecStart pointing at the plogd built
# here (verify wants the program to exist).
# usage: verify_units.sh SYSTEMD_ANALYZE PLOGD UNIT_DIR
set -eu
analyze=$1 plogd=$2 units=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed "s|^ExecStart=[^ ]*|ExecStart=$plogd|" "$units/plogd.service" >"$tmp/plogd.service"
cp "$units/plogd.socket" "$tmp/plogd.socket"
out=$("$analyze" verify "$tmp/plogd.socket" "$tmp/plogd.service" 2>&1) || {
  printf '%s\n' "$out"
  exit 1
}
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  exit 1
fi
grep -q '^ListenDatagram=/run/plog-rtq/fe000000.1016$' "$tmp/plogd.socket"
grep -q '^Type=notify$' "$tmp/plogd.service"
