// The real program on the synthetic game: tool modes without a display, play in a virtual
// X display with SDL's dummy sound driver.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temp_folder.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const char* const kCanonical = "Veltrane (USA) (Rev 1).sfc";

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0; }

// The audio statistics line at the end of play: underruns, dropped blocks, frames.
bool audioLine(const std::string& out, unsigned v[3]) {
  size_t at = out.find("audio (new): ");
  return at != std::string::npos &&
         std::sscanf(out.c_str() + at, "audio (new): %u underruns, %u dropped blocks in %u frames\n", &v[0], &v[1],
                     &v[2]) == 3;
}

// The pacing line at the end of play.
struct Video {
  unsigned frames, presents, passes;
  double secs;
};
bool videoLine(const std::string& out, Video* v) {
  size_t at = out.find("video: ");
  return at != std::string::npos && std::sscanf(out.c_str() + at, "video: %u frames, %u presents in %u passes, %lf s\n",
                                                &v->frames, &v->presents, &v->passes, &v->secs) == 4;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The battery RAM the game saves every 16 frames.
struct Save {
  bool valid;
  int frames, x, y, count;
};

Save parseSave(const std::string& srm) {
  Save s{};
  if (srm.size() < 16 || srm.compare(0, 4, "VLT1") != 0) return s;
  auto word = [&](int o) { return (uint8_t)srm[o] | (uint8_t)srm[o + 1] << 8; };
  int check = 0x5AA5;
  for (int o = 4; o < 14; o += 2) check ^= word(o);
  s.valid = check == word(14);
  s.frames = word(4);
  s.x = word(6);
  s.y = word(8);
  s.count = word(10);
  return s;
}

class Game : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    if (!fs::exists(VLT_GAME_IMAGE)) TEST_SKIP_WITHOUT_DATA("synthetic game image missing: " << VLT_GAME_IMAGE);
    char tmpl[] = "/tmp/vlt_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::copy_file(VLT_GAME_EXE, dir / "vlt");
    fs::create_directory(dir / "coverage");
    writeScripts();
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  void installImage() { fs::copy_file(VLT_GAME_IMAGE, dir / kCanonical); }
  std::vector<std::string> writesLeft() const { return writesLeftIn(dir); }

  // Runs a shell command in the game folder; the exit code.
  int sh(const std::string& cmd) {
    std::string full = "cd '" + dir.string() + "' && " + cmd;
    int rc = std::system(full.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // The program under a virtual display with the given shell script (the program is ./vlt).
  int display(const std::string& script, const std::string& screen = "1280x1024") {
    // Tests run in parallel: each starts its search for a free display number elsewhere. The
    // authority file is the test's own, so xvfb-run makes and removes no folder of its own in
    // /tmp, whose removal failed now and then under load and failed the test with it. The
    // server never resets: by default it does when its last client leaves (each poll of the
    // box's script is one), and a box whose connection came in during a reset could not open.
    std::string from = std::to_string(100 + getpid() % 5000);
    return sh("SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -n " + from + " -f '" +
              (dir / ".Xauthority").string() + "' -s '-noreset -screen 0 " + screen +
              "x24' sh -c '" + script + "'");
  }
  // The scripts the tests' lines call, in the game folder. Each waits for an event, up to a
  // deadline in seconds, and goes on either way: what the event left behind is checked after.
  // The deadlines are generous, since a busy machine stretches every step of the program.
  void writeScripts() const {
    // box.sh SECONDS TITLE: waits for the program's box of this title, writes "shown" into
    // box.txt when it came (a stale box.txt is removed first), and presses its button until
    // the box is gone (a box just made may not take the key yet); without a box and without
    // the display, it writes that the display was gone. The box is found by its
    // title in the window tree: xdotool cannot read the UTF-8 titles SDL sets.
    std::ofstream(dir / "box.sh") << R"sh(rm -f box.txt
i=0
while [ $i -lt $(($1 * 10)) ]; do
  w=$(xwininfo -root -tree | grep -F "\"$2\"" | awk '{print $1}' | head -n 1)
  if [ -n "$w" ]; then
    echo shown > box.txt
    j=0
    while xwininfo -id $w > /dev/null 2>&1 && [ $j -lt 120 ]; do
      if [ $((j % 10)) = 0 ]; then xdotool windowfocus $w; sleep 0.3; xdotool key Return; fi
      sleep 0.1; j=$((j+1))
    done
    exit 0
  fi
  sleep 0.1; i=$((i+1))
done
# No box came: say so when the display itself was gone, which a box could not have opened on.
xwininfo -root > /dev/null 2>&1 || echo "the display $DISPLAY could not be reached" > box.txt
)sh";
    // save.sh SECONDS FILE OFFSET LEAST: waits until FILE holds a save of the game whose word
    // at OFFSET is at least LEAST (offset 10 counts the game's saves, one every 16 frames;
    // offset 6 is the sprite's X).
    std::ofstream(dir / "save.sh") << R"sh(i=0
while [ $i -lt $(($1 * 10)) ]; do
  if [ "$(head -c 4 "$2" 2>/dev/null)" = VLT1 ] && [ "$(od -An -tu2 -j$3 -N2 "$2" 2>/dev/null | tr -d ' ')" -ge "$4" ] 2>/dev/null; then
    exit 0
  fi
  sleep 0.1; i=$((i+1))
done
exit 1
)sh";
    // played.sh SECONDS PID CENTISECONDS: waits until the process has had that much more
    // processor time than when the script began: frames played where no file shows them (a
    // save that cannot be written), which a busy machine makes take longer but not fewer.
    std::ofstream(dir / "played.sh") << R"sh(t() { awk -v hz=$(getconf CLK_TCK) '{printf "%d", ($14 + $15) * 100 / hz}' /proc/$1/stat 2>/dev/null || echo -1; }
from=$(t $2)
i=0
while [ $i -lt $(($1 * 10)) ] && [ "$(t $2)" -ge 0 ] && [ $(($(t $2) - from)) -lt $3 ]; do sleep 0.1; i=$((i+1)); done
)sh";
  }
  // How long a test waits for an event of the program, in seconds.
  static constexpr int kDeadline = 120;
  // Script lines that wait until `file` holds a save with at least `saves` saves of the game in
  // it, the game's own as it plays (its battery RAM is written to the file as it changes);
  // `scripts` is the way to the test's folder from where the lines run.
  static std::string untilSaves(int saves, const std::string& file = "vlt.srm", const std::string& scripts = "") {
    return "sh " + scripts + "save.sh " + std::to_string(kDeadline) + " \"" + file + "\" 10 " + std::to_string(saves) + "; ";
  }
  // Script lines that wait until the program $p has played some 150 frames (the game saves
  // every 16), where no file shows its progress.
  static std::string untilPlayed(const char* pid = "$p") {
    return std::string("sh played.sh ") + std::to_string(kDeadline) + " " + pid + " 150; ";
  }
  // Plays until the save holds `saves` more saves than it held at start (with Right held, until
  // the saved sprite has moved right too), then ends as a window manager's close would.
  int playFor(int saves, bool holdRight, const std::string& args = "--interp") {
    int from = parseSave(file("vlt.srm")).valid ? parseSave(file("vlt.srm")).count : 0;
    std::string keys = holdRight ? "xdotool mousemove 640 512; xdotool keydown Right; sh save.sh " +
                                       std::to_string(kDeadline) + " vlt.srm 6 65; " + untilSaves(from + saves) +
                                       "xdotool keyup Right; "
                                 : untilSaves(from + saves);
    // The keys go to the window once the game plays in it.
    return display("./vlt " + args + " > /dev/null 2>&1 & p=$!; " + untilSaves(from + 1) + keys + "kill -TERM $p; wait $p");
  }
  std::string file(const char* name) const { return slurp(dir / name); }
  // Script lines that wait for the program's box of this title and press its button; see box.sh.
  static std::string answerBox(const std::string& title, int seconds = kDeadline) {
    return "sh box.sh " + std::to_string(seconds) + " \"" + title + "\"; ";
  }
  // Why a test with the boxes and a small memory disk (root, in a mount namespace of its own)
  // cannot run here; "" when it can.
  std::string noSmallDisk() {
    if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
      return "xvfb-run, xdotool or xwininfo missing";
    if (getuid() != 0 || sh("unshare -m true 2>/dev/null") != 0) return "no mount namespace for a small disk";
    return "";
  }
  // The start of a script (run in a mount namespace of its own, see noSmallDisk) that plays in
  // game/, a small memory disk with room for the program, the image and a little more, and
  // fills the disk once the game has saved: the game is $p, its output in out.txt.
  std::string playOnAFillingDisk() {
    fs::create_directory(dir / "game");
    uintmax_t room = fs::file_size(dir / "vlt") + fs::file_size(dir / kCanonical) + (4 << 20);
    return "mount -t tmpfs -o size=" + std::to_string(room / 1024) + R"(k tmpfs game || exit 3
cp vlt "Veltrane (USA) (Rev 1).sfc" game/
cd game
./vlt --interp > ../out.txt 2>&1 & p=$!
sh ../save.sh 120 vlt.srm 10 1
cat /dev/zero > fill 2>/dev/null
)";
  }
  // Script lines that give the program $p the deadline to end, then kill it, and exit with its status.
  static std::string awaitEnd() {
    return "i=0; while kill -0 $p 2>/dev/null && [ $i -lt " + std::to_string(kDeadline * 10) +
           " ]; do sleep 0.1; i=$((i+1)); done; kill -0 $p 2>/dev/null && kill -KILL $p; wait $p";
  }
};

