#!/usr/bin/env bash
# The manual pages: checked with mandoc -Tlint (warnings fail), and plog(1)
# agrees with plog's own help: every command that "plog --help" lists has a
# subsection "plog COMMAND", every long option that "plog COMMAND --help"
# prints appears in it (--help itself is described once for all), and every
# long option the subsection names is one the command has. plogd(8) and
# "plogd --help" name the same long options.
# Usage: check_man_pages.sh DOC_DIR PLOG PLOGD
set -uo pipefail
doc=$1 plog=$2 plogd=$3
if ! command -v mandoc >/dev/null; then
  echo "mandoc not found (Debian: mandoc): manual pages not checked"
  exit 77
fi
status=0
for page in "$doc"/plog.1 "$doc"/plogd.8 "$doc"/libplog_err_msg.3; do
  if ! mandoc -Tlint -W warning "$page"; then
    echo "$page: mandoc -Tlint reported the above"
    status=1
  fi
done

# Overstrikes removed and tabs expanded, so that headings and options read as text.
rendered=$(mandoc -Tascii "$doc/plog.1" | sed "s/.\x08//g" | expand)
# The text of subsection "plog CMD": from its heading to the next heading.
section() {
  awk -v head="   plog $1" '
    $0 == head { on = 1; next }
    on && /^(   )?[^ ]/ { exit }
    on { print }' <<<"$rendered"
}
long_options() {
  grep -o -- '--[a-z][a-z0-9-]*' | sort -u | grep -vx -- '--help'
}

for opt in $("$plog" --help | long_options); do
  grep -q -- "$opt" <<<"$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' <<<"$rendered")" ||
    { echo "plog(1): option $opt of plog --help is not in the synopsis"; status=1; }
done
commands=$("$plog" --help | awk 'tolower($0) ~ /^(sub)?commands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }')
[ -n "$commands" ] || { echo "plog --help lists no command"; exit 1; }
for cmd in $commands; do
  text=$(section "$cmd")
  if [ -z "$text" ]; then
    echo "plog(1): no subsection for the command $cmd"
    status=1
    continue
  fi
  help=$("$plog" "$cmd" --help)
  for opt in $(long_options <<<"$help"); do
    # A whole option name: not a prefix of a longer one.
    grep -Eq -- "${opt}([^a-z0-9-]|\$)" <<<"$text" ||
      { echo "plog(1): option $opt of plog $cmd is not in its subsection"; status=1; }
  done
  for opt in $(long_options <<<"$text"); do
    grep -Eq -- "${opt}([^a-z0-9-]|\$)" <<<"$help" ||
      { echo "plog(1): the subsection of plog $cmd names $opt, which plog $cmd --help does not"; status=1; }
  done
done

daemon=$(mandoc -Tascii "$doc/plogd.8" | sed "s/.\x08//g" | expand)
daemon_help=$("$plogd" --help)
for opt in $(long_options <<<"$daemon_help"); do
  grep -Eq -- "${opt}([^a-z0-9-]|\$)" <<<"$daemon" ||
    { echo "plogd(8): option $opt of plogd --help is not in the page"; status=1; }
done
for opt in $(long_options <<<"$daemon"); do
  grep -Eq -- "${opt}([^a-z0-9-]|\$)" <<<"$daemon_help" ||
    { echo "plogd(8): the page names $opt, which plogd --help does not"; status=1; }
done
[ $status -eq 0 ] && echo "manual pages sound; plog(1) and plogd(8) name exactly the options of the programs' help"
exit $status
