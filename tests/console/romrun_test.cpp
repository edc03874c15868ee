// The romrun tool end to end: its closing line, the dumps it writes and its usage errors.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "console_fixture.h"
#include "cpu.h"

namespace {

// run() pastes both paths into a shell command without quotes, so the two directories must not
// contain spaces or shell characters.
const std::string romrun = std::string(VLT_BIN_DIR) + "/tools/romrun/romrun";
const std::string program = std::string(VLT_ASM_DIR) + "/con_frame.sfc";

struct RunResult {
  int status;
  std::string out;
};

// Merges stderr into the same pipe, so error messages and the closing line arrive in one string. A
// status of -1 means that popen failed or the shell did not exit normally, which keeps either from
// passing for success.
RunResult run(const std::string& args) {
  std::string cmd = romrun + " " + args + " 2>&1";
  RunResult r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  // pclose() returns a wait status, not an exit code, so it has to be unpacked before tests can
  // compare it with 0 or 1.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A file that cannot be opened gives an empty vector, so the size checks in the tests are what
// notice a missing dump.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct RomrunTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/romrun_test_XXXXXX";
    // mkdtemp() replaces the X characters in place, which is why the template is a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
};

TEST_F(RomrunTest, RunsFramesAndWritesWhatWasAsked) {
  std::string wram = dir + "/wram.bin", png = dir + "/pic.png", wav = dir + "/sound.wav";
  // The pad mask is hexadecimal: $801 is bit 0 (B) and bit 11 (R). The joypad word holds them in
  // reverse order, bit 15 and bit 4, hence $8010 below.
  RunResult r = run("--frames 10 --pad1 801 --wram " + wram + " --png " + png + " --wav " + wav + " " + program);
  ASSERT_EQ(r.status, 0) << r.out;

  // The same run in this process gives the closing line.
  Snes* snes = snes_init();
  std::vector<uint8_t> img = readAll(program);
  bool ok = false;
  std::string loaded = loadCaptured(snes, img, &ok);
  ASSERT_TRUE(ok);
  for (int i = 0; i < 10; i++) {
    snes_setButtonState(snes, 1, pad::B, true);
    snes_setButtonState(snes, 1, pad::R, true);
    snes_runFrame(snes);
  }
  char line[128];
  snprintf(line, sizeof(line), "frames 10 cycles %llu pc %02X:%04X\n", static_cast<unsigned long long>(snes->cycles),
           snes->cpu->k, snes->cpu->pc);
  // An exact match, so the tool may print nothing besides the load messages and this line, and
  // both runs must agree to the cycle.
  EXPECT_EQ(r.out, loaded + line);

  std::vector<uint8_t> ram = readAll(wram);
  // Must stay fatal: std::equal() and the two index reads below rely on this size.
  ASSERT_EQ(ram.size(), 131072u);
  EXPECT_TRUE(std::equal(ram.begin(), ram.end(), snes->ram));
  EXPECT_EQ(ram[0x14] | (ram[0x15] << 8), 0x8010);  // B and R, as the joypad read saw them
  snes_free(snes);

  std::vector<uint8_t> pic = readAll(png);
  // 24 bytes reach through the PNG signature (8), chunk length and type (4 + 4), width and height
  // (4 + 4).
  ASSERT_GT(pic.size(), 24u);
  EXPECT_EQ(std::string(pic.begin() + 1, pic.begin() + 4), "PNG");
  EXPECT_EQ((pic[16] << 24) | (pic[17] << 16) | (pic[18] << 8) | pic[19], 512);  // IHDR width
  EXPECT_EQ((pic[20] << 24) | (pic[21] << 16) | (pic[22] << 8) | pic[23], 448);
  std::vector<uint8_t> sound = readAll(wav);
  ASSERT_GE(sound.size(), 44u);
  EXPECT_EQ(std::string(sound.begin(), sound.begin() + 4), "RIFF");
  EXPECT_EQ(sound[24] | (sound[25] << 8) | (sound[26] << 16), 32040);
  // About 534 pairs a frame; the first call runs a little less than a frame.
  EXPECT_GT(sound.size() - 44, 9u * 500 * 4);
  // A stereo pair takes 4 bytes after the 44-byte header. Ten frames come to about 21360 bytes,
  // inside the limits of 18000 and 23760.
  EXPECT_LT(sound.size() - 44, 11u * 540 * 4);
}

TEST_F(RomrunTest, UsageErrorsExitNonzero) {
  const char* cases[] = {
    "",                                   // no ROM
    "--frames",                           // no value
    "--frames ten ROM",                   // not a number
    "--frames -1 ROM",
    "--pad1 1000 ROM",                    // more than 12 buttons
    "--pad1 xyz ROM",
    "--bogus ROM",
    "ROM ROM",                            // two images
    "/nonexistent/image.sfc",
  };
  for (const char* c : cases) {
    // ROM is a placeholder for the real image. The search restarts at the beginning after each
    // replacement, so the program path must not contain those letters itself.
    std::string args = c;
    size_t at;
    while ((at = args.find("ROM")) != std::string::npos) args.replace(at, 3, program);
    RunResult r = run(args);
    EXPECT_NE(r.status, 0) << "romrun " << c;
    EXPECT_NE(r.out.find("romrun: "), std::string::npos) << r.out;
  }
  // An image too small to be a cartridge.
  std::string tiny = dir + "/tiny.sfc";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // tool starts.
  std::ofstream(tiny) << "not a rom";
  EXPECT_EQ(run(tiny).status, 1);
}

TEST_F(RomrunTest, StateDumpIsTheConsolesImage) {
  std::string file = dir + "/s.bin";
  RunResult r = run("--frames 3 --state " + file + " " + program);
  Snes* snes = snes_init();
  std::vector<uint8_t> img = readAll(program);
  bool ok = false;
  loadCaptured(snes, img, &ok);
  for (int i = 0; i < 3; i++) {
    for (int b = 0; b < 12; b++) snes_setButtonState(snes, 1, b, false);
    snes_runFrame(snes);
  }
  // With a null buffer the call only reports the size; the second call fills a buffer of that
  // size.
  int size = snes_saveState(snes, nullptr);
  if (size == 0) {
    // No state images in this build: refused before running.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("--state"), std::string::npos) << r.out;
  } else {
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> want(size);
    snes_saveState(snes, want.data());
    EXPECT_EQ(readAll(file), want);
  }
  snes_free(snes);
}

}  // namespace
