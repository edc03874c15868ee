#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests with AddressSanitizer and UBSan,
# the end-to-end tests on the release build. Every stage runs, whichever failed before it;
# the last line counts the tests and the other stages that passed and failed (the failed
# stages are named on the lines before it), and the exit status is 1 when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=out/test-logs
mkdir -p "$logs"

passed=0 failed=0 stagesRun=0
failedStages=()

# Runs a stage, its commands in a shell of their own that stops at the first failing one;
# a stage that runs no tests counts as one.
stage() {
  local name=$1 start=$SECONDS rc
  shift
  echo "test.sh: $name"
  ( set -e; "$@" )
  rc=$?
  stagesRun=$((stagesRun + 1))
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    echo "test.sh: $name passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    failedStages+=("$name")
    echo "test.sh: $name FAILED (status $rc) in $((SECONDS - start)) s"
  fi
}

# Runs ctest in a build folder with the given arguments as a stage whose tests are counted
# from ctest's closing lines; without them (ctest itself failed) the stage counts as one.
ctest_stage() {
  local name=$1 dir=$2 start=$SECONDS rc log
  shift 2
  log="$logs/$(echo "$name" | tr -c 'a-zA-Z0-9\n' '-').txt"
  echo "test.sh: $name"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 "$@") 2>&1 | tee "$log"
  rc=$?
  stagesRun=$((stagesRun + 1))
  local total bad names
  total=$(sed -n 's/^[0-9]*% tests passed, [0-9]* tests\? failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  bad=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\? failed out of [0-9]*$/\1/p' "$log" | tail -n 1)
  if [ -n "$total" ] && [ -n "$bad" ]; then
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  elif [ "$rc" = 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  if [ "$rc" = 0 ]; then
    echo "test.sh: $name passed in $((SECONDS - start)) s"
  else
    # The names of the failed tests, from ctest's list of them.
    names=$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$log" | paste -sd ' ')
    failedStages+=("$name${names:+ ($names)}")
    echo "test.sh: $name FAILED in $((SECONDS - start)) s"
  fi
}

# Whether the stage of that name ran and passed.
passed_stage() {
  local s
  for s in "${failedStages[@]}"; do [ "$s" = "$1" ] && return 1; done
  return 0
}

# A stage that cannot run because one it needs failed.
not_run() {
  stagesRun=$((stagesRun + 1))
  failed=$((failed + 1))
  failedStages+=("$1 (not run: $2 failed)")
  echo "test.sh: $1 not run: $2 failed"
}

stage "dependencies" bash scripts/deps.sh

build_test() {
  cmake -S . -B out/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLT_SANITIZE=ON
  cmake --build out/test -j "$jobs"
}
stage "sanitizer build" build_test
if passed_stage "sanitizer build"; then
  ctest_stage "unit tests with sanitizers" out/test
  # The random differential tests once more from a few other seeds of their random states
  # (each run prints its seed).
  for seed in 1 2 3; do
    VLT_RANDOM_SEED=$seed ctest_stage "random pages from seed $seed" out/test -R '^Random(Console)?Pages[.]'
  done
else
  not_run "unit tests with sanitizers" "sanitizer build"
  for seed in 1 2 3; do not_run "random pages from seed $seed" "sanitizer build"; done
fi

# Every target in the plain Release configuration, as one builds it without the scripts: the
# tests as well, which must not lean on the sanitizer build.
build_rel() {
  cmake -S . -B out/rel -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build out/rel -j "$jobs"
}
stage "release build" build_rel

# The picture unit's portable paths, which x86-64 builds otherwise leave out: its own tests
# and the public-ROM pictures on a build that selects them (only those targets).
build_portable() {
  cmake -S . -B out/portable -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLT_SANITIZE=ON -DVLT_PORTABLE_PPU=ON
  cmake --build out/portable --target test_ppu test_ppu_roms -j "$jobs"
}
stage "portable picture unit build" build_portable
if passed_stage "portable picture unit build"; then
  ctest_stage "picture unit tests on the portable paths" out/portable -L ppu
