#!/usr/bin/env bash
# The bash completion of plog, run as bash runs it: COMP_WORDS and
# COMP_CWORD set, the completion function called, COMPREPLY compared.
# Usage: check_completion.sh COMPLETION_FILE PLOG
set -uo pipefail
source "$1"
plog=$2
store=$(mktemp -d "${TMPDIR:-/tmp}/plog-completion.XXXXXX")
trap 'rm -rf "$store"' EXIT
mkdir "$store/copy-a" "$store/copy-b"
status=0

# complete WANT WORD...: the last word is the one being completed; WANT is
# the replies, joined by blanks (compared in sorted order).
complete_as() {
  local want
  want=$(printf '%s\n' $1 | sort | xargs)
  shift
  COMP_WORDS=("$plog" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _plog
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$got" != "$want" ]; then
    echo "plog $*<TAB>: got \"$got\", want \"$want\""
    status=1
  fi
}

commands=$("$plog" --help | awk 'tolower($0) ~ /^(sub)?commands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }' | sort | xargs)
complete_as "$commands" ""
complete_as "sample show stat" "s"
complete_as "html" "h"
complete_as "--help --version" "--"
complete_as "--type" "show" "--ty"
complete_as "--data-type" "show" "--store" "$store" "--da"
complete_as "1 10 11 12 127 13 14 15 16 17 18 19" "show" "--type" "1"
complete_as "21 22" "klog" "--type" ""
complete_as "$store/copy-a $store/copy-b" "show" "--store" "$store/copy"
complete_as "hw sw" "board-error" "--kind" ""
complete_as "" "log" "some"
complete_as "cat export json json-pretty shell short short-iso verbose" "show" "--output" "="
complete_as "shell short short-iso" "show" "--output" "=" "s"
complete_as "$store/copy-a $store/copy-b" "show" "--store" "=" "$store/copy"
complete_as "today tomorrow" "klog" "--since" "t"
complete_as "now today tomorrow yesterday" "show" "--until" "=" ""
complete_as "platform platform.log" "show" "--type" "platf"
complete_as "kernel kernel.log kernel_big kernel_big.log" "show" "--type" "=" "kern"
complete_as "err" "show" "-p" "er"
complete_as "warning..emerg warning..err" "show" "--priority" "warning..e"
complete_as "always auto" "show" "--color" "=" "a"
complete_as "all" "show" "-n" ""
complete_as "--file --output --since --store --until --utc --version --help" "html" "--"
complete_as "--no-pager" "show" "--no"
complete_as "$store/copy-a $store/copy-b" "html" "-o" "$store/copy"
complete_as "$store/copy-a $store/copy-b" "html" "--output" "=" "$store/copy"
complete_as "today tomorrow" "html" "--since" "t"
complete_as "--counters" "stat" "--co"
complete_as "local0 local1 local2 local3 local4 local5 local6 local7" "forward" "--facility" "local"
complete_as "relp://" "forward" "--to" ""
complete_as "--tls-ca --tls-cert --tls-key --tls-name" "forward" "--tls"

# Every registered file type is offered.
COMP_WORDS=("$plog" show --type "")
COMP_CWORD=3
_plog
want=$("$plog" types | grep -cE '^\| +[0-9]+ \|')
if [ "${#COMPREPLY[@]}" -ne "$want" ] || [ "$want" -lt 50 ]; then
  echo "plog show --type <TAB>: ${#COMPREPLY[@]} file types, the registry lists $want"
  status=1
fi
[ $status -eq 0 ] && echo "completion offers commands, options, file types and folders"
exit $status
