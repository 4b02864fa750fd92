#!/usr/bin/env bash
# Builds the optimised program and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target Zelvin
exec build/release/Zelvin "$@"
