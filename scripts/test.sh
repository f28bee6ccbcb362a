#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing, builds
# everything with warnings as errors and runs every test, then once more
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and once with
# ThreadSanitizer, then runs each fuzz target briefly; the format check comes
# first. Each lane is one function, run in the order of `lanes`.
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
  sanitize
  tsan
  fuzz
)
for lane in "${lanes[@]}"; do
  "lane_$lane"
done
echo "== all tests passed"
