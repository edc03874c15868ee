// The entry data of $98:A800-$D7FF (pages 262a-2635) against what the page descriptions
// state independently of the records: the page table's totals and mode splits, the runs
// as the descriptions list them (some written here as one record per routine), the
// routine totals they give, the chain table of $98:BC00-$D7FF, the byte stretches that
// hold no entries, and the names of routines and tables. Nothing here needs the game's
// image; what only a decode can confirm is the generator's to check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const EntData& data() {
  static const EntData d = loadEntryFiles({
      VLT_SOURCE_DIR "/gen/entries/98/a800-bbff.txt",
      VLT_SOURCE_DIR "/gen/entries/98/bc00-d7ff.txt",
  });
  return d;
}

// The modes a record's entries have: a run's own, a chain's from its per-mode counts.
uint8_t entryModes(const EntRange& r) {
  if (r.kind != entChain) return r.modes;
  uint8_t m = 0;
  for (int i = 0; i < 4; i++)
    if (r.modeN[i] > 0) m |= 1 << i;
  return m;
}

// Entries a record states for one mode; -1 when it states none. A chain's split names the
// modes it has entries in; the others hold none.
int countFor(const EntRange& r, int mode) {
  if (r.kind == entRun) return (r.modes >> mode) & 1 ? r.n : 0;
  if (r.kind == entChain) {
    bool split = std::any_of(std::begin(r.modeN), std::end(r.modeN), [](int n) { return n >= 0; });
    return split ? std::max(r.modeN[mode], 0) : -1;
  }
  return (r.modes >> mode) & 1;
}

struct PageRow {
  uint32_t page;
  int total;
  int modes[4];
  uint16_t firstPc, lastPc;  // the first and the last compiled address
};

// The page table's rows for these pages.
const PageRow kPageTable[] = {
    {0x262a, 299, {242, 39, 1, 17}, 0xA801, 0xAAEC}, {0x262b, 355, {326, 29, 0, 0}, 0xAC60, 0xAFFE},
    {0x262c, 375, {374, 1, 0, 0}, 0xB001, 0xB3FD},   {0x262d, 385, {318, 67, 0, 0}, 0xB400, 0xB7CC},
    {0x262e, 308, {253, 55, 0, 0}, 0xB8CC, 0xBBFC},  {0x262f, 446, {355, 77, 7, 7}, 0xBC00, 0xBFFF},
    {0x2630, 230, {217, 13, 0, 0}, 0xC000, 0xC30D},  {0x2631, 110, {91, 19, 0, 0}, 0xC67F, 0xC7FF},
    {0x2632, 419, {330, 89, 0, 0}, 0xC802, 0xCBFE},  {0x2633, 422, {336, 86, 0, 0}, 0xCC01, 0xCFFD},
    {0x2634, 146, {139, 0, 7, 0}, 0xD000, 0xD364},   {0x2635, 1, {0, 1, 0, 0}, 0xD7B7, 0xD7B7},
};

TEST(Entries98Screens, ParsesWithoutErrors) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  EXPECT_FALSE(d.ranges.empty());
}

// Every page is stated with the table's counts and spans its first to its last compiled
// address; every record of it states its own counts, which add up to the page's mode by
// mode; the generator's own check agrees.
TEST(Entries98Screens, EveryPageAddsUpToThePageTable) {
  const EntData& d = data();
  ASSERT_EQ(d.pages.size(), std::size(kPageTable));
  for (const PageRow& row : kPageTable) {
    const EntPage* it = findPage(d, row.page);
    ASSERT_NE(it, nullptr) << "no page record for " << std::hex << row.page;
    EXPECT_EQ(it->total, row.total) << std::hex << row.page;
    int sums[4] = {0, 0, 0, 0};
    uint32_t first = 0xFFFFFF, last = 0;
    for (const EntRange& r : d.ranges) {
      if (pageOf(r.start) != row.page) continue;
      first = std::min(first, r.start);
      last = std::max(last, r.end);
      for (int m = 0; m < 4; m++) {
        int n = countFor(r, m);
        EXPECT_GE(n, 0) << where(r) << ": no count for mode " << m;
        sums[m] += std::max(n, 0);
      }
    }
    EXPECT_EQ(first, 0x980000u + row.firstPc) << std::hex << row.page;
    EXPECT_EQ(last, 0x980000u + row.lastPc) << std::hex << row.page;
    for (int m = 0; m < 4; m++) {
      EXPECT_EQ(it->modes[m], row.modes[m]) << std::hex << row.page << " m" << m;
      EXPECT_EQ(sums[m], row.modes[m]) << std::hex << row.page << " m" << m;
    }
  }
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  EXPECT_NE(report.find("12 pages: 12 add up"), std::string::npos) << report;
}

