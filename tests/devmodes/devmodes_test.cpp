// The developer and self-test modes of the real program on the synthetic game, each run in
// a game folder of its own. The program creates no folders: each test makes the ones the
// mode writes into.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

uint32_t le32(const std::string& s, size_t at) {
  return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}
uint16_t le16(const std::string& s, size_t at) { return (uint16_t)((uint8_t)s[at] | (uint8_t)s[at + 1] << 8); }

// The only file in a folder.
fs::path onlyFile(const fs::path& dir) {
  std::vector<fs::path> all;
  for (const auto& e : fs::directory_iterator(dir)) all.push_back(e.path());
  return all.size() == 1 ? all[0] : fs::path();
}

class DevMode : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    if (!fs::exists(VLT_GAME_IMAGE)) TEST_SKIP_WITHOUT_DATA("synthetic game image missing: " << VLT_GAME_IMAGE);
    char tmpl[] = "/tmp/vlt_dev_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::copy_file(VLT_DEV_EXE, dir / "vlt");
    fs::copy_file(VLT_DEV_FAULTY_EXE, dir / "vlt_faulty");
    fs::copy_file(VLT_GAME_IMAGE, dir / "Veltrane (USA) (Rev 1).sfc");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  void folders(std::initializer_list<const char*> names) {
    for (const char* n : names) fs::create_directories(dir / n);
  }
  // Runs a command in the game folder with its output in out; the exit code.
  int run(const std::string& cmd) {
    std::string full = "cd '" + dir.string() + "' && ASAN_OPTIONS=detect_leaks=0 " + cmd + " > out.txt 2>&1";
    int rc = std::system(full.c_str());
    out = slurp(dir / "out.txt");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string out;
};

// "%u frames in %.2fs (%.1f fps); %d instructions recompiled\nexecuted: ..." as numbers.
struct Report {
  unsigned frames;
  int compiled;
  double recompiled, fromRom, fromRam;
  unsigned long long fresh;
};

bool parseReport(const std::string& out, Report* r) {
  size_t at = out.find(" frames in ");
  if (at == std::string::npos) return false;
  while (at > 0 && out[at - 1] != '\n') at--;
  double secs, fps;
  return std::sscanf(out.c_str() + at,
                     "%u frames in %lfs (%lf fps); %d instructions recompiled\nexecuted: %lf%% recompiled, %lf%% "
                     "interpreted from ROM, %lf%% interpreted from RAM; %llu new coverage entries\n",
                     &r->frames, &secs, &fps, &r->compiled, &r->recompiled, &r->fromRom, &r->fromRam, &r->fresh) == 8;
}

// Checks a coverage file's lines: "%06x %d", ROM addresses only, ascending, nothing else.
void checkCoverage(const std::string& text, size_t* lines) {
  std::istringstream in(text);
  std::string line;
  long long prev = -1;
  *lines = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 8u) << "line " << *lines << ": " << line;
    unsigned adr = 0;
    int bit = -1;
    char tail;
    ASSERT_EQ(std::sscanf(line.c_str(), "%6x %d%c", &adr, &bit, &tail), 2) << line;
    ASSERT_EQ(line[6], ' ');
    for (int i = 0; i < 6; i++) ASSERT_TRUE(std::isxdigit(line[i]) && !std::isupper(line[i])) << line;
    ASSERT_GE(bit, 0);
    ASSERT_LE(bit, 7);
    uint8_t bank = adr >> 16;
    bool rom = bank != 0x7E && bank != 0x7F && ((bank >= 0x40 && bank <= 0x7D) || bank >= 0xC0 || (adr & 0xFFFF) >= 0x8000);
    EXPECT_TRUE(rom) << line;
    long long key = (long long)adr * 8 + bit;
    ASSERT_GT(key, prev) << "out of order: " << line;
    prev = key;
    ++*lines;
  }
  EXPECT_EQ(text.empty() || text.back() == '\n', true);
}

