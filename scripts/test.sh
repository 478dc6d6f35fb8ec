#!/usr/bin/env bash
# Sets up, builds and runs every test suite; ends with one line "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build_dir=${DK_BUILD_DIR:-$root/build}
logs=$build_dir/test-logs
passed=0 failed=0

if ! "$root/scripts/setup.sh"; then
  echo "setup or build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
mkdir -p "$logs"

# Adds the counts of one ctest run to the totals.
count_ctest() {
  local log=$1 line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    grep -q 'No tests were found' "$log" && return 0
    failed=$((failed + 1)); return 0
  fi
  nfail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - nfail)); failed=$((failed + nfail))
}

echo "== ctest"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure 2>&1 | tee "$logs/ctest.log"
count_ctest "$logs/ctest.log"

# The threading primitives run again under ThreadSanitizer.
echo "== ctest (ThreadSanitizer, runtime)"
tsan_dir=$root/build-tsan
if [ ! -f runtime/CMakeLists.txt ]; then echo "no runtime module yet"
elif cmake -S "$root" -B "$tsan_dir" -DDK_TSAN=ON -DDK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
   cmake --build "$tsan_dir" -j "$(nproc)" --target runtime_tests >"$logs/tsan-build.log" 2>&1; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$tsan_dir" -L runtime -j "$(nproc)" --output-on-failure 2>&1 | tee "$logs/ctest-tsan.log"
  count_ctest "$logs/ctest-tsan.log"
else
  tail -50 "$logs/tsan-build.log"; failed=$((failed + 1))
fi

# Every fuzz target for a few seconds over its seeds (clang's libFuzzer, ASan + UBSan).
echo "== ctest (fuzz)"
fuzz_dir=$root/build-fuzz
if cmake -S "$root" -B "$fuzz_dir" -DDK_FUZZ=ON -DDK_BUILD_TESTS=OFF -DDK_BUILD_BENCH=OFF \
     -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null &&
   cmake --build "$fuzz_dir" -j "$(nproc)" --target dk_fuzz_targets >"$logs/fuzz-build.log" 2>&1; then
  ctest --test-dir "$fuzz_dir" -L fuzz -j "$(nproc)" --output-on-failure 2>&1 | tee "$logs/ctest-fuzz.log"
  count_ctest "$logs/ctest-fuzz.log"
else
  tail -50 "$logs/fuzz-build.log"; failed=$((failed + 1))
fi

# The whole native suite again under AddressSanitizer + UndefinedBehaviorSanitizer. Clang builds it:
# it compiles the checked tree in half of gcc's time, which is what keeps a third build of
# everything within CI's time on two cores.
echo "== ctest (AddressSanitizer + UndefinedBehaviorSanitizer)"
asan_dir=$root/build-asan
grep -qs '^CMAKE_CXX_COMPILER:.*clang++-16' "$asan_dir/CMakeCache.txt" || rm -rf "$asan_dir"
if cmake -S "$root" -B "$asan_dir" -DDK_ASAN=ON -DDK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null &&
   cmake --build "$asan_dir" -j "$(nproc)" >"$logs/asan-build.log" 2>&1; then
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
    ctest --test-dir "$asan_dir" -j "$(nproc)" --output-on-failure 2>&1 | tee "$logs/ctest-asan.log"
  count_ctest "$logs/ctest-asan.log"
else
  tail -50 "$logs/asan-build.log"; failed=$((failed + 1))
fi

if [ -f ui/package.json ]; then
  echo "== ui"
  if (cd ui && DK_BUILD_DIR="$build_dir" npm run --silent test:ci) 2>&1 | tee "$logs/ui.log"; then :; fi
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$logs/ui.log" | tail -1)
  if [ -n "$line" ]; then
    passed=$((passed + $(cut -d' ' -f1 <<<"$line")))
    failed=$((failed + $(cut -d' ' -f3 <<<"$line")))
  else
    failed=$((failed + 1))
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
