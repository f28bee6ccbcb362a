#!/usr/bin/env bash
# Builds the project and lists the registered file types.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target plog >/dev/null
./build/bin/plog types