TEST_F(DevMode, TraceWritesSortedCoverageAndShots) {
  folders({"coverage", "build/shots_run"});
  ASSERT_EQ(run("./vlt --trace 601 --shots"), 0) << out;
  EXPECT_NE(out.find("frame 0, "), std::string::npos) << out;
  EXPECT_EQ(out.find("frame 3600, "), std::string::npos) << out;
  EXPECT_NE(out.find("traced 601 frames in "), std::string::npos) << out;
  fs::path cov = onlyFile(dir / "coverage");
  ASSERT_FALSE(cov.empty());
  EXPECT_EQ(cov.filename().string().rfind("trace_bot_", 0), 0u) << cov;
  size_t lines = 0;
  checkCoverage(slurp(cov), &lines);
  unsigned wrote = 0;
  size_t at = out.find("\nwrote ", out.find("wrote 2 pictures to "));  // the coverage file is written last
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "\nwrote %u coverage entries to ", &wrote), 1);
  EXPECT_EQ(wrote, lines);
  EXPECT_NE(out.find(cov.string(), at), std::string::npos) << out;
  // The reset stub runs in emulation mode with 8-bit registers: bit 4 + 2 + 1.
  EXPECT_NE(slurp(cov).find("008000 7\n"), std::string::npos);
  // A shot every 600 frames.
  EXPECT_TRUE(fs::exists(dir / "build/shots_run/f000000.bmp"));
  EXPECT_TRUE(fs::exists(dir / "build/shots_run/f000600.bmp"));

  // Two runs in the same second keep both files.
  fs::remove_all(dir / "coverage");
  folders({"coverage"});
  ASSERT_EQ(run("./vlt --trace 5 && ./vlt --trace 5 && ./vlt --trace 5"), 0) << out;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir / "coverage")) {
    EXPECT_EQ(e.path().filename().string().rfind("trace_bot_", 0), 0u) << e.path();
    EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
    files++;
  }
  EXPECT_EQ(files, 3);
  // No frames: nothing new, no file.
  fs::remove_all(dir / "coverage");
  folders({"coverage"});
  ASSERT_EQ(run("./vlt --trace 0"), 0) << out;
  EXPECT_TRUE(fs::is_empty(dir / "coverage"));
  EXPECT_EQ(out.find("wrote "), std::string::npos) << out;
}

// A mode whose output folder is missing names it and fails before it runs.
TEST_F(DevMode, MissingFolderIsNamedAndFails) {
  const struct {
    const char* args;
    std::vector<const char*> made;
    const char* missing;
    const char* what;
  } cases[] = {
      {"--trace 5", {}, "coverage", "the coverage file"},
      {"--bench 5", {}, "coverage", "the coverage file"},
      {"--trace 5 --shots", {"coverage"}, "build/shots_run", "the pictures"},
      {"--bench 5 --shots", {"coverage"}, "build/shots_run", "the pictures"},
      {"--sprites 5", {}, "build/shots_full", "the pictures"},
      {"--sprites 5", {"build/shots_full"}, "build/shots_obj", "the pictures"},
      {"--wav 5", {}, "build", "the wav files"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "coverage");
    fs::remove_all(dir / "build");
    for (const char* f : c.made) fs::create_directories(dir / f);
    EXPECT_EQ(run(std::string("./vlt ") + c.args), 1) << c.args << "\n" << out;
    EXPECT_EQ(out, std::string("can't write ") + c.what + " into the folder " + (dir / c.missing).string() +
                       ", which must exist and be writable\n")
        << c.args;
  }
  // A file where the folder should be is no folder either.
  fs::remove_all(dir / "build");
  folders({"build/shots_full"});
  std::ofstream(dir / "build/shots_obj") << "not a folder";
  EXPECT_EQ(run("./vlt --sprites 5"), 1) << out;
  EXPECT_NE(out.find("build/shots_obj, which must exist"), std::string::npos) << out;
}