// Entry totals that the descriptions give for address ranges: runs as they list them
// where the data writes one record per routine, and the totals of routines and pages.
struct RangeTotal {
  uint32_t first, last;
  uint8_t modes;
  int entries;
};
const RangeTotal kRangeTotals[] = {
    {0x98a801, 0x98a874, 0xF, 52},   // the end of the IRQ hook (51), the options screen's first
    {0x98a873, 0x98aaec, 0x1, 220},  // the hook's RTL; the options screen and its text (219/29)
    {0x98a873, 0x98aaec, 0x2, 29},   //
    {0x98a91b, 0x98aaec, 0x1, 186},  // one run as listed
    {0x98ac00, 0x98ae6e, 0xF, 176},  // read-back, HDMA table, selection and input
    {0x98aced, 0x98ae3a, 0x1, 135},  // one run as listed
    {0x98ae6f, 0x98af48, 0x1, 104},  // one run as listed
    {0x98af51, 0x98af94, 0x1, 36},   // one run as listed
    {0x98af94, 0x98affe, 0xF, 40},   // the button-configuration screen, in its first page
    {0x98b001, 0x98b05e, 0xF, 32},   //   and in its second
    {0x98b003, 0x98b21a, 0x1, 208},  // one run as listed
    {0x98b293, 0x98b3fd, 0x1, 166},  // one run as listed
    {0x98b293, 0x98b3e6, 0x1, 151},  // input and slot search
    {0x98b400, 0x98b5c6, 0x1, 213},  // one run as listed
    {0x98b682, 0x98b7cc, 0xF, 147},  // the power-on screens and their text list
    {0x98ba2b, 0x98bb8a, 0x1, 132},  // one run as listed
    {0x98bbcd, 0x98bbfc, 0xF, 20},   // the head of the colour gradient
};

TEST(Entries98Screens, RunsAddUpToTheListedTotals) {
  const EntData& d = data();
  for (const RangeTotal& t : kRangeTotals) {
    int sum = 0;
    for (const EntRange& r : d.ranges) {
      if (r.kind != entRun || r.start < t.first || r.start > t.last) continue;
      EXPECT_LE(r.end, t.last) << where(r) << " reaches past " << hex(t.last);
      for (int m = 0; m < 4; m++)
        if ((t.modes >> m) & 1) sum += std::max(countFor(r, m), 0);
    }
    EXPECT_EQ(sum, t.entries) << hex(t.first) << "-" << hex(t.last) << " modes " << int(t.modes);
  }
}

// The chain table of $98:BC00-$D7FF. A chain that crosses a page boundary is written as
// two records: the first ends with the page's last entry, the second starts at `resume`
// in mode 0 (`firstPart` entries lie in the first page).
struct Chain {
  int number;
  uint32_t first;
  int mode;
  uint32_t last;
  int modes[4];
  uint32_t pageLast = 0, resume = 0;
  int firstPart = 0;
};
const Chain kChains[] = {
    {1, 0x98bc00, 1, 0x98bc5f, {37, 9, 0, 0}},
    {2, 0x98bc68, 0, 0x98bcbc, {17, 16, 0, 0}},
    {3, 0x98bcd1, 0, 0x98bd5a, {44, 19, 0, 0}},
    {4, 0x98bd9b, 0, 0x98bfd4, {245, 24, 0, 0}},
    {5, 0x98bf65, 1, 0x98bf73, {0, 9, 0, 0}},
    {6, 0x98bf65, 2, 0x98bf6c, {0, 0, 7, 0}},
    {7, 0x98bf65, 3, 0x98bf6c, {0, 0, 0, 7}},
    {8, 0x98bfe5, 0, 0x98c093, {71, 0, 0, 0}, 0x98bfff, 0x98c000, 12},
    {9, 0x98c09f, 0, 0x98c0f7, {25, 13, 0, 0}},
    {10, 0x98c113, 0, 0x98c14f, {21, 0, 0, 0}},
    {11, 0x98c163, 0, 0x98c1a2, {22, 0, 0, 0}},
    {12, 0x98c1e7, 0, 0x98c204, {11, 0, 0, 0}},
    {13, 0x98c260, 0, 0x98c2c9, {58, 0, 0, 0}},
    {14, 0x98c2d8, 0, 0x98c2ef, {15, 0, 0, 0}},
    {15, 0x98c2fe, 0, 0x98c30d, {6, 0, 0, 0}},
    {16, 0x98c67f, 0, 0x98c68d, {7, 0, 0, 0}},
    {17, 0x98c6f2, 0, 0x98c83b, {109, 19, 0, 0}, 0x98c7ff, 0x98c802, 103},
    {18, 0x98c86d, 1, 0x98c88a, {0, 18, 0, 0}},
    {19, 0x98c888, 0, 0x98c912, {56, 3, 0, 0}},
    {20, 0x98c943, 0, 0x98cc91, {317, 68, 0, 0}, 0x98cbfe, 0x98cc01, 317},
    {21, 0x98cc99, 0, 0x98cce3, {36, 0, 0, 0}},
    {22, 0x98ccf0, 0, 0x98cdce, {56, 43, 0, 0}},
    {23, 0x98cdd3, 0, 0x98d063, {213, 43, 0, 0}, 0x98cffd, 0x98d000, 219},
    {24, 0x98d0c6, 0, 0x98d13d, {56, 0, 0, 0}},
    {25, 0x98d0c6, 2, 0x98d0d0, {0, 0, 7, 0}},
    {26, 0x98d307, 0, 0x98d364, {46, 0, 0, 0}},
    {27, 0x98d7b7, 1, 0x98d7b7, {0, 1, 0, 0}},
};

