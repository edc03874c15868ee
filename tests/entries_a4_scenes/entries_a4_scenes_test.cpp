// The entry data of $A4:8000-$8BFF and $A4:A000-$B3FF (pages 2920-2922 and 2928-292c)
// against what the page table and the routine descriptions state besides the run table:
// the page totals and splits, the runs that each routine description lists, the page
// edges and the instructions that reach across them, the overlapping decodes of inline
// parameter bytes, the bytes without entries and the routine entry points. Nothing here
// needs the game's image; what only a decode can confirm is the generator's to check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const char* kFile = VLT_SOURCE_DIR "/gen/entries/a4/8000-b3ff.txt";

const EntData& data() {
  static const EntData d = loadEntryFiles({kFile});
  return d;
}

struct PageRow {
  uint32_t page;
  int total;
  int modes[4];
};

// The page table's totals and splits for the eight pages.
const PageRow kPageTable[] = {
    {0x2920, 411, {219, 192, 0, 0}}, {0x2921, 266, {223, 43, 0, 0}},  {0x2922, 63, {63, 0, 0, 0}},
    {0x2928, 128, {98, 30, 0, 0}},   {0x2929, 312, {166, 146, 0, 0}}, {0x292a, 417, {406, 11, 0, 0}},
    {0x292b, 67, {45, 22, 0, 0}},    {0x292c, 318, {286, 22, 10, 0}},
};

TEST(EntriesA4Scenes, PagesAddUpToThePageTable) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  ASSERT_EQ(d.pages.size(), std::size(kPageTable));
  int total = 0, modes[4] = {0, 0, 0, 0};
  for (const PageRow& row : kPageTable) {
    const EntPage* it = findPage(d, row.page);
    ASSERT_NE(it, nullptr) << "no page record for " << std::hex << row.page;
    EXPECT_EQ(it->total, row.total) << std::hex << row.page;
    int counted[4] = {0, 0, 0, 0};
    for (const EntRange& r : d.ranges)
      if (pageOf(r.start) == row.page && modeOf(r) >= 0 && r.n > 0) counted[modeOf(r)] += r.n;
    for (int m = 0; m < 4; m++) {
      EXPECT_EQ(it->modes[m], row.modes[m]) << std::hex << row.page << " m" << m;
      EXPECT_EQ(counted[m], row.modes[m]) << "runs of page " << std::hex << row.page << " m" << m;
      modes[m] += row.modes[m];
    }
    total += row.total;
  }
  // The subsystem's totals: 1,982 entries, 1,506 / 466 / 10 / 0 by mode.
  EXPECT_EQ(total, 1982);
  EXPECT_EQ(modes[0], 1506);
  EXPECT_EQ(modes[1], 466);
  EXPECT_EQ(modes[2], 10);
  EXPECT_EQ(modes[3], 0);

  // The data check without the image adds every page up in full.
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  for (const PageRow& row : kPageTable) {
    std::string line = pageReportLine(report, row.page);
    ASSERT_FALSE(line.empty()) << "page " << std::hex << row.page;
    EXPECT_NE(line.find(": ok"), std::string::npos) << line;
  }
}

// Each run is in one mode with its count, written with end=start; its addresses can hold
// that many instructions of 1 to 4 bytes.
TEST(EntriesA4Scenes, EveryRunIsCountedAndPlausible) {
  for (const EntRange& r : data().ranges) {
    ASSERT_EQ(r.kind, entRun) << where(r);
    EXPECT_GE(modeOf(r), 0) << where(r) << ": one mode per run";
    EXPECT_FALSE(r.endLast) << where(r);
    ASSERT_GE(r.n, 1) << where(r) << ": no count";
    EXPECT_EQ(r.start == r.end, r.n == 1) << where(r);
    EXPECT_GE(r.end - r.start, static_cast<uint32_t>(r.n - 1)) << where(r) << ": too many entries";
    EXPECT_LE(r.end - r.start, static_cast<uint32_t>(4 * (r.n - 1))) << where(r) << ": too few entries";
  }
}

