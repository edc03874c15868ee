// The entry data of $98:8000-$8FFF (sprite assembly, motion and camera, pages 2620-2623)
// and $98:E000-$FBFF (unpacking and text, pages 2638-263e) against what the routine
// descriptions and the page tables state independently of the run lists: per-page totals
// and mode splits, the first and last compiled address of each page, the entries that
// each routine description counts for its address range, the bytes that hold data, the
// named instruction starts and the routine names. Nothing here needs the game's image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const char* kFiles[] = {
    VLT_SOURCE_DIR "/gen/entries/98/8000-8fff.txt",
    VLT_SOURCE_DIR "/gen/entries/98/e000-fbff.txt",
};

const EntData& data() {
  static const EntData d = loadEntryFiles({kFiles[0], kFiles[1]});
  return d;
}

// The bank-$98 page table: totals, splits, the first and last compiled address and the
// number of distinct addresses of each page of these two ranges.
struct PageRow {
  uint32_t page;
  int total;
  int modes[4];
  uint16_t first, last;
  int distinct;
};

const PageRow kPages[] = {
    {0x2620, 498, {301, 197, 0, 0}, 0x8000, 0x83FD, 495},
    {0x2621, 240, {170, 70, 0, 0}, 0x8400, 0x862A, 237},
    {0x2622, 226, {214, 12, 0, 0}, 0x8A05, 0x8BFD, 226},
    {0x2623, 458, {455, 3, 0, 0}, 0x8C00, 0x8F9B, 458},
    {0x2638, 83, {73, 10, 0, 0}, 0xE0B2, 0xE274, 83},
    {0x2639, 78, {44, 34, 0, 0}, 0xE75A, 0xE7FE, 78},
    {0x263a, 539, {436, 102, 1, 0}, 0xE800, 0xEBFE, 520},
    {0x263b, 502, {395, 62, 45, 0}, 0xEC01, 0xEFFF, 451},
    {0x263c, 364, {274, 52, 38, 0}, 0xF001, 0xF3FF, 364},
    {0x263d, 294, {280, 14, 0, 0}, 0xF402, 0xF7FE, 294},
    {0x263e, 57, {57, 0, 0, 0}, 0xF800, 0xF88F, 57},
};

const PageRow* pageRow(uint32_t page) {
  for (const PageRow& p : kPages)
    if (p.page == page) return &p;
  return nullptr;
}

TEST(Entries98SpritesText, ParsesWithoutErrors) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  EXPECT_FALSE(d.ranges.empty());
}

// The page records are those of the page table, and the two subsystems' totals are the
// ones the bank's page file states (1,422 and 1,917 entries).
TEST(Entries98SpritesText, PagesMatchThePageTable) {
  const EntData& d = data();
  ASSERT_EQ(d.pages.size(), std::size(kPages));
  int sprites = 0, text = 0;
  for (const PageRow& row : kPages) {
    expectPageRecord(d, row.page, row.total, row.modes);
    (row.page < 0x2630 ? sprites : text) += row.total;
  }
  EXPECT_EQ(sprites, 1422);
  EXPECT_EQ(text, 1917);
}

// Every run states its count, so each page's runs and single entries add up, mode by
// mode, to its split exactly; the data check without the image agrees.
TEST(Entries98SpritesText, StatedCountsAddUpToEveryPage) {
  const EntData& d = data();
  for (const PageRow& row : kPages) {
    int sum[4] = {0, 0, 0, 0};
    for (const EntRange& r : d.ranges) {
      if (pageOf(r.start) != row.page) continue;
      ASSERT_NE(r.kind, entChain) << where(r);
      int m = modeOf(r);
      ASSERT_GE(m, 0) << where(r) << ": one mode per record";
      if (r.kind == entAt) {
        sum[m] += 1;
      } else {
        ASSERT_GE(r.n, 1) << where(r) << ": run without a count";
        sum[m] += r.n;
      }
    }
    for (int m = 0; m < 4; m++) EXPECT_EQ(sum[m], row.modes[m]) << "page " << std::hex << row.page << " m" << m;
  }
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  for (const PageRow& row : kPages) {
    std::string line = pageReportLine(report, row.page);
    EXPECT_NE(line.find(": ok"), std::string::npos) << "page " << std::hex << row.page << ": " << line;
  }
}

