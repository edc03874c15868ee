#!/usr/bin/env bash
# The differential run: random whole-machine programs (tests/recomp/mkmachine.cpp) run in the
# default build and in the plain build (VLT_PLAIN, every fast path off), each in the interpreter
# and with the program's own pages, and compared frame by frame: the state image, the picture,
# the work RAM and the frame's sound. The plain build's pages must also match its interpreter.
#   bash scripts/diff-plain.sh [--seeds N|A-B|A,B,...] [--frames F] [--interp-only]
# --seeds N runs seeds 1 to N (default 8); --frames how many frames each (default 600);
# --interp-only runs the interpreter alone, without building each seed's pages.
# The builds are Release ones in out/diff and out/plain (or the folders VLT_DIFF_BUILD and
# VLT_PLAIN_BUILD name), reused as they are configured, built with VLT_JOBS jobs (default 8).
# Prints a line per seed; exits 1 on any difference, naming the seed, the first frame that
# differs and what differs there.
set -euo pipefail
cd "$(dirname "$0")/.."
seeds=8
frames=600
pages=1
while (($#)); do
  case $1 in
    --seeds | --frames)
      if (($# < 2)); then echo "diff-plain: $1 needs a value" >&2; exit 2; fi
      if [ "$1" = --seeds ]; then seeds=$2; else frames=$2; fi
      shift 2 ;;
    --interp-only) pages=0; shift ;;
    *) echo "diff-plain: unknown argument $1 (usage: diff-plain.sh [--seeds N|A-B|A,B,...] [--frames F] [--interp-only])" >&2
       exit 2 ;;
  esac
done
if [[ $seeds =~ ^[0-9]+$ ]]; then
  list=$(seq 1 "$seeds")
elif [[ $seeds =~ ^([0-9]+)-([0-9]+)$ ]]; then
  list=$(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")
elif [[ $seeds =~ ^[0-9]+(,[0-9]+)*$ ]]; then
  list=${seeds//,/ }
else
  echo "diff-plain: --seeds wants N, A-B or A,B,..., not \"$seeds\"" >&2
  exit 2
fi
if ! [[ $frames =~ ^[1-9][0-9]*$ ]]; then
  echo "diff-plain: --frames wants a frame count, not \"$frames\"" >&2
  exit 2
fi
read -r -a list <<< "$(echo $list)"
jobs=${VLT_JOBS:-8}
builds=("${VLT_DIFF_BUILD:-out/diff}" "${VLT_PLAIN_BUILD:-out/plain}")
work=out/diff-runs
mkdir -p "$work"

# Builds what a batch of seeds needs in both builds: the generator and romrun, and romrun with
# each seed's pages.
build() {
  local names targets=(romrun recomp_mkmachine) s
  names=$(IFS=';'; echo "$*")
  ((pages)) && for s in "$@"; do targets+=("romrun_pages_$s"); done
  ((pages)) || names=""
  local b flags
  for b in "${builds[@]}"; do
    flags=(-DVLT_PLAIN=OFF)
    [ "$b" = "${builds[1]}" ] && flags=(-DVLT_PLAIN=ON)
    # A new build is configured whole; one that exists keeps its settings but the seeds.
    if [ ! -f "$b/CMakeCache.txt" ]; then
      flags+=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
      command -v ccache > /dev/null && flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$b" "${flags[@]}" "-DVLT_MACHINE_SEEDS=$names" > "$work/configure.txt" 2>&1 ||
      { cat "$work/configure.txt"; echo "diff-plain: configuring $b failed" >&2; exit 1; }
    cmake --build "$b" --target "${targets[@]}" -j "$jobs" > "$work/build.txt" 2>&1 ||
      { tail -n 40 "$work/build.txt"; echo "diff-plain: building $b failed" >&2; exit 1; }
  done
}

# compare A B: nothing when the digests are equal, else the first frame that differs and what.
compare() {
  cmp -s "$1" "$2" && return 0
  awk 'NR == FNR { a[FNR] = $0; n = FNR; next }
       { m = FNR
         if (a[FNR] != $0) {
           if (!(FNR in a)) { print "the first run ends before frame " $2; exit }
           split(a[FNR], x, " "); split($0, y, " "); what = ""
           for (i = 3; i <= 9; i += 2) if (x[i + 1] != y[i + 1]) what = what (what == "" ? "" : ", ") x[i]
           print "frame " y[2] " differs: " what; found = 1; exit
         } }
       END { if (!found && m < n) print "the second run ends before frame " m }' "$1" "$2"
}

# run SEED: the runs of one seed; prints its line and returns 1 when any differ.
run() {
  local s=$1 d="$work/$1" img
  rm -rf "$d"
  mkdir -p "$d"
  "${builds[0]}"/tests/recomp/recomp_mkmachine --seed "$s" "$d/image" > /dev/null
  img="$d/image/machine.sfc"
  local runs=() kinds=("interp:tools/romrun/romrun")
  ((pages)) && kinds+=("pages:tests/recomp/romrun_pages_$s")
  local b k name exe
  for b in "${builds[@]}"; do
    for k in "${kinds[@]}"; do
      name="$([ "$b" = "${builds[1]}" ] && echo plain || echo default)-${k%%:*}"
      exe="$b/${k#*:}"
      if ! "$exe" --frames "$frames" --digest "$d/$name.txt" "$img" > "$d/$name.log" 2>&1; then
        echo "seed $s: the run $name failed: $(tail -n 1 "$d/$name.log")"
        return 1
      fi
      runs+=("$name")
    done
  done
  local pairs=("default-interp plain-interp") diffs=() p r
  ((pages)) && pairs+=("default-pages plain-pages" "plain-interp plain-pages")
  for p in "${pairs[@]}"; do
    read -r a b <<< "$p"
    r=$(compare "$d/$a.txt" "$d/$b.txt")
    [ -n "$r" ] && diffs+=("${a/-/ } against ${b/-/ }: $r")
  done
  if ((${#diffs[@]})); then
    printf 'seed %s: DIFFERS\n' "$s"
    printf '  %s\n' "${diffs[@]}"
    return 1
  fi
  echo "seed $s: ${#runs[@]} runs identical over $frames frames"
  rm -rf "$d"
}

start=$SECONDS
failed=()
total=${#list[@]}
batch=$((jobs * 2))
done_=0
for ((i = 0; i < total; i += batch)); do
  part=("${list[@]:i:batch}")
  echo "diff-plain: building seeds ${part[0]}-${part[-1]} ($((done_ + ${#part[@]})) of $total) in ${builds[*]}"
  build "${part[@]}"
  # The seeds of the batch, JOBS at a time.
  export -f run compare
  export work frames pages
  export builds_s="${builds[*]}"
  while IFS= read -r line; do
    echo "$line"
    if [[ $line =~ ^seed\ ([0-9]+):\ (DIFFERS|the\ run) ]]; then failed+=("${BASH_REMATCH[1]}"); fi
  done < <(printf '%s\n' "${part[@]}" | xargs -P "$jobs" -I{} bash -c 'builds=($builds_s); run "$1" || true' _ {})
  done_=$((done_ + ${#part[@]}))
done
secs=$((SECONDS - start))
if ((${#failed[@]})); then
  echo "diff-plain: ${#failed[@]} of $total seeds differ (${failed[*]}), ${secs}s"
  exit 1
fi
echo "diff-plain: all $total seeds identical over $frames frames, ${secs}s"
