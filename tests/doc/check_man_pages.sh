#!/usr/bin/env bash
# The manual pages: checked with mandoc -Tlint (warnings fail), and plog(1)
# agrees with plog's own help: every command that "plog --help" lists has a
# subsection "plog COMMAND", and every long option that "plog COMMAND --help"
# prints appears in it (--help itself is described once for all).
# Usage: check_man_pages.sh DOC_DIR PLOG
set -uo pipefail
doc=$1 plog=$2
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
  for opt in $("$plog" "$cmd" --help | long_options); do
    # A whole option name: not a prefix of a longer one.
    grep -Eq -- "${opt}([^a-z0-9-]|\$)" <<<"$text" ||
      { echo "plog(1): option $opt of plog $cmd is not in its subsection"; status=1; }
  done
done
[ $status -eq 0 ] && echo "manual pages sound; plog(1) documents every command and option of plog's help"
exit $status
