#!/usr/bin/env bash
# Cross-compiles the Windows x86-64 program out/windows/vlt.exe with mingw-w64, against SDL2
# built static from Debian's source package (cached in out/win-sdl2), so that vlt.exe runs
# on its own: static libgcc, libstdc++, winpthread and SDL2.
#
#   bash scripts/build-windows.sh [--rom IMAGE] [--check] [--out DIR]
#
# --rom IMAGE  the image the program is built for and accepts (without one it accepts none)
# --check      run the built program under wine: import IMAGE, a short headless run, then the
#              menu and dialog self-test, the hidden play test (with a virtual controller) and
#              the game's window as the player sees it (on a large and on a laptop display), a
#              second copy in one folder, the end of the session (log-off) and one called off,
#              a game folder longer than MAX_PATH, on a virtual display, in a network namespace
#              of their own; two copies saving settings.ini at once, and writes onto a full disk
# --out DIR    build folder (default out/windows); the check runs in DIR-check
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

rom=""
check=0
outdir=out/windows
while [ $# -gt 0 ]; do
  case "$1" in
    --rom) [ $# -ge 2 ] || { echo "--rom needs a file" >&2; exit 1; }; rom=$(realpath "$2"); shift 2 ;;
    --check) check=1; shift ;;
    --out) [ $# -ge 2 ] || { echo "--out needs a folder" >&2; exit 1; }; outdir=$2; shift 2 ;;
    *) echo "usage: bash scripts/build-windows.sh [--rom IMAGE] [--check] [--out DIR]" >&2; exit 1 ;;
  esac
done
if [ $check -eq 1 ] && [ -z "$rom" ]; then
  echo "--check needs --rom IMAGE" >&2
  exit 1
fi

VLT_EXTRA_PKGS="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64" bash scripts/deps.sh
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

sdl=$root/out/win-sdl2
prefix=$sdl/prefix
toolchain=$sdl/mingw64.cmake
mkdir -p "$sdl"
cat > "$toolchain.new" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cmp -s "$toolchain.new" "$toolchain" || mv "$toolchain.new" "$toolchain"
rm -f "$toolchain.new"

# SDL2 from Debian's source package, built once.
if [ ! -f "$prefix/.built" ]; then
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    echo "adding a deb-src entry for Debian's source packages"
    $SUDO tee /etc/apt/sources.list.d/vlt-deb-src.sources > /dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $SUDO apt-get update -qq
  fi
  rm -rf "$sdl/src" "$sdl/build" "$prefix"
  mkdir -p "$sdl/src"
  (cd "$sdl/src" && apt-get source -qq libsdl2 > /dev/null)
  src=$(find "$sdl/src" -mindepth 1 -maxdepth 1 -type d -name 'libsdl2-*' | head -n 1)
  [ -n "$src" ] || { echo "apt-get source libsdl2 gave no source folder" >&2; exit 1; }
  cmake -S "$src" -B "$sdl/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_STATIC_PIC=OFF > "$sdl/configure.log"
  cmake --build "$sdl/build" -j "$jobs" > "$sdl/build.log"
  cmake --install "$sdl/build" > /dev/null
  touch "$prefix/.built"
fi

# The page generator runs on this machine, so it is built natively first.
cmake -S . -B out/win-host -G Ninja -DCMAKE_BUILD_TYPE=Release -DVLT_TESTS=OFF > /dev/null
cmake --build out/win-host -j "$jobs" --target recomp > /dev/null

cmake -S . -B "$outdir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DVLT_TESTS=OFF -DVLT_WINDOWS_STATIC=ON -DSDL2_DIR="$prefix/lib/cmake/SDL2" \
  -DVLT_RECOMP_EXE="$root/out/win-host/tools/recomp/recomp" -DVLT_ROM="$rom" > /dev/null
cmake --build "$outdir" -j "$jobs" --target vlt
cp "$outdir/src/vlt.exe" "$outdir/vlt.exe"
echo "built $outdir/vlt.exe"