// The last instructions of a page, with their lengths, and where the code goes on.
struct Edge {
  uint32_t addr;
  int mode;
  int length;
  uint32_t next;  // the next run's start
  int nextMode;
};
const Edge kEdges[] = {
    {0xa483fe, 0, 4, 0xa48402, 0},  // CMP long $7E:767A
    {0xa4a3fe, 1, 2, 0xa4a400, 1},  // LDA #imm
    {0xa4a7fd, 1, 3, 0xa4a800, 1},  // STA $2108
    {0xa4abfe, 0, 4, 0xa4ac02, 0},  // JSL gm_textBlockInline; its inline bytes decode at $AC02
    {0xa4affe, 1, 2, 0xa4b000, 0},  // REP #$30
    {0xa4b3fe, 0, 2, 0xa4b400, 0},  // LDA [$52],Y; $B400 is the next file's
};

// An instruction belongs to the page of its opcode: every run starts and ends in one page,
// and only the listed instructions come within three bytes of the page's end.
TEST(EntriesA4Scenes, RunsStayInsideTheirPages) {
  const EntData& d = data();
  int near = 0;
  for (const EntRange& r : d.ranges) {
    uint32_t page = pageOf(r.start);
    EXPECT_EQ(pageOf(r.end), page) << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " leaves its page";
    if (r.end + 3 <= pageEnd(page)) continue;
    near++;
    auto e = std::find_if(std::begin(kEdges), std::end(kEdges), [&](const Edge& x) { return x.addr == r.end; });
    ASSERT_NE(e, std::end(kEdges)) << where(r) << ": " << hex(r.end) << " is not a listed page edge";
    EXPECT_EQ(modeOf(r), e->mode) << where(r);
    EXPECT_GE(r.end + e->length - 1, pageEnd(page)) << where(r) << ": the page's last instruction";
    EXPECT_EQ(r.end + e->length, e->next) << hex(r.end);
    if (pageOf(e->next) == 0x292d) continue;  // in the next file's pages
    bool goesOn = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& o) {
      return o.start == e->next && modeOf(o) == e->nextMode;
    });
    EXPECT_TRUE(goesOn) << "no run of mode " << e->nextMode << " at " << hex(e->next);
  }
  EXPECT_EQ(near, static_cast<int>(std::size(kEdges)));
}

// Lengths of the last instruction of runs whose bytes run into the next run: the decodes
// ORA (dp,X) of the inline bytes at $A905 and $AB76 take the opcode of the JSL after them
// as operand, and those JSLs' operands hold the decodes at $A907/$A909 and $AB78/$AB7A.
struct Length {
  uint32_t addr;
  int length;
};
const Length kLengths[] = {{0xa4a905, 2}, {0xa4a906, 4}, {0xa4ab76, 2}, {0xa4ab77, 4}};

struct Overlap {
  uint32_t a, b;  // run starts: the last instruction of run a covers the start of run b
};
const Overlap kOverlaps[] = {
    {0xa4a8a8, 0xa4a906}, {0xa4a906, 0xa4a907}, {0xa4a981, 0xa4ab77}, {0xa4ab77, 0xa4ab78}};

