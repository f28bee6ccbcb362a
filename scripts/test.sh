#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing, builds
# everything with warnings as errors and runs every test, then once more
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and once with
# ThreadSanitizer, then runs each fuzz target briefly; the format check comes
# first, clang-tidy over the changed sources after the default build. Each
# lane is one function, run in the order of `lanes`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
plog_install_packages
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

run() {
  local preset=$1
  echo "== build ($preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== test ($preset)"
  ctest --preset "$preset" -j "$jobs"
}

# The sources follow the project's .clang-format (the C and C++ files git
# tracks, or every such file outside the build trees in a plain copy).
lane_format() {
  echo "== format"
  local files
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.c' '*.cpp' '*.h')
  else
    files=$(find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
  fi
  # shellcheck disable=SC2086
  clang-format --dry-run -Werror $files
}

lane_default() {
  run default
}

# clang-tidy (.clang-tidy) over the sources a change touched, with the
# default build's compile commands: those changed since PLOG_TIDY_BASE, or
# since the branch left main, or in the last commit; PLOG_TIDY_ALL=1 takes
# every source (several minutes). Headers are checked through the sources
# that include them (the header filter in .clang-tidy).
lane_tidy() {
  echo "== tidy"
  if ! command -v run-clang-tidy >/dev/null || [ ! -f build/compile_commands.json ]; then
    echo "run-clang-tidy or build/compile_commands.json missing: tidy left out"
    return 0
  fi
  local dirs='^(base|store|show|cardlogs|klog|report|platform|records|tools)/.*\.cpp$'
  local files
  if [ "${PLOG_TIDY_ALL:-0}" = 1 ] || ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files 2>/dev/null | grep -E "$dirs" || true)
  else
    local base=${PLOG_TIDY_BASE:-}
    if [ -z "$base" ]; then
      base=$(git merge-base HEAD main 2>/dev/null || true)
      if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
        base=$(git rev-parse HEAD~1 2>/dev/null || git rev-parse HEAD)
      fi
    fi
    files=$( (git diff --name-only "$base" -- ; git ls-files --others --exclude-standard) |
      sort -u | grep -E "$dirs" || true)
  fi
  if [ -z "$files" ]; then
    echo "no sources changed: nothing to check"
    return 0
  fi
  local existing=()
  for f in $files; do [ -f "$f" ] && existing+=("$PWD/$f"); done
  [ "${#existing[@]}" -eq 0 ] && return 0
  # The compile commands are g++'s: an option clang does not know is no finding.
  run-clang-tidy -p build -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option "${existing[@]}"
}

lane_sanitize() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run sanitize
}

# ThreadSanitizer: the whole suite, any reported race fails the test.
lane_tsan() {
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run tsan
}

# libFuzzer: every target for a short while (scripts/fuzz.sh).
lane_fuzz() {
  ./scripts/fuzz.sh
}

lanes=(
  format
  default
  tidy
  sanitize
  tsan
  fuzz
)
for lane in "${lanes[@]}"; do
  "lane_$lane"
done
echo "== all tests passed"
