// The public test ROMs against their reference pictures: each ROM runs on the whole
// console and its picture, taken as every other pixel of rows 16, 18, ..., 462 of the
// 512x480 output, must equal the reference in 5-bit colour.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apu.h"
#include "cpu.h"
#include "snes.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

const fs::path romDir = fs::path(VLT_SHARED_DIR) / "testroms";

constexpr int kWidth = 256, kHeight = 224;
constexpr int kTitleRows = 40;  // title and opcode lines of the test screens

struct Picture {
  std::vector<uint8_t> rgb;  // 5-bit components, 3 per pixel
};

bool readPng(const fs::path& path, Picture* out) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  bool ok = image.width == kWidth && image.height == kHeight &&
            png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  png_image_free(&image);
  if (!ok) return false;
  out->rgb.resize(pixels.size());
  for (size_t i = 0; i < pixels.size(); i++) out->rgb[i] = pixels[i] >> 3;
  return true;
}

void writePng(const fs::path& path, const Picture& pic) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(pic.rgb.size());
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(pic.rgb[i] << 3);
  png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr);
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A console running one ROM, its picture read the way the shell shows it.
struct Console {
  Snes* snes = nullptr;
  std::vector<uint8_t> surface = std::vector<uint8_t>(512 * 480 * 4);

  bool load(const fs::path& rom) {
    std::vector<uint8_t> data = readFile(rom);
    snes = snes_init();
    snes_setPixelFormat(snes, pixelFormatRGBX);
    return !data.empty() && snes_loadRom(snes, data.data(), static_cast<int>(data.size()));
  }
  ~Console() {
    if (snes) snes_free(snes);
  }
  void frame() { snes_runFrame(snes); }
  Picture picture() {
    snes_setPixels(snes, surface.data());
    Picture pic;
    pic.rgb.resize(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) {
        const uint8_t* p = surface.data() + ((16 + 2 * y) * 512 + 2 * x) * 4;
        uint8_t* q = pic.rgb.data() + (y * kWidth + x) * 3;
        q[0] = p[3] >> 3;  // x, B, G, R
        q[1] = p[2] >> 3;
        q[2] = p[1] >> 3;
      }
    }
    return pic;
  }
};

uint16_t packed(const Picture& p, int i) {
  return static_cast<uint16_t>(p.rgb[i] | (p.rgb[i + 1] << 5) | (p.rgb[i + 2] << 10));
}

// A reference colour that our picture may show as another one. Some references were
// captured by other emulators whose colour output puts a colour one 5-bit level off what
// the ROM wrote: the CPU tests' backdrop $7800 (blue 30) appears in them as blue 31. Each
// ROM names the one pair it needs, so any other colour that is off, even by one level,
// still fails.
struct ColourPair {
  uint16_t ref = 0, ours = 0;  // 15-bit; equal (none) when the ROM needs no allowance
};
constexpr ColourPair kNoPair{};
constexpr ColourPair kBlue31As30{0x7C00, 0x7800};

// Pixels of `ours` that differ from `ref` inside the rectangle [x0, x1) x [y0, y1): all of
// them, and those the ROM's colour pair does not allow.
struct Comparison {
  int strict = 0, wrong = 0;
};

Comparison compare(const Picture& ours, const Picture& ref, ColourPair pair, int x0 = 0, int y0 = 0,
                   int x1 = kWidth, int y1 = kHeight) {
  Comparison c;
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      int i = (y * kWidth + x) * 3;
      uint16_t r = packed(ref, i), o = packed(ours, i);
      if (r == o) continue;
      c.strict++;
      c.wrong += r != pair.ref || o != pair.ours;
    }
  }
  return c;
}