TEST_F(Game, ToolModesFindImportAndRefuse) {
  // Not the accepted image: refused without any window, the default places not tried.
  std::ofstream(dir / "other.sfc", std::ios::binary) << std::string(2097152, 'x');
  EXPECT_EQ(sh("./vlt --trace 10 --rom other.sfc > out.txt 2>&1"), 1);
  EXPECT_EQ(file("out.txt").rfind("other.sfc is not the Veltrane (USA) version 1.1 ROM: it holds no cartridge header, "
                                  "so it is no game's image (another kind of file, or a badly damaged copy) (its "
                                  "CRC-32 is ", 0), 0u)
      << file("out.txt");

  // Import of a copy with a copier header writes the bare image under the canonical name.
  std::string image = slurp(VLT_GAME_IMAGE);
  std::ofstream(dir / "picked.smc", std::ios::binary) << std::string(512, '\0') << image;
  EXPECT_EQ(sh("./vlt --import picked.smc > out.txt 2>&1"), 0) << file("out.txt");
  EXPECT_EQ(file("out.txt"), "ROM copied to " + (dir / kCanonical).string() + "\n");
  EXPECT_EQ(file(kCanonical), image);
  EXPECT_EQ(sh("./vlt --import other.sfc > out.txt 2>&1"), 1);
  EXPECT_EQ(file(kCanonical), image);

  // The next start finds it without being told.
  EXPECT_EQ(sh("./vlt --trace 30 > out.txt 2>&1"), 0) << file("out.txt");
  std::string out = file("out.txt");
  EXPECT_NE(out.find("frame 0, "), std::string::npos) << out;
  EXPECT_NE(out.find("traced 30 frames in "), std::string::npos) << out;
  int entries = 0;
  size_t at = out.find("wrote ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(std::sscanf(out.c_str() + at, "wrote %d coverage entries to ", &entries), 1) << out;
  EXPECT_GT(entries, 0);
  EXPECT_NE(out.find((dir / "coverage/trace_bot_").string(), at), std::string::npos) << out;

  // Play mode without a display: the warning box cannot open, and the output says it once.
  EXPECT_EQ(sh("env -u DISPLAY -u WAYLAND_DISPLAY ./vlt --host 70000 > out.txt 2>&1"), 2);
  EXPECT_EQ(file("out.txt"), "--host: 70000 is not a port number (1-65535)\n");
  EXPECT_EQ(sh("env -u DISPLAY -u WAYLAND_DISPLAY ./vlt --rom other.sfc > out.txt 2>&1"), 1);
  EXPECT_EQ(count(file("out.txt"), "other.sfc is not the Veltrane (USA) version 1.1 ROM"), 1u) << file("out.txt");
  EXPECT_EQ(file("out.txt").find("Veltrane - ROM image"), std::string::npos) << file("out.txt");
  // An option without its value stops the program before it loads anything (no ROM search).
  fs::remove(dir / kCanonical);
  EXPECT_EQ(sh("./vlt --trace 10 --rom > out.txt 2>&1"), 2);
  EXPECT_EQ(file("out.txt"), "--rom needs the path of the ROM image\n");
}

// Words of the command line that hold bytes a terminal obeys (an escape sequence that clears
// the screen or sets the title) are shown escaped, in the output and in the log alike; a path
// in any script, and its backslashes, as it is.
TEST_F(Game, CommandLineWordsAreShownEscaped) {
  installImage();
  std::ofstream(dir / "vlt.log") << "the last session's log\n";
  EXPECT_EQ(sh(R"sh(env -u DISPLAY -u WAYLAND_DISPLAY ./vlt --hots "$(printf 'a\033[2J')" )sh"
               R"sh(--rom "$(printf 'no\033]0;pwned\007 Jos\303\251\\x.sfc')" > out.txt 2>&1)sh"),
            1);
  const std::string lines = "unknown options, ignored: --hots a\\x1B[2J\n"
                            "can't open ROM: no\\x1B]0;pwned\\x07 Jos\xc3\xa9\\x.sfc (No such file or directory)\n";
  EXPECT_EQ(file("out.txt").rfind(lines, 0), 0u) << file("out.txt");
  EXPECT_EQ(file("vlt.log").rfind("the last session's log\n" + lines, 0), 0u) << file("vlt.log");
  // A refused value is a word of the command line too.
  EXPECT_EQ(sh(R"sh(./vlt --trace 10 --delay "$(printf '\033[31m')" > out.txt 2>&1)sh"), 2);
  EXPECT_EQ(file("out.txt"), "--delay: \\x1B[31m is not a delay in frames (1-30)\n");
}

TEST_F(Game, HiddenPlayTestWithVirtualController) {
  if (!haveTool("xvfb-run")) GTEST_SKIP() << "xvfb-run missing (package xvfb)";
  installImage();
  ASSERT_EQ(display("./vlt --interp --hidden-test 400 --virtual-pads 1 > out.txt 2>&1"), 0) << file("out.txt");
  std::string out = file("out.txt");
  int major, minor, patch, sticks;
  EXPECT_EQ(std::sscanf(out.c_str(), "SDL %d.%d.%d, %d joystick device(s) at start", &major, &minor, &patch, &sticks), 4)
      << out;
  EXPECT_EQ(major, 2);
  EXPECT_NE(out.find("controller 1 connected: "), std::string::npos) << out;
  unsigned audio[3];
  ASSERT_TRUE(audioLine(out, audio)) << out;
  EXPECT_EQ(audio[1], 0u);
  EXPECT_GE(audio[2], 400u);  // the end is checked before each pass of up to four frames
  EXPECT_LE(audio[2], 403u);
  // The hidden test writes neither battery RAM, nor settings, nor coverage.
  EXPECT_FALSE(fs::exists(dir / "vlt.srm"));
  EXPECT_FALSE(fs::exists(dir / "settings.ini"));
  EXPECT_TRUE(fs::is_empty(dir / "coverage"));
}

// Without a sound device the game plays on the frame clock, and says so in one line of its own
// however the device is missing: no driver at all, or a driver whose device cannot be opened
// (whose library would otherwise fill the output with its own lines).
TEST_F(Game, PlaysWithoutSound) {
  if (!haveTool("xvfb-run")) GTEST_SKIP() << "xvfb-run missing (package xvfb)";
  installImage();
  for (const char* drivers : {"SDL_AUDIODRIVER=nosuchdriver", "SDL_AUDIODRIVER=alsa AUDIODEV=hw:99"}) {
    ASSERT_EQ(display(std::string(drivers) + " ./vlt --interp --hidden-test 60 > out.txt 2>&1"), 0) << file("out.txt");
    std::string out = file("out.txt");
    EXPECT_EQ(count(out, "no sound: "), 1u) << drivers << "\n" << out;
    EXPECT_EQ(out.find("ALSA lib"), std::string::npos) << drivers << "\n" << out;
    unsigned audio[3];
    ASSERT_TRUE(audioLine(out, audio)) << out;
    EXPECT_EQ(audio[0], 0u);  // without a device there is nothing to run dry
    EXPECT_GE(audio[2], 60u);
    EXPECT_LE(audio[2], 63u);
  }
}

// With no display (over ssh, a text console) SDL would play in a window nobody sees: the game
// says that no display was found, in the output or the log, and ends with status 1.
TEST_F(Game, NoDisplayIsSaidAndEnds) {
  installImage();
  const std::string line =
      "no display was found, so the game has no window to show itself in. Start it on the desktop (over ssh: "
      "ssh -X, or set DISPLAY)\n";
  auto without = [](const char* runtimeDir) {
    return std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") + runtimeDir +
           " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 timeout 120 ./vlt --interp";
  };
  std::string noDisplay = without("XDG_RUNTIME_DIR=/nonexistent");
  // Only the game's own line: the window systems SDL tries say nothing of their own.
  for (const char* runtimeDir : {"XDG_RUNTIME_DIR=/nonexistent", "-u XDG_RUNTIME_DIR"}) {
    EXPECT_EQ(sh(without(runtimeDir) + " > out.txt 2>&1"), 1) << runtimeDir;
    EXPECT_EQ(file("out.txt"), line) << runtimeDir;
  }
  EXPECT_EQ(sh(std::string(noDisplay) + " > /dev/null 2>&1"), 1);
  EXPECT_EQ(file("vlt.log"), line);
  EXPECT_FALSE(fs::exists(dir / "vlt.srm"));
}

TEST_F(Game, BatteryRamSurvivesARestart) {
  if (!haveTool("xvfb-run")) GTEST_SKIP() << "xvfb-run missing (package xvfb)";
  installImage();
  bool keys = haveTool("xdotool");
  ASSERT_EQ(playFor(5, keys), 0) << file("vlt.log");
  // Standard output led nowhere, so the log file in the game folder has it.
  std::string log = file("vlt.log");
  EXPECT_NE(log.find("joystick device(s) at start"), std::string::npos) << log;
  EXPECT_NE(log.find("audio (new): "), std::string::npos) << log;
  EXPECT_NE(log.find("coverage entries to "), std::string::npos) << log;
  Save first = parseSave(file("vlt.srm"));
  ASSERT_TRUE(first.valid) << "no valid save in vlt.srm; log:\n" << log;
  EXPECT_EQ(file("vlt.srm").size(), 8192u);
  EXPECT_GT(first.count, 0);
  if (keys)
    EXPECT_GT(first.x, 64) << "Right held on the keyboard should have moved the sprite";
  else
    EXPECT_EQ(first.x, 64);

  // The game restores the saved position and count from the file read at start.
  ASSERT_EQ(playFor(3, false), 0) << file("vlt.log");
  Save second = parseSave(file("vlt.srm"));
  ASSERT_TRUE(second.valid);
  EXPECT_EQ(second.x, first.x);
  EXPECT_EQ(second.y, first.y);
  EXPECT_GT(second.count, first.count);
  EXPECT_TRUE(writesLeft().empty());
}

// Player 1's chosen controller (what the Controllers menu writes) is not plugged in: the keyboard
// plays for player 1 meanwhile, and the log says so once.
TEST_F(Game, KeyboardStandsInForAnAbsentChosenController) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
  installImage();
  std::ofstream(dir / "settings.ini") << "player1 = controller 1      ; auto, keyboard, controller N\n";
  ASSERT_EQ(playFor(3, true, "--interp"), 0) << file("vlt.log");
  std::string log = file("vlt.log");
  EXPECT_EQ(count(log, "player 1: controller 1 is not connected, so the keyboard plays for player 1 until it is\n"), 1u)
      << log;
  Save save = parseSave(file("vlt.srm"));
  ASSERT_TRUE(save.valid) << log;
  EXPECT_GT(save.x, 64) << "Right held on the keyboard should have moved the sprite";
  EXPECT_NE(file("settings.ini").find("player1 = controller 1"), std::string::npos);  // the choice stays
}