// Each mode that writes pictures says how many it wrote and where, or why it wrote none; the
// folders hold as many as it says.
TEST_F(DevMode, PicturesWrittenAreCounted) {
  const std::string full = (dir / "build/shots_full").string(), obj = (dir / "build/shots_obj").string();
  const std::string shots = (dir / "build/shots_run").string();
  const struct {
    const char* args;
    std::string said;
    size_t pictures;  // in all the shot folders
  } cases[] = {
      {"--sprites 661", "wrote 2 pictures to " + full + " and 2 to " + obj + "\n", 4},
      {"--sprites 600", "wrote no pictures: the first is taken at frame 600 and the run had 600 frames\n", 0},
      {"--trace 601 --shots", "wrote 2 pictures to " + shots + "\n", 2},
      {"--bench 1 --shots", "wrote 1 picture to " + shots + "\n", 1},
      {"--trace 0 --shots", "wrote no pictures: the first is taken at frame 0 and the run had 0 frames\n", 0},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "build");
    fs::remove_all(dir / "coverage");
    folders({"coverage", "build/shots_full", "build/shots_obj", "build/shots_run"});
    ASSERT_EQ(run(std::string("./vlt ") + c.args), 0) << c.args << "\n" << out;
    EXPECT_NE(out.find("\n" + c.said), std::string::npos) << c.args << "\n" << out;
    size_t pictures = 0;
    for (const char* f : {"build/shots_full", "build/shots_obj", "build/shots_run"})
      for (const auto& e : fs::directory_iterator(dir / f)) pictures += e.path().extension() == ".bmp";
    EXPECT_EQ(pictures, c.pictures) << c.args;
  }
}

// On a small memory disk that fills (root, in a mount namespace of its own), or a wav file led
// to /dev/full, a mode ends with status 1 and the system's reason, and leaves no file cut short:
// only what was written whole stays.
TEST_F(DevMode, FullDiskGivesTheReasonAndLeavesNoCutFile) {
  if (getuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace for a small disk";
  const char* fill = "cat /dev/zero > coverage/fill 2>/dev/null";
  const struct {
    const char* args;
    int buildKiB;     // the size of the disk of build/; coverage/'s holds 16 KiB
    const char* then;  // a step after the disks are made
    const char* failed;  // the file named, or the start of its name
    std::vector<const char*> left;  // the files that stay, "name size", or the start of it
    std::string said;  // a further line's words, after the failure's
  } cases[] = {
      {"--wav 600", 16, "", "build/audio_", {}, ""},
      {"--wav 600", 1024, "ln -s /dev/full build/audio_raw.wav", "build/audio_raw.wav", {}, ""},
      {"--sprites 661", 16, "", "build/shots_full/f000600.bmp", {}, ""},
      // Room for one picture: the first stays, and is counted.
      {"--sprites 661", 1000, "", "build/shots_obj/f000600.bmp", {"build/shots_full/f000600.bmp 737334"},
       "\nwrote 1 picture to " + (dir / "build/shots_full").string() + " and 0 to " +
           (dir / "build/shots_obj").string() + "\n"},
      {"--trace 30", 16, fill, "coverage/trace_bot_", {}, ""},
      {"--bench 30", 16, fill, "coverage/bench_", {}, ""},
      // The trace stops at the picture and still writes what it traced.
      {"--trace 30 --shots", 16, "", "build/shots_run/f000000.bmp", {"coverage/trace_bot_"}, " coverage entries to "},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "full.sh") << "mount -t tmpfs -o size=" << c.buildKiB << "k tmpfs build || exit 3\n"
                                   << "mount -t tmpfs -o size=16k tmpfs coverage || exit 3\n"
                                   << "mkdir build/shots_full build/shots_obj build/shots_run\n"
                                   << c.then << "\n./vlt \"$@\"; rc=$?\n"
                                   << "find build coverage -type f ! -name fill -printf '%p %s\\n' | sort > left.txt\n"
                                   << "exit $rc\n";
    folders({"build", "coverage"});
    ASSERT_EQ(run(std::string("unshare -m sh full.sh ") + c.args), 1) << c.args << "\n" << out;
    std::string named = "can't write " + (dir / c.failed).string();
    size_t at = out.find(named);
    ASSERT_NE(at, std::string::npos) << c.args << "\n" << out;
    std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.rfind(" (")), " (No space left on device)") << c.args << "\n" << out;
    if (!c.said.empty()) {
      EXPECT_NE(out.find(c.said, at), std::string::npos) << c.args << "\n" << out;
    }
    std::vector<std::string> left;
    std::istringstream in(slurp(dir / "left.txt"));
    for (std::string name; std::getline(in, name);) left.push_back(name);
    ASSERT_EQ(left.size(), c.left.size()) << c.args << "\n" << slurp(dir / "left.txt");
    for (size_t i = 0; i < left.size(); i++) EXPECT_EQ(left[i].rfind(c.left[i], 0), 0u) << c.args << ": " << left[i];
  }
}

