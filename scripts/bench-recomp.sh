#!/usr/bin/env bash
# Speed of the recompiled pages against the interpreter on the CPU-bound synthetic image
# (display off, the workload back to back). A release build traces the image in the
# interpreter, compiles that coverage into pages and links them into the program; both
# programs then run the bench mode on the same bot input.
#   bash scripts/bench-recomp.sh [FRAMES] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
frames=${1:-3000}
runs=${2:-9}
build=out/bench-recomp
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vlt_e2e_cpu vlt_e2e_cpu_interp -j "${VLT_JOBS:-8}" >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$build/asm/game_cpu.sfc" "$dir/Veltrane (USA) (Rev 1).sfc"
cp "$build/tests/recomp_e2e/vlt_e2e_cpu" "$build/tests/recomp_e2e/vlt_e2e_cpu_interp" "$dir/"

# The report's first two lines, "N frames in Ss (F fps); ..." and "executed: P% recompiled,
# ...", of the fastest of RUNS runs of each program. The machine is shared: a slow run is
# one that lost the processor, not one that did more work, and the two programs take turns
# so that both see the same load.
run() { (cd "$dir" && "./$1" --bench "$frames" | grep -A1 ' frames in '); }
fps() { sed -n 's/.*(\([0-9.]*\) fps).*/\1/p' <<<"$1"; }
faster() { awk -v a="$(fps "$1")" -v b="$(fps "$2")" 'BEGIN { exit !(b == "" || a > b) }'; }
interp="" recomp=""
for _ in $(seq "$runs"); do
  out=$(run vlt_e2e_cpu_interp)
  if faster "$out" "$interp"; then interp=$out; fi
  out=$(run vlt_e2e_cpu)
  if faster "$out" "$recomp"; then recomp=$out; fi
done
echo "interpreter: $interp"
echo "recompiled:  $recomp"
share=$(sed -n 's/^executed: \([0-9.]*\)% recompiled.*/\1/p' <<<"$recomp")
awk -v i="$(fps "$interp")" -v r="$(fps "$recomp")" -v s="$share" \
  'BEGIN { printf "game_cpu: interpreter %.1f fps, recompiled %.1f fps (%.2fx), %s%% of instructions recompiled\n", i, r, r / i, s }'