// The allowance is the one pinned pair: a picture whose colours are off in any other way,
// even by one level, does not match.
TEST(TestRomCompare, OnlyThePinnedPairIsAllowed) {
  Picture ref, ours;
  ref.rgb.assign(kWidth * kHeight * 3, 0);
  for (int i = 0; i < kWidth * kHeight; i++) {
    uint8_t* p = &ref.rgb[i * 3];
    if (i % 3 == 0) p[2] = 31;                       // the backdrop, blue 31 in the reference
    if (i % 3 == 1) p[0] = 31, p[1] = 31, p[2] = 31;  // text
    if (i % 3 == 2) p[0] = 17, p[1] = 4;             // another colour
  }
  ours = ref;
  for (int i = 0; i < kWidth * kHeight; i += 3) ours.rgb[i * 3 + 2] = 30;
  Comparison allowed = compare(ours, ref, kBlue31As30);
  EXPECT_EQ(allowed.wrong, 0);
  EXPECT_EQ(allowed.strict, (kWidth * kHeight + 2) / 3);
  EXPECT_EQ(compare(ours, ref, kNoPair).wrong, allowed.strict);

  // A red bit dropped from every colour: one level off, consistently, and still wrong.
  Picture dropped = ours;
  for (size_t i = 0; i < dropped.rgb.size(); i += 3) dropped.rgb[i] &= ~1;
  EXPECT_EQ(compare(dropped, ref, kBlue31As30).wrong, kWidth * kHeight - allowed.strict);
  // The pair is one way: blue 30 in the reference shown as 31 is not allowed.
  EXPECT_EQ(compare(ref, ours, kBlue31As30).wrong, allowed.strict);
}

// Which components are still stand-ins: probed on the smallest ROM. A real 65816 has left
// its reset state after a frame; a real audio unit's boot program announces itself on the
// ports ($AA, $BB) within a few frames.
struct Probe {
  bool ok = false, cpuReal = false, audioReal = false;
};

const Probe& probe() {
  static Probe p = [] {
    Probe r;
    Console c;
    if (!c.load(romDir / "HelloWorld.sfc")) return r;
    r.ok = true;
    for (int i = 0; i < 3; i++) c.frame();
    r.cpuReal = !c.snes->cpu->resetWanted && (c.snes->cpu->pc != 0 || c.snes->cpu->k != 0);
    r.audioReal = c.snes->apu->outPorts[0] == 0xAA && c.snes->apu->outPorts[1] == 0xBB;
    return r;
  }();
  return p;
}

enum Kind {
  kExact,  // the reference appears at some frame up to the bound
  kPass,   // timing-dependent values on screen: the title and the rectangle of PASS words must match
  kVisual  // animated: a picture is written for a look, and must not be empty
};

struct RomCase {
  const char* name;
  Kind kind;
  int frames;  // bound of the search
  bool audio;  // needs the audio unit
  int x0, y0, x1, y1;  // the compared rectangle: the PASS column for kPass, else the screen
  ColourPair pair;     // the one colour the reference shows otherwise
};

std::string caseName(const testing::TestParamInfo<RomCase>& info) { return info.param.name; }
void PrintTo(const RomCase& c, std::ostream* os) { *os << c.name; }

class TestRom : public testing::TestWithParam<RomCase> {};