else
  not_run "picture unit tests on the portable paths" "portable picture unit build"
fi

# The plain build, with every fast path off (VLT_PLAIN): the program runner, which runs the
# same programs as the default build's to be compared with it, and the console's own tests on
# it. Only those targets and the test programs they run, so that it stays cheap.
build_plain() {
  cmake -S . -B out/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLT_PLAIN=ON
  mapfile -t plainPrograms < <(ninja -C out/plain -t targets all | grep -o '^asm_[a-z0-9_]*' | sort -u)
  cmake --build out/plain -j "$jobs" --target romrun test_console test_cpu test_apu test_sound_streams test_ppu \
    test_ppu_roms recomp_random_console_test "${plainPrograms[@]}"
}
stage "plain build" build_plain
if passed_stage "plain build"; then
  ctest_stage "console tests on the plain build" out/plain -L 'console|cpu|apu|ppu'
  ctest_stage "random console pages on the plain build" out/plain -R '^RandomConsolePages[.]'
else
  not_run "console tests on the plain build" "plain build"
  not_run "random console pages on the plain build" "plain build"
fi

# The differential run on a few fixed seeds: random whole-machine programs in the default build
# (out/rel) and the plain one, in the interpreter and with their pages, equal frame by frame
# (scripts/diff-plain.sh runs as many other seeds as asked). Seeds 7, 30, 41 and 55 rewrite
# NMITIMEN on the V timer's line after its IRQ, which the default build once answered late;
# seed 18 ends a frame just past a line's HDMA request after a DMA across the frame's end,
# which the default build once left unmade.
if passed_stage "release build"; then
  VLT_DIFF_BUILD=out/rel VLT_JOBS="$jobs" stage "differential run" bash scripts/diff-plain.sh \
    --seeds 1,2,3,4,5,6,7,18,30,41,55 --frames 900
else
  not_run "differential run" "release build"
fi

