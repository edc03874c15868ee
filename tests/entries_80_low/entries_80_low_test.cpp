// The entry data of $80:8000-$97FF (pages 2020-2025) against what the page descriptions and
// the page table state independently of the run lists: the page totals and mode splits,
// the byte ranges that hold no entries, the listed decodes of parameter bytes, the listed
// 8-bit-accumulator entries and the routine entry points. Nothing here needs the game's
// image; the counts that only a decode can confirm are the generator's to check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const char* kFile = VLT_SOURCE_DIR "/gen/entries/80/8000-97ff.txt";

const EntData& data() {
  static const EntData d = loadEntryFiles({kFile});
  return d;
}

// A run or `at` record whose entries another record of the same mode already spans.
bool coveredByAnother(const EntRange& r, const std::vector<EntRange>& all) {
  for (const EntRange& o : all) {
    if (&o == &r || !isSpan(o) || !(reachableModes(o) & r.modes)) continue;
    if (r.kind == entAt && holds(o, r.start)) return true;
    if (r.kind == entRun && o.start <= r.start && r.end <= o.end && (o.start != r.start || o.end != r.end))
      return true;
  }
  return false;
}

struct PageRow {
  uint32_t page;
  int total;
  int modes[4];
};

// The per-page totals and splits of the page table.
const PageRow kPageTable[] = {
    {0x2020, 372, {360, 11, 0, 1}}, {0x2021, 320, {316, 4, 0, 0}}, {0x2022, 404, {388, 16, 0, 0}},
    {0x2023, 395, {395, 0, 0, 0}},  {0x2024, 441, {433, 8, 0, 0}}, {0x2025, 450, {450, 0, 0, 0}},
};

TEST(Entries80Low, ParsesWithoutErrors) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  EXPECT_FALSE(d.ranges.empty()) << kFile;
}

TEST(Entries80Low, PagesMatchThePageTable) {
  const EntData& d = data();
  ASSERT_EQ(d.pages.size(), std::size(kPageTable));
  for (const PageRow& row : kPageTable) {
    expectPageRecord(d, row.page, row.total, row.modes);
  }
}

// Where every record of a page states its count, the counts add up to the page's split;
// elsewhere they must at least not exceed it. Records that restate entries another record
// already spans (decodes given as `at`, sub-runs) add nothing.
TEST(Entries80Low, StatedCountsAddUpToThePageTotals) {
  const EntData& d = data();
  std::vector<uint32_t> complete;
  for (const EntPage& p : d.pages) {
    int known[4] = {0, 0, 0, 0};
    bool allCounted = true;
    for (const EntRange& r : d.ranges) {
      if (pageOf(r.start) != p.page || coveredByAnother(r, d.ranges)) continue;
      if (r.kind == entAt) {
        for (int m = 0; m < 4; m++) known[m] += (r.modes >> m) & 1;
      } else if (r.kind == entRun && r.n >= 0) {
        for (int m = 0; m < 4; m++) known[m] += ((r.modes >> m) & 1) ? r.n : 0;
      } else if (r.kind == entChain && std::any_of(std::begin(r.modeN), std::end(r.modeN), [](int n) { return n >= 0; })) {
        for (int m = 0; m < 4; m++) known[m] += std::max(r.modeN[m], 0);
      } else {
        allCounted = false;
      }
    }
    for (int m = 0; m < 4; m++) {
      if (allCounted)
        EXPECT_EQ(known[m], p.modes[m]) << "page " << std::hex << p.page << " m" << m;
      else
        EXPECT_LE(known[m], p.modes[m]) << "page " << std::hex << p.page << " m" << m;
    }
    if (allCounted) complete.push_back(p.page);
  }
  // Page 2023 states no count for some of its runs: its descriptions count only stretches
  // that hold several of them, and its `stretch` records state those (the report below
  // adds them up).
  EXPECT_EQ(complete, (std::vector<uint32_t>{0x2020, 0x2021, 0x2022, 0x2024, 0x2025}));

  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
}

