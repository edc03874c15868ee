#!/usr/bin/env bash
# Speed of the recompiled pages against the interpreter on the synthetic images: the
# game-like one (display on, H/V timer IRQ, HDMA, sound), the CPU-bound one (display
# off, the workload back to back), the animated one (the game with 3 KiB of sprite tiles
# streamed into VRAM every frame, three layers and a cycled palette) and the game with its
# sprite's tiles sent again every frame (what a stream of tiles costs, beside the game). A release build traces each image in the interpreter,
# compiles that coverage into pages and links them into the program; both programs then
# run the bench mode on the same bot input.
#   bash scripts/bench-recomp.sh [FRAMES] [ROUNDS]
#   bash scripts/bench-recomp.sh --callgrind [FROM TO] [IMAGE...]
# The second form counts host instructions under callgrind instead of timing: each program
# runs FROM and TO frames (default 100 and 400), and the difference over TO - FROM frames is
# the steady state's instructions per frame. Each further IMAGE is run the same way by romrun.
set -euo pipefail
callgrind=false
if [[ ${1:-} == --callgrind ]]; then
  callgrind=true
  export VLT_EXTRA_PKGS="${VLT_EXTRA_PKGS:-} valgrind"
  shift
  from=${1:-100}
  to=${2:-400}
  shift $(($# < 2 ? $# : 2))
  images=()
  for img in "$@"; do
    [[ -f $img ]] || { echo "no such image: $img" >&2; exit 1; }
    images+=("$(realpath "$img")")
  done
else
  frames=${1:-3000}
  runs=${2:-9}
fi
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=out/bench-recomp
# Each image, and the name its two programs take after vlt_e2e.
games=(game game_cpu game_anim game_stream)
program() { [[ $1 == game ]] && echo vlt_e2e || echo "vlt_e2e_${1#game_}"; }
targets=()
for game in "${games[@]}"; do targets+=("$(program "$game")" "$(program "$game")_interp"); done
if $callgrind && ((${#images[@]})); then targets+=(romrun); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "${VLT_JOBS:-8}" >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# One game folder per image, as the programs expect: the image under the name they look for.
for game in "${games[@]}"; do
  mkdir -p "$dir/$game/coverage"
  cp "$build/asm/$game.sfc" "$dir/$game/Veltrane (USA) (Rev 1).sfc"
  p=$(program "$game")
  cp "$build/tests/recomp_e2e/$p" "$build/tests/recomp_e2e/${p}_interp" "$dir/$game/"
done

if $callgrind; then
  # Host instructions of a whole run (callgrind's total) of the command, run in folder $1.
  count() {
    local out=$dir/callgrind.out
    rm -f "$out"
    (cd "$1" && shift && valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1)
    sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$out" | head -1
  }
  perFrame() { # folder, then the command without its frame count, which takes it last
    local a b
    a=$(count "$@" "$from")
    b=$(count "$@" "$to")
    if [[ -z $a || -z $b ]]; then
      echo "callgrind gave no count for: ${*:2}" >&2
      return 1
    fi
    awk -v a="$a" -v b="$b" -v n=$((to - from)) 'BEGIN { printf "%.3fM", (b - a) / n / 1e6 }'
  }
  for game in "${games[@]}"; do
    p=$(program "$game")
    interp=$(perFrame "$dir/$game" "./${p}_interp" --bench) || exit 1
    recomp=$(perFrame "$dir/$game" "./$p" --bench) || exit 1
    echo "$game: interpreter $interp, recompiled $recomp host instructions per frame (frames $from-$to)"
  done
  romrun=$(realpath "$build/tools/romrun/romrun")
  for img in "${images[@]}"; do
    n=$(perFrame "$dir" "$romrun" "$img" --frames) || exit 1
    echo "$(basename "$img" .sfc): romrun $n host instructions per frame (frames $from-$to)"
  done
  exit 0
fi

# Each round runs both programs back to back (taking turns at going first) and gives the
# ratio of their speeds. The machine is shared and its speed drifts, by up to 2x between
# rounds: a ratio of two adjacent runs is far steadier than either figure, so the report
# gives the median round. Its first two lines are each program's report of that round,
# "N frames in Ss (F fps); ..." and "executed: P% recompiled, ...".
# Both run on the same processor where taskset can pin them, so that neither is moved.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi
fps() { sed -n 's/.*(\([0-9.]*\) fps).*/\1/p' <<<"$1"; }
for game in "${games[@]}"; do
  p=$(program "$game")
  run() { (cd "$dir/$game" && "${pin[@]}" "./$1" --bench "$frames" | grep -A1 ' frames in '); }
  rounds=()
  for i in $(seq "$runs"); do
    if ((i % 2)); then
      interp=$(run "${p}_interp")
      recomp=$(run "$p")
    else
      recomp=$(run "$p")
      interp=$(run "${p}_interp")
    fi
    ratio=$(awk -v i="$(fps "$interp")" -v r="$(fps "$recomp")" 'BEGIN { printf "%.4f", r / i }')
    echo "$game round $i: interpreter $(fps "$interp") fps, recompiled $(fps "$recomp") fps (${ratio}x)"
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
  awk -v g="$game" -v i="$(fps "$interp")" -v r="$(fps "$recomp")" -v s="$share" -v n="$runs" \
    'BEGIN { printf "%s: interpreter %.1f fps, recompiled %.1f fps (%.2fx, the median of %d rounds), %s%% of instructions recompiled\n", g, i, r, r / i, n, s }'
done
