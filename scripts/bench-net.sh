#!/usr/bin/env bash
# How smoothly online play runs over a jittery link, in the release build: two copies of the
# developer program play the bot in lockstep on the synthetic game, on the two ends of a link
# of 30 ms each way with 10 ms of jitter (vlt_linksim, in network namespaces of its own), for
# ROUNDS rounds of 20 s each (default 3), measured from 10 s on. For each round it prints the
# frames that came over 25 ms late on each side, per 30 s, and how far the host's clock runs
# ahead of the guest's; at the end the medians of the rounds, and whether they hold to at
# most 6 late frames a side in 10 s and a lead within 15 ms (exit status 1 when not).
# These are figures of the time each frame takes, which a busy machine moves: run it on a
# quiet one.
#   bash scripts/bench-net.sh [ROUNDS]
set -euo pipefail
rounds=${1:-3}
cd "$(dirname "$0")/.."
build=out/bench-net
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vlt_dev vlt_linksim asm_game -j "${VLT_JOBS:-8}" >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for side in A B; do
  mkdir "$dir/$side"
  cp "$build/tests/devmodes/vlt_dev" "$dir/$side/vlt"
  cp "$build/asm/game.sfc" "$dir/$side/Veltrane (USA) (Rev 1).sfc"
done
a="cd '$dir/A' && exec ./vlt --bot --host 7950 --delay 3 > out.txt 2>&1"
b="sleep 1; cd '$dir/B' && exec ./vlt --bot --join 10.77.0.1:7950 > out.txt 2>&1"
# The figure after KEY on the line of the report FILE that begins with LINE: figure FILE LINE KEY.
figure() { sed -n "s/^$2.*$3\([-0-9.]*\).*/\1/p" "$1" | head -n 1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > "$dir/lateA" && : > "$dir/lateB" && : > "$dir/lead"
for r in $(seq "$rounds"); do
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$build/tests/net/vlt_linksim" \
    --delay 30 --jitter 10 --seconds 20 --warmup 10 -- sh -c "$a" -- sh -c "$b" > "$dir/report"
  grep -q "^linksim: side A leads" "$dir/report" ||
    { cat "$dir/report" "$dir/A/out.txt" "$dir/B/out.txt" >&2; echo "round $r: the two copies did not play" >&2; exit 1; }
  la=$(figure "$dir/report" "linksim: side A: " "segments, ")
  lb=$(figure "$dir/report" "linksim: side B: " "segments, ")
  lead=$(figure "$dir/report" "linksim: side A leads" "side B by ")
  sed -n 's/^linksim: /  /p' "$dir/report"
  echo "round $r: late frames (over 25 ms) in 10 s: host $la, guest $lb; the host leads by $lead ms"
  echo "$la" >> "$dir/lateA" && echo "$lb" >> "$dir/lateB" && echo "$lead" >> "$dir/lead"
done
la=$(median < "$dir/lateA") lb=$(median < "$dir/lateB") lead=$(median < "$dir/lead")
echo "median of $rounds rounds: late frames in 10 s: host $la, guest $lb; the host leads by $lead ms"
awk -v a="$la" -v b="$lb" -v l="$lead" 'BEGIN { if (l < 0) l = -l; exit !(a <= 6 && b <= 6 && l < 15) }' ||
  { echo "over the bounds: at most 6 late frames a side and a lead within 15 ms"; exit 1; }
