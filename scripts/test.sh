#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests with AddressSanitizer and UBSan,
# the end-to-end tests on the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B out/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLT_SANITIZE=ON
cmake --build out/test -j "$jobs"
(cd out/test && ctest --output-on-failure -j "$jobs" --timeout 900)

# The save-state loader takes images from the network: a bounded fuzzing run must find
# no crash, no sanitizer report and no hang.
bash scripts/fuzz.sh 60

# The Windows program, cross-built and run under wine on the synthetic game.
bash scripts/build-windows.sh --rom out/test/asm/game.sfc --check
