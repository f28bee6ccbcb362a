#!/bin/sh
# plog-forward.service, as an install puts it, keeps the store read-only and
# the state its own (install_units verifies it and rates its exposure).
# usage: verify_forward_unit.sh BUILD_DIR
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR=$tmp cmake --install "$build" --prefix /usr --component tools >/dev/null
unit=$tmp/usr/lib/systemd/system/plog-forward.service
grep -q '^ExecStart=/usr/bin/plog forward --store /mnt/plog/ --state /var/lib/plog-forward/state ' "$unit"
grep -q '^After=plogd.service' "$unit"
grep -q '^Restart=on-failure$' "$unit"
grep -q '^ProtectSystem=strict$' "$unit"
grep -q '^StateDirectory=plog-forward$' "$unit"
! grep -q '^ReadWritePaths=' "$unit"