TEST_F(DevMode, VerifyPasses600FramesWithEmptyPages) {
  ASSERT_EQ(run("./vlt --verify 600"), 0) << out;
  EXPECT_NE(out.find("verify OK: 600 frames identical to the interpreter (full machine state)\n"), std::string::npos)
      << out;
  Report r;
  ASSERT_TRUE(parseReport(out, &r)) << out;
  EXPECT_EQ(r.frames, 600u);
  EXPECT_EQ(r.compiled, 0);
  EXPECT_EQ(r.recompiled, 0.0);
  EXPECT_GT(r.fromRom, 90.0);  // the game runs from ROM, its block move from RAM
  EXPECT_GT(r.fromRam, 0.0);
  EXPECT_NEAR(r.fromRom + r.fromRam, 100.0, 0.002);
  EXPECT_GT(r.fresh, 0u);
}

TEST_F(DevMode, VerifyNamesTheFrameOffsetAndBlockOfADifference) {
  // The faulty pages set work RAM $7F:F000 at video frame 30: console block byte 69 + $1F000.
  ASSERT_EQ(run("./vlt_faulty --verify 100"), 1) << out;
  unsigned frame = 0, ka, pca, kb, pcb;
  int offset = 0;
  size_t at = out.find("MISMATCH");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at,
                        "MISMATCH after frame %u at state offset %d (cpu a: k=%02x pc=%04x  b: k=%02x pc=%04x)\n",
                        &frame, &offset, &ka, &pca, &kb, &pcb),
            6)
      << out;
  EXPECT_GE(frame, 28u);
  EXPECT_LE(frame, 31u);
  EXPECT_EQ(offset, 90 + 0x1F000);
  EXPECT_EQ(ka, kb);  // the machines differ in a byte of RAM only
  EXPECT_EQ(pca, pcb);
  EXPECT_NE(out.find("the first difference lies in the console block, byte 127045 of it (a: 00, b: a5)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("verify OK"), std::string::npos) << out;
}

TEST_F(DevMode, BenchPrintsItsReportAndWritesCoverage) {
  folders({"coverage"});
  ASSERT_EQ(run("./vlt --bench 120"), 0) << out;
  Report r;
  ASSERT_TRUE(parseReport(out, &r)) << out;
  EXPECT_EQ(r.frames, 120u);
  EXPECT_EQ(r.recompiled, 0.0);
  EXPECT_NEAR(r.fromRom + r.fromRam, 100.0, 0.002);
  fs::path cov = onlyFile(dir / "coverage");
  ASSERT_FALSE(cov.empty());
  EXPECT_EQ(cov.filename().string().rfind("bench_", 0), 0u) << cov;
  size_t lines = 0;
  checkCoverage(slurp(cov), &lines);
  EXPECT_EQ(lines, r.fresh);
  // The report comes before the coverage line.
  EXPECT_LT(out.find("executed: "), out.find("wrote "));
}

// A WAV file's header against its size; the number of stereo pairs.
uint32_t checkWav(const std::string& w, uint32_t rate) {
  EXPECT_GE(w.size(), 44u);
  if (w.size() < 44) return 0;
  uint32_t data = le32(w, 40);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(w, 4), data + 36);
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(w, 16), 16u);
  EXPECT_EQ(le16(w, 20), 1);
  EXPECT_EQ(le16(w, 22), 2);
  EXPECT_EQ(le32(w, 24), rate);
  EXPECT_EQ(le32(w, 28), rate * 4);
  EXPECT_EQ(le16(w, 32), 4);
  EXPECT_EQ(le16(w, 34), 16);
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(w.size(), 44u + data);
  return data / 4;
}