TEST(Entries98Screens, ChainsMatchTheChainTable) {
  const EntData& d = data();
  std::set<const EntRange*> used;
  auto find = [&](uint32_t start, int mode) -> const EntRange* {
    for (const EntRange& r : d.ranges)
      if (r.kind == entChain && r.start == start && r.modes == (1 << mode)) return &r;
    return nullptr;
  };
  int total = 0;
  for (const Chain& c : kChains) {
    const EntRange* a = find(c.first, c.mode);
    ASSERT_NE(a, nullptr) << "chain " << c.number << " at " << hex(c.first);
    used.insert(a);
    int sums[4];
    for (int m = 0; m < 4; m++) sums[m] = std::max(a->modeN[m], 0);
    if (c.resume) {
      EXPECT_EQ(a->end, c.pageLast) << "chain " << c.number;
      EXPECT_EQ(a->n, c.firstPart) << "chain " << c.number;
      const EntRange* b = find(c.resume, 0);
      ASSERT_NE(b, nullptr) << "chain " << c.number << " resumes at " << hex(c.resume);
      used.insert(b);
      EXPECT_EQ(pageOf(b->start), pageOf(a->start) + 1) << "chain " << c.number;
      EXPECT_EQ(b->end, c.last) << "chain " << c.number;
      for (int m = 0; m < 4; m++) sums[m] += std::max(b->modeN[m], 0);
    } else {
      EXPECT_EQ(a->end, c.last) << "chain " << c.number;
    }
    for (int m = 0; m < 4; m++) {
      EXPECT_EQ(sums[m], c.modes[m]) << "chain " << c.number << " m" << m;
      total += sums[m];
    }
  }
  EXPECT_EQ(total, 1774);
  for (const EntRange& r : d.ranges)
    if (r.start >= 0x98bc00) {
      EXPECT_EQ(r.kind, entChain) << where(r);
      EXPECT_EQ(used.count(&r), 1u) << where(r) << ": not a chain of the table";
    } else {
      EXPECT_EQ(r.kind, entRun) << where(r);
    }
}

// An instruction belongs to the page of its opcode: every record's last instruction
// starts in the page where the record starts, and that page has a page record.
TEST(Entries98Screens, EveryRecordLiesInsideItsPage) {
  const EntData& d = data();
  for (const EntRange& r : d.ranges) {
    EXPECT_FALSE(r.endLast) << where(r);
    EXPECT_LE(r.start, r.end) << where(r);
    EXPECT_LE(r.end, pageEnd(pageOf(r.start))) << where(r) << ": " << hex(r.start) << "-" << hex(r.end);
    bool paged = findPage(d, pageOf(r.start)) != nullptr;
    EXPECT_TRUE(paged) << where(r);
  }
}

// Records of one page and mode share addresses only where the descriptions say the same
// bytes are decoded twice: gm_soundRequest in mode 1 inside the chain that holds its
// mode-0 code (whose SEPs give it mode-1 entries too), and the mode-1 data decode that
// runs into the first instruction of gm_rankScreenDrawNumbers.
struct Overlap {
  uint32_t a, b;
};
const Overlap kOverlaps[] = {{0x98bd9b, 0x98bf65}, {0x98c86d, 0x98c888}};

TEST(Entries98Screens, RecordsOverlapOnlyWhereStated) {
  const EntData& d = data();
  int seen = 0;
  for (size_t i = 0; i < d.ranges.size(); i++)
    for (size_t j = i + 1; j < d.ranges.size(); j++) {
      const EntRange& x = d.ranges[i];
      const EntRange& y = d.ranges[j];
      if (pageOf(x.start) != pageOf(y.start) || !(entryModes(x) & entryModes(y))) continue;
      if (x.end < y.start || y.end < x.start) continue;
      uint32_t a = std::min(x.start, y.start), b = std::max(x.start, y.start);
      bool listed = std::any_of(std::begin(kOverlaps), std::end(kOverlaps),
                                [&](const Overlap& o) { return o.a == a && o.b == b; });
      EXPECT_TRUE(listed) << where(x) << " and " << where(y) << " overlap";
      seen += listed;
    }
  EXPECT_EQ(seen, static_cast<int>(std::size(kOverlaps)));
}