TEST_F(Game, HotkeysFilterAndEscape) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool missing";
  installImage();
  // Escape ends the program by itself; the timeout only guards against a hang.
  ASSERT_EQ(display("./vlt --interp > /dev/null 2>&1 & p=$!; " + untilSaves(1) +
                    "xdotool mousemove 640 512; xdotool key F2; sleep 0.5; xdotool key F2; sleep 0.5; xdotool key F1; "
                    "sleep 1; xdotool key Escape; " + awaitEnd()),
            0)
      << file("vlt.log");
  std::string log = file("vlt.log");
  size_t off = log.find("console DAC filter off\n");
  ASSERT_NE(off, std::string::npos) << log;
  EXPECT_NE(log.find("console DAC filter on\n", off), std::string::npos) << log;
  EXPECT_NE(log.find("audio (new): "), std::string::npos) << log;
  EXPECT_TRUE(parseSave(file("vlt.srm")).valid);
}

TEST_F(Game, BatteryFileOfAnotherSizeIsMovedAside) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  installImage();
  std::string other(4096, 'k'), earlier(8192, 'e');
  std::ofstream(dir / "vlt.srm", std::ios::binary) << other;
  // The progress an earlier wrong file cost, of the game's size, and a copy of another size.
  std::ofstream(dir / "vlt.srm.bak", std::ios::binary) << earlier;
  std::ofstream(dir / "vlt.srm.bak3", std::ios::binary) << "an earlier copy";
  ASSERT_EQ(display("./vlt --interp > /dev/null 2>&1 & p=$!; " + answerBox("Veltrane - saving") + untilSaves(1) +
                    "kill -TERM $p; " + awaitEnd()),
            0)
      << file("vlt.log");
  std::string log = file("vlt.log");
  EXPECT_EQ(file("box.txt"), "shown\n") << log;
  // The earlier copy stays; the file of the other size takes the next free name.
  EXPECT_EQ(file("vlt.srm.bak"), earlier);
  EXPECT_EQ(file("vlt.srm.bak3"), "an earlier copy");
  EXPECT_EQ(file("vlt.srm.bak2"), other);
  EXPECT_NE(log.find("holds 4096 bytes, but this game's battery RAM is 8192 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("It was moved to " + (dir / "vlt.srm.bak2").string()), std::string::npos) << log;
  // The box names the earlier copy that can hold the player's progress, and only that one.
  EXPECT_NE(log.find("\n\nAn earlier save of this game's size, moved aside before:\n" + (dir / "vlt.srm.bak").string() +
                     "\nTo take one back, quit the game and rename it to vlt.srm.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("vlt.srm.bak3"), std::string::npos) << log;
  // Play saved as usual.
  EXPECT_EQ(file("vlt.srm").size(), 8192u);
  EXPECT_TRUE(parseSave(file("vlt.srm")).valid) << log;

  // A folder in the save's place is called a folder, and moved aside whole like a wrong file.
  fs::remove(dir / "vlt.srm");
  fs::create_directory(dir / "vlt.srm");
  std::ofstream(dir / "vlt.srm/notes.txt") << "mine";
  ASSERT_EQ(display("./vlt --interp > /dev/null 2>&1 & p=$!; " + answerBox("Veltrane - saving") + untilSaves(1) +
                    "kill -TERM $p; " + awaitEnd()),
            0)
      << file("vlt.log");
  log = file("vlt.log");
  EXPECT_EQ(file("box.txt"), "shown\n") << log;
  EXPECT_NE(log.find("The battery save " + (dir / "vlt.srm").string() +
                     " is a folder, not a file of this game's battery RAM (8192 bytes), so it was not loaded.\nIt was "
                     "moved to " + (dir / "vlt.srm.bak4").string()),
            std::string::npos)
      << log;
  EXPECT_EQ(file("vlt.srm.bak4/notes.txt"), "mine");
  EXPECT_TRUE(parseSave(file("vlt.srm")).valid) << log;
}

// In play the output goes to the log, so a refused option is shown in a box as well.
TEST_F(Game, BadOptionInPlayShowsTheBox) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  installImage();
  const char* box = "Veltrane - command line";
  EXPECT_EQ(display("./vlt --delay 99 > out.txt 2>&1 & p=$!; " + answerBox(box) + awaitEnd()), 2);
  EXPECT_EQ(file("box.txt"), "shown\n");
  EXPECT_EQ(file("out.txt"), "--delay: 99 is not a delay in frames (1-30)\n");
  // An option given last without its value, as a launcher's command line may end.
  EXPECT_EQ(display("./vlt --join > out.txt 2>&1 & p=$!; " + answerBox(box) + awaitEnd()), 2);
  EXPECT_EQ(file("box.txt"), "shown\n");
  EXPECT_EQ(file("out.txt"), "--join needs the host's address (HOST or HOST:PORT)\n");
  // A tool mode writes to its caller, who reads it there: no box.
  EXPECT_EQ(display("./vlt --trace 10 --delay 99 > out.txt 2>&1 & p=$!; " + answerBox(box, 3) + awaitEnd()), 2);
  EXPECT_FALSE(fs::exists(dir / "box.txt"));
}

// --help lists the options and ends, on a terminal or in a box; like a refused command line it
// plays nothing, and the last session's log stays: a refusal is added at its end.
TEST_F(Game, HelpAndRefusalsKeepTheLastSessionsLog) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo") || !haveTool("script"))
    GTEST_SKIP() << "xvfb-run, xdotool, xwininfo or script missing";
  installImage();
  const std::string last = "the last session's log\n";
  std::ofstream(dir / "vlt.log") << last;
  const char* box = "Veltrane - command line";
  EXPECT_EQ(display("script -qec \"./vlt --help\" /dev/null > out.txt 2>&1 & p=$!; " + answerBox(box, 3) + awaitEnd()), 0);
  EXPECT_FALSE(fs::exists(dir / "box.txt"));
  std::string out = file("out.txt");
  EXPECT_NE(out.find("  --rom PATH "), std::string::npos) << out;
  EXPECT_NE(out.find("  -h, --help "), std::string::npos) << out;
  EXPECT_EQ(display("./vlt -h > /dev/null 2>&1 & p=$!; " + answerBox(box) + awaitEnd()), 0);
  EXPECT_EQ(file("box.txt"), "shown\n");
  // Into a file or a pipe, with a display or none: the list once, no box, at once.
  for (const char* redirect : {"./vlt --help > out.txt", "./vlt --help | cat > out.txt",
                               "env -u DISPLAY -u WAYLAND_DISPLAY ./vlt --help > out.txt"}) {
    EXPECT_EQ(display(std::string(redirect) + " & p=$!; " + answerBox(box, 3) + awaitEnd()), 0) << redirect;
    EXPECT_FALSE(fs::exists(dir / "box.txt")) << redirect;
    EXPECT_EQ(count(file("out.txt"), "  --rom PATH "), 1u) << redirect << "\n" << file("out.txt");
    EXPECT_EQ(count(file("out.txt"), "usage: vlt"), 1u) << redirect << "\n" << file("out.txt");
  }
  EXPECT_EQ(display("./vlt --delay 99 > /dev/null 2>&1 & p=$!; " + answerBox(box) + awaitEnd()), 2);
  EXPECT_EQ(file("box.txt"), "shown\n");
  EXPECT_EQ(file("vlt.log"), last + "--delay: 99 is not a delay in frames (1-30)\n");
  EXPECT_FALSE(fs::exists(dir / "vlt.srm"));
}

// Started from a terminal, the game shows its output there and writes the session's log to
// vlt.log all the same, in place of the last session's.
TEST_F(Game, TerminalStartShowsTheOutputAndWritesTheLog) {
  if (!haveTool("xvfb-run") || !haveTool("script")) GTEST_SKIP() << "xvfb-run or script missing";
  installImage();
  std::ofstream(dir / "vlt.log") << "the last session's log\n";
  ASSERT_EQ(display("script -qec \"./vlt --interp --hidden-test 60\" /dev/null > out.txt 2>&1"), 0) << file("out.txt");
  std::string log = file("vlt.log"), out = file("out.txt");
  EXPECT_EQ(log.rfind("SDL 2.", 0), 0u) << log;
  EXPECT_NE(log.find("audio (new): "), std::string::npos) << log;
  // The terminal turns each line end into a carriage return and a line feed.
  std::string shown;
  for (char c : out)
    if (c != '\r') shown += c;
  EXPECT_NE(shown.find(log), std::string::npos) << shown << "\n----\n" << log;
}

// A save file without write permission is left as it is, as in a read-only folder: the player
// is told before play, and again at the end. A rewrite keeps a file's permissions.
TEST_F(Game, SaveFilesPermissionsAreKept) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  installImage();
  std::string kept(8192, 'k');
  std::ofstream(dir / "vlt.srm", std::ios::binary) << kept;
  fs::permissions(dir / "vlt.srm", fs::perms(0444));
  int rc = display("./vlt --interp > out.txt 2>&1 & p=$!; " + answerBox("Veltrane - saving") + "mv box.txt start.txt; " +
                   untilPlayed() + "kill -TERM $p; " + answerBox("Veltrane - saving") + awaitEnd());
  std::string out = file("out.txt");
  EXPECT_EQ(rc, 1) << out;
  EXPECT_EQ(file("start.txt"), "shown\n") << out;
  EXPECT_EQ(file("box.txt"), "shown\n") << out;
  std::string srm = (dir / "vlt.srm").string();
  EXPECT_NE(out.find("The battery save " + srm + " can't be written (Permission denied: the file is read-only).\n"
                     "This session's progress will be lost when the game ends. To keep it, quit and allow writing to " +
                     srm + "."),
            std::string::npos)
      << out;
  EXPECT_EQ(file("vlt.srm"), kept);
  EXPECT_EQ(fs::status(dir / "vlt.srm").permissions(), fs::perms(0444));

  fs::permissions(dir / "vlt.srm", fs::perms(0600));
  ASSERT_EQ(display("./vlt --interp > out.txt 2>&1 & p=$!; " + untilSaves(1) + "kill -TERM $p; " + awaitEnd()), 0)
      << file("out.txt");
  EXPECT_NE(file("vlt.srm"), kept);
  EXPECT_EQ(fs::status(dir / "vlt.srm").permissions(), fs::perms(0600));
}