// An instruction belongs to the page of its opcode: a run starts in a page that has a page
// record, and its last instruction starts there too (at most three operand bytes beyond).
TEST(Entries80Low, EveryRecordLiesInsideItsPage) {
  const EntData& d = data();
  auto hasPage = [&](uint32_t page) { return findPage(d, page) != nullptr; };
  for (const EntRange& r : d.ranges) {
    uint32_t page = pageOf(r.start);
    EXPECT_TRUE(hasPage(page)) << where(r) << ": " << hex(r.start) << " has no page record";
    uint32_t limit = pageEnd(page) + (r.endLast ? 3 : 0);
    EXPECT_LE(r.end, limit) << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " leaves its page";
  }
  for (const EntSym& s : d.syms) {
    EXPECT_GE(s.addr, 0x808000u) << s.name;
    EXPECT_LE(s.addr, 0x8097FFu) << s.name;
  }
}

// Runs of one page and mode that share bytes, as the page descriptions state them: a decode
// of parameter bytes whose last byte is the first byte of the next run.
struct Overlap {
  uint32_t a, b;  // b starts on the last byte of a
};
const Overlap kOverlaps[] = {
    {0x808c00, 0x808c52},  // BRK at $8C51 decoded from the text parameters; JSR at $8C52
    {0x809581, 0x8095b1},  // BRK at $95B0; an entry starts at its signature byte
};

TEST(Entries80Low, RunsOfOneModeOverlapOnlyWhereStated) {
  const EntData& d = data();
  std::vector<const EntRange*> spans;
  for (const EntRange& r : d.ranges)
    if (isSpan(r)) spans.push_back(&r);
  int seen = 0;
  for (size_t i = 0; i < spans.size(); i++) {
    for (size_t j = i + 1; j < spans.size(); j++) {
      const EntRange& x = *spans[i];
      const EntRange& y = *spans[j];
      if (x.kind != y.kind || pageOf(x.start) != pageOf(y.start) || !(x.modes & y.modes)) continue;
      if (x.end < y.start || y.end < x.start) continue;
      const EntRange& a = x.start <= y.start ? x : y;
      const EntRange& b = x.start <= y.start ? y : x;
      auto it = std::find_if(std::begin(kOverlaps), std::end(kOverlaps),
                             [&](const Overlap& o) { return o.a == a.start && o.b == b.start; });
      if (it == std::end(kOverlaps)) {
        ADD_FAILURE() << where(a) << " and " << where(b) << " overlap: " << hex(a.start) << "-" << hex(a.end)
                      << ", " << hex(b.start) << "-" << hex(b.end);
        continue;
      }
      seen++;
      EXPECT_TRUE(a.endLast && a.end == b.start) << where(a) << " should end on the first byte of " << where(b);
    }
  }
  EXPECT_EQ(seen, static_cast<int>(std::size(kOverlaps)));
}

// Bytes that the page descriptions list as holding no entries: no record of the page may
// start an entry there or span them.
struct Gap {
  uint32_t first, last;
};
const Gap kGaps[] = {
    {0x808000, 0x808012},  // the reset stub, compiled in bank $00
    {0x808400, 0x808401},  // operand of the JSR at $83FF
    // $8533-$861A is listed as uncompiled except for the run $8534-$8538 listed with it,
    // whose BRK at $8538 covers $8539.
    {0x808533, 0x808533},
    {0x808539, 0x80861a},
    {0x808b42, 0x808b45},
    {0x808d6f, 0x808d75},
    {0x808d8f, 0x808d97},
    {0x808e38, 0x808e40},
    {0x808ebb, 0x808ec1},
    {0x808eff, 0x808eff},
    {0x809000, 0x809001},  // operand of the instruction at $8FFF, page 2023
    {0x8090ac, 0x8090b4},
    {0x809231, 0x809231},
    {0x809400, 0x809400},  // operand of the instruction at $93FE, page 2024
    {0x809483, 0x8094aa},  // the command tables of the script runner
    {0x8094fb, 0x8094fd},
    {0x809552, 0x809571},
    {0x809576, 0x809580},
    {0x809690, 0x809694},
    {0x80977a, 0x809781},
};

TEST(Entries80Low, ListedGapsHoldNoEntries) {
  const EntData& d = data();
  for (const Gap& g : kGaps) {
    ASSERT_EQ(pageOf(g.first), pageOf(g.last));
    for (const EntRange& r : d.ranges) {
      if (pageOf(r.start) != pageOf(g.first)) continue;
      bool hit = r.start <= g.last && r.end >= g.first;
      EXPECT_FALSE(hit) << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " reaches into the gap "
                        << hex(g.first) << "-" << hex(g.last);
    }
  }
}