TEST_P(TestRom, ShowsItsReferencePicture) {
  const RomCase& c = GetParam();
  if (!fs::exists(romDir)) TEST_SKIP_WITHOUT_DATA("no test ROMs at " << romDir << " (shared folder absent)");
  const Probe& p = probe();
  ASSERT_TRUE(p.ok) << "HelloWorld.sfc did not load";
  if (!p.cpuReal) TEST_SKIP_WITHOUT_DATA("needs the 65816 interpreter, still a stand-in");
  if (c.audio && !p.audioReal) TEST_SKIP_WITHOUT_DATA("needs the audio unit (SPC700), still a stand-in");

  Picture reference;
  ASSERT_TRUE(readPng(romDir / (std::string(c.name) + ".png"), &reference));
  Console con;
  ASSERT_TRUE(con.load(romDir / (std::string(c.name) + ".sfc")));

  fs::path outDir = fs::path(VLT_BIN_DIR) / "testrom_pictures";
  fs::create_directories(outDir);
  fs::path outFile = outDir / (std::string(c.name) + ".png");

  if (c.kind == kVisual) {
    for (int f = 0; f < c.frames; f++) con.frame();
    Picture pic = con.picture();
    writePng(outFile, pic);
    Picture flat = pic;
    for (size_t i = 0; i < flat.rgb.size(); i += 3) std::memcpy(&flat.rgb[i], &pic.rgb[0], 3);
    EXPECT_GT(compare(pic, flat, kNoPair).strict, 1000) << "the picture is one flat colour; see " << outFile;
    return;
  }
  int best = kWidth * kHeight + 1, bestFrame = 0;
  Comparison bestComparison;
  Picture bestPic;
  for (int f = 1; f <= c.frames; f++) {
    con.frame();
    Picture pic = con.picture();
    Comparison cmp = compare(pic, reference, c.pair, c.x0, c.y0, c.x1, c.y1);
    if (c.kind == kPass) {
      // A PASS column counts only under the title of its own screen.
      Comparison title = compare(pic, reference, c.pair, 0, 0, kWidth, kTitleRows);
      cmp.strict += title.strict;
      cmp.wrong += title.wrong;
    }
    if (cmp.wrong < best) {
      best = cmp.wrong;
      bestFrame = f;
      bestPic = pic;
      bestComparison = cmp;
    }
    if (cmp.strict == 0) break;
  }
  if (bestComparison.strict != 0) writePng(outFile, bestPic);
  EXPECT_EQ(best, 0) << c.name << ": closest picture at frame " << bestFrame << " (" << best
                     << " pixels differ" << (c.kind == kPass ? " in the title and PASS column" : "")
                     << "), written to " << outFile;
  // A pinned pair that the picture no longer needs is stale: it would hide a fault.
  if (c.pair.ref != c.pair.ours) {
    EXPECT_NE(bestComparison.strict, 0) << c.name << " matches without its colour pair; drop it";
  }
}

const RomCase kRoms[] = {
    {"HelloWorld", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"RedSpaceHDMA", kExact, 400, false, 0, 0, kWidth, kHeight, kNoPair},
    {"8x8BG1Map2BPP32x328PAL", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"8x8BG2Map2BPP32x328PAL", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"8x8BG3Map2BPP32x328PAL", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"8x8BG4Map2BPP32x328PAL", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"8x8BGMap4BPP32x328PAL", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"8x8BGMap8BPP32x32", kExact, 400, false, 0, 0, kWidth, kHeight, kNoPair},
    {"8x8BGMapTileFlip", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"BANKHiROMFastROM", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"BANKHiROMSlowROM", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"BANKLoROMFastROM", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"BANKLoROMSlowROM", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"BANKWRAM", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"CPUADC", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUAND", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUASL", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUBIT", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUBRA", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUCMP", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUDEC", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"CPUEOR", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUINC", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"CPUJMP", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPULDR", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPULSR", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUMOV", kExact, 120, false, 0, 0, kWidth, kHeight, kNoPair},
    {"CPUORA", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUPHL", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUPSR", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPURET", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUROL", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUROR", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUSBC", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUSTR", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    {"CPUTRN", kExact, 120, false, 0, 0, kWidth, kHeight, kBlue31As30},
    // Its last case (STP) writes PASS only after a reset, and a reset blanks the display
    // (the picture unit is reset with the console), so the column is compared above it.
    {"CPUMSC", kPass, 600, false, 196, 54, 240, 94, kBlue31As30},
    {"SPC700DEC", kExact, 2400, true, 0, 0, kWidth, kHeight, kNoPair},
    {"SPC700INC", kExact, 2400, true, 0, 0, kWidth, kHeight, kNoPair},
    {"SPC700ADC", kExact, 2400, true, 0, 0, kWidth, kHeight, kNoPair},
    {"SPC700EOR", kExact, 2400, true, 0, 0, kWidth, kHeight, kNoPair},
    {"SPC700SBC", kExact, 2400, true, 0, 0, kWidth, kHeight, kNoPair},
    {"SPC700AND", kPass, 2400, true, 196, 62, 240, 78, kNoPair},
    {"SPC700ORA", kPass, 2400, true, 196, 62, 240, 78, kNoPair},
    {"RotZoom", kVisual, 300, false, 0, 0, kWidth, kHeight, kNoPair},
};

INSTANTIATE_TEST_SUITE_P(PublicRoms, TestRom, testing::ValuesIn(kRoms), caseName);

}  // namespace