// A game folder that cannot be written (a read-only mount; as root, a read-only bind mount in a
// mount namespace of its own, since root writes past the permissions): the player is told
// before play that the progress cannot be kept, and again when the write fails at exit, which
// ends with status 1.
TEST_F(Game, ReadOnlyFolderIsToldBeforePlayAndAtExit) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  if (getuid() == 0 && sh("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a read-only folder";
  fs::create_directory(dir / "game");
  fs::rename(dir / "vlt", dir / "game/vlt");
  fs::copy_file(VLT_GAME_IMAGE, dir / "game" / kCanonical);
  std::ofstream(dir / "ro.sh") << R"sh(if [ "$(id -u)" = 0 ]; then
  exec unshare -m sh -c 'mount --bind game game && mount -o remount,bind,ro game && exec "$0" "$@"' "$@"
fi
chmod a-w game; exec "$@"
)sh";
  int rc = display("sh ro.sh ./game/vlt --interp > out.txt 2>&1 & p=$!; " + answerBox("Veltrane - saving") +
                   "mv box.txt start.txt; " + untilPlayed() + "kill -TERM $p; " + answerBox("Veltrane - saving") +
                   awaitEnd());
  fs::permissions(dir / "game", fs::perms::owner_all, fs::perm_options::add);
  std::string out = file("out.txt");
  EXPECT_EQ(rc, 1) << out;
  EXPECT_EQ(file("start.txt"), "shown\n") << out;
  EXPECT_EQ(file("box.txt"), "shown\n") << out;
  std::string srm = (dir / "game/vlt.srm").string();
  size_t start = out.find("The battery save " + srm + " can't be written (Read-only file system).\nThis session's "
                          "progress will be lost when the game ends.");
  if (getuid() != 0) start = out.find("The battery save " + srm + " can't be written (Permission denied).");
  ASSERT_NE(start, std::string::npos) << out;
  size_t end = out.find("can't write " + srm + " (", start);
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_NE(out.find("): this session's battery RAM (the game's progress) is lost\n", end), std::string::npos) << out;
  // The failing writes during play were told at start already: no box in between.
  EXPECT_EQ(out.find("Could not save the game's progress"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "game/vlt.srm"));

  // When the terminal closes, nobody is left to answer a box: the loss goes to the output only.
  rc = display("sh ro.sh ./game/vlt --interp > out.txt 2>&1 & p=$!; " + answerBox("Veltrane - saving") +
               "mv box.txt start.txt; " + untilPlayed() + "kill -HUP $p; " + answerBox("Veltrane - saving", 3) +
               awaitEnd());
  fs::permissions(dir / "game", fs::perms::owner_all, fs::perm_options::add);
  out = file("out.txt");
  EXPECT_EQ(rc, 1) << out;
  EXPECT_EQ(file("start.txt"), "shown\n") << out;
  EXPECT_FALSE(fs::exists(dir / "box.txt")) << out;
  EXPECT_NE(out.find("): this session's battery RAM (the game's progress) is lost\n"), std::string::npos) << out;
}

// Started without a terminal (from a launcher), a missing or refused image is shown in the box.
TEST_F(Game, NoImageWithoutATerminalShowsTheBox) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  const char* box = "Veltrane - ROM image";
  EXPECT_EQ(display("./vlt > out.txt 2>&1 & p=$!; " + answerBox(box) + awaitEnd()), 1);
  EXPECT_EQ(file("box.txt"), "shown\n") << file("out.txt");
  // One message of where the game looked, not a failure for each place.
  EXPECT_EQ(file("out.txt"), "no ROM image was found: the game looks for \"Veltrane (USA) (Rev 1).sfc\" in its folder " +
                                 dir.string() + "/ and in the folder above it\nVeltrane needs your own game ROM. Start it "
                                 "with --rom PATH, or copy your ROM into the game folder with --import PATH.\n");
  // A cut copy named with --rom: the reason, and no hint to give --rom as if it was not given.
  std::ofstream(dir / "cut.sfc", std::ios::binary) << slurp(VLT_GAME_IMAGE).substr(0, 1 << 20);
  EXPECT_EQ(display("./vlt --rom cut.sfc > out.txt 2>&1 & p=$!; " + answerBox(box) + awaitEnd()), 1);
  EXPECT_EQ(file("box.txt"), "shown\n") << file("out.txt");
  const std::string refused = "cut.sfc is not the Veltrane (USA) version 1.1 ROM: the file holds 1048576 bytes, the ROM "
                              "is 2097152 bytes (2097664 with a copier header)\nVeltrane needs your own game ROM. The file "
                              "given with --rom is not it: give --rom the path of your own Veltrane (USA) version 1.1 "
                              "ROM file instead.\n";
  EXPECT_EQ(file("out.txt"), refused);
  // From a launcher (no terminal, no output): the box, and the lines at the end of the last
  // session's log, which stays.
  const std::string last = "the last session's log\n";
  std::ofstream(dir / "vlt.log") << last;
  EXPECT_EQ(display("setsid ./vlt --rom cut.sfc < /dev/null > /dev/null 2>&1 & p=$!; " + answerBox(box) + awaitEnd()), 1);
  EXPECT_EQ(file("box.txt"), "shown\n") << file("vlt.log");
  EXPECT_EQ(file("vlt.log"), last + refused);
  // On a terminal the output says it, and no box is needed.
  EXPECT_EQ(display("script -qec \"./vlt --rom cut.sfc\" /dev/null > out.txt 2>&1 & p=$!; " + answerBox(box, 3) +
                    awaitEnd()),
            1);
  EXPECT_FALSE(fs::exists(dir / "box.txt"));
  EXPECT_NE(file("out.txt").find("cut.sfc is not the Veltrane (USA) version 1.1 ROM"), std::string::npos);
}

// --import from a launcher: nobody reads its output, so a refusal is shown in the box, and the
// lines of either end go to the end of the log, which keeps the last session's lines.
TEST_F(Game, ImportFromALauncherIsShownAndLogged) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  const std::string last = "the last session's log\n";
  std::ofstream(dir / "vlt.log") << last;
  std::ofstream(dir / "other.sfc", std::ios::binary) << std::string(1000, 'x');
  const std::string launcher = "setsid ./vlt --import ";
  const std::string quiet = " < /dev/null > /dev/null 2>&1 & p=$!; ";
  EXPECT_EQ(display(launcher + "other.sfc" + quiet + answerBox("Veltrane - ROM image") + awaitEnd()), 1);
  EXPECT_EQ(file("box.txt"), "shown\n") << file("vlt.log");
  const std::string refused = "other.sfc is not the Veltrane (USA) version 1.1 ROM: the file holds 1000 bytes, the ROM is "
                              "2097152 bytes (2097664 with a copier header)\n";
  EXPECT_EQ(file("vlt.log"), last + refused);
  fs::copy_file(VLT_GAME_IMAGE, dir / "picked.sfc");
  EXPECT_EQ(display(launcher + "picked.sfc" + quiet + answerBox("Veltrane - ROM image", 3) + awaitEnd()), 0);
  EXPECT_FALSE(fs::exists(dir / "box.txt"));
  EXPECT_EQ(file("vlt.log"), last + refused + "ROM copied to " + (dir / kCanonical).string() + "\n");
  // From a terminal the output is read there, and the log stays as it is.
  EXPECT_EQ(sh("./vlt --import other.sfc > out.txt 2>&1"), 1);
  EXPECT_EQ(file("out.txt"), refused);
  EXPECT_EQ(file("vlt.log"), last + refused + "ROM copied to " + (dir / kCanonical).string() + "\n");
}

