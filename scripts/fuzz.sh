#!/usr/bin/env bash
# Runs every libFuzzer target for a while (PLOG_FUZZ_SECONDS each, default
# 20), built with clang, AddressSanitizer and UndefinedBehaviorSanitizer and
# coverage on every source in build-fuzz/. Each starts from its seeds and
# dictionary (build-fuzz/fuzz-seeds/<target>/ and <target>.dict, written by
# its replay program when it is built) with the largest input its files
# take, and keeps what it finds in build-fuzz/corpus/<target>/, so that
# a later run goes on from there. Up to PLOG_FUZZ_JOBS targets run at once
# (default: the cores, at most 4), one core each. Each target's final
# coverage is printed; a finding prints the target's whole report and fails
# the script, with the input that caused it in build-fuzz/crash-<target>-*.
# PLOG_FUZZ_TARGETS limits the run to some targets.
# Skipped, with a note, when clang's libFuzzer is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${PLOG_FUZZ_SECONDS:-20}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
jobs=${PLOG_FUZZ_JOBS:-$jobs}

if ! command -v clang++ >/dev/null ||
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "== fuzz: clang's libFuzzer is not installed (clang, libclang-rt-14-dev); skipped"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
targets=${PLOG_FUZZ_TARGETS:-$(sed -n 's/^set(PLOG_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/CMakeLists.txt)}
logs=build-fuzz/logs
mkdir -p "$logs"
# Plug-ins are found through the library's folder (sanitizers intercept
# dlopen, so its run path is not searched).
export LD_LIBRARY_PATH="$PWD/build-fuzz/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_target() {
  local t=$1 corpus=build-fuzz/corpus/$1
  mkdir -p "$corpus"
  local max_len
  max_len=$("build-fuzz/bin/fuzz_replay_$t" --max-len)
  "build-fuzz/bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -max_len="$max_len" -dict="build-fuzz/$t.dict" \
    -artifact_prefix="build-fuzz/crash-$t-" "$corpus" "build-fuzz/fuzz-seeds/$t" \
    >"$logs/$t.log" 2>&1 && rc=0 || rc=$?
  echo "$rc" >"$logs/$t.rc"
}

ran=()
for t in $targets; do
  [ -x "build-fuzz/bin/fuzz_$t" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  rm -f "$logs/$t.rc"
  run_target "$t" &
  ran+=("$t")
done
wait

failed=()
for t in "${ran[@]}"; do
  [ "$(cat "$logs/$t.rc" 2>/dev/null)" = 0 ] || failed+=("$t")
  log=$logs/$t.log
  final=$(grep -E 'DONE|cov:' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "== fuzz $t: ${final:-no coverage line} (${rate:-?} exec/s over ${seconds}s)"
done
for t in "${failed[@]}"; do
  echo "== fuzz $t FAILED; its whole report ($logs/$t.log):"
  cat "$logs/$t.log"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "== fuzz: ${#failed[@]} target(s) failed: ${failed[*]}"
  exit 1
fi
echo "== fuzz: no target failed"