// Runs of one page and mode share bytes only at the two stated overlaps; runs of different
// modes never share an address (no address is compiled in two modes).
TEST(EntriesA4Scenes, RunsOverlapOnlyWhereStated) {
  const EntData& d = data();
  auto lastByte = [](const EntRange& r) {
    for (const Length& l : kLengths)
      if (l.addr == r.end) return r.end + l.length - 1;
    for (const Edge& e : kEdges)
      if (e.addr == r.end) return r.end + e.length - 1;
    return r.end;
  };
  int seen = 0;
  for (size_t i = 0; i < d.ranges.size(); i++) {
    for (size_t j = i + 1; j < d.ranges.size(); j++) {
      const EntRange& x = d.ranges[i];
      const EntRange& y = d.ranges[j];
      if (pageOf(x.start) != pageOf(y.start)) continue;
      const EntRange& a = x.start <= y.start ? x : y;
      const EntRange& b = x.start <= y.start ? y : x;
      if (modeOf(a) != modeOf(b)) {
        EXPECT_LT(a.end, b.start) << where(a) << " and " << where(b) << " share addresses in two modes";
        continue;
      }
      if (lastByte(a) < b.start) continue;
      bool stated = std::any_of(std::begin(kOverlaps), std::end(kOverlaps),
                                [&](const Overlap& o) { return o.a == a.start && o.b == b.start; });
      EXPECT_TRUE(stated) << where(a) << " and " << where(b) << " overlap";
      // The decode inside the other instruction starts after its first byte.
      EXPECT_LT(a.end, b.start) << where(a) << " and " << where(b);
      if (stated) seen++;
    }
  }
  EXPECT_EQ(seen, static_cast<int>(std::size(kOverlaps)));
}

// Bytes without entries, from the page file's list of uncompiled ranges, and the operand
// bytes of the two instructions that reach into the next page.
struct Gap {
  uint32_t first, last;
};
const Gap kGaps[] = {
    {0xa48400, 0xa48401}, {0xa484fc, 0xa4857c}, {0xa486ff, 0xa48820}, {0xa488a6, 0xa48bff},
    {0xa4a000, 0xa4a2b0}, {0xa4a41f, 0xa4a44c}, {0xa4a730, 0xa4a7b1}, {0xa4a953, 0xa4a980},
    {0xa4ab8e, 0xa4aba7}, {0xa4ac00, 0xa4ac01}, {0xa4ac3b, 0xa4af76}, {0xa4af85, 0xa4af96},
    {0xa4b00d, 0xa4b028}, {0xa4b200, 0xa4b227}, {0xa4b28f, 0xa4b36a},
};

TEST(EntriesA4Scenes, ListedGapsHoldNoEntries) {
  for (const Gap& g : kGaps)
    for (const EntRange& r : data().ranges)
      EXPECT_FALSE(r.start <= g.last && r.end >= g.first)
          << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " reaches into " << hex(g.first) << "-"
          << hex(g.last);
}

// Routine entry points (every one called or jumped to in mode 0, the mode-7 NMI hook among
// them) and the decodes of inline parameter bytes: each lies in a mode-0 run and in no run
// of another mode.
const uint32_t kModeZero[] = {
    0xa48000, 0xa4814a, 0xa481bc, 0xa4822d, 0xa4828b, 0xa48373, 0xa48419, 0xa4846d, 0xa484b6, 0xa484e6,
    0xa4857d, 0xa4860b, 0xa48688, 0xa48821, 0xa4a2b1, 0xa4a301, 0xa4a3f8, 0xa4a44d, 0xa4a562, 0xa4a675,
    0xa4a7b2, 0xa4a981, 0xa4a9d3, 0xa4aa65, 0xa4ac0a, 0xa4ac37, 0xa4af77, 0xa4af7b, 0xa4af97, 0xa4b029,
    0xa4b081, 0xa4b0a0, 0xa4b14b, 0xa4b16a, 0xa4b228, 0xa4b25b, 0xa4b36b, 0xa4b377,
    // decodes of inline bytes, and of the operands of the JSLs at $A906 and $AB77
    0xa4a902, 0xa4a905, 0xa4a907, 0xa4a909, 0xa4ab73, 0xa4ab76, 0xa4ab78, 0xa4ab7a, 0xa4ab83, 0xa4ab85,
    0xa4abf2, 0xa4abf3, 0xa4abf4, 0xa4ac02,
    // return points behind the JSLs of the match introduction layout
    0xa4aa7a, 0xa4aa9a, 0xa4aab7, 0xa4aae0, 0xa4ab0a, 0xa4ab4d, 0xa4ab7b, 0xa4ab8b, 0xa4abb7, 0xa4abe0,
    0xa4abe4, 0xa4abfa, 0xa4ac0e, 0xa4ab77, 0xa4ab87, 0xa4abf6, 0xa4ac06,
};

