#!/usr/bin/env bash
# Builds the game from your own ROM image and starts it:
#   bash scripts/run.sh "/path/to/Veltrane (USA) (Rev 1).sfc" [options]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: bash scripts/run.sh ROM_IMAGE [options...]" >&2
  exit 1
fi
rom=$(realpath "$1"); shift
bash scripts/deps.sh
cmake -S . -B out/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLT_TESTS=OFF -DVLT_ROM="$rom"
cmake --build out/release -j "$(nproc)"
exec out/release/vlt --rom "$rom" "$@"