// The entries that each routine description counts for its own address range (by the
// address of each run's first instruction).
struct PartRange {
  const char* what;
  uint32_t lo, hi;
  int modes[4];
};

const PartRange kParts[] = {
    {"extra pieces, sprite tile loading", 0x988000, 0x9882EC, {290, 87, 0, 0}},
    {"nibble-mask expander", 0x9882ED, 0x98847E, {11, 171, 0, 0}},
    {"sprite shadow rebuild", 0x98847F, 0x98862A, {170, 9, 0, 0}},
    {"object motion, placement, camera", 0x988A05, 0x988C9E, {297, 12, 0, 0}},
    {"player sprite assembly", 0x988C9F, 0x988F00, {287, 3, 0, 0}},
    {"tile list and palette records", 0x988F01, 0x988F9B, {85, 0, 0, 0}},
    {"opponent order and action codes", 0x98E000, 0x98E3FF, {73, 10, 0, 0}},
    {"unpacker", 0x98E75A, 0x98E926, {105, 116, 0, 0}},
    {"text block", 0x98E927, 0x98EA12, {118, 20, 1, 0}},
    {"glyph spacing", 0x98EA13, 0x98EBFE, {257, 0, 0, 0}},
    {"glyph shift members", 0x98EC01, 0x98EC91, {77, 0, 0, 0}},
    {"text line renderer", 0x98EC92, 0x98ED60, {105, 21, 35, 0}},
    {"number to digit tiles", 0x98ED61, 0x98EDFB, {67, 10, 0, 0}},
    {"text queue rows, fill background", 0x98EDFC, 0x98EE6A, {58, 9, 0, 0}},
    {"mode-7 display set-up", 0x98EE6B, 0x98EF47, {8, 21, 0, 0}},
    {"mode-7 tile set and map", 0x98EF48, 0x98F0AF, {113, 15, 48, 0}},
    {"interlude set-up, texts, bonus", 0x98F0B0, 0x98F397, {205, 34, 0, 0}},
    {"interlude tile-row sources", 0x98F398, 0x98F45F, {71, 8, 0, 0}},
    {"per-player tile rows", 0x98F46A, 0x98F7DE, {230, 10, 0, 0}},
    {"random slot initialisation", 0x98F7DF, 0x98F88F, {72, 0, 0, 0}},
};

TEST(Entries98SpritesText, EachRoutineRangeHoldsItsCount) {
  const EntData& d = data();
  for (const PartRange& p : kParts) {
    int sum[4] = {0, 0, 0, 0};
    for (const EntRange& r : d.ranges)
      if (r.start >= p.lo && r.start <= p.hi) sum[modeOf(r)] += r.kind == entAt ? 1 : r.n;
    for (int m = 0; m < 4; m++) EXPECT_EQ(sum[m], p.modes[m]) << p.what << " m" << m;
  }
}

// An instruction belongs to the page of its opcode: every record starts and ends (END is
// the start of its last instruction) inside one page that has a page record, and the
// first and last compiled addresses of each page are the page table's.
TEST(Entries98SpritesText, EveryRecordLiesInsideItsPage) {
  const EntData& d = data();
  for (const EntRange& r : d.ranges) {
    EXPECT_FALSE(r.endLast) << where(r);
    EXPECT_EQ(pageOf(r.start), pageOf(r.end)) << where(r) << ": " << hex(r.start) << "-" << hex(r.end);
    EXPECT_NE(pageRow(pageOf(r.start)), nullptr) << where(r) << ": " << hex(r.start) << " has no page record";
  }
  for (const PageRow& row : kPages) {
    uint32_t first = 0xFFFFFF, last = 0;
    for (const EntRange& r : d.ranges) {
      if (pageOf(r.start) != row.page) continue;
      first = std::min(first, r.start);
      last = std::max(last, r.end);
    }
    EXPECT_EQ(first & 0xFFFF, row.first) << std::hex << row.page;
    EXPECT_EQ(last & 0xFFFF, row.last) << std::hex << row.page;
  }
}

