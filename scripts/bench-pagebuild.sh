#!/usr/bin/env bash
# How long the game's pages take to build, measured on a stand-in of the game's shape: random
# code with as many entries in each page and mode as the page records of gen/entries state.
# The generator writes the stand-in's page files, which then compile as the release build
# compiles them (no compiler cache), JOBS at a time.
#   bash scripts/bench-pagebuild.sh [JOBS]
# Reports every file's entries and compile time, the slowest file, the wall time of the
# whole and the compile time per entry.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-8}
build=out/bench-pagebuild
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build" --target recomp recomp_mkcode -j "${VLT_JOBS:-4}" >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/tests/recomp/recomp_mkcode" --shape gen/entries "$dir"
mkdir -p "$dir/pages"
"$build/tools/recomp/recomp" --out "$dir/pages" --rom "$dir/shape.sfc" --entries "$dir/entries" >/dev/null

# The flags of the page files in the release build, read from its compile commands.
flags=$(sed -n 's|.*"command": "[^ ]* \(.*\) -o [^ ]*vlt_pages\.dir/pages_01\.cpp\.o .*|\1|p' "$build/compile_commands.json")
[ -n "$flags" ] || { echo "bench-pagebuild: no compile command for the page files in $build" >&2; exit 1; }
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")

compile() {
  local f=$1 start end
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  "$cxx" $flags -c "$f" -o "$f.o"
  end=$(date +%s.%N)
  printf '%s %s %s\n' "$(basename "$f")" "$(grep -c '^L_' "$f" || true)" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')"
}
export -f compile
export cxx flags
start=$(date +%s.%N)
find "$dir/pages" -name '*.cpp' ! -name table.cpp ! -name rom_identity.cpp -size +1k -print0 |
  xargs -0 -n 1 -P "$jobs" bash -c 'compile "$0"' >"$dir/times"
end=$(date +%s.%N)
sort -k3 -n -r "$dir/times"
awk -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v jobs="$jobs" \
  '{ n += $2; t += $3; if ($3 > max) { max = $3; slow = $1 } files++ }
   END { printf "%d entries in %d files: %.1f s wall at %d jobs, %.1f s of compiling, %.1f ms per entry, slowest %s %.1f s\n",
                n, files, wall, jobs, t, 1000 * t / n, slow, max }' "$dir/times"