TEST(EntriesA4Scenes, EntryPointsAndDecodesLieInModeZeroRuns) {
  for (uint32_t a : kModeZero) {
    int in[4] = {0, 0, 0, 0};
    for (const EntRange& r : data().ranges)
      if (pageOf(r.start) == pageOf(a) && r.start <= a && a <= r.end) in[modeOf(r)]++;
    EXPECT_EQ(in[0], 1) << hex(a);
    EXPECT_EQ(in[1] + in[2] + in[3], 0) << hex(a);
  }
}

// The runs that the routine descriptions list, each with its count where one is given
// (-1: the description lists the run without one). `byteEnd` marks a range given by its
// last byte rather than by the start of its last instruction.
struct Piece {
  uint32_t first, last;
  int mode;
  int n;
  bool byteEnd;
};
const Piece kPieces[] = {
    // gm_resetPpu
    {0xa48000, 0xa48000, 0, 1, false}, {0xa48002, 0xa48123, 1, 103, false}, {0xa48125, 0xa48146, 0, 16, false},
    // the three upload queues
    {0xa4814a, 0xa4814a, 0, 1, false}, {0xa48162, 0xa481ab, 0, 36, false}, {0xa481b4, 0xa481bb, 0, 4, true},
    {0xa4814c, 0xa48160, 1, 9, false}, {0xa481ad, 0xa481b2, 1, 3, false}, {0xa481bc, 0xa481c1, 0, 3, false},
    {0xa481d9, 0xa4821f, 0, 41, false}, {0xa48228, 0xa4822c, 0, 3, true}, {0xa481c3, 0xa481d7, 1, 9, false},
    {0xa48221, 0xa48226, 1, 3, false}, {0xa4822d, 0xa4822d, 0, 1, false}, {0xa4823f, 0xa48277, 0, 29, false},
    {0xa48283, 0xa4828a, 0, 4, true}, {0xa4822f, 0xa4823d, 1, 6, false}, {0xa48279, 0xa48281, 1, 4, false},
    // the scrolling-text scene and its routines
    {0xa4828b, 0xa4828b, 0, 1, false}, {0xa4829d, 0xa4829d, 0, 1, false}, {0xa482ac, 0xa482ba, 0, 6, false},
    {0xa482f5, 0xa48344, 0, 26, false}, {0xa48353, 0xa4835b, 0, 3, false}, {0xa4836a, 0xa48385, 0, 11, false},
    {0xa48397, 0xa483a3, 0, 5, false}, {0xa483b2, 0xa483fe, 0, 27, false}, {0xa4828d, 0xa4829b, 1, 6, false},
    {0xa4829f, 0xa482aa, 1, 5, false}, {0xa482bc, 0xa482f3, 1, 23, false}, {0xa48346, 0xa48351, 1, 5, false},
    {0xa4835d, 0xa48368, 1, 5, false}, {0xa48387, 0xa48395, 1, 6, false}, {0xa483a5, 0xa483b0, 1, 5, false},
    {0xa48402, 0xa484fb, 0, 109, false},
    // gm_drawCounterText
    {0xa4857d, 0xa485a6, 0, 18, false}, {0xa485af, 0xa48603, 0, 35, false}, {0xa4860a, 0xa4860a, 0, 1, false},
    {0xa485a8, 0xa485ad, 1, 3, false}, {0xa48605, 0xa48608, 1, 2, false},
    // gm_nmiHookMode7Steps
    {0xa4860b, 0xa4860d, 0, 2, false}, {0xa48673, 0xa48684, 0, 7, false}, {0xa4860f, 0xa48671, 1, 38, false},
    // the two text pages
    {0xa48688, 0xa486fe, 0, 51, false}, {0xa48821, 0xa488a5, 0, 63, false},
    // gm_drawRandomTextLine, gm_setupSceneA301, gm_setupBg3ScrollHdma
    {0xa4a2b1, 0xa4a301, 0, 37, false}, {0xa4a313, 0xa4a313, 0, 1, false}, {0xa4a322, 0xa4a328, 0, 3, false},
    {0xa4a332, 0xa4a35a, 0, 14, false}, {0xa4a369, 0xa4a39c, 0, 18, false}, {0xa4a3af, 0xa4a3b5, 0, 3, false},
    {0xa4a3be, 0xa4a3fc, 0, 22, false}, {0xa4a303, 0xa4a311, 1, 6, false}, {0xa4a315, 0xa4a320, 1, 5, false},
    {0xa4a32a, 0xa4a330, 1, 3, false}, {0xa4a35c, 0xa4a367, 1, 5, false}, {0xa4a39e, 0xa4a3ad, 1, 7, false},
    {0xa4a3b7, 0xa4a3bc, 1, 3, false}, {0xa4a3fe, 0xa4a3fe, 1, 1, false}, {0xa4a400, 0xa4a40d, 1, 6, false},
    {0xa4a417, 0xa4a41c, 1, 3, false}, {0xa4a40f, 0xa4a415, 0, 3, false}, {0xa4a41e, 0xa4a41e, 0, 1, false},
    // gm_setupSceneA44D
    {0xa4a44d, 0xa4a44d, 0, 1, false}, {0xa4a45f, 0xa4a45f, 0, 1, false}, {0xa4a46e, 0xa4a490, 0, 11, false},
    {0xa4a4cb, 0xa4a548, 0, 46, false}, {0xa4a557, 0xa4a561, 0, 4, true}, {0xa4a44f, 0xa4a45d, 1, 6, false},
    {0xa4a461, 0xa4a46c, 1, 5, false}, {0xa4a492, 0xa4a4c9, 1, 23, false}, {0xa4a54a, 0xa4a555, 1, 5, false},
    // gm_setupSceneA562 and gm_setupSceneA675: runs without counts
    {0xa4a562, 0xa4a562, 0, 1, false}, {0xa4a574, 0xa4a574, 0, 1, false}, {0xa4a583, 0xa4a5a5, 0, -1, false},
    {0xa4a5e6, 0xa4a650, 0, -1, false}, {0xa4a65f, 0xa4a674, 0, -1, true}, {0xa4a675, 0xa4a675, 0, 1, false},
    {0xa4a687, 0xa4a687, 0, 1, false}, {0xa4a696, 0xa4a696, 0, 1, false}, {0xa4a6a0, 0xa4a6e0, 0, -1, false},
    {0xa4a6ef, 0xa4a6fd, 0, -1, false}, {0xa4a710, 0xa4a719, 0, -1, false}, {0xa4a729, 0xa4a72f, 0, -1, true},
    {0xa4a564, 0xa4a572, 1, -1, false}, {0xa4a576, 0xa4a581, 1, -1, false}, {0xa4a5a7, 0xa4a5e4, 1, -1, false},
    {0xa4a652, 0xa4a65d, 1, -1, false}, {0xa4a677, 0xa4a685, 1, -1, false}, {0xa4a689, 0xa4a694, 1, -1, false},
    {0xa4a698, 0xa4a69e, 1, -1, false}, {0xa4a6e2, 0xa4a6ed, 1, -1, false}, {0xa4a6ff, 0xa4a70e, 1, -1, false},
    {0xa4a71b, 0xa4a727, 1, -1, false},
    // gm_setupSceneA7B2
    {0xa4a7b2, 0xa4a7b2, 0, 1, false}, {0xa4a7bc, 0xa4a7bc, 0, 1, false}, {0xa4a7c0, 0xa4a7c0, 0, 1, false},
    {0xa4a7d2, 0xa4a7d2, 0, 1, false}, {0xa4a7d6, 0xa4a7d6, 0, 1, false}, {0xa4a7b4, 0xa4a7ba, 1, 3, false},
    {0xa4a7c2, 0xa4a7d0, 1, 6, false}, {0xa4a7d8, 0xa4a7fd, 1, 16, false}, {0xa4a800, 0xa4a800, 1, 1, false},
    {0xa4a802, 0xa4a802, 1, 1, false}, {0xa4a805, 0xa4a805, 1, 1, false}, {0xa4a89b, 0xa4a8a6, 1, 5, false},
    {0xa4a807, 0xa4a899, 0, 54, false}, {0xa4a8a8, 0xa4a94f, 0, 66, false},
    // gm_buildPlayerPicture, gm_drawMatchIntroLayout
    {0xa4a981, 0xa4aa64, 0, 110, true}, {0xa4aa65, 0xa4ab76, 0, 131, false}, {0xa4ab77, 0xa4ab77, 0, 1, false},
    {0xa4ab78, 0xa4ab8d, 0, 9, true}, {0xa4aba8, 0xa4abbd, 0, 10, true}, {0xa4abc5, 0xa4ac01, 0, 25, true},
    {0xa4abbe, 0xa4abc4, 1, 3, true}, {0xa4ac02, 0xa4ac02, 0, 1, false}, {0xa4ac06, 0xa4ac06, 0, 1, false},
    {0xa4ac0a, 0xa4ac0a, 0, 1, false}, {0xa4ac0e, 0xa4ac0e, 0, 1, false}, {0xa4ac37, 0xa4ac37, 0, 1, false},
    {0xa4ac3a, 0xa4ac3a, 0, 1, false}, {0xa4ac10, 0xa4ac35, 1, 15, false},
    // the band scroll set-up and the selection entries
    {0xa4af77, 0xa4af84, 0, 7, false}, {0xa4af97, 0xa4afed, 0, 32, false}, {0xa4afef, 0xa4affe, 1, 7, false},
    {0xa4b000, 0xa4b00c, 0, 5, false}, {0xa4b228, 0xa4b25a, 0, 18, true},
    // the two band-table builders
    {0xa4b081, 0xa4b0c2, 0, 34, false}, {0xa4b0cb, 0xa4b0d2, 0, 4, false}, {0xa4b0e6, 0xa4b14a, 0, 49, true},
    {0xa4b0c4, 0xa4b0c9, 1, 3, false}, {0xa4b0d4, 0xa4b0e4, 1, 8, false}, {0xa4b14b, 0xa4b18c, 0, 34, false},
    {0xa4b195, 0xa4b19c, 0, 4, false}, {0xa4b1b0, 0xa4b1ff, 0, 38, true}, {0xa4b18e, 0xa4b193, 1, 3, false},
    {0xa4b19e, 0xa4b1ae, 1, 8, false},
    // the per-frame update and the flip
    {0xa4b029, 0xa4b080, 0, 32, true}, {0xa4b25b, 0xa4b26b, 0, 8, false}, {0xa4b27b, 0xa4b27e, 0, 3, false},
    {0xa4b28e, 0xa4b28e, 0, 1, false}, {0xa4b26d, 0xa4b279, 2, 5, false}, {0xa4b280, 0xa4b28c, 2, 5, false},
    // the background loader head
    {0xa4b36b, 0xa4b3fe, 0, 56, false},
};