// Runs of one page and mode never share a byte range. Runs of different modes share
// bytes only in the pages whose distinct addresses are fewer than their entries, and only
// where the descriptions say so: the mode-1 decode inside gm_rebuildSprites, the handlers'
// return at $8220, gm_textBlock in mode 1 and 2 and the mode-1 reading of $E95C, and the
// 8-bit readings of gm_textRenderLine's head.
struct Shared {
  uint32_t a, b;  // starts of the two runs, a in the lower mode
};
const Shared kShared[] = {
    {0x988207, 0x988220}, {0x98847f, 0x9885d7}, {0x98e927, 0x98e927}, {0x98e927, 0x98e942},
    {0x98e927, 0x98e95c}, {0x98ec92, 0x98ec92}, {0x98ec92, 0x98ec92}, {0x98ec92, 0x98ec92},
};

TEST(Entries98SpritesText, RunsShareBytesOnlyWhereStated) {
  const EntData& d = data();
  std::vector<const EntRange*> runs;
  for (const EntRange& r : d.ranges)
    if (r.kind == entRun) runs.push_back(&r);
  int shared = 0;
  for (size_t i = 0; i < runs.size(); i++)
    for (size_t j = i + 1; j < runs.size(); j++) {
      const EntRange& x = *runs[i];
      const EntRange& y = *runs[j];
      if (pageOf(x.start) != pageOf(y.start) || x.end < y.start || y.end < x.start) continue;
      if (x.modes & y.modes) {
        ADD_FAILURE() << where(x) << " and " << where(y) << " overlap in one mode";
        continue;
      }
      const EntRange& a = modeOf(x) < modeOf(y) ? x : y;
      const EntRange& b = modeOf(x) < modeOf(y) ? y : x;
      const PageRow* row = pageRow(pageOf(a.start));
      ASSERT_NE(row, nullptr);
      EXPECT_LT(row->distinct, row->total) << where(a) << " and " << where(b) << " share bytes";
      bool listed = std::any_of(std::begin(kShared), std::end(kShared),
                                [&](const Shared& s) { return s.a == a.start && s.b == b.start; });
      EXPECT_TRUE(listed) << where(a) << " and " << where(b) << " share bytes";
      shared++;
    }
  EXPECT_EQ(shared, static_cast<int>(std::size(kShared)));
}

// Bytes that the descriptions give as tables, texts or uncompiled code.
struct Gap {
  uint32_t first, last;
};
const Gap kGaps[] = {
    {0x9880E1, 0x988110},  // gm_extraPieceHandlers, gm_extraPieceFrameTables
    {0x9882ED, 0x98830C},  // gm_nibbleWriterTable
    {0x98847B, 0x98847E},  // reached by no compiled code
    {0x988605, 0x988629},  // gm_oamHighBitTable, apart from the decode at $862A
    {0x98862C, 0x9887FF},
    {0x988800, 0x988A04},
    {0x988EFE, 0x988F00},  // operand of the closing JML
    {0x988F9C, 0x988FFF},  // tile placement tables
    {0x98E000, 0x98E0B1},  // opponent lists and pair lists
    {0x98E132, 0x98E24B},  // action tables
    {0x98E275, 0x98E3FF},
    {0x98E400, 0x98E759},
    {0x98EAE7, 0x98EAF4},  // gm_textShiftTable
    {0x98EEB7, 0x98EF47},
    {0x98F153, 0x98F160},
    {0x98F190, 0x98F19E},
    {0x98F208, 0x98F239},
    {0x98F348, 0x98F397},
    {0x98F460, 0x98F469},
    {0x98F5A4, 0x98F5CB},
    {0x98F621, 0x98F762},
    {0x98F890, 0x98FBFF},
};