// A path that names no file (a named pipe, a device, a link to one, a folder) as settings.ini,
// the image of --rom or the file of --import is named for what it is, and the start never waits
// on it or reads it: each run has a time limit, past which it counts as hung.
TEST_F(Game, PathThatIsNoFileIsNamedAndNeverWaitedOn) {
  installImage();
  ASSERT_EQ(sh("mkfifo pipe && ln -s pipe pipelink && ln -s /dev/zero zero && mkdir folder"), 0);
  const struct {
    const char* name;
    const char* what;
    const char* settings;  // makes settings.ini the same kind of thing
  } cases[] = {
      {"pipe", "a named pipe (FIFO)", "mkfifo settings.ini"},
      {"pipelink", "a named pipe (FIFO)", "ln -s pipelink settings.ini"},
      {"/dev/zero", "a device", "ln -s /dev/zero settings.ini"},
      {"zero", "a device", "ln -s zero settings.ini"},
      {"folder", "a folder", "ln -s folder settings.ini"},
  };
  const std::string limit = "timeout " + std::to_string(kDeadline) + " ";
  for (const auto& c : cases) {
    ASSERT_EQ(sh("rm -f settings.ini"), 0);
    const std::string refused = std::string(c.name) + " is " + c.what + ", not a ROM image file\n";
    EXPECT_EQ(sh(limit + "./vlt --trace 10 --rom " + c.name + " > out.txt 2>&1"), 1) << c.name;
    EXPECT_EQ(file("out.txt"), refused) << c.name;
    EXPECT_EQ(sh(limit + "./vlt --import " + c.name + " > out.txt 2>&1"), 1) << c.name;
    EXPECT_EQ(file("out.txt"), refused) << c.name;
    EXPECT_EQ(file(kCanonical), slurp(VLT_GAME_IMAGE)) << c.name;
    // The settings are the defaults, and the start goes on.
    ASSERT_EQ(sh(c.settings), 0) << c.name;
    EXPECT_EQ(sh(limit + "./vlt --trace 10 > out.txt 2>&1"), 0) << c.name << "\n" << file("out.txt");
    EXPECT_EQ(file("out.txt").rfind((dir / "settings.ini").string() + " is " + c.what +
                                        ", not a settings file: no settings are read from it, and none can be saved\n"
                                        "Loaded LoROM rom",
                                    0),
              0u)
        << c.name << "\n" << file("out.txt");
  }
  EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo);
}

// Such a start keeps the last session's log as any start does: one that plays writes its own
// log, naming the settings file it could not read; one refused adds its lines to the last one.
TEST_F(Game, PathThatIsNoFileKeepsTheLog) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  installImage();
  const std::string last = "the last session's log\n";
  const std::string settings = (dir / "settings.ini").string() +
                               " is a named pipe (FIFO), not a settings file: no settings are read from it, and none "
                               "can be saved\n";
  const std::string refused = "pipe is a named pipe (FIFO), not a ROM image file\n";
  ASSERT_EQ(sh("mkfifo pipe settings.ini"), 0);
  std::ofstream(dir / "vlt.log") << last;
  EXPECT_EQ(display("setsid ./vlt --rom pipe < /dev/null > /dev/null 2>&1 & p=$!; " + answerBox("Veltrane - ROM image") +
                    awaitEnd()),
            1);
  EXPECT_EQ(file("box.txt"), "shown\n") << file("vlt.log");
  const std::string afterRom = last + settings + refused +
                               "Veltrane needs your own game ROM. The file given with --rom is not it: give --rom the "
                               "path of your own Veltrane (USA) version 1.1 ROM file instead.\n";
  EXPECT_EQ(file("vlt.log"), afterRom);
  // An import from a launcher, whose output goes to the log as well.
  EXPECT_EQ(display("setsid ./vlt --import pipe < /dev/null > /dev/null 2>&1 & p=$!; " + answerBox("Veltrane - ROM image") +
                    awaitEnd()),
            1);
  EXPECT_EQ(file("box.txt"), "shown\n") << file("vlt.log");
  EXPECT_EQ(file("vlt.log"), afterRom + settings + refused);
  EXPECT_EQ(display("timeout " + std::to_string(kDeadline) + " ./vlt --interp --hidden-test 30 > /dev/null 2>&1"), 0)
      << file("vlt.log");
  EXPECT_EQ(file("vlt.log").find(last), std::string::npos);
  EXPECT_EQ(file("vlt.log").rfind(settings, 0), 0u) << file("vlt.log");
}

// An import onto a full disk says the system's reason, not only that it could not write.
TEST_F(Game, ImportOnAFullDiskGivesTheReason) {
  if (std::string why = noSmallDisk(); !why.empty()) GTEST_SKIP() << why;
  fs::create_directory(dir / "game");
  fs::copy_file(VLT_GAME_IMAGE, dir / "picked.sfc");
  uintmax_t room = fs::file_size(dir / "vlt") + (1 << 20);
  std::ofstream(dir / "full.sh") << "mount -t tmpfs -o size=" << room / 1024 << R"(k tmpfs game || exit 3
cp vlt game/ && cd game && ./vlt --import ../picked.sfc > ../out.txt 2>&1
)";
  EXPECT_EQ(sh("unshare -m sh full.sh"), 1) << file("out.txt");
  EXPECT_EQ(file("out.txt"), "can't write " + (dir / "game" / kCanonical).string() + " (No space left on device)\n");
}

// A reader of the output that goes away early (vlt | head -1) does not end the game: it plays
// on, and the log keeps the whole session.
TEST_F(Game, OutputReaderThatGoesAwayDoesNotEndTheGame) {
  if (!haveTool("xvfb-run")) GTEST_SKIP() << "xvfb-run missing (package xvfb)";
  installImage();
  EXPECT_EQ(display("(./vlt --interp --hidden-test 120; echo $? > rc.txt) | head -1 > first.txt"), 0);
  EXPECT_EQ(file("rc.txt"), "0\n") << file("vlt.log");
  EXPECT_EQ(file("first.txt").rfind("SDL 2.", 0), 0u) << file("first.txt");
  EXPECT_NE(file("vlt.log").find("audio (new): "), std::string::npos) << file("vlt.log");
}

// A mistyped option is named in the box and play goes on as without it; a player's copy
// without the developers' coverage folder says nothing about coverage at exit.
TEST_F(Game, UnknownOptionIsNamedAndPlayGoesOn) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  installImage();
  fs::remove(dir / "coverage");
  ASSERT_EQ(display("./vlt --interp --hots 7845 > out.txt 2>&1 & p=$!; " + answerBox("Veltrane - command line") +
                    untilSaves(1) + "kill -TERM $p; " + awaitEnd()),
            0)
      << file("out.txt");
  std::string out = file("out.txt");
  EXPECT_EQ(file("box.txt"), "shown\n") << out;
  EXPECT_EQ(out.rfind("unknown options, ignored: --hots 7845\n", 0), 0u) << out;
  EXPECT_EQ(out.find("online"), std::string::npos) << out;  // the typo hosts nothing
  EXPECT_NE(out.find("audio (new): "), std::string::npos) << out;
  EXPECT_EQ(out.find("can't write"), std::string::npos) << out;
  EXPECT_TRUE(parseSave(file("vlt.srm")).valid) << out;
}

// The window opens at the largest size of the picture's shape that the display holds: on a
// laptop screen all of it is on the screen, title bar included.
TEST_F(Game, WindowFitsTheDisplay) {
  if (!haveTool("xvfb-run") || !haveTool("xwininfo")) GTEST_SKIP() << "xvfb-run or xwininfo missing";
  installImage();
  struct Case {
    const char* screen;
    const char* geometry;  // width x height + x + y, as xwininfo shows it
  } cases[] = {{"1366x768", "872x763+247+2"}, {"1280x1024", "1024x896+128+64"}};
  // The window's geometry once the game plays in it.
  std::ofstream(dir / "geometry.sh") << R"sh(look() { xwininfo -root -tree | grep '"VLT (interpreter)"' | grep -o '[0-9]*x[0-9]*+[0-9-]*+[0-9-]*' | head -n 1; }
sh save.sh 120 vlt.srm 10 1
look > geometry.txt
)sh";
  for (const Case& c : cases) {
    std::remove((dir / "geometry.txt").c_str());
    std::remove((dir / "vlt.srm").c_str());
    EXPECT_EQ(display("./vlt --interp > /dev/null 2>&1 & p=$!; sh geometry.sh; kill -TERM $p; " + awaitEnd(), c.screen),
              0)
        << file("vlt.log");
    EXPECT_EQ(file("geometry.txt"), std::string(c.geometry) + "\n") << c.screen;
  }
}

