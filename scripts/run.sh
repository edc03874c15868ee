#!/usr/bin/env bash
# Builds the game from your own ROM image, copies the image into the game folder and starts it:
#   bash scripts/run.sh "/path/to/Veltrane (USA) (Rev 1).sfc" [options]
# The build goes to out/release, or to the folder VLT_BUILD_DIR names. The game runs from its
# game folder, ~/.local/share/veltrane (or the folder VLT_GAME_DIR names), where its settings,
# battery save and log live: a rebuild or a removed out/ leaves them alone. Relative paths are
# taken from the folder the script is started in.
set -euo pipefail
usage="usage: bash scripts/run.sh ROM_IMAGE [options...]"
if [ $# -lt 1 ]; then
  echo "$usage" >&2
  exit 1
fi
if [ ! -e "$1" ]; then
  echo "the file $1 does not exist" >&2
  echo "$usage" >&2
  exit 1
fi
if [ ! -f "$1" ]; then
  echo "$1 is $([ -d "$1" ] && echo "a folder" || echo "no plain file"), not a ROM image file" >&2
  exit 1
fi
rom=$(realpath "$1"); shift
build=$(realpath -m "${VLT_BUILD_DIR:-$(dirname "$0")/../out/release}")
game=$(realpath -m "${VLT_GAME_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/veltrane}")
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The configuration says little a player needs, and with an image the game would refuse it
# says why among its own lines: shown only when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLT_TESTS=OFF -DVLT_SUMMARY_AFTER_BUILD=ON -DVLT_ROM="$rom" > "$log" 2>&1 ||
  { cat "$log"; exit 1; }
# The generator refuses an image the program would refuse at start: asked before the build,
# its reason is the last thing shown, once, rather than buried in the build's output.
cmake --build "$build" --target recomp -j "$(nproc)"
if ! "$build/tools/recomp/recomp" --list-files --rom "$rom" --program --messages /dev/null > /dev/null 2> "$log"; then
  echo "the game is not built for this image:" >&2
  sed -n 's/^recomp: //p' "$log" | grep -v "^the program would refuse this image" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)"
rm -f "$log"

mkdir -p "$game"
# Saves and settings from the time the game ran in the build folder come along, copied: the
# old ones stay where they were.
for f in vlt.srm settings.ini; do
  if [ -f "$build/src/$f" ] && [ ! -e "$game/$f" ]; then
    cp -p "$build/src/$f" "$game/$f"
    echo "copied $build/src/$f to $game/$f"
  fi
done
# A new file takes the old one's place at once, so a copy still running keeps its own program.
cp "$build/src/vlt" "$game/vlt.new"
mv -f "$game/vlt.new" "$game/vlt"

# The image goes into the game folder as the program's own import puts it there, so that the
# game folder's vlt starts the game on its own later.
"$game/vlt" --import "$rom"

# What the generator made of the image, after the compiler's output has scrolled it away.
cat "$build/gen/recomp_summary.txt"
echo "game folder: $game (battery save vlt.srm, settings.ini and the log vlt.log)"
# In the form a shell takes it back, so that a path with blanks or quotes can be pasted as it stands.
program="$game/vlt"
case "$program" in
  *[!A-Za-z0-9_./-]*) program="'${program//\'/\'\\\'\'}'" ;;
esac
echo "to play again later: $program"
exec "$game/vlt" "$@"