TEST(Entries98SpritesText, DataBytesHoldNoEntries) {
  const EntData& d = data();
  for (const Gap& g : kGaps)
    for (const EntRange& r : d.ranges)
      EXPECT_FALSE(r.start <= g.last && r.end >= g.first)
          << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " reaches into " << hex(g.first) << "-"
          << hex(g.last);
}

// The "# starts (mN): $XXXX ..." comments of the files: each named instruction start lies
// inside a run of that mode in its page.
TEST(Entries98SpritesText, NamedStartsLieInRunsOfTheirMode) {
  const EntData& d = data();
  int seen = 0;
  for (const char* f : kFiles) {
    std::ifstream in(f);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
      lineNo++;
      if (line.rfind("# starts (m", 0) != 0) continue;
      int mode = line[11] - '0';
      std::string list = line.substr(line.find(':') + 1);
      list = list.substr(0, list.find(" -- "));
      std::istringstream words(list);
      std::string w;
      while (words >> w) {
        ASSERT_EQ(w[0], '$') << f << ":" << lineNo;
        uint32_t addr = 0x980000 | static_cast<uint32_t>(std::stoul(w.substr(1), nullptr, 16));
        bool in = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
          return r.kind == entRun && (r.modes & (1u << mode)) && holds(r, addr);
        });
        EXPECT_TRUE(in) << f << ":" << lineNo << ": " << hex(addr) << " m" << mode;
        seen++;
      }
    }
  }
  EXPECT_GT(seen, 150);
}

// Routine names: gm_ names, unique, aliases where other subsystems name a routine
// differently; each routine lies in a run of the mode it is entered in, each table in the
// data bytes.
struct NamedRoutine {
  const char* name;
  int mode;  // -1: ROM data
};
const NamedRoutine kRoutines[] = {
    {"gm_extraPieceHandlers", -1}, {"gm_extraPieceFrameTables", -1}, {"gm_nibbleWriterTable", -1},
    {"gm_oamHighBitTable", -1},    {"gm_orderTemplates", -1},        {"gm_opponentLists", -1},
    {"gm_opponentPairLists", -1},  {"gm_actionByAnim", -1},          {"gm_actionByChar", -1},
    {"gm_textShiftTable", -1},     {"gm_writeNibbleBytes", 1},       {"gm_loadMode7Graphics", 1},
};

TEST(Entries98SpritesText, SymbolsNameRoutineEntries) {
  const EntData& d = data();
  for (size_t i = 0; i < d.syms.size(); i++) {
    const EntSym& s = d.syms[i];
    EXPECT_EQ(s.name.rfind("gm_", 0), 0u) << s.name;
    EXPECT_EQ(s.addr >> 16, 0x98u) << s.name;
    for (size_t j = i + 1; j < d.syms.size(); j++) {
      EXPECT_NE(s.addr, d.syms[j].addr) << s.name << " and " << d.syms[j].name;
      EXPECT_NE(s.name, d.syms[j].name);
    }
    int mode = 0;
    for (const NamedRoutine& n : kRoutines)
      if (s.name == n.name) mode = n.mode;
    bool inRun = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return r.kind == entRun && pageOf(r.start) == pageOf(s.addr) && (mode < 0 || (r.modes & (1u << mode))) &&
             holds(r, s.addr);
    });
    EXPECT_EQ(inRun, mode >= 0) << s.name << " at " << hex(s.addr);
  }
  auto aliasesOf = [&](const char* name) {
    auto it = std::find_if(d.syms.begin(), d.syms.end(), [&](const EntSym& s) { return s.name == name; });
    return it == d.syms.end() ? std::vector<std::string>{"(missing)"} : it->aliases;
  };
  EXPECT_EQ(aliasesOf("gm_objectsStep"), std::vector<std::string>{"gm_objectMotion"});
  EXPECT_EQ(aliasesOf("gm_setRowPalette"), std::vector<std::string>{"gm_applyChoiceColourSet"});
}

}  // namespace
