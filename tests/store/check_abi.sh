#!/usr/bin/env bash
# Compares the library's ABI (its exported functions and the types of the
# public header they use) with the baseline kept in the repository, and
# fails on an incompatible change. A compatible change (a name added) is
# shown and passes; regenerate the baseline then with
#   cmake --build build --target plog_abi_baseline
# Usage: check_abi.sh BASELINE LIBRARY
set -u
baseline=$1 lib=$2
if ! command -v abidiff >/dev/null; then
  echo "abidiff not found (Debian: abigail-tools): ABI not checked"
  exit 77
fi
# The baseline holds only what the public header declares; the library's
# symbol table limits the comparison to its exported functions.
abidiff --exported-interfaces-only --no-added-syms "$baseline" "$lib"
rc=$?
# abidiff's status is a bit set: 1 error, 2 usage error, 4 change, 8
# incompatible change.
if [ $((rc & 11)) -ne 0 ]; then
  echo "ABI check failed (abidiff status $rc): an incompatible change to libplog_err_msg.so.1"
  exit 1
fi
if [ $((rc & 4)) -ne 0 ]; then
  echo "compatible ABI change: regenerate the baseline when it is meant"
else
  echo "ABI matches the baseline"
fi
exit 0