// Under a window manager that draws a title bar and borders, and with a panel that keeps a strip
// of the screen: the whole frame fits the usable area, its bottom included, at the largest
// size of the picture's shape that does.
TEST_F(Game, WindowFrameFitsUnderAWindowManager) {
  if (!haveTool("xvfb-run") || !haveTool("xwininfo") || !haveTool("xprop") || !haveTool("openbox") ||
      !haveTool("xmessage"))
    GTEST_SKIP() << "xvfb-run, xwininfo, xprop, xmessage or openbox missing (packages xvfb, x11-utils, openbox)";
  installImage();
  // The panel is a window 40 pixels high along the bottom that claims its strip (a strut).
  // Once the game plays in its window: its client area (x y w h), its frame as the window
  // manager reports it (left right top bottom) and the usable area (x y w h). Each step waits
  // for the one before it to have taken effect: the window manager to have taken over, the
  // panel's strip to have left the usable area, the game to play and its frame to be drawn.
  std::ofstream(dir / "frame.sh") << R"sh(until120() { i=0; until eval "$1" > /dev/null 2>&1 || [ $i -ge 1200 ]; do sleep 0.1; i=$((i+1)); done; }
openbox > /dev/null 2>&1 & wm=$!
until120 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
# The window manager names itself a little before it frames what is mapped: a window mapped
# in between was once left unframed under load, and the game, whose window system waits for
# its window to be shown, never started. A probe window framed shows that it frames; one left
# unframed is made again.
framed() { xprop -name probe _NET_FRAME_EXTENTS 2>/dev/null | grep -q =; }
j=0
while [ $j -lt 24 ]; do
  xmessage -title probe -buttons '' ' ' > /dev/null 2>&1 & probe=$!
  i=0; until framed || [ $i -ge 50 ]; do sleep 0.1; i=$((i+1)); done
  framed && break
  kill $probe; wait $probe; j=$((j+1))
done
kill $probe; wait $probe
until120 '! xwininfo -name probe'
if [ "$1" = panel ]; then
  set -- $(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  xmessage -title panel -geometry ${1}x40+0+$(($2 - 40)) -buttons '' ' ' & bar=$!
  until120 'xwininfo -name panel'
  xprop -name panel -f _NET_WM_STRUT_PARTIAL 32c -set _NET_WM_STRUT_PARTIAL "0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, $(($1 - 1))"
  until120 "[ \$(xprop -root _NET_WORKAREA | tr -d , | awk '{print \$6}') -lt $2 ]"
fi
rm -f vlt.srm
./vlt --interp > /dev/null 2>&1 & p=$!
sh save.sh 120 vlt.srm 10 1
until120 'xprop -name "VLT (interpreter)" _NET_FRAME_EXTENTS | grep -q ='
{ xwininfo -name "VLT (interpreter)" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
  xprop -name "VLT (interpreter)" _NET_FRAME_EXTENTS | tr -d , | awk '{print $3, $4, $5, $6}'
  xprop -root _NET_WORKAREA | tr -d , | awk '{print $3, $4, $5, $6}'; } > frame.txt
kill -TERM $p
# A game that does not end is ended, so that the test fails on what it found instead of hanging.
until120 '! kill -0 $p'
kill -KILL $p 2> /dev/null; wait $p
kill $wm ${bar:-}
)sh";
  struct Case {
    const char* screen;
    const char* panel;
  } cases[] = {{"800x600", ""}, {"1366x768", ""}, {"1366x768", "panel"}};
  for (const Case& c : cases) {
    std::string what = std::string(c.screen) + " " + c.panel;
    std::remove((dir / "frame.txt").c_str());
    EXPECT_EQ(display("sh frame.sh " + std::string(c.panel), c.screen), 0) << what << "\n" << file("vlt.log");
    int x, y, w, h, left, right, top, bottom, ux, uy, uw, uh;
    ASSERT_EQ(std::sscanf(file("frame.txt").c_str(), "%d %d %d %d %d %d %d %d %d %d %d %d", &x, &y, &w, &h, &left, &right,
                          &top, &bottom, &ux, &uy, &uw, &uh),
              12)
        << what << "\n" << file("frame.txt") << file("vlt.log");
    EXPECT_GT(top, 0) << what << ": the window manager drew no title bar";
    if (c.panel[0]) {
      EXPECT_LT(uh, 768) << what << ": the panel keeps no strip";
    }
    // The whole frame lies in the usable area.
    EXPECT_GE(x - left, ux) << what;
    EXPECT_GE(y - top, uy) << what;
    EXPECT_LE(x + w + right, ux + uw) << what;
    EXPECT_LE(y + h + bottom, uy + uh) << what << ": the bottom of the window is cut";
    // The picture's shape, as large as fits: one step larger would not.
    EXPECT_EQ(w * 7, h * 8) << what;
    EXPECT_TRUE(h + 7 + top + bottom > uh || w + 8 + left + right > uw) << what << ": " << w << "x" << h;
  }
}

// Without a display refresh to wait on (SDL's dummy video driver, or a virtual display with
// a sound device that takes samples as fast as they come), play runs at the console's 60.1
// frames a second, presents each picture once and sleeps in between; underruns are reported
// a few times a second with a count.
TEST_F(Game, PacedWithoutARefreshToWaitOn) {
  if (!haveTool("xvfb-run")) GTEST_SKIP() << "xvfb-run missing (package xvfb)";
  installImage();
  struct Case {
    const char* what;
    const char* drivers;
    int frames;
    bool runsDry;
  } cases[] = {
      {"the dummy video driver, no sound", "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=nosuchdriver", 240, false},
      {"a device that drains at once", "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIODELAY=0", 600,
       true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(display(std::string(c.drivers) + " ./vlt --interp --hidden-test " + std::to_string(c.frames) +
                      " > out.txt 2>&1"),
              0)
        << file("out.txt");
    std::string out = file("out.txt");
    Video v;
    ASSERT_TRUE(videoLine(out, &v)) << c.what << "\n" << out;
    // Frames at 60.1 per second at most (what the clock owes at the start included).
    EXPECT_LE(v.frames / v.secs, 61.0) << c.what << "\n" << out;
    EXPECT_LE(v.presents, v.frames + 5) << c.what;
    EXPECT_LE(v.passes, v.frames * 3 / 2 + 20) << c.what;
    if (!c.runsDry) continue;
    unsigned audio[3];
    ASSERT_TRUE(audioLine(out, audio)) << out;
    // Running dry nearly every frame: a few lines a second, and the lines count the rest.
    size_t lines = count(out, "audio underrun at frame ");
    EXPECT_GT(audio[0], 3 * lines) << out;
    EXPECT_LE(lines, (size_t)(v.secs * 4) + 1) << out;
    EXPECT_NE(out.find(" more since the last report\n"), std::string::npos) << out;
  }
}

// Seconds since the epoch: the file's last change, or a time the script wrote down.
double mtime(const fs::path& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return -1;
  return (double)st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
}
double timeIn(const fs::path& p) { return std::atof(slurp(p).c_str()); }

// The game writes its battery RAM all the time: the file follows within the longest delay of
// the rule, so a killed program has lost at most that; a closed terminal ends the program,
// which saves at its end.
TEST_F(Game, KilledOrHungUpProgramKeepsItsProgress) {
  if (!haveTool("xvfb-run")) GTEST_SKIP() << "xvfb-run missing (package xvfb)";
  installImage();
  const struct {
    const char* signal;
    int status;
  } cases[] = {{"KILL", 128 + 9}, {"HUP", 0}};
  int count = 0;
  for (const auto& c : cases) {
    // The first save the file shows (its frame and when it was seen), then some 300 frames of
    // play more, and the end at no particular moment.
    int rc = display("./vlt --interp > /dev/null 2>&1 & p=$!; " + untilSaves(count + 1) +
                     "od -An -tu2 -j4 -N2 vlt.srm > first.txt; date +%s.%N >> first.txt; sh played.sh " +
                     std::to_string(kDeadline) + " $p 300; date +%s.%N > killed.txt; kill -" + c.signal + " $p; " +
                     awaitEnd());
    std::string log = file("vlt.log");
    EXPECT_EQ(rc, c.status) << c.signal << "\n" << log;
    Save save = parseSave(file("vlt.srm"));
    ASSERT_TRUE(save.valid) << c.signal << "\n" << log;
    EXPECT_GT(save.count, count) << c.signal;
    count = save.count;
    double firstFrame = -1, firstSeen = 0;
    ASSERT_EQ(std::sscanf(file("first.txt").c_str(), "%lf %lf", &firstFrame, &firstSeen), 2) << file("first.txt");
    // The file followed the game while it played, not only once.
    ASSERT_GT(save.frames, firstFrame) << c.signal << "\n" << log;
    // It may lack the last 2 s of play and the game's last save (one every 16 frames, at the
    // pace the file shows the game kept), and a little more.
    double fps = (save.frames - firstFrame) / (mtime(dir / "vlt.srm") - firstSeen);
    double lost = timeIn(dir / "killed.txt") - mtime(dir / "vlt.srm");
    EXPECT_LT(lost, 2.0 + 16 / fps + 1.0) << c.signal << ", " << fps << " frames a second\n" << log;
    // (A program killed in the middle of a write may leave the write's temporary file.)
    if (c.status == 0) {
      EXPECT_TRUE(writesLeft().empty()) << c.signal;
    }
  }
  // The closed terminal ended play as a quit does, with the save at the end.
  std::string log = file("vlt.log");
  size_t ending = log.find("session ending: the game ends\n");
  ASSERT_NE(ending, std::string::npos) << log;
  EXPECT_NE(log.find("audio (new): ", ending), std::string::npos) << log;
  EXPECT_EQ(log.find("can't write"), std::string::npos) << log;
}

// The X server goes away under the playing game (a log-out, a crashed or ended server): the
// game writes the battery RAM of its last frames, says why it ends and ends, and leaves no lock
// behind, so that the next start saves as usual.
TEST_F(Game, LostDisplaySavesTheLastFramesAndEnds) {
  if (!haveTool("Xvfb")) TEST_SKIP_WITHOUT_DATA("Xvfb missing (package xvfb)");
  if (!haveTool("xvfb-run")) TEST_SKIP_WITHOUT_DATA("xvfb-run missing (package xvfb)");
  installImage();
  // The server picks a free display number and writes it to display.txt once it serves.
  int rc = sh("sh -c 'Xvfb -displayfd 3 -nolisten tcp -screen 0 1366x768x24 3> display.txt 2> /dev/null & x=$!; "
              "i=0; while [ ! -s display.txt ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done; "
              "DISPLAY=:$(cat display.txt) SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ./vlt --interp "
              "> /dev/null 2>&1 & p=$!; " + untilSaves(1) + "date +%s.%N > lost.txt; kill -TERM $x; wait $x; " +
              awaitEnd() + "; s=$?; date +%s.%N > ended.txt; exit $s'");
  std::string log = file("vlt.log");
  EXPECT_EQ(rc, 1) << log;
  EXPECT_LT(timeIn(dir / "ended.txt") - timeIn(dir / "lost.txt"), 5.0) << log;
  unsigned frames = 0;
  size_t at = log.find("the display was lost: the game ends after ");
  ASSERT_NE(at, std::string::npos) << log;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "the display was lost: the game ends after %u frames", &frames), 1) << log;
  EXPECT_NE(log.find("the display was lost: the battery RAM is saved in " + (dir / "vlt.srm").string() + "\n"),
            std::string::npos)
      << log;
  // The game saves every 16 frames (a quarter of a second), and the writes made while it
  // played lag up to 2 s behind: the file holds the save of the last frame the game ran, as
  // the same frames run headless (without input, as here) leave it.
  Save save = parseSave(file("vlt.srm"));
  ASSERT_TRUE(save.valid) << log;
  ASSERT_EQ(sh(std::string("'") + VLT_ROMRUN + "' --frames " + std::to_string(frames) + " --wram wram.bin '" +
               kCanonical + "' > /dev/null"),
            0);
  std::string wram = file("wram.bin");
  ASSERT_EQ(wram.size(), 131072u);
  EXPECT_EQ(save.count, (uint8_t)wram[0x112] | (uint8_t)wram[0x113] << 8) << "saves the game made by then";
  EXPECT_TRUE(writesLeft().empty());

  ASSERT_EQ(display("./vlt --interp > /dev/null 2>&1 & p=$!; " + untilSaves(save.count + 1) + "kill -TERM $p; " +
                    awaitEnd()),
            0)
      << file("vlt.log");
  EXPECT_EQ(file("vlt.log").find("Another copy"), std::string::npos) << file("vlt.log");
  EXPECT_GT(parseSave(file("vlt.srm")).count, save.count);
}

