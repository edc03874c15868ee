#!/usr/bin/env bash
# Fuzzes the save-state loader for a bounded time (default 60 s) with clang's libFuzzer,
# AddressSanitizer and UBSan, starting from a valid image the target writes itself.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
cmake -S . -B out/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DVLT_SANITIZE=ON -DVLT_FUZZ=ON >/dev/null
cmake --build out/fuzz --target fuzz_loadstate -j "$(nproc)"
corpus=out/fuzz/corpus
rm -rf "$corpus" && mkdir -p "$corpus"
# Writing the seed is the target's start-up; -runs=0 stops right after it.
VLT_FUZZ_SEED="$corpus/seed.state" out/fuzz/tests/fuzz/fuzz_loadstate -runs=0 >/dev/null 2>&1
out/fuzz/tests/fuzz/fuzz_loadstate -max_total_time="$secs" -max_len=300000 -timeout=20 \
  -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=out/fuzz/ "$corpus" 2>&1 | tail -n 25
