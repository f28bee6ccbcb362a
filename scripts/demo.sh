#!/usr/bin/env bash
# Report, store and show end to end: builds, starts the reference daemon on a
# temporary store and socket directory, reports through plog, shows what the
# daemon wrote, prints its statistics and stops it; then shows a sample store
# holding every kind of file (kernel logs, card history, transceiver and
# memory files, which the switch writes by other means). Nothing outside the
# temporary directory is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

source scripts/packages.sh
plog_install_packages PLOG_DEMO_PACKAGES

echo "== build"
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$jobs" --target plog plogd plog_plugins >/dev/null

bin=$PWD/build-demo/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/plog-demo.XXXXXX")
store=$work/store
export RTQ_SOCKET_DIR=$work/rtq
daemon=
cleanup() {
  if [ -n "$daemon" ] && kill -0 "$daemon" 2>/dev/null; then
    kill -TERM "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

run() {
  echo
  echo "\$ $*"
  "$@"
}

echo "== start plogd (store $store, sockets $RTQ_SOCKET_DIR)"
"$bin/plogd" --store "$store" --log-others 2>"$work/plogd.log" &
daemon=$!
for _ in $(seq 200); do
  [ -S "$RTQ_SOCKET_DIR/fe000000.1016" ] && break
  kill -0 "$daemon" 2>/dev/null || { cat "$work/plogd.log"; exit 1; }
  sleep 0.05
done
[ -S "$RTQ_SOCKET_DIR/fe000000.1016" ] || { echo "plogd did not start"; exit 1; }

echo "== report"
run "$bin/plog" report-exception --id 0x4711 --code-a 0x12 --code-b 3 --code-c 1 --code-d 0x20 \
  --severity 3 --ports 1-4,8 --insts 2 --text "link down on port group 1" --plog --sup --fwd
run "$bin/plog" report-recover --ports 1-4,8 --plog --fwd
run "$bin/plog" board-error --uuid 101 --file-type 7 --kind hw --insts 0-2 --ports 5 \
  "temperature sensor read failed"
run "$bin/plog" log "fan tray 2 inserted"
run "$bin/plog" log "power supply 1 output within range"

# The statistics answer also proves that the daemon has handled everything
# sent before it: it takes its messages in order.
echo
echo "== show"
run "$bin/plog" stat --uuid 80
run "$bin/plog" stat
run "$bin/plog" show --store "$store" --type 1
run "$bin/plog" show --store "$store" --type 7
run "$bin/plog" show --store "$store" --type 25
run "$bin/plog" verify --store "$store" | grep -v " absent$"
# The tool's own forms: every file in one timeline, one line per entry.
run "$bin/plog" show --store "$store" --merge
run "$bin/plog" show --store "$store" --type 25 -o json
run "$bin/plog" stat --counters

echo
echo "== stop plogd"
kill -TERM "$daemon"
wait "$daemon" || true
daemon=
cat "$work/plogd.log"

echo
echo "== a sample store with every kind of file"
run "$bin/plog" sample --store "$work/sample"
run "$bin/plog" show --store "$work/sample"
run "$bin/plog" show --store "$work/sample" --merge -n 8
