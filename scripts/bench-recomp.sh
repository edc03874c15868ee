#!/usr/bin/env bash
# Speed of the recompiled pages against the interpreter on the CPU-bound synthetic image
# (display off, the workload back to back). A release build traces the image in the
# interpreter, compiles that coverage into pages and links them into the program; both
# programs then run the bench mode on the same bot input.
#   bash scripts/bench-recomp.sh [FRAMES] [ROUNDS]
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

# Each round runs both programs back to back (taking turns at going first) and gives the
# ratio of their speeds. The machine is shared and its speed drifts, by up to 2x between
# rounds: a ratio of two adjacent runs is far steadier than either figure, so the report
# gives the median round. Its first two lines are each program's report of that round,
# "N frames in Ss (F fps); ..." and "executed: P% recompiled, ...".
# Both run on the same processor where taskset can pin them, so that neither is moved.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi
run() { (cd "$dir" && "${pin[@]}" "./$1" --bench "$frames" | grep -A1 ' frames in '); }
fps() { sed -n 's/.*(\([0-9.]*\) fps).*/\1/p' <<<"$1"; }
rounds=()
for i in $(seq "$runs"); do
  if ((i % 2)); then
    interp=$(run vlt_e2e_cpu_interp)
    recomp=$(run vlt_e2e_cpu)
  else
    recomp=$(run vlt_e2e_cpu)
    interp=$(run vlt_e2e_cpu_interp)
  fi
  ratio=$(awk -v i="$(fps "$interp")" -v r="$(fps "$recomp")" 'BEGIN { printf "%.4f", r / i }')
  echo "round $i: interpreter $(fps "$interp") fps, recompiled $(fps "$recomp") fps (${ratio}x)"
  rounds+=("$ratio"$'\t'"$i")
  printf '%s\n' "$interp" >"$dir/interp.$i"
  printf '%s\n' "$recomp" >"$dir/recomp.$i"
done
median=$(printf '%s\n' "${rounds[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p" | cut -f2)
interp=$(cat "$dir/interp.$median")
recomp=$(cat "$dir/recomp.$median")
echo "interpreter: $interp"
echo "recompiled:  $recomp"
share=$(sed -n 's/^executed: \([0-9.]*\)% recompiled.*/\1/p' <<<"$recomp")
awk -v i="$(fps "$interp")" -v r="$(fps "$recomp")" -v s="$share" -v n="$runs" \
  'BEGIN { printf "game_cpu: interpreter %.1f fps, recompiled %.1f fps (%.2fx, the median of %d rounds), %s%% of instructions recompiled\n", i, r, r / i, n, s }'
