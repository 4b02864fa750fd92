#!/usr/bin/env bash
# Runs the Windows build in BUILD_DIR (default build/windows) under Wine in a
# fresh, throw-away prefix: checks that Zelvin.exe and the test executable
# need no DLL beyond Windows' own, then runs the tests and the program.
# Headless: no display is used or needed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zelvin-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: nothing here uses .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1

# Every import must be one of the DLLs Wine ships as Windows' own; a mingw
# runtime DLL (libstdc++, libgcc, libwinpthread) or a library DLL would mean
# the static link is broken and the program would not start on a clean system.
system32=$WINEPREFIX/drive_c/windows/system32
for exe in "$build/Zelvin.exe" "$build/tests/zelvin_tests.exe"; do
  while read -r dll; do
    if [[ -z $(find "$system32" -maxdepth 1 -iname "$dll" -print -quit) ]]; then
      echo "windows-tests: $exe imports $dll, which is not part of Windows" >&2
      exit 1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print $3 }')
done

echo "-- zelvin_tests.exe under Wine"
# The test executable finds the program and the fixtures through Wine's Z:.
timeout 600 wine "$build/tests/zelvin_tests.exe" --gtest_brief=1 </dev/null

echo "-- Zelvin.exe --selftest under Wine"
timeout 300 wine "$build/Zelvin.exe" --selftest </dev/null
echo "windows-tests: passed"
