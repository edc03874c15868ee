#!/usr/bin/env bash
# Exactness check for speed work: runs every public test ROM and the game, game_cpu and
# bench_cpu images for FRAMES frames in romrun, once in a release build of REV and once in
# one of the work tree, and compares what each run leaves (state image, picture, sound and
# the closing line) byte for byte. Both runs use the images REV assembles.
#   bash scripts/exact-images.sh [REV] [FRAMES]     (defaults: main, 600)
# The test ROMs come from $VLT_SHARED_DIR/testroms (default: the shared folder beside the
# checkout). Exits 1 when any run differs.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-main}
frames=${2:-600}
jobs=${VLT_JOBS:-4}
shared=${VLT_SHARED_DIR:-$(cd .. && pwd)/shared}
if [ ! -d "$shared/testroms" ]; then
  echo "exact-images: no test ROMs in $shared/testroms (set VLT_SHARED_DIR)" >&2
  exit 2
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/ref"
git archive "$rev" | tar -x -C "$dir/ref"
launcher=()
command -v ccache > /dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
configure() { cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null; }
configure "$dir/ref" "$dir/ref/out"
cmake --build "$dir/ref/out" --target romrun asm_game asm_game_cpu asm_bench_cpu -j "$jobs" >/dev/null
configure . out/exact
cmake --build out/exact --target romrun -j "$jobs" >/dev/null

images=("$shared"/testroms/*.sfc "$dir/ref/out/asm/game.sfc" "$dir/ref/out/asm/game_cpu.sfc"
        "$dir/ref/out/asm/bench_cpu.sfc")
run() {  # run ROMRUN OUTDIR: every image, JOBS at a time
  mkdir -p "$2"
  printf '%s\n' "${images[@]}" | xargs -P "$jobs" -I{} sh -c \
    'n=$(basename "$1" .sfc); "$2" --frames "$3" --state "$4/$n.state" --png "$4/$n.png" --wav "$4/$n.wav" "$1" \
       >"$4/$n.txt" 2>&1 || echo "exact-images: $n failed to run"' _ {} "$1" "$frames" "$2"
}
run "$dir/ref/out/tools/romrun/romrun" "$dir/a"
run "$PWD/out/exact/tools/romrun/romrun" "$dir/b"

differ=0
for f in "$dir"/a/*; do
  n=$(basename "$f")
  if ! cmp -s "$f" "$dir/b/$n"; then
    echo "differs: $n"
    differ=1
  fi
done
count=${#images[@]}
if ((differ)); then
  echo "exact-images: runs differ from $rev"
  exit 1
fi
echo "exact-images: all $count images identical to $rev after $frames frames"