TEST_F(DevMode, WavWritesThreeFilesWithTheirCounts) {
  ASSERT_EQ(run("./vlt --wav 10"), 1) << out;
  EXPECT_NE(out.find("can't write the wav files into the folder " + (dir / "build").string() +
                     ", which must exist and be writable\n"),
            std::string::npos)
      << out;

  folders({"build"});
  ASSERT_EQ(run("./vlt --wav 0"), 0) << out;
  for (const char* f : {"build/audio_old.wav", "build/audio_new.wav"}) EXPECT_EQ(checkWav(slurp(dir / f), 48000), 0u);
  EXPECT_EQ(checkWav(slurp(dir / "build/audio_raw.wav"), 32040), 0u);

  ASSERT_EQ(run("./vlt --wav 120"), 0) << out;
  EXPECT_EQ(checkWav(slurp(dir / "build/audio_old.wav"), 48000), 120u * 800);
  uint32_t fresh = checkWav(slurp(dir / "build/audio_new.wav"), 48000);
  uint32_t raw = checkWav(slurp(dir / "build/audio_raw.wav"), 32040);
  unsigned vf = 0, calls = 0, newCount = 0;
  double cycles = 0, perFrame = 0, real = 0;
  size_t at = out.find(" video frames in ");
  while (at != std::string::npos && at > 0 && out[at - 1] != '\n') at--;
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at,
                        "%u video frames in %u runFrame calls; per video frame: %lf master cycles (real NTSC ~357366), "
                        "%lf S-DSP samples (real %lf)\n",
                        &vf, &calls, &cycles, &perFrame, &real),
            5)
      << out;
  EXPECT_EQ(calls, 120u);
  EXPECT_NEAR(perFrame, (double)raw / vf, 0.001);
  EXPECT_NEAR(perFrame, 534.5, 2.0);  // 32,040 Hz over a 60.1 Hz frame
  EXPECT_NEAR(real, 32040 * cycles / 21477272.7, 0.001);
  std::string oldPath = (dir / "build/audio_old.wav").string(), newPath = (dir / "build/audio_new.wav").string();
  std::string rawPath = (dir / "build/audio_raw.wav").string();
  std::string wrote = "wrote " + oldPath + " (96000 samples), " + newPath + " (";
  at = out.find(wrote);
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at + wrote.size(), "%u samples", &newCount), 1) << out;
  EXPECT_EQ(newCount, fresh);
  // All three files are named, the raw one with its own rate.
  EXPECT_NE(out.find(" per frame) and " + rawPath + " (" + std::to_string(raw) + " samples at 32040 Hz)\n", at),
            std::string::npos)
      << out;
  EXPECT_NEAR(fresh / 120.0, 800.0, 8.0);  // 48 kHz over the console's frame rate
}

