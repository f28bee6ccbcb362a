#!/usr/bin/env bash
# Installs the tools as a package does (prefix /usr) into a scratch root and
# checks the units there as installed (check_units.sh).
#   check_installed_units.sh BUILD_DIR
set -euo pipefail
build=$1 here=$(cd "$(dirname "$0")" && pwd)
command -v systemd-analyze >/dev/null || { echo "systemd-analyze not found: not checked"; exit 77; }
root=$(mktemp -d "${TMPDIR:-/tmp}/plog-units.XXXXXX")
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr --component tools >/dev/null
"$here/check_units.sh" "$root"
# The daemon listens at its transport address and reports readiness.
units=$root/usr/lib/systemd/system
grep -q '^ListenDatagram=/run/plog-rtq/fe000000.1016$' "$units/plogd.socket"
grep -q '^Type=notify$' "$units/plogd.service"