run_sh() {
  # The README's play command, in a build folder and a game folder of its own (never the
  # player's), on the synthetic game and with a mode that ends by itself: it must show the
  # generator's summary and start the program from the game folder.
  rm -rf out/run-game
  # The trace writes its coverage file into the game folder's coverage/, which a developer makes.
  mkdir -p out/run-game/coverage
  VLT_BUILD_DIR=out/run VLT_GAME_DIR=out/run-game bash scripts/run.sh out/test/asm/game.sfc --trace 30 > out/run.txt 2>&1 ||
    { tail -n 30 out/run.txt; echo "scripts/run.sh failed" >&2; return 1; }
  grep -qx "game folder: $PWD/out/run-game (battery save vlt.srm, settings.ini and the log vlt.log)" out/run.txt &&
    # The last line can be pasted into a shell as it stands.
    [ "$(eval "printf %s $(sed -n 's/^to play again later: //p' out/run.txt)")" = "$PWD/out/run-game/vlt" ] &&
    [ -x out/run-game/vlt ] || { tail -n 30 out/run.txt; echo "scripts/run.sh did not run the game from its game folder" >&2; return 1; }
  # An image path that names nothing is called so.
  ! bash scripts/run.sh out/no-such-image.sfc > out/run-missing.txt 2>&1 &&
    grep -qx "the file out/no-such-image.sfc does not exist" out/run-missing.txt ||
    { cat out/run-missing.txt; echo "scripts/run.sh did not say that the image does not exist" >&2; return 1; }
  # Relative paths are the caller's: the image, the build folder and the game folder, from
  # another folder than the project's.
  (cd out && VLT_BUILD_DIR=run VLT_GAME_DIR=run-game bash ../scripts/run.sh test/asm/game.sfc --trace 10) > out/run-relative.txt 2>&1 &&
    grep -qx "game folder: $PWD/out/run-game (battery save vlt.srm, settings.ini and the log vlt.log)" out/run-relative.txt &&
    grep -q "^traced 10 frames in " out/run-relative.txt ||
    { tail -n 30 out/run-relative.txt; echo "scripts/run.sh did not take relative paths from its caller's folder" >&2; return 1; }
  # An image the program would refuse: the reason comes once, as the last line, and nothing is built.
  head -c 1048576 out/test/asm/game.sfc > out/run-cut.sfc
  ! VLT_BUILD_DIR=out/run-cut VLT_GAME_DIR=out/run-game bash scripts/run.sh out/run-cut.sfc > out/run-cut.txt 2>&1 &&
    [ "$(tail -n 1 out/run-cut.txt)" = "$PWD/out/run-cut.sfc is not the Veltrane (USA) version 1.1 ROM: the file holds 1048576 bytes, the ROM is 2097152 bytes (2097664 with a copier header)" ] &&
    [ "$(grep -c "is not the Veltrane" out/run-cut.txt)" = 1 ] ||
    { cat out/run-cut.txt; echo "scripts/run.sh did not end with the reason an image is refused, once" >&2; return 1; }
  # A file of the right size that is no game's image is called so, in one line at the end.
  { yes x || true; } | head -c 2097152 > out/run-noise.sfc
  ! VLT_BUILD_DIR=out/run-cut VLT_GAME_DIR=out/run-game bash scripts/run.sh out/run-noise.sfc > out/run-noise.txt 2>&1 &&
    [ "$(tail -n 1 out/run-noise.txt)" = "$PWD/out/run-noise.sfc is not the Veltrane (USA) version 1.1 ROM: it holds no cartridge header, so it is no game's image (another kind of file, or a badly damaged copy)" ] ||
    { cat out/run-noise.txt; echo "scripts/run.sh did not say that the file is no game's image" >&2; return 1; }
  # The generator's lines about single entries stay in their file (which the output names when
  # the generator runs): the output keeps to the summary.
  [ "$(grep -c "^recomp: " out/run.txt)" -le 4 ] && [ -s out/run/gen/recomp_messages.txt ] &&
    ! grep "^recomp: " out/run.txt | grep -qv "^recomp: \([0-9]* lines about entries the image does not reproduce are in $PWD/out/run/gen/recomp_messages.txt\|[0-9]* entries in [0-9]* pages; \|the image reproduces \)" ||
    { grep "^recomp: " out/run.txt | head; echo "scripts/run.sh showed the generator's lines about single entries" >&2; return 1; }
  # The summary comes once, after the last line of the build.
  awk '/^\[[0-9]+\/[0-9]+\]/ { b = NR } /^recomp: the image reproduces [0-9]+ of [0-9]+ entries - probably not the game.s image$/ { s = NR; n++ }
       END { exit !(s > b && n == 1) }' out/run.txt ||
    { tail -n 30 out/run.txt; echo "scripts/run.sh showed no summary of the generator" >&2; return 1; }
  grep -q "^traced 30 frames in " out/run.txt || { tail -n 30 out/run.txt; echo "scripts/run.sh did not start the game" >&2; return 1; }
  # Played again later, with the game folder's program alone: the script copied the image there.
  out/run-game/vlt --trace 10 > out/run-again.txt 2>&1 && grep -q "^traced 10 frames in " out/run-again.txt ||
    { cat out/run-again.txt; echo "the game folder's vlt does not start the game on its own" >&2; return 1; }
}
stage "the README's play command" run_sh

# The save-state loader takes images from the network: a bounded fuzzing run must find
# no crash, no sanitizer report and no hang.
stage "fuzzing" bash scripts/fuzz.sh 60

# The Windows program, cross-built and run under wine on the synthetic game.
stage "Windows build under wine" bash scripts/build-windows.sh --rom out/test/asm/game.sfc --check

for s in "${failedStages[@]}"; do echo "test.sh: failed: $s"; done
echo "test.sh: $((stagesRun - ${#failedStages[@]})) of $stagesRun stages passed"
echo "test.sh: $passed passed, $failed failed"
[ "$failed" = 0 ]
