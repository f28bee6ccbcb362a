#!/usr/bin/env bash
# Runs every libFuzzer target for a while (PLOG_FUZZ_SECONDS each, default
# 20), built with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/. Each starts from its seeds (written by its replay program)
# and keeps what it finds in build-fuzz/corpus/<target>/, so that a later run
# goes on from there. A crash stops the script with the input that caused it
# in build-fuzz/crash-<target>-*.
# Skipped, with a note, when clang's libFuzzer is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${PLOG_FUZZ_SECONDS:-20}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

if ! command -v clang++ >/dev/null ||
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "== fuzz: clang's libFuzzer is not installed (clang, libclang-rt-14-dev); skipped"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
targets=$(sed -n 's/^set(PLOG_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)
for t in $targets; do
  [ -x "build-fuzz/bin/fuzz_$t" ] || continue
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  "build-fuzz/bin/fuzz_replay_$t" --write-seeds "$corpus"
  echo "== fuzz $t for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/crash-$t-" "$corpus" 2>&1 | tail -n 12
done
echo "== fuzz: no target failed"
