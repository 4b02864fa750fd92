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
# No Mono or Gecko installer prompts: nothing here uses .NET or HTML. No
# debugger either: a process that winedbg takes over on a crash sometimes
# ends with exit code 0, which would pass a crashed run.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1
source scripts/wine-fonts.sh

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
# The test executable finds the program and the fixtures through Wine's Z:,
# which is the Linux root. Its report must exist and count no failure: a run
# that died half-way writes none.
report=$WINEPREFIX/zelvin_tests.xml
timeout 600 wine "$build/tests/zelvin_tests.exe" --gtest_brief=1 "--gtest_output=xml:Z:$report" </dev/null
if [[ ! -s $report ]] || ! grep -qE '<testsuites [^>]*failures="0"[^>]*errors="0"' "$report"; then
  echo "windows-tests: zelvin_tests.exe wrote no clean report" >&2
  exit 1
fi

# Runs a diagnostic mode of the GUI-subsystem Zelvin.exe with its standard
# output a pipe (a redirection it inherits, as from a console), checks its
# exit code and leaves its output in $mode_output.
mode_output=""
run_mode() {
  local expected_code=$1
  shift
  local result code
  result=$(timeout 300 wine "$build/Zelvin.exe" "$@" </dev/null 2>&1 | cat; echo "exit ${PIPESTATUS[0]}")
  code=${result##*exit }
  mode_output=${result%exit *}
  mode_output=${mode_output%$'\n'}
  if [[ $code != "$expected_code" ]]; then
    printf '%s\n' "$mode_output" >&2
    echo "windows-tests: Zelvin.exe $* ended with $code, not $expected_code" >&2
    exit 1
  fi
}

expect_output() {
  if [[ $mode_output != "$1" ]]; then
    printf '%s\n' "$mode_output" >&2
    echo "windows-tests: the output above is not: $1" >&2
    exit 1
  fi
}

echo "-- Zelvin.exe --selftest under Wine"
run_mode 0 --selftest
printf '%s\n' "$mode_output"
if [[ ${mode_output##*$'\n'} != "ALL PASSED" ]]; then
  echo "windows-tests: the self test does not end with ALL PASSED" >&2
  exit 1
fi

# Wine has no capture driver: the replay cannot open its file.
echo "-- Zelvin.exe --offline under Wine"
run_mode 1 --offline some.pcapng
expect_output "cannot open some.pcapng: Npcap (wpcap.dll) not found"
run_mode 2 --offline
expect_output "usage: Zelvin.exe --offline <file.pcapng> [--port N] [--mapping path] [--notes]"
echo "windows-tests: passed"