// The display goes away while the box that says the save is read-only is open: the log says
// that the file was left as it was, and so it is.
TEST_F(Game, LostDisplayWithTheReadOnlyBoxOpenLeavesTheSave) {
  if (!haveTool("Xvfb") || !haveTool("xwininfo")) TEST_SKIP_WITHOUT_DATA("Xvfb or xwininfo missing (packages xvfb, x11-utils)");
  installImage();
  std::string save = "VLT1" + std::string(8188, '\x5a');
  std::ofstream(dir / "vlt.srm", std::ios::binary) << save;
  fs::permissions(dir / "vlt.srm", fs::perms::owner_read | fs::perms::group_read);
  std::ofstream(dir / "lost.sh") << "Xvfb -displayfd 3 -nolisten tcp -screen 0 1366x768x24 3> display.txt 2> /dev/null & x=$!\n"
                                    "i=0; while [ ! -s display.txt ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
                                    "export DISPLAY=:$(cat display.txt)\n"
                                    "SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 ./vlt --interp > /dev/null 2>&1 & p=$!\n"
                                    "i=0; until xwininfo -root -tree | grep -qF '\"Veltrane - saving\"' || [ $i -gt 1200 ]; do\n"
                                    "  sleep 0.1; i=$((i+1))\ndone\n"
                                    "xwininfo -root -tree | grep -qF '\"Veltrane - saving\"' && echo shown > box.txt\n"
                                    "kill -TERM $x; wait $x\n" +
                                        awaitEnd() + "\n";
  int rc = sh("sh lost.sh");
  std::string log = file("vlt.log");
  EXPECT_EQ(rc, 1) << log;
  EXPECT_EQ(file("box.txt"), "shown\n") << log;
  EXPECT_EQ(log.find("is saved in"), std::string::npos) << log;
  EXPECT_NE(log.find("the display was lost: the battery RAM has not changed since " + (dir / "vlt.srm").string() +
                     " was read, so the file is left as it is\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(file("vlt.srm"), save);
}

// A box with a long path in its text fits the screen: its lines are wrapped to the display's width.
TEST_F(Game, LongBoxTextIsWrappedToTheScreen) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  installImage();
  // A link to a save in a folder that is gone: the box names both, some 500 characters.
  fs::create_symlink(dir / (std::string(180, 'f') + " of the saves that was removed") / "vlt.srm", dir / "vlt.srm");
  // Waits for the box and writes its width and height into size.txt.
  std::ofstream(dir / "size.sh") << "i=0; until xwininfo -root -tree | grep -qF '\"Veltrane - saving\"' || [ $i -gt 1200 ]; do\n"
                                    "  sleep 0.1; i=$((i+1))\ndone\n"
                                    "xwininfo -root -tree | grep -F '\"Veltrane - saving\"' | head -n 1 |\n"
                                    "  sed 's/.*)  *\\([0-9]*\\)x\\([0-9]*\\)[+].*/\\1 \\2/' > size.txt\n";
  for (const char* screen : {"1024x768", "1366x768"}) {
    // The save fails at the end too, and says so in a box of its own.
    EXPECT_EQ(display("./vlt --interp > /dev/null 2>&1 & p=$!; sh size.sh; " + answerBox("Veltrane - saving") +
                          "sleep 1; kill -TERM $p; " + answerBox("Veltrane - saving") + awaitEnd(),
                      screen),
              1)
        << screen << "\n" << file("vlt.log");
    int w = 0, h = 0, screenW = std::atoi(screen);
    ASSERT_EQ(std::sscanf(file("size.txt").c_str(), "%d %d", &w, &h), 2) << screen << " " << file("size.txt");
    EXPECT_GT(w, 300) << screen;
    EXPECT_LE(w, screenW - 40) << screen;
  }
}

// A second copy started in the folder of a playing one plays without touching the first one's
// save or log, even after the first is gone; a copy started once both have ended finds no
// stale lock and saves as usual.
TEST_F(Game, SecondCopyInTheSameFolderLeavesTheFirstOnesFiles) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  installImage();
  // The second copy plays on after the first is gone for some 150 frames, and the rule's
  // longest delay more, in which it would have saved.
  ASSERT_EQ(display("./vlt --interp > /dev/null 2>&1 & a=$!; " + untilSaves(1) +
                    "./vlt --interp > /dev/null 2>&1 & p=$!; " + answerBox("Veltrane - saving") +
                    "sleep 1; kill -KILL $a; wait $a; cp vlt.srm first.srm; cp vlt.log first.log; " + untilPlayed() +
                    "sleep 3; kill -TERM $p; " + awaitEnd()),
            0);
  EXPECT_EQ(file("box.txt"), "shown\n");
  EXPECT_TRUE(parseSave(file("first.srm")).valid);
  EXPECT_EQ(file("vlt.srm"), file("first.srm")) << "the second copy wrote the save";
  EXPECT_EQ(file("vlt.log"), file("first.log")) << "the second copy wrote the log";
  EXPECT_NE(file("first.log").find("joystick device(s) at start"), std::string::npos) << file("first.log");

  int before = parseSave(file("vlt.srm")).count;
  ASSERT_EQ(display("./vlt --interp > /dev/null 2>&1 & p=$!; " + answerBox("Veltrane - saving", 3) +
                    untilSaves(before + 1) + "kill -TERM $p; " + awaitEnd()),
            0)
      << file("vlt.log");
  EXPECT_FALSE(fs::exists(dir / "box.txt"));
  EXPECT_GT(parseSave(file("vlt.srm")).count, before);
  EXPECT_EQ(file("vlt.log").find("Another copy"), std::string::npos) << file("vlt.log");
}

// A game killed while a box is open (here the one that says vlt.srm is read-only) leaves
// nothing behind: the box's process ends with it, the server drops its windows, and once the
// file is writable again the next start has the folder to itself and saves.
TEST_F(Game, KilledWithABoxOpenLeavesNoLockAndNoWindow) {
  if (!haveTool("xvfb-run") || !haveTool("xwininfo") || !haveTool("pgrep"))
    GTEST_SKIP() << "xvfb-run, xwininfo or pgrep missing";
  installImage();
  std::string kept(8192, 'k');
  std::ofstream(dir / "vlt.srm", std::ios::binary) << kept;
  fs::permissions(dir / "vlt.srm", fs::perms(0444));
  // Windows of the game or its box still on the server, and processes of the game still alive,
  // once each has had 10 s to go.
  std::ofstream(dir / "kill.sh") << R"sh(./vlt --interp > /dev/null 2>&1 & p=$!
i=0; until xwininfo -root -tree | grep -qF '"Veltrane - saving"' || [ $i -gt 300 ]; do sleep 0.1; i=$((i+1)); done
xwininfo -root -tree | grep -qF '"Veltrane - saving"' && echo shown > box.txt
pgrep -P $p > kids.txt
kill -KILL $p; wait $p
i=0; while [ $i -lt 100 ]; do
  alive=""; for k in $(cat kids.txt); do kill -0 $k 2>/dev/null && alive="$alive $k"; done
  shown=$(xwininfo -root -tree | grep -F -e '"Veltrane - saving"' -e '"VLT (interpreter)"')
  [ -z "$alive$shown" ] && break
  sleep 0.1; i=$((i+1))
done
echo "$alive" > alive.txt; echo "$shown" > windows.txt
for k in $alive; do kill -KILL $k; done
exit 0
)sh";
  ASSERT_EQ(display("sh kill.sh"), 0);
  EXPECT_EQ(file("box.txt"), "shown\n");
  EXPECT_FALSE(file("kids.txt").empty()) << "the box ran in a process of its own";
  EXPECT_EQ(file("alive.txt"), "\n") << "processes of the killed game live on";
  EXPECT_EQ(file("windows.txt"), "\n") << "windows of the killed game stay";

  fs::permissions(dir / "vlt.srm", fs::perms(0644));
  ASSERT_EQ(display("./vlt --interp > /dev/null 2>&1 & p=$!; " + untilSaves(1) + "kill -TERM $p; " + awaitEnd()), 0)
      << file("vlt.log");
  std::string log = file("vlt.log");
  EXPECT_EQ(log.find("Another copy"), std::string::npos) << log;
  EXPECT_EQ(log.find("left to the other copy"), std::string::npos) << log;
  EXPECT_TRUE(parseSave(file("vlt.srm")).valid) << log;
}

// A SIGTERM while a box is open ends the game as it does in play, without waiting for the
// box's button: the box goes, and the game ends through the loop's end, which saves. Here the
// second copy's box (the first copy plays on), and, with a small memory disk that fills, the
// box that says a save failed, where the end's save finds room again.
TEST_F(Game, TermWithABoxOpenEndsTheGameAsInPlay) {
  if (!haveTool("xvfb-run") || !haveTool("xwininfo")) GTEST_SKIP() << "xvfb-run or xwininfo missing";
  installImage();
  // boxup.sh: waits for the saving box without pressing its button, and writes "shown" into box.txt.
  std::ofstream(dir / "boxup.sh") << R"sh(rm -f box.txt
i=0; until xwininfo -root -tree | grep -qF '"Veltrane - saving"' || [ $i -gt 1200 ]; do sleep 0.1; i=$((i+1)); done
xwininfo -root -tree | grep -qF '"Veltrane - saving"' && echo shown > box.txt
)sh";
  // gone.sh: waits (10 s at most) until no box is left on the display, and writes what is into windows.txt.
  std::ofstream(dir / "gone.sh") << R"sh(i=0; while xwininfo -root -tree | grep -qF '"Veltrane - saving"' && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