// Byte stretches that the descriptions list as holding no entry: data, operand bytes of
// an instruction of the page before, code that only the interpreter runs.
struct Gap {
  uint32_t first, last;
};
const Gap kGaps[] = {
    {0x98a800, 0x98a800}, {0x98aaed, 0x98abff},  // branch offset of $A7FF; texts and tables
    {0x98ac00, 0x98ac5f}, {0x98acb9, 0x98acec}, {0x98ae3b, 0x98ae6e}, {0x98af49, 0x98af50}, {0x98afff, 0x98afff},
    {0x98b000, 0x98b000}, {0x98b21b, 0x98b292}, {0x98b3fe, 0x98b3ff},  //
    {0x98b5c7, 0x98b5cf}, {0x98b615, 0x98b681}, {0x98b7cd, 0x98b7ff},  //
    {0x98b800, 0x98b8cb}, {0x98bb8b, 0x98bb92}, {0x98bbc9, 0x98bbcc}, {0x98bbfd, 0x98bbff},
    {0x98bc60, 0x98bc67}, {0x98bcbd, 0x98bcd0}, {0x98bd5b, 0x98bd9a}, {0x98bfd5, 0x98bfe4},
    {0x98c095, 0x98c09e}, {0x98c0f8, 0x98c112}, {0x98c150, 0x98c162}, {0x98c1a3, 0x98c1e6},
    {0x98c205, 0x98c25f}, {0x98c2ca, 0x98c2d7}, {0x98c2f0, 0x98c2fd}, {0x98c30e, 0x98c3ff},
    {0x98c400, 0x98c67e}, {0x98c68e, 0x98c6f1}, {0x98c800, 0x98c801}, {0x98c83c, 0x98c86c},
    {0x98c913, 0x98c942}, {0x98cc00, 0x98cc00}, {0x98cc92, 0x98cc98}, {0x98cce4, 0x98ccef},
    {0x98cdcf, 0x98cdd2}, {0x98d064, 0x98d0c5}, {0x98d13e, 0x98d306}, {0x98d365, 0x98d3ff},
    {0x98d400, 0x98d7b6}, {0x98d7b8, 0x98d7ff},
};

TEST(Entries98Screens, ListedStretchesHoldNoEntries) {
  const EntData& d = data();
  for (const Gap& g : kGaps) {
    ASSERT_EQ(pageOf(g.first), pageOf(g.last)) << hex(g.first);
    for (const EntRange& r : d.ranges)
      EXPECT_FALSE(r.start <= g.last && r.end >= g.first)
          << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " reaches into " << hex(g.first) << "-"
          << hex(g.last);
  }
}

// Names: gm_ names, none used twice (aliases included), none at two addresses; a routine's
// name lies inside a record of its page, a table's in a stretch without entries.
const char* kTables[] = {
    "gm_buttonConfigLabelPtrs", "gm_buttonConfigNamePtrs", "gm_buttonConfigLines", "gm_soundDelays",
    "gm_animSoundLists",        "gm_animSoundEntries",     "gm_animSoundRoutines", "gm_hitSoundLists",
    "gm_hitSoundEntries",       "gm_charSounds",           "gm_rankTableDefaults", "gm_rankScreenTitle",
    "gm_nameGridMask",          "gm_nameCursorX",          "gm_nameCursorY",       "gm_nameSlotOffsets",
    "gm_nameEntryTexts",
    "gm_attackLists",           "gm_scoreAmounts",         "gm_blockEffects",      "gm_hitEffects",
};

TEST(Entries98Screens, NamesAreUniqueAndLieWhereTheyBelong) {
  const EntData& d = data();
  std::set<std::string> names;
  std::set<uint32_t> addrs;
  for (const EntSym& s : d.syms) {
    EXPECT_TRUE(addrs.insert(s.addr).second) << hex(s.addr) << " named twice";
    std::vector<std::string> all = s.aliases;
    all.push_back(s.name);
    for (const std::string& n : all) {
      EXPECT_EQ(n.rfind("gm_", 0), 0u) << n;
      EXPECT_TRUE(names.insert(n).second) << n << " used twice";
    }
    bool inRecord = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return pageOf(r.start) == pageOf(s.addr) && r.start <= s.addr && s.addr <= r.end;
    });
    bool table = std::find(std::begin(kTables), std::end(kTables), s.name) != std::end(kTables);
    EXPECT_EQ(inRecord, !table) << s.name << " at " << hex(s.addr);
  }
}

}  // namespace
