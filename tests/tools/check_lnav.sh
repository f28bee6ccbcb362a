#!/usr/bin/env bash
# The lnav format shipped with the tools: a sample store's merged JSON lines
# read by lnav headless (-n), every line one entry of the format, levels
# from the priorities, the time and the fields taken from their members.
# Usage: check_lnav.sh FORMAT_FILE PLOG
set -uo pipefail
format=$1 plog=$2
if ! command -v lnav >/dev/null; then
  echo "lnav not found (Debian: lnav): the format is not checked"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/plog-lnav.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/config/formats/plog" "$tmp/home"
cp "$format" "$tmp/config/formats/plog/"
"$plog" sample --store "$tmp/store" >/dev/null || exit 1
"$plog" show --store "$tmp/store" --merge --utc -o json >"$tmp/store.json" || exit 1
status=0

# query SQL: lnav's answer, its header line dropped, blanks squeezed.
query() {
  HOME=$tmp/home lnav -I "$tmp/config" -n -c ";$1" "$tmp/store.json" 2>&1 | tail -n +2 |
    sed -E 's/ +/ /g; s/^ //; s/ $//'
}
expect() {
  local got
  got=$(query "$1")
  if [ "$got" != "$2" ]; then
    printf 'lnav: %s\n  got:  %s\n  want: %s\n' "$1" "$got" "$2"
    status=1
  fi
}

lines=$(wc -l <"$tmp/store.json")
expect "SELECT count(*) FROM plog_json" "$lines"
# The priorities of the sample: three errors, five notices, the rest info.
expect "SELECT log_level, count(*) FROM plog_json GROUP BY log_level ORDER BY log_level" \
  "$(printf 'info %s\nnotice 5\nerror 3' $((lines - 8)))"
expect "SELECT log_time, file, uuid, kind FROM plog_json WHERE log_level = 'error' ORDER BY log_line" \
  "$(printf '%s\n%s\n%s' \
    "2023-11-14 22:13:30.000 exception.log 80 exception" \
    "2023-11-14 22:15:20.000 plog.log 249 system_service" \
    "2023-11-14 22:15:50.000 plog.log 249 system_service")"
expect "SELECT log_body FROM plog_json WHERE file = 'platform.log' ORDER BY log_line" \
  "$(printf 'platform: power supply 1 ok\nplatform: power supply 2 absent')"
[ $status -eq 0 ] && echo "lnav reads $lines entries with their levels, times and fields"
exit $status
