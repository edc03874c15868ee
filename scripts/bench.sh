#!/usr/bin/env bash
# Speed of the emulated console on a CPU-heavy program of ours (a tight arithmetic and
# memory loop with the display off): romrun for 3000 frames on a release build.
#   bash scripts/bench.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
frames=${1:-3000}
cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build out/bench --target romrun asm_bench_cpu -j "${VLT_JOBS:-8}" >/dev/null
start=$(date +%s.%N)
out/bench/tools/romrun/romrun --frames "$frames" out/bench/asm/bench_cpu.sfc
end=$(date +%s.%N)
awk -v f="$frames" -v s="$start" -v e="$end" \
  'BEGIN { printf "bench_cpu: %d frames in %.2f s, %.1f frames per second\n", f, e - s, f / (e - s) }'