if [ $check -eq 1 ]; then
  # A fresh game folder and wine prefix; the program runs headless, so no display is needed.
  run=$(realpath -m "$outdir")-check
  [ "$outdir" = out/windows ] && run=$root/out/win-check
  rm -rf "$run/game"
  mkdir -p "$run/game/coverage"
  cp "$outdir/vlt.exe" "$run/game/"
  cp "$rom" "$run/game/picked.sfc"
  export WINEPREFIX=$run/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  wine=$(command -v wine || command -v wine64)
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  cd "$run/game"
  "$wine" ./vlt.exe --import picked.sfc > import.txt 2>&1 || { cat import.txt; echo "windows import failed" >&2; exit 1; }
  cat import.txt
  grep -q "ROM copied to" import.txt || { echo "windows import printed no copy line" >&2; exit 1; }
  [ "$(stat -c %s "Veltrane (USA) (Rev 1).sfc")" -eq 2097152 ] || { echo "imported ROM has the wrong size" >&2; exit 1; }
  # Again, over the existing copy: the new file replaces the old one.
  "$wine" ./vlt.exe --import picked.sfc > import.txt 2>&1 || { cat import.txt; echo "windows import over a copy failed" >&2; exit 1; }
  ! ls ./*.tmp > /dev/null 2>&1 || { echo "windows import left its temporary file" >&2; exit 1; }
  "$wine" ./vlt.exe --trace 120 > trace.txt 2>&1 || { cat trace.txt; echo "windows headless run failed" >&2; exit 1; }
  cat trace.txt
  grep -q "traced 120 frames" trace.txt || { echo "windows headless run printed no result" >&2; exit 1; }
  echo "windows build runs under wine"
  # The list of options into a file: once, and the program returns at once, with no box to wait for.
  timeout 180 "$wine" ./vlt.exe --help > help.txt 2>&1 || { cat help.txt; echo "windows --help into a file failed" >&2; exit 1; }
  [ "$(grep -c -- "--rom PATH" help.txt)" = 1 ] || { cat help.txt; echo "windows --help did not list the options once" >&2; exit 1; }

  # The menus and dialogs need a display: a virtual one, inside a network namespace of the
  # check's own, since the join dialog listens for games and the hidden play test hosts on
  # loopback. The dialogs stay hidden and are driven by messages; the hidden play test posts
  # menu commands to the game window and must see them arrive in its play loop.
  command -v Xvfb > /dev/null || VLT_EXTRA_PKGS="xvfb" bash scripts/deps.sh
  # Test programs on the platform layer: NAME and its own sources, linked with the layer and SDL.
  platform_test() {
    local name=$1
    shift
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Isrc -I"$prefix/include/SDL2" -static -mconsole \
      -o "$run/game/$name.exe" "$@" src/platform/windows/*.cpp src/platform/wrap.cpp src/platform/files.cpp \
      "$prefix/lib/libSDL2.a" -lsetupapi -lwinmm -limm32 -lversion -lole32 -loleaut32 -lgdi32 -luuid \
      -lcomdlg32 -luser32 -lshell32
  }
  # The dialogs and menus on their own, against scripted games and input choices; the log's
  # tee and the long form of paths.
  (cd "$root" && x86_64-w64-mingw32-windres -Isrc src/menus/vlt.rc -O coff -o "$run/vlt_rc.o" &&
    platform_test dialog_wintest tests/menus/dialog_wintest.cpp src/menus/windows.cpp "$run/vlt_rc.o" &&
    platform_test log_wintest tests/platform/log_wintest.cpp &&
    platform_test paths_wintest tests/platform/paths_wintest.cpp &&
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Isrc -I"$prefix/include/SDL2" -static -mconsole \
      -o "$run/game/saves_wintest.exe" tests/app/saves_wintest.cpp "$outdir/src/libvlt_app.a" \
      "$outdir/src/libvlt_online.a" "$outdir/libvlt_console.a" "$outdir/src/libvlt_romcheck.a" \
      "$outdir/src/libvlt_platform.a" "$outdir/src/libvlt_files.a" "$prefix/lib/libSDL2.a" -lz -lws2_32 -liphlpapi \
      -lsetupapi -lwinmm -limm32 -lversion -lole32 -loleaut32 -lgdi32 -luuid -lcomdlg32 -luser32 -lshell32 &&
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -static -mconsole \
      -o "$run/game/window_probe.exe" tests/platform/window_probe.cpp -luser32 -lshell32)
  # The log's tee drained (as at a log-off query) and drained again: every later line still
  # reaches the log and the output, in order, and the lines of the exit handlers the log.
  rm -f tee.log tee.txt
  timeout 60 "$wine" ./log_wintest.exe tee.log > tee.txt 2>&1 || { cat tee.txt; echo "the log's tee test failed" >&2; exit 1; }
  tr -d '\r' < tee.log > tee.lines
  printf '%s\n' "before the drain" "after the first drain" "after the second drain" > tee.want
  cmp -s <(tr -d '\r' < tee.txt) tee.want ||
    { cat tee.txt; echo "lines after a drain of the log did not reach the output" >&2; exit 1; }
  echo "printed by an earlier exit handler" >> tee.want
  cmp -s tee.lines tee.want || { cat tee.lines; echo "lines after a drain of the log did not reach the log" >&2; exit 1; }
  echo "the log and the output keep every line after a drain and at the exit"
  timeout 60 "$wine" ./paths_wintest.exe > paths.txt 2>&1 || { cat paths.txt; echo "the long form of paths is wrong" >&2; exit 1; }
  # Two copies saving settings.ini at the same moment, round after round, beside a program that
  # keeps reading the file: every save succeeds, the file keeps both copies' choices, and
  # nothing of the saves is left beside it.
  rm -rf race && mkdir race
  timeout 600 "$wine" ./saves_wintest.exe race race 600 > race.txt 2>&1 ||
    { cat race.txt; echo "two copies saving settings.ini at once lost a save or a choice" >&2; exit 1; }
  cat race.txt
  [ "$(ls race)" = settings.ini ] || { ls race; echo "the saves of settings.ini left files beside it" >&2; exit 1; }
  # A full disk is named as one: an import that does not fit into the game folder, and saves of
  # 8 KiB with 4 KiB free. The disk is a small one in a mount namespace, where the wine server
  # that opens the files must run too.
  "$wineserver" -w || true
  mountns="unshare --mount"
  [ "$(id -u)" -eq 0 ] || mountns="unshare --user --map-root-user --mount"
  rm -rf full full-*.txt full-*.rc && mkdir full
  $mountns sh -c '
    mount -t tmpfs -o size=$((($(stat -c %s vlt.exe) + (1 << 20)) / 1024))k tmpfs full || exit 3
    cp vlt.exe full/
    cd full
    timeout 180 "$0" ./vlt.exe --import ../picked.sfc > ../full-import.txt 2>&1; echo $? > ../full-import.rc
    head -c 64M /dev/zero > filler 2> /dev/null
    truncate -s -4096 filler
    timeout 180 "$0" ../saves_wintest.exe full . > ../full-save.txt 2>&1; echo $? > ../full-save.rc
    ls > ../full-left.txt
    timeout 180 "$1" -w
  ' "$wine" "$wineserver" || { echo "no small disk for the full-disk check" >&2; exit 1; }
  cat full-import.txt full-save.txt
  [ "$(cat full-import.rc)" = 1 ] && grep -q "^can't write .* (No space left on device)" full-import.txt ||
    { echo "an import onto a full disk did not say that the disk is full" >&2; exit 1; }
  [ "$(cat full-save.rc)" = 0 ] || { echo "a save onto a full disk did not say that the disk is full" >&2; exit 1; }
  ! grep '[.]tmp$' full-left.txt || { echo "a write onto a full disk left its temporary file" >&2; exit 1; }
  echo "two copies saving settings.ini at once keep both choices, and a full disk is named as one"
  rm -f mp.txt hidden.txt mp.rc hidden.rc mphost.txt mphost.rc host.txt host.rc dialogs.txt dialogs.rc window-* help.*
  # The game in a folder of its own, played as usual while window_probe.exe looks at its window
  # and opens its Host dialog from the menu; the probe closes the game.
  cat > window-check.sh <<'EOF'
rm -rf window && mkdir window && cp vlt.exe "Veltrane (USA) (Rev 1).sfc" window/
(cd window && timeout 300 "$1" ./vlt.exe > "../window-$2-play.txt" 2>&1; echo $? > "../window-$2-play.rc") &
timeout 300 "$1" ./window_probe.exe > "window-$2.txt" 2>&1; echo $? > "window-$2.rc"
wait
EOF
  # Sourced inside a namespace with screen=WxHxD: starts a virtual display of that size and
  # exports DISPLAY; $xvfb is its process. Xvfb picks a free display itself and writes its
  # number once it listens.
  cat > xvfb-start.sh <<'EOF'
rm -f xvfb.display
Xvfb -displayfd 3 -nolisten tcp -screen 0 "$screen" 3> xvfb.display > xvfb.log 2>&1 &
xvfb=$!
for i in $(seq 1200); do [ -s xvfb.display ] && break; sleep 0.1; done
[ -s xvfb.display ] || { cat xvfb.log; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat xvfb.display)
EOF
  # The wine session of the headless runs has no display; let it end so that a new one starts
  # with the virtual display.
  "$wineserver" -w || true
  # Without root the namespace comes with a user namespace of its own.
  netns="unshare --net"
  [ "$(id -u)" -eq 0 ] || netns="unshare --user --map-root-user --net"
  $netns sh -c '
    ip link set lo up
    screen=1280x1024x24; . ./xvfb-start.sh
    # Wine helpers started here keep writing to these files, hence the exit codes apart.
    timeout 300 "$0" ./dialog_wintest.exe >> dialogs.txt 2>&1; echo $? > dialogs.rc
    # Where a box could open, a redirected --help still only writes the list.
    timeout 180 "$0" ./vlt.exe --help > help.txt 2>&1; echo $? > help.rc
    timeout 180 "$0" ./vlt.exe --mp-selftest >> mp.txt 2>&1; echo $? > mp.rc
    timeout 300 "$0" ./vlt.exe --hidden-test 150 --virtual-pads 1 >> hidden.txt 2>&1; echo $? > hidden.rc
    # Again while another copy hosts: the join dialog hears its game and joins it.
    (timeout 300 "$0" ./vlt.exe --hidden-test 600 --host 7900 >> host.txt 2>&1; echo $? > host.rc) &
    host=$!
    i=0; until grep -q "waiting for player 2" host.txt || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done
    timeout 180 "$0" ./vlt.exe --mp-selftest >> mphost.txt 2>&1; echo $? > mphost.rc
    wait $host
    sh window-check.sh "$0" large
    kill $xvfb
  ' "$wine"
  [ "$(cat help.rc)" = 0 ] && [ "$(grep -c -- "--rom PATH" help.txt)" = 1 ] ||
    { cat help.txt; echo "windows --help into a file on a display did not just list the options" >&2; exit 1; }
  grep -v "^ok" dialogs.txt || true
  [ "$(cat dialogs.rc)" = 0 ] || { echo "windows dialog and menu tests failed" >&2; exit 1; }
  cat mp.txt
  [ "$(cat mp.rc)" = 0 ] || { echo "windows menu and dialog self-test failed" >&2; exit 1; }
  grep -q "^host dialog: address " mp.txt || { echo "the host dialog showed no address" >&2; exit 1; }
  grep -q "Host pressed: mode 1" mp.txt || { echo "the host dialog gave no host choice" >&2; exit 1; }
  grep -q "join dialog: 0 game(s) in the list" mp.txt || { echo "the join dialog heard a game of nobody" >&2; exit 1; }
  cat mphost.txt
  [ "$(cat mphost.rc)" = 0 ] || { echo "windows dialog self-test beside a hosting copy failed" >&2; exit 1; }
  grep -q "Join pressed: mode 2 (2 = join), address 127.0.0.1, port 7900" mphost.txt ||
    { echo "the join dialog did not pick the hosted game" >&2; exit 1; }
  [ "$(cat host.rc)" = 0 ] || { cat host.txt; echo "the hosting copy failed" >&2; exit 1; }
  grep -q "&Leave and play offline" host.txt || { cat host.txt; echo "the hosting copy has no leave item" >&2; exit 1; }
  cat hidden.txt
  [ "$(cat hidden.rc)" = 0 ] || { echo "windows hidden play test failed" >&2; exit 1; }
  grep -q "window: menu bar attached" hidden.txt || { echo "the game window has no menu bar" >&2; exit 1; }
  grep -q "&Multiplayer" hidden.txt && grep -q "&Controllers" hidden.txt || { echo "the menu bar lacks its menus" >&2; exit 1; }
  grep -q "window: menu command reached the game loop" hidden.txt ||
    { echo "a menu command did not reach the play loop" >&2; exit 1; }
  # The test switched player 2 to the virtual controller through the Controllers menu.
  grep -q "Player &2:  Controller 1 (" hidden.txt || { echo "the Controllers menu command changed nothing" >&2; exit 1; }
  # A renderer left alive to the end of the process has its device's thread stopped in the
  # middle of its work, which under wine now and then faults after the game has ended well.
  for f in hidden.txt host.txt vlt.log; do
    [ -f "$f" ] && grep "^renderer: " "$f" && { echo "the renderer's thread outlived the game ($f)" >&2; exit 1; }
  done
  echo "windows menus and dialogs work under wine"

  # The game list beside datagrams of any size at the discovery port, which Windows reports
  # as an error of their own when they do not fit the listener's buffer: a real announcement
  # twice a second among a hundred datagrams of 300 and 1500 bytes must be listed.
  "$wineserver" -w || true
  rm -f oversized.txt oversized.rc
  cat > oversized.sh <<'EOF'
ip link set lo up
# Port 7960 (18 1F), 2 players, 1 there, the name "wine-real": 40 bytes in one write.
z=$(printf '\\x00%.0s' $(seq 23))
exec 3> /dev/udp/127.0.0.1/7847
(end=$((SECONDS + 15)); while [ $SECONDS -lt $end ] && [ ! -e oversized.rc ]; do
   for i in $(seq 50); do printf '%300s' '' >&3; printf '%1500s' '' >&3; done
   printf "VLT \\x18\\x1f\\x02\\x01wine-real$z" >&3
   sleep 0.5
 done) 2> /dev/null &
timeout 60 "$1" ./vlt.exe --find-hosts 6 > oversized.txt 2>&1; echo $? > oversized.rc
wait
EOF
  $netns bash oversized.sh "$wine"
  cat oversized.txt
  [ "$(cat oversized.rc)" = 0 ] && grep -q "^found: wine-real at 127.0.0.1:7960, 1 of 2 players" oversized.txt ||
    { echo "datagrams too long for the listener's buffer hid the game from the list" >&2; exit 1; }
  echo "datagrams of any size leave the game list alone"

  # The window on a laptop screen: a display of its own, so a new wine session.
  "$wineserver" -w || true
  $netns sh -c '
    screen=1366x768x24; . ./xvfb-start.sh
    sh window-check.sh "$0" laptop
    kill $xvfb
  ' "$wine"
  for size in large laptop; do
    cat "window-$size.txt"
    [ "$(cat "window-$size.rc")" = 0 ] || { echo "the game window on the $size display failed its checks" >&2; exit 1; }
    [ "$(cat "window-$size-play.rc")" = 0 ] ||
      { cat "window-$size-play.txt"; echo "the game looked at on the $size display did not end well" >&2; exit 1; }
  done
  echo "the game window fits the display and its Host dialog shows the address"

  # The player's progress: a second copy started in the folder of a playing one is told and
  # leaves that one's files alone, and a log-off saves before the system ends the game.
  "$wineserver" -w || true
  rm -rf session && mkdir session && cp vlt.exe "Veltrane (USA) (Rev 1).sfc" session/
  $netns sh -c '
    screen=1280x1024x24; . ./xvfb-start.sh
    cd session
    (timeout 300 "$0" ./vlt.exe > first.txt 2>&1; echo $? > first.rc) &
    first=$!
    # The second copy once the first plays (and has saved).
    i=0; until [ -s vlt.srm ] || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done
    timeout 180 "$0" ./vlt.exe --hidden-test 60 > second.txt 2>&1; echo $? > second.rc
    timeout 180 "$0" wineboot --end-session
    wait $first
    cp vlt.log first.log
    # A log-off that is called off: the game plays on, and its output with it.
    (timeout 120 "$0" ./vlt.exe > cancelled.txt 2>&1; echo $? > cancelled.rc) &
    game=$!
    timeout 120 "$0" ../window_probe.exe --cancelled-log-off; echo $? > cancelled-probe.rc
    wait $game
    kill $xvfb
  ' "$wine"
  cat session/first.txt session/second.txt
  [ "$(cat session/second.rc)" = 0 ] || { echo "the second copy in one folder failed" >&2; exit 1; }
  grep -q "^Another copy of Veltrane is already playing from this game folder" session/second.txt ||
    { echo "the second copy in one folder was not told of the first" >&2; exit 1; }
  grep -q "^session ending: the battery RAM is saved in " session/first.txt ||
    { echo "the end of the session did not save the battery RAM" >&2; exit 1; }
  # The log holds the first copy's session, its last line too, and nothing of the second copy.
  grep -q "^session ending: the battery RAM is saved in " session/first.log &&
    ! grep -q "^Another copy of Veltrane" session/first.log ||
    { cat session/first.log; echo "the log is not the first copy's whole session" >&2; exit 1; }
  # The save of the end itself follows the query's, after the log was drained for that.
  for f in session/first.txt session/first.log; do
    [ "$(grep -c "^session ending: the battery RAM is saved in " "$f")" = 2 ] ||
      { cat "$f"; echo "the lines after the log-off query are missing from $f" >&2; exit 1; }
  done
  [ "$(stat -c %s session/vlt.srm)" -eq 8192 ] || { echo "the battery file after the end of the session is wrong" >&2; exit 1; }
  [ ! -e session/vlt.lock ] || { echo "the game left its lock file behind" >&2; exit 1; }
  cat session/cancelled.txt
  [ "$(cat session/cancelled-probe.rc)" = 0 ] && [ "$(cat session/cancelled.rc)" = 0 ] ||
    { echo "the game after a called-off log-off did not end well" >&2; exit 1; }
  for f in session/cancelled.txt session/vlt.log; do
    sed -n '/^session ending: the battery RAM /,$p' "$f" | grep -q "^audio (new): " ||
      { cat "$f"; echo "the output after a called-off log-off is missing from $f" >&2; exit 1; }
  done
  echo "a second copy in one folder and the end of the session keep the player's progress"

  # A game folder named in several scripts and with blanks, as the folders under a player's
  # user folder are (C:\Users\José): a first start that asks for the image and is answered in
  # the picker with an image of such a name, play, a save, a settings change from the menu, the
  # import from a command line, a developer mode's coverage file, a second copy beside a
  # playing one, and the relaunch of a hosted game with the image's path among its options.
  "$wineserver" -w || true
  uni="Spiele/José Ωμέγα 日本語"
  rm -rf Spiele uni-*.txt uni-*.rc && mkdir -p "$uni" && cp vlt.exe "$uni/" && cp "$rom" "Spiele/Bild ü.sfc"
  pick="Z:$(printf '%s' "$PWD/Spiele/Bild ü.sfc" | tr / '\\')"
  winuni="Z:$(printf '%s' "$PWD/$uni" | tr / '\\')"
  # Wine reads the names of the folder and the arguments in the locale's character set.
  LC_ALL=C.UTF-8 $netns sh -c '
    ip link set lo up
    screen=1280x1024x24; . ./xvfb-start.sh
    cd "$2"
    (timeout 300 "$0" ./vlt.exe > ../../uni-first.txt 2>&1; echo $? > ../../uni-first.rc) &
    game=$!
    timeout 300 "$0" ../../window_probe.exe --pick "$1" --keyboard > ../../uni-probe.txt 2>&1; echo $? > ../../uni-probe.rc
    wait $game
    timeout 180 "$0" ./vlt.exe --import "../Bild ü.sfc" > ../../uni-import.txt 2>&1; echo $? > ../../uni-import.rc
    mkdir coverage
    timeout 180 "$0" ./vlt.exe --trace 30 > ../../uni-trace.txt 2>&1; echo $? > ../../uni-trace.rc
    (timeout 300 "$0" ./vlt.exe --rom "$1" > ../../uni-play.txt 2>&1; echo $? > ../../uni-play.rc) &
    game=$!
    i=0; until grep -q "waiting for player 2" ../../uni-play.txt || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done
    timeout 180 "$0" ./vlt.exe --hidden-test 60 > ../../uni-second.txt 2>&1; echo $? > ../../uni-second.rc
    timeout 300 "$0" ../../window_probe.exe --host > ../../uni-host.txt 2>&1; echo $? > ../../uni-host.rc
    wait $game
    timeout 180 "$3" -w
    # The log of a start from a launcher, with no standard handles, and of one whose output
    # is redirected, which gets the same lines.
    timeout 300 "$0" ../../window_probe.exe --launch --hidden-test 60; echo $? > ../../uni-launch.rc
    cp vlt.log ../../uni-launch.log
    timeout 300 "$0" ./vlt.exe --hidden-test 60 > ../../uni-redir.txt 2> /dev/null; echo $? > ../../uni-redir.rc
    cp vlt.log ../../uni-redir.log
    timeout 180 "$3" -w
    kill $xvfb
  ' "$wine" "$pick" "$uni" "$wineserver"
  cat uni-first.txt uni-probe.txt uni-import.txt uni-trace.txt uni-play.txt uni-second.txt uni-host.txt
  [ -f "$uni/vlt.log" ] && cat "$uni/vlt.log"
  unifail() { echo "in the game folder $uni: $1" >&2; exit 1; }
  [ "$(cat uni-probe.rc)" = 0 ] && [ "$(cat uni-first.rc)" = 0 ] || unifail "the first start with the picker failed"
  grep -qF "ROM copied to $winuni\Veltrane (USA) (Rev 1).sfc" uni-first.txt || unifail "the picked image was not copied"
  [ "$(stat -c %s "$uni/Veltrane (USA) (Rev 1).sfc")" -eq 2097152 ] || unifail "the picked image's copy is wrong"
  [ "$(stat -c %s "$uni/vlt.srm")" -eq 8192 ] || unifail "the battery RAM was not saved"
  grep -q "^player1 = keyboard " "$uni/settings.ini" || unifail "the Controllers menu's choice was not saved"
  [ "$(cat uni-import.rc)" = 0 ] && grep -qF "ROM copied to $winuni\Veltrane (USA) (Rev 1).sfc" uni-import.txt ||
    unifail "the import failed"
  [ "$(cat uni-trace.rc)" = 0 ] && grep -qF "coverage entries to $winuni\coverage" uni-trace.txt &&
    [ -s "$(ls "$uni"/coverage/trace_bot_*.txt | head -n 1)" ] || unifail "the trace wrote no coverage file"
  [ "$(cat uni-second.rc)" = 0 ] &&
    grep -qF "Another copy of Veltrane is already playing from this game folder ($winuni\)." uni-second.txt ||
    unifail "the second copy was not told of the first"
  [ "$(cat uni-host.rc)" = 0 ] && [ "$(cat uni-play.rc)" = 0 ] || unifail "the relaunch of a hosted game failed"
  # The new copy writes where its output leads: under wine where the first copy's went.
  grep -q "^online: hosting on port [0-9]*, waiting for player 2" uni-play.txt && ! grep -q "can't open ROM" uni-play.txt ||
    unifail "the new copy did not host with the image it was passed"
  [ ! -e "$uni/vlt.lock" ] || unifail "the game left its lock file behind"
  [ "$(cat uni-launch.rc)" = 0 ] && grep -q "^video: 60 frames" uni-launch.log ||
    { cat uni-launch.log; unifail "a start from a launcher wrote no log"; }
  [ "$(cat uni-redir.rc)" = 0 ] && grep -q "^video: 60 frames" uni-redir.txt &&
    cmp uni-redir.txt uni-redir.log || { cat uni-redir.log; unifail "a redirected start did not log what it printed"; }
  echo "a game folder named in several scripts works: picker, play, save, settings, import, coverage, second copy, relaunch, log"

  # A game folder whose path is longer than MAX_PATH (over 300 UTF-16 units, several scripts):
  # the import, a developer mode's coverage file, play with its save, log and lock, started
  # from another folder as a file manager would. (Wine takes such paths without their long
  # form, so this shows that the long form works, not that Windows needs it.)
  "$wineserver" -w || true
  step="Ωμέγα 日本語 Überlänge Ordner mit einem langen Namen"
  deep="Tief/$step/$step/$step/$step/$step/$step"
  rm -rf Tief deep-*.txt deep-*.rc && mkdir -p "$deep/coverage" && cp vlt.exe "$deep/" && cp "$rom" "Tief/Bild.sfc"
  windeep="Z:$(printf '%s' "$PWD/$deep" | tr / '\\')"
  [ "$(printf '%s' "$windeep" | iconv -f UTF-8 -t UTF-16LE | wc -c)" -gt 600 ] ||
    { echo "the deep game folder is not deep enough" >&2; exit 1; }
  LC_ALL=C.UTF-8 $netns sh -c '
    ip link set lo up
    screen=1280x1024x24; . ./xvfb-start.sh
    timeout 60 "$0" "$1/vlt.exe" --import Tief/Bild.sfc > deep-import.txt 2>&1; echo $? > deep-import.rc
    timeout 60 "$0" "$1/vlt.exe" --trace 30 > deep-trace.txt 2>&1; echo $? > deep-trace.rc
    (timeout 120 "$0" "$1/vlt.exe" > deep-play.txt 2>&1; echo $? > deep-play.rc) &
    game=$!
    timeout 120 "$0" ./window_probe.exe --cancelled-log-off; echo $? > deep-probe.rc
    wait $game
    timeout 60 "$2" -w
    kill $xvfb
  ' "$wine" "$deep" "$wineserver"
  cat deep-import.txt deep-trace.txt deep-play.txt
  deepfail() { echo "in a game folder longer than MAX_PATH: $1" >&2; exit 1; }
  [ "$(cat deep-import.rc)" = 0 ] && grep -qF "ROM copied to $windeep\Veltrane (USA) (Rev 1).sfc" deep-import.txt &&
    [ "$(stat -c %s "$deep/Veltrane (USA) (Rev 1).sfc")" -eq 2097152 ] || deepfail "the import failed"
  [ "$(cat deep-trace.rc)" = 0 ] && [ -s "$(ls "$deep"/coverage/trace_bot_*.txt | head -n 1)" ] ||
    deepfail "the trace wrote no coverage file"
  [ "$(cat deep-probe.rc)" = 0 ] && [ "$(cat deep-play.rc)" = 0 ] || deepfail "play did not end well"
  [ "$(stat -c %s "$deep/vlt.srm")" -eq 8192 ] || deepfail "the battery RAM was not saved"
  grep -q "^audio (new): " "$deep/vlt.log" || deepfail "the log is not in the game folder"
  [ ! -e "$deep/vlt.lock" ] || deepfail "the game left its lock file behind"
  echo "a game folder longer than MAX_PATH works: import, coverage, play, save, log, lock"

  # Online play between this build and the Linux one, both ways: the same frames, the same
  # work-RAM hash and no desynchronisation. The Linux program is the test tree's copy that
  # accepts the same synthetic image.
  linux_vlt=$root/out/test/tests/devmodes/vlt_dev
  if [ -x "$linux_vlt" ]; then
    for way in windows-hosts linux-hosts; do
      # Wine makes its sockets in the wine server: one left from the way before still runs in
      # that way's network namespace, where nobody listens.
      "$wineserver" -w || true
      rm -f net_*.txt net_*.rc
      $netns sh -c '
        ip link set lo up
        if [ "$3" = windows-hosts ]; then
          (timeout 300 "$0" ./vlt.exe --nettest host 7950 300 > net_host.txt 2>&1; echo $? > net_host.rc) &
          i=0; until grep -q "waiting for player 2" net_host.txt || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done
          timeout 300 "$1" --rom "$2" --nettest join 127.0.0.1:7950 300 > net_join.txt 2>&1; echo $? > net_join.rc
        else
          (timeout 300 "$1" --rom "$2" --nettest host 7951 300 > net_host.txt 2>&1; echo $? > net_host.rc) &
          i=0; until grep -q "waiting for player 2" net_host.txt || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done
          timeout 300 "$0" ./vlt.exe --nettest join 127.0.0.1:7951 300 > net_join.txt 2>&1; echo $? > net_join.rc
        fi
        wait
      ' "$wine" "$linux_vlt" "$(realpath "$rom")" "$way"
      cat net_host.txt net_join.txt
      [ "$(cat net_host.rc)" = 0 ] && [ "$(cat net_join.rc)" = 0 ] ||
        { echo "online play between the Windows and the Linux build failed ($way)" >&2; exit 1; }
      h=$(grep -o "300 lockstep frames, 0 desyncs, final RAM hash [0-9a-f]*" net_host.txt)
      j=$(grep -o "300 lockstep frames, 0 desyncs, final RAM hash [0-9a-f]*" net_join.txt)
      [ -n "$h" ] && [ "$h" = "$j" ] ||
        { echo "the Windows and the Linux build disagree after online play ($way)" >&2; exit 1; }
    done
    echo "online play between the Windows and the Linux build agrees"
  fi
fi
