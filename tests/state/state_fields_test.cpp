// Every field of the image, as the state functions name it, set in turn to 0, the largest
// value a running machine leaves in it, one past that and all ones: an image is either
// refused with the console unchanged, or it runs two frames of bounded length (under the
// sanitizers of the test build) and saves again with every field in range.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The header comes with the compiler whether or not the program is built with a sanitizer;
// the callback exists only in a sanitizer's run-time, which only such a build links.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VLT_ASAN_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VLT_ASAN_BUILD 1
#endif
#if defined(VLT_ASAN_BUILD) && defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define VLT_HAVE_SANITIZER_CALLBACK 1
#endif
#endif

#include "cpu.h"
#include "ppu.h"
#include "snes.h"
#include "state_console.h"
#include "statehandler.h"
#include "test_files.h"

namespace {

uint64_t readField(const Image& img, const StateField& f) {
  uint64_t v = 0;
  for (int i = 0; i < f.width; i++) v |= static_cast<uint64_t>(img[f.offset + i]) << (8 * i);
  return v;
}

void writeField(Image& img, const StateField& f, uint64_t v) {
  for (int i = 0; i < f.width; i++) img[f.offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t signExtended(uint64_t bits, int width) {
  int shift = 64 - 8 * width;
  return static_cast<int64_t>(bits << shift) >> shift;
}

double asReal(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

uint64_t realBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

bool inRange(const StateField& f, uint64_t bits) {
  switch (f.kind) {
    case sf_flag: return true;  // any byte loads as a flag
    case sf_signed: {
      int64_t v = signExtended(bits, f.width);
      return v >= static_cast<int64_t>(f.min) && v <= static_cast<int64_t>(f.max);
    }
    case sf_real: {
      double d = asReal(bits);
      return d >= -f.limit && d <= f.limit;
    }
    default: return bits >= f.min && bits <= f.max;
  }
}

struct Probe {
  uint64_t bits;
  const char* what;
};

std::vector<Probe> probes(const StateField& f) {
  std::vector<Probe> all = {{0, "0"}};
  if (f.kind == sf_real) {
    all.push_back({realBits(f.limit), "its maximum"});
    all.push_back({realBits(std::nextafter(f.limit, INFINITY)), "one past its maximum"});
  } else {
    all.push_back({f.max, "its maximum"});
    bool top = f.kind == sf_signed ? f.max == sh_allOnes(f.width) >> 1 : f.max == sh_allOnes(f.width);
    if (!top) all.push_back({f.max + 1, "one past its maximum"});
  }
  all.push_back({sh_allOnes(f.width), "all ones"});
  std::vector<Probe> unique;
  for (const Probe& p : all) {
    bool seen = false;
    for (const Probe& u : unique) seen |= u.bits == p.bits;
    if (!seen) unique.push_back(p);
  }
  return unique;
}

std::vector<StateField> layoutOf(Snes* snes) {
  StateLayout l;
  snes_stateLayout(snes, &l);
  std::vector<StateField> fields(l.fields, l.fields + l.count);
  sh_freeLayout(&l);
  return fields;
}

std::string describe(const StateField& f) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s field at %d (%d byte%s)", f.block, f.offset, f.width, f.width > 1 ? "s" : "");
  return buf;
}

// Master cycles one call of snes_runFrame may take: from the start of vertical blank (or
// anywhere in the frame, for the first frame after a load) to the next. Frames are 262 or
// 263 lines (NTSC, the odd non-interlaced one 4 cycles short) or 312 or 313 (PAL); vertical
// blank starts 15 lines later with overscan, and the instruction that reaches it runs on.
struct FrameBounds {
  uint64_t least;
  uint64_t most;
};
FrameBounds frameBounds(bool pal) {
  const uint64_t line = 1364, slack = 15 * line + 2 * line;
  uint64_t shortest = pal ? 312 * line : 262 * line - 4;
  uint64_t longest = pal ? 313 * line + 4 : 263 * line;
  return {shortest - slack, longest + slack};
}

// Names the case that was running when a sanitizer stops the program.
std::string g_current;
void reportCurrent() { std::fprintf(stderr, "while loading: %s\n", g_current.c_str()); }

constexpr int kShards = 8;

class StateFields : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    snes = gameConsole(40);
    if (!snes) TEST_SKIP_WITHOUT_DATA("game.sfc not built");
#ifdef VLT_HAVE_SANITIZER_CALLBACK
    __sanitizer_set_death_callback(reportCurrent);
#endif
  }
  void TearDown() override {
    if (snes) snes_free(snes);
  }
  Snes* snes = nullptr;
};

TEST_P(StateFields, EachValueIsRefusedOrRunsBoundedFramesAndSavesInRange) {
  const Image good = saveImage(snes);
  const std::vector<StateField> fields = layoutOf(snes);
  int tried = 0;
  for (size_t i = GetParam(); i < fields.size(); i += kShards) {
    const StateField& f = fields[i];
    if (f.kind == sf_memory) continue;  // any byte of a memory is the machine's own
    for (const Probe& p : probes(f)) {
      g_current = describe(f) + " set to " + p.what;
      SCOPED_TRACE(g_current);
      tried++;
      Image img = good;
      writeField(img, f, p.bits);
      bool loaded = snes_loadState(snes, img.data(), static_cast<int>(img.size()));
      if (!inRange(f, p.bits) && !f.masked) {
        EXPECT_FALSE(loaded) << "a value out of range was taken";
      }
      if (!loaded) {
        EXPECT_TRUE(saveImage(snes) == good) << "refused, but the console changed";
        continue;
      }
      FrameBounds b = frameBounds(snes->palTiming);
      for (int frame = 0; frame < 2; frame++) {
        uint64_t start = snes->cycles;
        snes_runFrame(snes);
        uint64_t ran = snes->cycles - start;
        EXPECT_LE(ran, b.most) << "frame " << frame;
        if (frame == 1) {
          EXPECT_GE(ran, b.least) << "frame " << frame;
        }
      }
      Image after = saveImage(snes);
      for (const StateField& g : fields) {
        if (g.kind == sf_memory) continue;
        EXPECT_TRUE(inRange(g, readField(after, g))) << describe(g) << " out of range after two frames";
      }
      ASSERT_TRUE(snes_loadState(snes, good.data(), static_cast<int>(good.size())));
    }
  }
  EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(Shard, StateFields, ::testing::Range(0, kShards));

// The recorded layout is the image: field after field without a gap, each block where the
// image's layout puts it, to the last byte.
TEST_F(StateFields, LayoutCoversTheImageFieldByField) {
  const Image img = saveImage(snes);
  const std::vector<StateField> fields = layoutOf(snes);
  ASSERT_FALSE(fields.empty());
  struct Block {
    const char* name;
    int offset;
  };
  const Block blocks[] = {{"header", 0},    {"cartridge", 12}, {"console", 21},  {"cpu", 131162},
                          {"dma", 131191},  {"ppu", 131362},   {"apu", 198662},  {"spc", 264249},
                          {"dsp", 264265},  {"input", 264962}, {"cartridge RAM", 264974}};
  size_t next = 0;
  int end = 0;
  for (const StateField& f : fields) {
    ASSERT_EQ(f.offset, end) << describe(f);
    if (next < std::size(blocks) && f.offset == blocks[next].offset) {
      EXPECT_STREQ(f.block, blocks[next].name) << describe(f);
      next++;
    }
    if (next > 0) {
      EXPECT_STREQ(f.block, blocks[next - 1].name) << describe(f);
    }
    EXPECT_TRUE(inRange(f, f.kind == sf_memory ? 0 : readField(img, f))) << describe(f) << " of a running console";
    end += f.width * f.count;
  }
  EXPECT_EQ(next, std::size(blocks));
  EXPECT_EQ(end, static_cast<int>(img.size()));
}

// Images taken all through frames of every timing (NTSC, PAL, interlaced fields, overscan)
// load again: the judging of the frame position refuses nothing the clock reaches.
struct Timing {
  const char* name;
  bool pal, interlace, overscan;
};

class RunningImages : public ::testing::TestWithParam<Timing> {};

TEST_P(RunningImages, AllLoad) {
  const Timing& t = GetParam();
  Snes* s = gameConsole(2);
  if (!s) TEST_SKIP_WITHOUT_DATA("game.sfc not built");
  s->palTiming = t.pal;
  int loads = 0, lastLine = -1;
  bool lineEndTaken = false;
  for (uint64_t opcodes = 0; s->frames < 5; opcodes++) {
    // The game sets its display up each frame: the timing is forced back every time.
    s->ppu->interlace = t.interlace;
    s->ppu->overscan = t.overscan;
    cpu_runOpcode(s->cpu);
    snes_settle(s);  // the position with the cycles made ahead counted
    // Every line once, and the ends of the lines where frames and vertical blank turn.
    bool newLine = s->vPos != lastLine;
    if (newLine) lineEndTaken = false;
    lastLine = s->vPos;
    bool edge = s->vPos == 0 || s->vPos == 225 || s->vPos == 240 || s->vPos >= 261;
    bool lineEnd = edge && s->hPos >= 1300 && !lineEndTaken;
    if (!newLine && !lineEnd && opcodes % 499 != 0) continue;
    lineEndTaken |= lineEnd;
    Image img = saveImage(s);
    loads++;
    ASSERT_TRUE(snes_loadState(s, img.data(), static_cast<int>(img.size())))
        << "line " << s->vPos << " dot " << s->hPos << (s->inVblank ? " in vertical blank" : "");
  }
  EXPECT_GT(loads, 3 * 262);
  snes_free(s);
}

INSTANTIATE_TEST_SUITE_P(Timings, RunningImages,
                         ::testing::Values(Timing{"NTSC", false, false, false},
                                           Timing{"NTSCInterlaced", false, true, false},
                                           Timing{"NTSCOverscan", false, false, true},
                                           Timing{"PAL", true, false, false},
                                           Timing{"PALInterlacedOverscan", true, true, true}),
                         [](const ::testing::TestParamInfo<Timing>& i) { return std::string(i.param.name); });

}  // namespace
