#!/usr/bin/env bash
# Byte-for-byte check of a speed change: romrun writes the save-state image after FRAMES
# frames of every public test ROM and of the three synthetic images, once with a reference
# build and once with this one, and the images are compared.
#   bash scripts/exact-states.sh REF_BUILD [BUILD] [FRAMES]
# REF_BUILD and BUILD are release build folders (BUILD defaults to the project's
# out/release) holding tools/romrun/romrun and asm/{game,game_cpu,bench_cpu}.sfc. The
# reference's images are kept in REF_BUILD/states-FRAMES and made only once. The test ROMs
# are read from $VLT_TESTROMS (default ../shared/testroms beside the project, as the tests
# find them).
set -euo pipefail
ref=$(realpath "${1:?reference build folder}")
build=$(realpath "${2:-$(dirname "$0")/../out/release}")
frames=${3:-600}
roms=$(realpath -m "${VLT_TESTROMS:-$(dirname "$0")/../../shared/testroms}")
images=()
for f in "$roms"/*.sfc; do [[ -f $f ]] && images+=("$f"); done
if ((${#images[@]} == 0)); then
  echo "no test ROMs in $roms" >&2
  exit 1
fi
images+=("$ref/asm/game.sfc" "$ref/asm/game_cpu.sfc" "$ref/asm/bench_cpu.sfc")

# States of every image by the romrun of build $1 into folder $2, four at a time.
states() {
  mkdir -p "$2"
  printf '%s\n' "${images[@]}" |
    xargs -P 4 -I{} sh -c '"$1" --frames "$2" --state "$3/$(basename "$4" .sfc).state" "$4" >/dev/null' \
      _ "$1/tools/romrun/romrun" "$frames" "$2" {}
}
refStates=$ref/states-$frames
[[ -f $refStates/done ]] || { states "$ref" "$refStates" && touch "$refStates/done"; }
mine=$(mktemp -d)
trap 'rm -rf "$mine"' EXIT
states "$build" "$mine"
bad=0
for img in "${images[@]}"; do
  name=$(basename "$img" .sfc)
  if ! cmp -s "$refStates/$name.state" "$mine/$name.state"; then
    echo "differs: $name"
    bad=$((bad + 1))
  fi
done
echo "$((${#images[@]} - bad)) of ${#images[@]} state images alike after $frames frames"
((bad == 0))