// Decodes of inline parameter bytes and of the middle of other instructions, listed by
// address: each is inside a mode-0 run, and every `at` record of the data is one of them,
// inside a run of its mode (they only document decodes that the runs already hold).
const uint32_t kListedDecodes[] = {
    0x808520, 0x80852f, 0x808531, 0x808534, 0x808535, 0x808538,                      // page 2021
    0x808c4e, 0x808c51, 0x808d68, 0x808d6a, 0x808d6c, 0x808d6d, 0x808d8a, 0x808d8c,  // page 2023
    0x808d8d, 0x808e33, 0x808e36, 0x808eb4, 0x808eb6, 0x808eb9,                      //
    0x809088, 0x809094, 0x8090a7, 0x8090aa,                                          // page 2024
};

TEST(Entries80Low, ParameterDecodesLieInsideRuns) {
  const EntData& d = data();
  auto insideRun = [&](uint32_t addr, uint8_t modes, const EntRange* self) {
    return std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& o) {
      return &o != self && isSpan(o) && (reachableModes(o) & modes) && holds(o, addr);
    });
  };
  for (uint32_t a : kListedDecodes) EXPECT_TRUE(insideRun(a, 1, nullptr)) << hex(a);
  for (const EntRange& r : d.ranges)
    if (r.kind == entAt) {
      EXPECT_TRUE(insideRun(r.start, r.modes, &r)) << where(r) << ": " << hex(r.start);
      EXPECT_NE(std::find(std::begin(kListedDecodes), std::end(kListedDecodes), r.start), std::end(kListedDecodes))
          << where(r) << ": " << hex(r.start) << " is not a listed decode";
    }
}

// The 8-bit-accumulator entries, listed address by address or as ranges: each lies in a
// mode-1 run or in a chain that counts mode-1 entries, and each mode-1 run begins and ends
// on a listed entry.
const uint32_t kListedMode1[] = {
    0x8080eb, 0x808102,                      // between SEP #$20 at $80E9 and REP #$20 at $8102
    0x8084bd, 0x8084c0, 0x8084df, 0x8084e2,  // INC $0048, REP, STZ $0048, REP
    0x808b25, 0x808b27, 0x808b28, 0x808b29, 0x808b2b, 0x808b2d, 0x808b30, 0x808b31,
    0x808b32, 0x808b34, 0x808b37, 0x808b38, 0x808b39, 0x808b3b, 0x808b3d, 0x808b3f,
    0x809303, 0x80930a, 0x8093c7, 0x8093d2,  // page 2024 lists these two runs by their bytes
};

TEST(Entries80Low, ModeOneRunsMatchTheListedEntries) {
  const EntData& d = data();
  auto listed = [](uint32_t a) {
    return std::find(std::begin(kListedMode1), std::end(kListedMode1), a) != std::end(kListedMode1);
  };
  for (uint32_t a : kListedMode1) {
    bool in = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      bool mode1 = r.kind == entRun ? (r.modes & 2) != 0 : r.kind == entChain && r.modeN[1] > 0;
      return mode1 && holds(r, a);
    });
    EXPECT_TRUE(in) << hex(a);
  }
  for (const EntRange& r : d.ranges) {
    if (r.kind != entRun || !(r.modes & 2)) continue;
    EXPECT_TRUE(listed(r.start)) << where(r) << ": " << hex(r.start);
    EXPECT_TRUE(listed(r.end)) << where(r) << ": " << hex(r.end);
  }
}

// Routine names: unique, gm_ names, and each routine entry lies inside a run of its page;
// the three direction tables are ROM data and lie in a gap.
TEST(Entries80Low, SymbolsNameRoutineEntries) {
  const EntData& d = data();
  const std::vector<std::string> tables = {"gm_dirMirrorTable", "gm_dirRoutineTable", "gm_dirCharTable"};
  for (size_t i = 0; i < d.syms.size(); i++) {
    const EntSym& s = d.syms[i];
    EXPECT_EQ(s.name.rfind("gm_", 0), 0u) << s.name;
    for (size_t j = i + 1; j < d.syms.size(); j++) {
      EXPECT_NE(s.addr, d.syms[j].addr) << s.name << " and " << d.syms[j].name;
      EXPECT_NE(s.name, d.syms[j].name);
    }
    bool inRun = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return isSpan(r) && pageOf(r.start) == pageOf(s.addr) && holds(r, s.addr);
    });
    bool isTable = std::find(tables.begin(), tables.end(), s.name) != tables.end();
    EXPECT_EQ(inRun, !isTable) << s.name << " at " << hex(s.addr);
  }
}

}  // namespace