// The last address of a piece as an instruction start: a last byte may be up to three
// bytes past it.
bool endsAt(const Piece& p, uint32_t lastStart) {
  return p.byteEnd ? lastStart <= p.last && p.last <= lastStart + 3 : p.last == lastStart;
}

// Every run of the data is made of the runs that the routine descriptions list, and a
// listed run that spans several runs of the data (the decodes at $A902-$A909 cut it) is
// made of them whole: starts, ends and counts agree.
TEST(EntriesA4Scenes, RoutineDescriptionsMakeUpTheRuns) {
  const EntData& d = data();
  std::vector<std::vector<const Piece*>> inside(d.ranges.size());
  for (const Piece& p : kPieces) {
    std::vector<size_t> hit;
    for (size_t i = 0; i < d.ranges.size(); i++) {
      const EntRange& r = d.ranges[i];
      if (modeOf(r) == p.mode && pageOf(r.start) == pageOf(p.first) && r.start <= p.last && p.first <= r.end)
        hit.push_back(i);
    }
    ASSERT_FALSE(hit.empty()) << "no run of mode " << p.mode << " holds " << hex(p.first);
    if (hit.size() == 1) {
      inside[hit[0]].push_back(&p);
      continue;
    }
    std::sort(hit.begin(), hit.end(), [&](size_t a, size_t b) { return d.ranges[a].start < d.ranges[b].start; });
    EXPECT_EQ(d.ranges[hit.front()].start, p.first) << hex(p.first);
    EXPECT_TRUE(endsAt(p, d.ranges[hit.back()].end)) << hex(p.first) << "-" << hex(p.last);
    int sum = 0;
    for (size_t i : hit) sum += d.ranges[i].n;
    EXPECT_EQ(sum, p.n) << hex(p.first) << "-" << hex(p.last);
    for (size_t i : hit) inside[i].push_back(nullptr);  // wholly described
  }
  for (size_t i = 0; i < d.ranges.size(); i++) {
    const EntRange& r = d.ranges[i];
    std::vector<const Piece*>& ps = inside[i];
    ASSERT_FALSE(ps.empty()) << where(r) << ": no routine description lists " << hex(r.start);
    if (ps.size() == 1 && ps[0] == nullptr) continue;
    ASSERT_EQ(std::count(ps.begin(), ps.end(), nullptr), 0) << where(r);
    std::sort(ps.begin(), ps.end(), [](const Piece* a, const Piece* b) { return a->first < b->first; });
    EXPECT_EQ(ps.front()->first, r.start) << where(r);
    EXPECT_TRUE(endsAt(*ps.back(), r.end)) << where(r) << ": ends at " << hex(ps.back()->last);
    for (size_t k = 1; k < ps.size(); k++) EXPECT_GT(ps[k]->first, ps[k - 1]->last) << where(r);
    bool counted = std::all_of(ps.begin(), ps.end(), [](const Piece* p) { return p->n >= 0; });
    int sum = 0;
    for (const Piece* p : ps) sum += std::max(p->n, 0);
    if (counted) {
      EXPECT_EQ(sum, r.n) << where(r);
    } else {
      EXPECT_LT(sum, r.n) << where(r);
    }
  }
}