// Share of the picture's visible pixels in the magenta backdrop of the layer shots.
double magentaShare(const fs::path& bmp) {
  SDL_Surface* s = SDL_LoadBMP(bmp.string().c_str());
  if (!s) return -1;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(s);
  if (!c) return -1;
  EXPECT_EQ(c->w, 512);
  EXPECT_EQ(c->h, 480);
  int magenta = 0, total = 0;
  for (int y = 16; y < 464; y++) {
    const uint32_t* row = (const uint32_t*)((const uint8_t*)c->pixels + y * c->pitch);
    for (int x = 0; x < 512; x++, total++) {
      uint32_t p = row[x] & 0xFFFFFF;
      magenta += ((p >> 16) & 0xFF) > 0xF0 && ((p >> 8) & 0xFF) < 0x10 && (p & 0xFF) > 0xF0;
    }
  }
  SDL_FreeSurface(c);
  return (double)magenta / total;
}

TEST_F(DevMode, SpritesWritesFullAndLayerShots) {
  folders({"build/shots_full", "build/shots_obj"});
  ASSERT_EQ(run("./vlt --sprites 661"), 0) << out;
  for (const char* tag : {"full", "obj"})
    for (const char* f : {"f000600.bmp", "f000660.bmp"})
      EXPECT_TRUE(fs::exists(dir / "build" / (std::string("shots_") + tag) / f)) << tag << "/" << f;
  EXPECT_FALSE(fs::exists(dir / "build/shots_full/f000540.bmp"));
  // Sprites only over magenta; the full picture has its background.
  double obj = magentaShare(dir / "build/shots_obj/f000600.bmp");
  EXPECT_GT(obj, 0.5);
  EXPECT_LT(magentaShare(dir / "build/shots_full/f000600.bmp"), 0.01);

  // With BG1 kept as well, the background covers most of the backdrop.
  fs::remove_all(dir / "build/shots_obj");
  folders({"build/shots_obj"});
  ASSERT_EQ(run("VL_SHOT_LAYERS=0x11 ./vlt --sprites 601"), 0) << out;
  EXPECT_LT(magentaShare(dir / "build/shots_obj/f000600.bmp"), obj);
}

TEST_F(DevMode, ControlsSelfTestPasses) {
  ASSERT_EQ(run("./vlt --test-controls"), 0) << out;
  EXPECT_NE(out.find("controls test passed\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  int ok = 0;
  for (size_t at = out.find("  OK\n"); at != std::string::npos; at = out.find("  OK\n", at + 1)) ok++;
  EXPECT_EQ(ok, 1 + 6 + 5 + 1 + 1);
  EXPECT_NE(out.find("left stick left -> SNES Left     player2=040 player1=000  game reads port2=0200 port1=0000  OK\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("settings text \"controller 1\" / \"controller 2\" reads back the same: OK\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("all controllers unplugged -> both players idle: OK\n"), std::string::npos) << out;
}

TEST_F(DevMode, BotPlaysTheHiddenTestOnTheOldAudioPath) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run missing (package xvfb)";
  folders({"coverage"});
  // Tests run in parallel: each starts its search for a free display number elsewhere.
  std::string from = std::to_string(5100 + getpid() % 4000);
  ASSERT_EQ(run("SDL_AUDIODRIVER=dummy xvfb-run -a -n " + from +
                " -s '-noreset -screen 0 1280x1024x24' ./vlt --bot --audio-old --hidden-test 90 --virtual-pads 2"),
            0)
      << out;
  unsigned under = 0, drops = 0, frames = 0;
  size_t at = out.find("audio (old): ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "audio (old): %u underruns, %u dropped blocks in %u frames", &under, &drops,
                        &frames),
            3)
      << out;
  EXPECT_GE(frames, 90u);
  EXPECT_LE(frames, 93u);
  EXPECT_EQ(out.find("audio queue: "), std::string::npos) << out;  // the resampled path's statistics
  EXPECT_TRUE(fs::is_empty(dir / "coverage"));
  EXPECT_FALSE(fs::exists(dir / "vlt.srm"));
}

}  // namespace
