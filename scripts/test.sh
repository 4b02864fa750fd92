#!/usr/bin/env bash
# Builds everything and runs every test: the measured targets of the built-in
# recordings and hall, the unit and end-to-end tests under
# AddressSanitizer and UBSan, the thread tests under ThreadSanitizer, a short
# run of each fuzz target, a build of the optimised program and benchmarks, and
# the Windows cross build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

echo "== assets (built-in recordings and hall measured as heard)"
scripts/measure-assets --check --jobs "$jobs"

echo "== dev (ASan + UBSan)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

echo "== tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1" ctest --preset tsan -j "$jobs"

echo "== release (program and benchmarks)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

echo "== windows (mingw-w64 cross build, tests under Wine)"
windows_start=$SECONDS
JOBS=$jobs scripts/cross-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
scripts/windows-tests.sh build/windows
echo "-- windows stage took $((SECONDS - windows_start))s"

echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzz_seconds=${ZELVIN_FUZZ_SECONDS:-30}
for target in build/fuzz/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  echo "-- $(basename "$target") for ${fuzz_seconds}s"
  corpus=$(mktemp -d)
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
echo "all test stages passed"