// The two scene set-ups whose runs are listed without counts state their totals: 57 + 37
// entries in mode 0 and 41 + 32 in mode 1, from $A562 to $A72F. With the last four mode-0
// entries of gm_setupSceneA44D before them they fill the runs from $A557 on.
TEST(EntriesA4Scenes, SceneSetupTotalsMatch) {
  int sum[4] = {0, 0, 0, 0};
  for (const EntRange& r : data().ranges)
    if (r.start >= 0xa4a557 && r.start <= 0xa4a72f) sum[modeOf(r)] += r.n;
  EXPECT_EQ(sum[0], 4 + 57 + 37);
  EXPECT_EQ(sum[1], 41 + 32);
  EXPECT_EQ(sum[2] + sum[3], 0);
}

// Names: gm_ names, one per address, each used once; the routines with entries lie in
// mode-0 runs, data and the scrolling-text NMI hook (interpreted) outside every run.
TEST(EntriesA4Scenes, SymbolsNameRoutinesAndData) {
  const EntData& d = data();
  const std::vector<std::string> code = {
      "gm_resetPpu", "gm_runUploadQueue0", "gm_runUploadQueue1", "gm_runUploadQueue2", "gm_scrollingTextScene",
      "gm_scrollingTextLoop", "gm_drawFixedTextPage", "gm_scrollingTextDrawLine", "gm_scrollingTextClearLine",
      "gm_clearVramStaging", "gm_drawCounterText", "gm_nmiHookMode7Steps", "gm_drawEightLinePage",
      "gm_drawScreenCyclePage", "gm_drawRandomTextLine", "gm_setupSceneA301", "gm_setupBg3ScrollHdma",
      "gm_setupSceneA44D", "gm_setupSceneA562", "gm_setupSceneA675", "gm_setupSceneA7B2",
      "gm_buildPlayerPicture", "gm_drawMatchIntroLayout", "gm_selectBandSetA", "gm_selectBandSet",
      "gm_windowMaskEffect", "gm_updateBandTables", "gm_buildBandTable1", "gm_buildBandTable2",
      "gm_loadHdmaChannels", "gm_flipBandTables", "gm_bgLoaderStart", "gm_bgLoaderB"};
  for (size_t i = 0; i < d.syms.size(); i++) {
    const EntSym& s = d.syms[i];
    EXPECT_EQ(s.name.rfind("gm_", 0), 0u) << s.name;
    for (const std::string& a : s.aliases) EXPECT_EQ(a.rfind("gm_", 0), 0u) << a;
    for (size_t j = i + 1; j < d.syms.size(); j++) {
      EXPECT_NE(s.addr, d.syms[j].addr) << s.name << " and " << d.syms[j].name;
      EXPECT_NE(s.name, d.syms[j].name);
    }
    bool inRun = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return modeOf(r) == 0 && pageOf(r.start) == pageOf(s.addr) && r.start <= s.addr && s.addr <= r.end;
    });
    bool isCode = std::find(code.begin(), code.end(), s.name) != code.end();
    EXPECT_EQ(inRun, isCode) << s.name << " at " << hex(s.addr);
    if (isCode) {
      EXPECT_NE(std::find(std::begin(kModeZero), std::end(kModeZero), s.addr), std::end(kModeZero))
          << s.name << " at " << hex(s.addr) << " is not a listed entry point";
    }
  }
  for (const std::string& name : code)
    EXPECT_TRUE(std::any_of(d.syms.begin(), d.syms.end(), [&](const EntSym& s) { return s.name == name; })) << name;
}

