#!/usr/bin/env bash
# Host instructions of the play loop, per part, under callgrind: the release program for the
# game-like synthetic image plays FROM and TO frames (default 100 and 400) of the bot in a
# hidden window, with SDL's dummy video and sound drivers, and the difference of the two runs
# gives the steady state per console frame: the emulation, the resampler, the picture's copy
# into the texture and the texture's unlock, the rest of the loop per pass, and the drawing
# per present (with the dummy driver, SDL's software renderer: on a graphics card that is
# the card's work). Several frames may run in one pass under callgrind, which a player's
# display at 60 Hz does not, so presents and passes are counted apart.
#   bash scripts/bench-play.sh [FROM TO]
set -euo pipefail
from=${1:-100}
to=${2:-400}
cd "$(dirname "$0")/.."
VLT_EXTRA_PKGS="${VLT_EXTRA_PKGS:-} valgrind" bash scripts/deps.sh
build=out/bench-recomp
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vlt_e2e -j "${VLT_JOBS:-8}" >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$build/asm/game.sfc" "$dir/Veltrane (USA) (Rev 1).sfc"
cp "$build/tests/recomp_e2e/vlt_e2e" "$dir/vlt"
for n in "$from" "$to"; do
  (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy valgrind --tool=callgrind \
    --callgrind-out-file="$dir/cg.$n" ./vlt --hidden-test "$n" --bot >"$dir/log.$n" 2>&1) ||
    { echo "the play run of $n frames failed:" >&2; tail -5 "$dir/log.$n" >&2; exit 1; }
  callgrind_annotate --inclusive=yes --threshold=100 "$dir/cg.$n" >"$dir/cost.$n"
done
# Inclusive cost of a function in run n (0 when it is not listed).
cost() { awk -v f="$2" 'index($0, f) { gsub(",", "", $1); print $1; found = 1; exit } END { if (!found) print 0 }' "$dir/cost.$1"; }
counts() { sed -n 's/^video: \([0-9]*\) frames, \([0-9]*\) presents in \([0-9]*\) passes.*/\1 \2 \3/p' "$dir/log.$1"; }
read -r fa pa qa <<<"$(counts "$from")"
read -r fb pb qb <<<"$(counts "$to")"
frames=$((fb - fa)) presents=$((pb - pa)) passes=$((qb - qa))
delta() { echo $(($(cost "$to" "$1") - $(cost "$from" "$1"))); }
per() { awk -v d="$1" -v n="$2" 'BEGIN { if (n > 0) printf "%.1fK", d / n / 1e3; else printf "-" }'; }
emu=$(delta ':runFrame(Snes*') rs=$(delta ':rs_pull(') copy=$(delta ':picture_set(')
unlock=$(delta ':SDL_UnlockTexture ') events=$(delta ':SDL_PollEvent ') draw=$(delta ':SDL_RenderPresent ')
rest=$(($(delta ':modePlay(') - emu - rs - copy - unlock - events - draw))
echo "play loop over frames $fa-$fb ($frames frames, $presents presents, $passes passes), host instructions:"
echo "  per frame:   emulation $(per $emu $frames), resampler $(per $rs $frames), picture into the texture" \
  "$(per $copy $frames) and its unlock $(per $unlock $frames), the rest of the loop $(per $rest $frames)"
echo "  per pass:    events $(per $events $passes)"
echo "  per present: drawing $(per $draw $presents)"
