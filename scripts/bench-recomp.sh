#!/usr/bin/env bash
# Speed of the recompiled pages against the interpreter on the CPU-bound synthetic image
# (display off, the workload back to back). A release build traces the image in the
# interpreter, compiles that coverage into pages and links them into the program; both
# programs then run the bench mode on the same bot input.
#   bash scripts/bench-recomp.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
frames=${1:-3000}
build=out/bench-recomp
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vlt_e2e_cpu vlt_e2e_cpu_interp -j "${VLT_JOBS:-8}" >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$build/asm/game_cpu.sfc" "$dir/Veltrane (USA) (Rev 1).sfc"
cp "$build/tests/recomp_e2e/vlt_e2e_cpu" "$build/tests/recomp_e2e/vlt_e2e_cpu_interp" "$dir/"

# The report's first two lines, "N frames in Ss (F fps); ..." and "executed: P% recompiled,
# ...", of the fastest of three runs: the machine is shared, and a slow run is one that
# lost the processor, not one that did more work.
bench() {
  local best="" best_fps=0 out fps
  for _ in 1 2 3; do
    out=$(cd "$dir" && "./$1" --bench "$frames" | grep -A1 ' frames in ')
    fps=$(sed -n 's/.*(\([0-9.]*\) fps).*/\1/p' <<<"$out")
    if awk -v a="$fps" -v b="$best_fps" 'BEGIN { exit !(a > b) }'; then
      best=$out
      best_fps=$fps
    fi
  done
  echo "$best"
}
interp=$(bench vlt_e2e_cpu_interp)
recomp=$(bench vlt_e2e_cpu)
echo "interpreter: $interp"
echo "recompiled:  $recomp"
fps() { sed -n 's/.*(\([0-9.]*\) fps).*/\1/p' <<<"$1"; }
share=$(sed -n 's/^executed: \([0-9.]*\)% recompiled.*/\1/p' <<<"$recomp")
awk -v i="$(fps "$interp")" -v r="$(fps "$recomp")" -v s="$share" \
  'BEGIN { printf "game_cpu: interpreter %.1f fps, recompiled %.1f fps (%.2fx), %s%% of instructions recompiled\n", i, r, r / i, s }'
