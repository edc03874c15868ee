#!/usr/bin/env bash
# Builds the game from your own ROM image and starts it:
#   bash scripts/run.sh "/path/to/Veltrane (USA) (Rev 1).sfc" [options]
# The build goes to out/release, or to the folder VLT_BUILD_DIR names.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: bash scripts/run.sh ROM_IMAGE [options...]" >&2
  exit 1
fi
rom=$(realpath "$1"); shift
build=${VLT_BUILD_DIR:-out/release}
bash scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLT_TESTS=OFF -DVLT_ROM="$rom"
cmake --build "$build" -j "$(nproc)"
# What the generator made of the image, after the compiler's output has scrolled it away.
cat "$build/gen/recomp_summary.txt"
exec "$build/src/vlt" --rom "$rom" "$@"