xwininfo -root -tree | grep -F '"Veltrane - saving"' > windows.txt
)sh";
  ASSERT_EQ(display("./vlt --interp > /dev/null 2>&1 & a=$!; " + untilSaves(1) +
                    "./vlt --interp > second.txt 2>&1 & p=$!; sh boxup.sh; kill -TERM $p; " + awaitEnd() +
                    "; echo $? > status.txt; sh gone.sh; kill -0 $a && echo playing > first.txt; kill -TERM $a; wait $a"),
            0);
  EXPECT_EQ(file("box.txt"), "shown\n");
  EXPECT_EQ(file("status.txt"), "0\n") << file("second.txt");
  EXPECT_EQ(file("windows.txt"), "") << "the box stays";
  EXPECT_EQ(file("first.txt"), "playing\n");
  EXPECT_NE(file("second.txt").find("battery RAM not saved: " + (dir / "vlt.srm").string() + " was left to the other copy\n"),
            std::string::npos)
      << file("second.txt");
  EXPECT_TRUE(parseSave(file("vlt.srm")).valid);

  if (std::string why = noSmallDisk(); !why.empty()) GTEST_SKIP() << why;
  std::ofstream(dir / "full.sh") << playOnAFillingDisk() << R"((cd .. && sh boxup.sh)
cp vlt.srm ../during.srm
rm fill
kill -TERM $p
)" << awaitEnd() << "\nrc=$?; cp vlt.srm ../after.srm; (cd .. && sh gone.sh); exit $rc\n";
  int rc = display("unshare -m sh full.sh");
  std::string out = file("out.txt");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(file("box.txt"), "shown\n") << out;
  EXPECT_EQ(file("windows.txt"), "") << "the box stays";
  EXPECT_NE(out.find("Could not save the game's progress to " + (dir / "game/vlt.srm").string()), std::string::npos)
      << out;
  // The progress that the failed write was to keep is in the file: the end saved it.
  Save during = parseSave(file("during.srm")), after = parseSave(file("after.srm"));
  ASSERT_TRUE(during.valid) << out;
  ASSERT_TRUE(after.valid) << out;
  EXPECT_GT(after.count, during.count) << out;
}

// A deep game folder (here 1,600 bytes of Japanese folder names, and then 4,800) plays and
// keeps its files there.
TEST_F(Game, DeepFolderPlaysAndKeepsItsFiles) {
  if (!haveTool("xvfb-run") || !haveTool("xdotool") || !haveTool("xwininfo"))
    GTEST_SKIP() << "xvfb-run, xdotool or xwininfo missing";
  std::string name;
  for (int i = 0; i < 20; i++) name += "\xe6\xb7\xb1\xe3\x81\x84";  // 深い, 6 bytes
  fs::path deep = dir;
  for (int i = 0; i < 13; i++) deep /= name;
  ASSERT_GT(deep.string().size(), 1500u);
  fs::create_directories(deep);
  fs::copy_file(dir / "vlt", deep / "vlt");
  fs::copy_file(VLT_GAME_IMAGE, deep / kCanonical);
  installImage();
  // The game plays in the deep folder (the cd is the background command's), the script waits in this one.
  ASSERT_EQ(display("cd \"" + deep.string() + "\" && ./vlt --interp > /dev/null 2>&1 & p=$!; " +
                    untilSaves(1, (deep / "vlt.srm").string()) + "kill -TERM $p; " + awaitEnd()),
            0)
      << slurp(deep / "vlt.log");
  EXPECT_TRUE(parseSave(slurp(deep / "vlt.srm")).valid) << slurp(deep / "vlt.log");
  EXPECT_NE(slurp(deep / "vlt.log").find("audio (new): "), std::string::npos) << slurp(deep / "vlt.log");

  // Past 4,095 bytes a path can only be reached step by step, and the system names no folder
  // for the program: started from its folder, the game keeps its files there all the same.
  std::ofstream(dir / "deeper.sh") << "for i in $(seq 40); do mkdir d" << name << " && cd d" << name
                                    << " || exit 3; done\n"
                                       "cp \"$BASE/vlt\" \"$BASE/" << kCanonical << "\" .\n"
                                       "./vlt --interp > /dev/null 2>&1 & p=$!; " + untilSaves(1, "vlt.srm", "\"$BASE\"/") + "kill -TERM $p\n" +
                                           awaitEnd() + "\ns=$?; cp vlt.log \"$BASE/deeper.log\"; "
                                                        "cp vlt.srm \"$BASE/deeper.srm\"; exit $s\n";
  EXPECT_EQ(display("BASE=\"$PWD\" bash deeper.sh; s=$?; rm -rf d" + name + "; exit $s"), 0) << file("deeper.log");
  EXPECT_TRUE(parseSave(file("deeper.srm")).valid) << file("deeper.log");
  EXPECT_NE(file("deeper.log").find("audio (new): "), std::string::npos) << file("deeper.log");
}

// A disk that fills up while the game plays: the player is told at once, with the reason, and
// once; the save keeps what it held; once there is room again the next change is saved. As
// root, a small memory disk in a mount namespace of its own holds the game folder.
TEST_F(Game, FullDiskIsToldOnceAndTheSaveCatchesUpLater) {
  if (std::string why = noSmallDisk(); !why.empty()) GTEST_SKIP() << why;
  installImage();
  std::ofstream(dir / "full.sh") << playOnAFillingDisk() << R"((cd .. && sh box.sh 120 "Veltrane - saving")
cp vlt.srm ../during.srm
rm fill
sh ../save.sh 120 vlt.srm 10 $(($(od -An -tu2 -j10 -N2 ../during.srm) + 1))
cp vlt.srm ../after.srm
kill -TERM $p; wait $p
)";
  int rc = display("unshare -m sh full.sh");
  std::string out = file("out.txt");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(file("box.txt"), "shown\n") << out;
  EXPECT_EQ(count(out, "Could not save the game's progress to " + (dir / "game/vlt.srm").string() +
                           " (No space left on device).\nThe file keeps the progress saved before."),
            1u)
      << out;
  Save during = parseSave(file("during.srm")), after = parseSave(file("after.srm"));
  ASSERT_TRUE(during.valid) << out;
  EXPECT_EQ(file("during.srm").size(), 8192u);
  ASSERT_TRUE(after.valid) << out;
  EXPECT_GT(after.count, during.count) << "saved again once the disk had room";
}

// A first run on a disk that is already full, with the save behind a link: the box names the
// full disk behind the link, and does not speak of progress saved before, since there is none.
TEST_F(Game, FirstRunOnAFullDiskSaysNothingWasSavedYet) {
  if (std::string why = noSmallDisk(); !why.empty()) GTEST_SKIP() << why;
  installImage();
  fs::create_directory(dir / "disk");
  fs::create_symlink(dir / "disk/save.srm", dir / "vlt.srm");
  std::ofstream(dir / "full.sh") << R"(mount -t tmpfs -o size=64k tmpfs disk || exit 3
cat /dev/zero > disk/fill 2>/dev/null
./vlt --interp > out.txt 2>&1 & p=$!
sh box.sh 120 "Veltrane - saving"
kill -TERM $p
sh box.sh 120 "Veltrane - saving"
wait $p
)";
  int rc = display("unshare -m sh full.sh");
  std::string out = file("out.txt");
  EXPECT_EQ(rc, 1) << out;
  std::string disk = (dir / "disk/save.srm").string();
  EXPECT_NE(out.find("Could not save the game's progress to " + (dir / "vlt.srm").string() +
                     " (No space left on device: it is a link to " + disk +
                     ", and the disk that holds that is full).\nNo progress has been saved in it yet.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("saved before"), std::string::npos) << out;
}

// After a successful join the guest remembers the host in settings.ini: only that key is
// written, into the file as the player left it. Both copies play in a network namespace of
// their own, on loopback.
TEST_F(Game, JoinWritesOnlyTheLastHostIntoTheSettings) {
  if (!haveTool("xvfb-run") || !haveTool("ip")) GTEST_SKIP() << "xvfb-run or ip missing";
  if (sh("unshare --net true 2>/dev/null") != 0) GTEST_SKIP() << "no network namespace";
  for (const char* side : {"host", "guest"}) {
    fs::create_directory(dir / side);
    fs::copy_file(dir / "vlt", dir / side / "vlt");
    fs::copy_file(VLT_GAME_IMAGE, dir / side / kCanonical);
  }
  const std::string mine = "; my own note\nplayer1 = keyboard   ; the blue pad is broken\nnet_delay = 5\n";
  std::ofstream(dir / "guest/settings.ini") << mine;
  std::ofstream(dir / "join.sh") << R"(ip link set lo up
host/vlt --interp --host 7911 --loopback > host.txt 2>&1 & h=$!
i=0; while ! grep -q "waiting for player 2" host.txt && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
guest/vlt --interp --join 127.0.0.1:7911 --loopback > guest.txt 2>&1 & g=$!
i=0; while ! grep -q "last_host" guest/settings.ini && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
kill -TERM $g; wait $g
kill -TERM $h; wait $h
)";
  EXPECT_EQ(display("unshare --net sh join.sh"), 0) << file("guest.txt");
  EXPECT_EQ(slurp(dir / "guest/settings.ini"), mine + "last_host = 127.0.0.1\n") << file("guest.txt");
  EXPECT_FALSE(fs::exists(dir / "host/settings.ini"));
}

}  // namespace