// The other files of the bank folder (the pages from $A4:B400 on) hold no record of these
// pages, and a name they give to an address of these pages is one of its names here.
TEST(EntriesA4Scenes, OtherFilesOfTheBankKeepToTheirPages) {
  EntData all;
  ent_loadDir(&all, VLT_SOURCE_DIR "/gen/entries/a4");
  for (const EntMessage& m : all.errors) ADD_FAILURE() << ent_format(m);
  auto mine = [](uint32_t page) {
    return std::any_of(std::begin(kPageTable), std::end(kPageTable), [&](const PageRow& r) { return r.page == page; });
  };
  auto other = [](const EntWhere& w) { return w.file.find("8000-b3ff.txt") == std::string::npos; };
  for (const EntPage& p : all.pages) {
    if (!other(p.where)) continue;
    EXPECT_FALSE(mine(p.page)) << p.where.file << ":" << p.where.line;
  }
  for (const EntRange& r : all.ranges) {
    if (!other(r.where)) continue;
    EXPECT_FALSE(mine(pageOf(r.start))) << where(r) << ": " << hex(r.start);
  }
  for (const EntSym& s : all.syms) {
    if (!other(s.where)) continue;
    for (const EntSym& t : data().syms) {
      if (t.addr != s.addr) continue;
      bool known = t.name == s.name || std::find(t.aliases.begin(), t.aliases.end(), s.name) != t.aliases.end();
      EXPECT_TRUE(known) << s.where.file << ":" << s.where.line << ": " << s.name << " names " << t.name;
    }
  }
}

}  // namespace
