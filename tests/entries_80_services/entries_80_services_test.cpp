// The entry data of $80:9800-$A7FF and $80:E400-$FFFF (pages 2026-2029 and 2039-203f)
// against what the page descriptions state independently of the run lists: the page totals
// and mode splits, the count of every listed run or routine range and of every share of a
// page, the bytes without entries, the decodes of inline parameters with the resume points
// of their calls, the mode-1 stretches, the extra modes of the interrupt handlers and the
// routine names. Nothing here needs the game's image; the counts that only a decode can
// confirm are the generator's to check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const EntData& data() {
  static const EntData d = loadEntryFiles({
      VLT_SOURCE_DIR "/gen/entries/80/9800-a7ff.txt",
      VLT_SOURCE_DIR "/gen/entries/80/e400-ffff.txt",
  });
  return d;
}

// The entries per mode that a record states; -1 where it states no count.
int statedCount(const EntRange& r, int mode) {
  if (r.kind == entAt) return (r.modes >> mode) & 1;
  if (r.kind == entRun) return ((r.modes >> mode) & 1) ? r.n : 0;
  bool split = r.modeN[0] >= 0 || r.modeN[1] >= 0 || r.modeN[2] >= 0 || r.modeN[3] >= 0;
  return split ? std::max(r.modeN[mode], 0) : -1;
}

// ---------------------------------------------------------------------------------------
// Page totals and splits of the page table.

struct PageRow {
  uint32_t page;
  int total;
  int modes[4];
};

const PageRow kPageTable[] = {
    {0x2026, 431, {431, 0, 0, 0}},  {0x2027, 349, {349, 0, 0, 0}},  {0x2028, 372, {366, 6, 0, 0}},
    {0x2029, 461, {415, 46, 0, 0}}, {0x2039, 372, {328, 44, 0, 0}}, {0x203a, 376, {323, 53, 0, 0}},
    {0x203b, 421, {395, 26, 0, 0}}, {0x203c, 393, {357, 36, 0, 0}}, {0x203d, 347, {299, 48, 0, 0}},
    {0x203e, 263, {260, 3, 0, 0}},  {0x203f, 347, {293, 41, 2, 11}},
};

TEST(Entries80Services, ParsesWithoutErrors) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  EXPECT_FALSE(d.ranges.empty());
}

TEST(Entries80Services, PagesMatchThePageTable) {
  const EntData& d = data();
  ASSERT_EQ(d.pages.size(), std::size(kPageTable));
  for (const PageRow& row : kPageTable) {
    expectPageRecord(d, row.page, row.total, row.modes);
  }
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  // Every page adds up without the image; 2028's real code between the parameter lists is
  // counted by its stretches.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 12) << report;
  EXPECT_NE(report.find("11 pages: 11 add up, 0 do not, 0 need the image"), std::string::npos) << report;
}

// ---------------------------------------------------------------------------------------
// Counts of the listed runs and routine ranges, and of the shares of a page that each
// description compiles: the records that start inside [first, last] state exactly these
// counts per mode. Where a record there states no count (the real code between inline
// parameters), only the number of decodes is checked and the rest must not exceed the row.

struct CountRow {
  uint32_t first, last;
  int modes[4];
  int decodes;  // of those, entries that decode parameter bytes (`at` records)
};

const CountRow kCountRows[] = {
    // rc_chunk_2026: its three runs, and its shares of the hit and the banner descriptions.
    {0x809802, 0x8099aa, {195}, 0},
    {0x8099b6, 0x809b6f, {199}, 0},
    {0x809ba2, 0x809bff, {37}, 0},
    {0x809802, 0x809a48, {259}, 0},
    {0x809a49, 0x809bff, {172}, 0},
    // rc_chunk_2027: six runs; shares 34 (banner end), 123 (set-up), 192 (round end).
    {0x809c00, 0x809c52, {34}, 0},
    {0x809c69, 0x809cdd, {48}, 0},
    {0x809cfe, 0x809dc1, {75}, 0},
    {0x809e0d, 0x809eaa, {60}, 0},
    {0x809eb4, 0x809ff5, {128}, 0},
    {0x809ff6, 0x80a000, {4}, 0},
    {0x809c53, 0x809e0c, {123}, 0},
    {0x809e0d, 0x809fff, {192}, 0},
    // rc_chunk_2028: its stretches (with their decodes) and its two shares.
    {0x80a001, 0x80a16c, {152}, 14},
    {0x80a175, 0x80a179, {2}, 1},
    {0x80a17b, 0x80a182, {0, 4}, 4},
    {0x80a193, 0x80a1ac, {12}, 0},
    {0x80a1fe, 0x80a255, {46}, 0},
    {0x80a256, 0x80a275, {17}, 0},
    {0x80a276, 0x80a280, {5}, 0},
    {0x80a281, 0x80a2b6, {26}, 0},
    {0x80a2b7, 0x80a36b, {72}, 10},
    {0x80a36d, 0x80a370, {0, 2}, 0},
    {0x80a372, 0x80a375, {4}, 0},
    {0x80a3ab, 0x80a3fd, {30}, 5},
    {0x80a001, 0x80a2b6, {260, 4}, 19},
    {0x80a2b7, 0x80a3fd, {106, 2}, 15},
    // rc_chunk_2029: the run table and the shares of four descriptions.
    {0x80a400, 0x80a576, {169}, 0},
    {0x80a58f, 0x80a633, {80}, 0},
    {0x80a64c, 0x80a679, {23}, 0},
    {0x80a696, 0x80a6a8, {9}, 0},
    {0x80a6c3, 0x80a6d0, {7}, 0},
    {0x80a6ed, 0x80a6ff, {9}, 0},
    {0x80a706, 0x80a709, {2}, 0},
    {0x80a721, 0x80a73b, {18}, 0},
    {0x80a749, 0x80a7ff, {98, 3}, 0},  // holds the mode-1 runs of gm_waitOneFrame
    {0x80a67b, 0x80a694, {0, 11}, 0},
    {0x80a6aa, 0x80a6c1, {0, 10}, 0},
    {0x80a6d2, 0x80a6eb, {0, 11}, 0},
    {0x80a701, 0x80a704, {0, 2}, 0},
    {0x80a70b, 0x80a71f, {0, 9}, 0},
    {0x80a79b, 0x80a79c, {0, 2}, 0},
    {0x80a7a7, 0x80a7a7, {0, 1}, 0},
    {0x80a400, 0x80a58e, {169}, 0},
    {0x80a58f, 0x80a65d, {88}, 0},
    {0x80a65e, 0x80a7cf, {134, 46}, 0},
    {0x80a7d0, 0x80a7ff, {24}, 0},
    // rc_chunk_2039: the run table (two BRK-split rows) and three shares.
    {0x80e400, 0x80e46a, {44}, 0},
    {0x80e474, 0x80e4b3, {25}, 0},
    {0x80e4bc, 0x80e55d, {59}, 0},
    {0x80e566, 0x80e56f, {4}, 0},
    {0x80e57b, 0x80e5a6, {16}, 0},
    {0x80e5aa, 0x80e5c9, {12}, 0},
    {0x80e5d0, 0x80e5d9, {4}, 0},
    {0x80e5fa, 0x80e615, {11}, 0},
    {0x80e619, 0x80e61c, {2}, 0},
    {0x80e625, 0x80e634, {7}, 0},
    {0x80e635, 0x80e644, {7}, 0},
    {0x80e649, 0x80e649, {1}, 0},
    {0x80e658, 0x80e66e, {8}, 0},
    {0x80e6a9, 0x80e6fd, {30}, 0},
    {0x80e70f, 0x80e713, {2}, 0},
    {0x80e722, 0x80e78b, {51}, 0},
    {0x80e79a, 0x80e7bc, {17}, 0},
    {0x80e7ce, 0x80e7fe, {28}, 0},
    {0x80e64b, 0x80e656, {0, 5}, 0},
    {0x80e670, 0x80e6a7, {0, 23}, 0},
    {0x80e6ff, 0x80e70d, {0, 6}, 0},
    {0x80e715, 0x80e720, {0, 5}, 0},
    {0x80e78d, 0x80e798, {0, 5}, 0},
    {0x80e400, 0x80e648, {191}, 0},
    {0x80e649, 0x80e77c, {86, 39}, 0},
    {0x80e77d, 0x80e7fe, {51, 5}, 0},
    // rc_chunk_203a: the run table and four shares.
    {0x80e801, 0x80e8d8, {93}, 0},
    {0x80e8fc, 0x80e903, {5}, 0},
    {0x80e922, 0x80e922, {1}, 0},
    {0x80e924, 0x80e93d, {14}, 0},
    {0x80e944, 0x80e97b, {25}, 0},
    {0x80e984, 0x80e9b3, {25}, 0},
    {0x80e9c2, 0x80e9c7, {4}, 0},
    {0x80e9d3, 0x80ea16, {31}, 0},
    {0x80ea20, 0x80ea44, {17, 3}, 0},  // holds the mode-1 rows $EA22 and $EA2D-$EA30
    {0x80ea4a, 0x80ea4b, {2}, 0},
    {0x80ea58, 0x80ea62, {5}, 0},
    {0x80ea72, 0x80ea76, {2}, 0},
    {0x80ea7f, 0x80ea93, {9}, 0},
    {0x80eb08, 0x80eb9b, {54}, 0},
    {0x80eb9c, 0x80eba8, {5}, 0},
    {0x80ebb1, 0x80ebff, {31}, 0},
    {0x80e8da, 0x80e8fb, {0, 13}, 0},
    {0x80e905, 0x80e921, {0, 11}, 0},
    {0x80e93f, 0x80e942, {0, 2}, 0},
    {0x80e97d, 0x80e982, {0, 3}, 0},
    {0x80e9b5, 0x80e9c0, {0, 5}, 0},
    {0x80e9c9, 0x80e9d1, {0, 4}, 0},
    {0x80ea18, 0x80ea1e, {0, 3}, 0},
    {0x80ea22, 0x80ea22, {0, 1}, 0},
    {0x80ea2d, 0x80ea30, {0, 2}, 0},
    {0x80ea4d, 0x80ea57, {0, 6}, 0},
    {0x80ebaa, 0x80ebaf, {0, 3}, 0},
    {0x80e801, 0x80e859, {36}, 0},
    {0x80e924, 0x80ea30, {108, 20}, 0},
    {0x80eb08, 0x80ebff, {90, 3}, 0},
    // rc_chunk_203b: the run table and its three shares.
    {0x80ec01, 0x80ecba, {71}, 0},
    {0x80ecd4, 0x80ed17, {40}, 0},
    {0x80ed38, 0x80ee31, {118}, 0},
    {0x80ee33, 0x80ee46, {0, 14}, 0},
    {0x80ee48, 0x80ee55, {6}, 0},
    {0x80ee57, 0x80ee5c, {0, 6}, 0},
    {0x80ee5e, 0x80eea3, {41}, 0},
    {0x80eec4, 0x80ef32, {48}, 0},
    {0x80ef34, 0x80ef41, {0, 6}, 0},
    {0x80ef43, 0x80effe, {71}, 0},
    {0x80ec01, 0x80ee2d, {225}, 0},
    {0x80ee2e, 0x80eec3, {51, 20}, 0},
    {0x80eec4, 0x80effe, {119, 6}, 0},
    // rc_chunk_203c, by routine.
    {0x80f001, 0x80f088, {56}, 0},
    {0x80f089, 0x80f1b4, {108}, 0},
    {0x80f1b5, 0x80f1bf, {6}, 0},
    {0x80f1c0, 0x80f1f5, {23}, 0},
    {0x80f1f6, 0x80f338, {96, 26}, 0},
    {0x80f339, 0x80f339, {1}, 0},
    {0x80f33a, 0x80f351, {11}, 0},
    {0x80f352, 0x80f3ef, {49, 10}, 0},
    {0x80f3f0, 0x80f3f2, {2}, 0},
    {0x80f3f3, 0x80f3ff, {5}, 0},
    // rc_chunk_203d and rc_chunk_203e, by routine.
    {0x80f400, 0x80f4ab, {49, 14}, 0},
    {0x80f4c4, 0x80f53c, {45}, 0},
    {0x80f563, 0x80f5ea, {38, 15}, 0},
    {0x80f5eb, 0x80f7fe, {167, 19}, 0},
    {0x80f801, 0x80f869, {38}, 0},
    {0x80f86a, 0x80f876, {5}, 0},
    {0x80f926, 0x80f94b, {13}, 0},
    {0x80f991, 0x80f991, {1}, 0},
    {0x80f992, 0x80fa2c, {58}, 0},
    {0x80fa2d, 0x80fa40, {8}, 0},
    {0x80fa41, 0x80fa54, {8}, 0},
    {0x80fa55, 0x80fa81, {17}, 0},
    {0x80fa82, 0x80fab2, {31}, 0},
    {0x80fab3, 0x80fae2, {21}, 0},
    {0x80fae3, 0x80fb23, {27}, 0},
    {0x80fb24, 0x80fb46, {11}, 0},
    {0x80fbbb, 0x80fbf2, {16, 3}, 0},
    {0x80fbf3, 0x80fbff, {6}, 0},
    // rc_chunk_203f, by routine; the handlers with their modes.
    {0x80fc01, 0x80fc50, {31}, 0},
    {0x80fc77, 0x80fc9d, {16}, 0},
    {0x80fc9e, 0x80fca9, {4}, 0},
    {0x80fcaa, 0x80fccf, {16}, 0},
    {0x80fcd0, 0x80fd29, {44}, 0},
    {0x80fd2a, 0x80fdab, {52}, 0},
    {0x80fdba, 0x80fdcb, {9}, 0},
    {0x80fdcc, 0x80fe09, {25}, 0},
    {0x80fe0a, 0x80fe48, {23}, 0},
    {0x80feca, 0x80feca, {1}, 0},
    {0x80fecb, 0x80fed9, {6}, 0},
    {0x80fedf, 0x80feef, {8}, 0},
    {0x80fef0, 0x80fef0, {1}, 0},
    {0x80fef8, 0x80ff71, {35, 26, 2, 2}, 0},
    {0x80ff72, 0x80ff72, {1}, 0},
    {0x80ff79, 0x80ffa3, {21, 15, 0, 9}, 0},
};

TEST(Entries80Services, ListedRunsAndSharesHaveTheirCounts) {
  const EntData& d = data();
  for (const CountRow& row : kCountRows) {
    SCOPED_TRACE(hex(row.first) + "-" + hex(row.last));
    int sum[4] = {0, 0, 0, 0};
    int decodes = 0;
    bool counted = true;
    for (const EntRange& r : d.ranges) {
      if (r.start < row.first || r.start > row.last) continue;
      if (r.kind == entAt) decodes++;
      for (int m = 0; m < 4; m++) {
        int n = statedCount(r, m);
        if (n < 0) counted = false;
        sum[m] += std::max(n, 0);
      }
    }
    for (int m = 0; m < 4; m++) {
      if (counted)
        EXPECT_EQ(sum[m], row.modes[m]) << "m" << m;
      else
        EXPECT_LE(sum[m], row.modes[m]) << "m" << m;
    }
    // The decodes of ff97 m1 are an extra mode, not parameter bytes.
    if (row.first != 0x80ff79) {
      EXPECT_EQ(decodes, row.decodes);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Every record lies inside its page: a run starts in a page with a page record, and its
// last instruction starts there too (with end=last, at most three operand bytes beyond).

TEST(Entries80Services, EveryRecordLiesInsideItsPage) {
  const EntData& d = data();
  auto hasPage = [&](uint32_t page) { return findPage(d, page) != nullptr; };
  for (const EntRange& r : d.ranges) {
    uint32_t page = pageOf(r.start);
    EXPECT_TRUE(hasPage(page)) << where(r) << ": " << hex(r.start) << " has no page record";
    uint32_t limit = pageEnd(page) + (r.endLast ? 3 : 0);
    EXPECT_LE(r.end, limit) << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " leaves its page";
  }
}

// ---------------------------------------------------------------------------------------
// Runs of one page and mode never overlap, with one stated exception: the BRK decoded at
// $9FF5 takes the first byte of the next run as its signature byte. The two other BRKs that
// a run ends with are followed by a run that starts at their signature byte.

TEST(Entries80Services, RunsOfOneModeOverlapOnlyWhereStated) {
  const EntData& d = data();
  std::vector<const EntRange*> spans;
  for (const EntRange& r : d.ranges)
    if (isSpan(r)) spans.push_back(&r);
  int shared = 0;
  for (size_t i = 0; i < spans.size(); i++) {
    for (size_t j = i + 1; j < spans.size(); j++) {
      const EntRange& x = *spans[i];
      const EntRange& y = *spans[j];
      if (pageOf(x.start) != pageOf(y.start) || !(reachableModes(x) & reachableModes(y))) continue;
      if (x.end < y.start || y.end < x.start) continue;
      const EntRange& a = x.start <= y.start ? x : y;
      const EntRange& b = x.start <= y.start ? y : x;
      if (a.start == 0x809eb4 && b.start == 0x809ff6 && a.endLast && a.end == b.start) {
        shared++;
        continue;
      }
      ADD_FAILURE() << where(a) << " and " << where(b) << " overlap: " << hex(a.start) << "-" << hex(a.end) << ", "
                    << hex(b.start) << "-" << hex(b.end);
    }
  }
  EXPECT_EQ(shared, 1);
}

struct BrkRestart {
  uint32_t brk, next;
};
const BrkRestart kBrkRestarts[] = {
    {0x809ff5, 0x809ff6},  // decoded from the option byte of a text list
    {0x80e634, 0x80e635},  // in gm_setOpponentAnim, reached by no caller
    {0x80eb9b, 0x80eb9c},  // decoded from the option byte after the JSL at $EB94
};

TEST(Entries80Services, RunsRestartAtABrksSignatureByte) {
  const EntData& d = data();
  for (const BrkRestart& b : kBrkRestarts) {
    SCOPED_TRACE(hex(b.brk));
    auto ends = std::find_if(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return isSpan(r) && ((!r.endLast && r.end == b.brk) || (r.endLast && r.end == b.brk + 1));
    });
    auto starts = std::find_if(d.ranges.begin(), d.ranges.end(),
                               [&](const EntRange& r) { return isSpan(r) && r.start == b.next; });
    EXPECT_NE(ends, d.ranges.end()) << "no run ends with the BRK";
    EXPECT_NE(starts, d.ranges.end()) << "no run starts at its signature byte";
  }
}

// ---------------------------------------------------------------------------------------
// Bytes that the descriptions list as holding no entries: no run or chain of the page
// reaches into them. The decodes that lie inside the two uncompiled stretches of page 2028
// are single entries and are checked below.

struct Gap {
  uint32_t first, last;
};
const Gap kGaps[] = {
    {0x809800, 0x809801}, {0x8099ab, 0x8099b5}, {0x809b70, 0x809ba1},  // 2026
    {0x809c53, 0x809c68}, {0x809cde, 0x809cfd}, {0x809dc2, 0x809e0c},  // 2027
    {0x809eab, 0x809eb3},                                              // after the BRK's byte
    {0x80a000, 0x80a000}, {0x80a167, 0x80a174}, {0x80a17d, 0x80a192},  // 2028
    {0x80a1af, 0x80a1fd}, {0x80a376, 0x80a3aa},                        //
    {0x80a577, 0x80a58e}, {0x80a634, 0x80a64b}, {0x80a73c, 0x80a748},  // 2029
    {0x80e46b, 0x80e473}, {0x80e4b4, 0x80e4bb}, {0x80e560, 0x80e565},  // 2039
    {0x80e572, 0x80e57a}, {0x80e5a7, 0x80e5a9}, {0x80e5ca, 0x80e5cf},  //
    {0x80e5dc, 0x80e5f9}, {0x80e616, 0x80e618}, {0x80e61f, 0x80e624},  //
    {0x80e645, 0x80e648}, {0x80e7be, 0x80e7cd},                        //
    {0x80e800, 0x80e800}, {0x80e923, 0x80e923}, {0x80ea45, 0x80ea49},  // 203a
    {0x80ea63, 0x80ea71}, {0x80ea77, 0x80ea7e}, {0x80ea94, 0x80eb07},  //
    {0x80ec00, 0x80ec00}, {0x80ecbd, 0x80ecd3}, {0x80ed18, 0x80ed37},  // 203b
    {0x80eea4, 0x80eec3},                                              //
    {0x80f000, 0x80f000},                                              // 203c
    {0x80f4ac, 0x80f4c3}, {0x80f53d, 0x80f562},                        // 203d
    {0x80f877, 0x80f925}, {0x80f94c, 0x80f990}, {0x80fb47, 0x80fbba},  // 203e
    {0x80fc00, 0x80fc00}, {0x80fc51, 0x80fc76}, {0x80fdac, 0x80fdb9},  // 203f
    {0x80fe49, 0x80fec9}, {0x80feda, 0x80fede}, {0x80fef3, 0x80fef7},  //
    {0x80ff75, 0x80ff78}, {0x80ffa4, 0x80ffff},                        //
};

TEST(Entries80Services, ListedGapsHoldNoEntries) {
  const EntData& d = data();
  for (const Gap& g : kGaps) {
    ASSERT_EQ(pageOf(g.first), pageOf(g.last));
    for (const EntRange& r : d.ranges) {
      if (!isSpan(r) || pageOf(r.start) != pageOf(g.first)) continue;
      bool hit = r.start <= g.last && r.end >= g.first;
      EXPECT_FALSE(hit) << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " reaches into the gap "
                        << hex(g.first) << "-" << hex(g.last);
    }
  }
}

// The routines that the game only stores as data (hooks and callback routines) have no
// entry in any mode.
TEST(Entries80Services, DataOnlyRoutinesStayUncompiled) {
  const EntData& d = data();
  const uint32_t routines[] = {0x80f4ac, 0x80f53d, 0x80f540, 0x80f956, 0x80f95b, 0x80fb47, 0x80fc5f, 0x80feda};
  for (uint32_t a : routines)
    for (const EntRange& r : d.ranges)
      EXPECT_FALSE(holds(r, a)) << where(r) << " holds " << hex(a);
}

// ---------------------------------------------------------------------------------------
// Inline parameters. Page 2028: its `at` records are exactly the listed decodes, and the
// real code is cut at every text call and resumes behind the parameters (8 bytes after a
// JSL gm_textBlockInline, 5 after a JSR gm_textBoxInline), except after the two calls whose
// following code has no entries. Elsewhere the listed decodes lie inside the listed runs.

struct Decode {
  uint32_t addr;
  int mode;
};
const Decode kDecodes2028[] = {
    {0x80a044, 0}, {0x80a046, 0}, {0x80a049, 0}, {0x80a04b, 0}, {0x80a099, 0}, {0x80a09c, 0}, {0x80a09e, 0},
    {0x80a0a2, 0}, {0x80a0a4, 0}, {0x80a163, 0}, {0x80a166, 0}, {0x80a168, 0}, {0x80a169, 0}, {0x80a16c, 0},
    {0x80a179, 0}, {0x80a17b, 1}, {0x80a17e, 1}, {0x80a17f, 1}, {0x80a182, 1}, {0x80a2f1, 0}, {0x80a2f5, 0},
    {0x80a31d, 0}, {0x80a31f, 0}, {0x80a327, 0}, {0x80a336, 0}, {0x80a339, 0}, {0x80a345, 0}, {0x80a346, 0},
    {0x80a348, 0}, {0x80a3c0, 0}, {0x80a3d1, 0}, {0x80a3d3, 0}, {0x80a3e0, 0}, {0x80a3e2, 0},
};

struct InlineCall {
  uint32_t addr;
  int skip;          // bytes from the call's first byte to its resume point
  bool resumeCompiled;
};
const InlineCall kCalls2028[] = {
    {0x80a040, 8, true},  {0x80a095, 8, true},  {0x80a15f, 8, false}, {0x80a175, 8, false},
    {0x80a2ee, 5, true},  {0x80a319, 8, true},  {0x80a323, 8, true},  {0x80a332, 8, true},
    {0x80a341, 8, true},  {0x80a3bd, 5, true},  {0x80a3cd, 8, true},  {0x80a3dc, 8, true},
};

TEST(Entries80Services, Page2028DecodesAndResumePoints) {
  const EntData& d = data();
  std::set<std::pair<uint32_t, int>> listed, recorded;
  for (const Decode& x : kDecodes2028) listed.insert({x.addr, x.mode});
  for (const EntRange& r : d.ranges) {
    if (r.kind != entAt || pageOf(r.start) != 0x2028) continue;
    for (int m = 0; m < 4; m++)
      if (r.modes & (1 << m)) recorded.insert({r.start, m});
  }
  EXPECT_EQ(recorded, listed);
  EXPECT_EQ(listed.size(), 34u);

  for (const InlineCall& c : kCalls2028) {
    SCOPED_TRACE(hex(c.addr));
    bool endsAtCall = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return r.kind == entRun && (r.modes & 1) && !r.endLast && r.end == c.addr;
    });
    EXPECT_TRUE(endsAtCall) << "no run ends with the call";
    uint32_t resume = c.addr + c.skip;
    bool resumes = std::any_of(d.ranges.begin(), d.ranges.end(),
                               [&](const EntRange& r) { return isSpan(r) && r.start == resume; });
    EXPECT_EQ(resumes, c.resumeCompiled) << "resume point " << hex(resume);
    // No run of real code covers the parameter bytes.
    for (const EntRange& r : d.ranges) {
      if (isSpan(r)) {
        EXPECT_FALSE(r.start > c.addr && r.start < resume) << where(r);
      }
    }
  }
}

TEST(Entries80Services, OtherDecodesLieInsideTheirRuns) {
  const EntData& d = data();
  const uint32_t decodes[] = {
      0x809e1e, 0x809e20, 0x809ea6, 0x809ea9, 0x809f17, 0x809f19, 0x809ff2, 0x809ff5,  // 2027
      0x80a4cd, 0x80a4cf,                                                              // 2029
      0x80eb98, 0x80eb9b,                                                              // 203a
  };
  for (uint32_t a : decodes) {
    bool in = std::any_of(d.ranges.begin(), d.ranges.end(),
                          [&](const EntRange& r) { return r.kind == entRun && (r.modes & 1) && holds(r, a); });
    EXPECT_TRUE(in) << hex(a);
  }
  // Outside page 2028 the only single entry is the mode-1 SEP of the IRQ handler.
  for (const EntRange& r : d.ranges) {
    if (r.kind == entAt && pageOf(r.start) != 0x2028) {
      EXPECT_TRUE(r.start == 0x80ff97 && r.modes == 2) << where(r) << ": " << hex(r.start);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Mode-1 stretches as the descriptions list them: each lies inside a record that reaches
// mode 1, and every fixed mode-1 run begins and ends on a listed stretch.

const Gap kMode1Stretches[] = {
    {0x80a36d, 0x80a370},                                                                    // 2028
    {0x80a67b, 0x80a694}, {0x80a6aa, 0x80a6c1}, {0x80a6d2, 0x80a6eb}, {0x80a701, 0x80a704},  // 2029
    {0x80a70b, 0x80a71f}, {0x80a79b, 0x80a79c}, {0x80a7a7, 0x80a7a7},                        //
    {0x80e64b, 0x80e656}, {0x80e670, 0x80e6a7}, {0x80e6ff, 0x80e70d}, {0x80e715, 0x80e720},  // 2039
    {0x80e78d, 0x80e798},                                                                    //
    {0x80e8da, 0x80e8fb}, {0x80e905, 0x80e921}, {0x80e93f, 0x80e942}, {0x80e97d, 0x80e982},  // 203a
    {0x80e9b5, 0x80e9c0}, {0x80e9c9, 0x80e9d1}, {0x80ea18, 0x80ea1e}, {0x80ea22, 0x80ea22},  //
    {0x80ea2d, 0x80ea30}, {0x80ea4d, 0x80ea57}, {0x80ebaa, 0x80ebaf},                        //
    {0x80ee33, 0x80ee46}, {0x80ee57, 0x80ee5c}, {0x80ef34, 0x80ef41},                        // 203b
    {0x80f203, 0x80f208}, {0x80f20c, 0x80f21a}, {0x80f21e, 0x80f229}, {0x80f256, 0x80f261},  // 203c
    {0x80f265, 0x80f26f}, {0x80f31b, 0x80f31e}, {0x80f39b, 0x80f3a3}, {0x80f3aa, 0x80f3b2},  //
    {0x80f45a, 0x80f468}, {0x80f478, 0x80f483}, {0x80f4a3, 0x80f4a9},                        // 203d
    {0x80fbe1, 0x80fbe7},                                                                    // 203e
    {0x80ff20, 0x80ff2e}, {0x80ff41, 0x80ff6a}, {0x80ff8c, 0x80ff91}, {0x80ff99, 0x80ff9c},  // 203f
};

TEST(Entries80Services, ModeOneStretchesLieInRecordsOfThatMode) {
  const EntData& d = data();
  for (const Gap& s : kMode1Stretches) {
    bool in = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return (reachableModes(r) & 2) && holds(r, s.first) && holds(r, s.last);
    });
    EXPECT_TRUE(in) << hex(s.first) << "-" << hex(s.last);
  }
  for (const EntRange& r : d.ranges) {
    if (r.kind != entRun || !(r.modes & 2)) continue;
    // The handlers' entry instructions are compiled in every mode an interrupt can find.
    if (r.start == 0x80fef8 || r.start == 0x80ff79) continue;
    bool listed = std::any_of(std::begin(kMode1Stretches), std::end(kMode1Stretches),
                              [&](const Gap& s) { return s.first == r.start && s.last == r.end; });
    EXPECT_TRUE(listed) << where(r) << ": " << hex(r.start) << "-" << hex(r.end);
  }
}

// The interrupt handlers' extra modes: CLD and REP #$30 of the NMI handler in all four
// modes, the IRQ handler's nine entry instructions in modes 0, 1 and 3 (not 2), and the SEP
// #$20 at $FF97 in modes 0 and 1.
TEST(Entries80Services, HandlerEntriesHaveTheirExtraModes) {
  const EntData& d = data();
  auto modesAt = [&](uint32_t addr) {
    uint8_t m = 0;
    for (const EntRange& r : d.ranges) {
      if (r.kind == entAt && r.start == addr) m |= r.modes;
      if (r.kind == entRun && holds(r, addr)) m |= r.modes;
      if (r.kind == entChain && r.start == addr) m |= r.modes;
    }
    return m;
  };
  EXPECT_EQ(modesAt(0x80fef8), 0xF);
  EXPECT_EQ(modesAt(0x80fef9), 0xF);
  EXPECT_EQ(modesAt(0x80ff79), 0xB);
  EXPECT_EQ(modesAt(0x80ff85), 0xB);
  EXPECT_EQ(modesAt(0x80ff87), 0x1);
  EXPECT_EQ(modesAt(0x80ff97), 0x2);  // mode 0 comes from the chain from $FF87
  EXPECT_TRUE(std::any_of(d.ranges.begin(), d.ranges.end(), [](const EntRange& r) {
    return r.kind == entChain && r.start == 0x80ff87 && holds(r, 0x80ff97);
  }));
}

// ---------------------------------------------------------------------------------------
// Routine names: gm_ names, unique; each routine entry lies inside a record of its page;
// the ROM tables lie outside every record; the names that other descriptions give a
// routine are its aliases.

TEST(Entries80Services, SymbolsNameRoutineEntries) {
  const EntData& d = data();
  const std::vector<std::string> tables = {"gm_handicapFactors", "gm_bannerList", "gm_interludeThresholds"};
  std::set<std::string> names;
  for (size_t i = 0; i < d.syms.size(); i++) {
    const EntSym& s = d.syms[i];
    EXPECT_EQ(s.name.rfind("gm_", 0), 0u) << s.name;
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    for (const std::string& a : s.aliases) EXPECT_TRUE(names.insert(a).second) << a;
    for (size_t j = i + 1; j < d.syms.size(); j++) EXPECT_NE(s.addr, d.syms[j].addr) << s.name;
    bool inRun = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return isSpan(r) && pageOf(r.start) == pageOf(s.addr) && holds(r, s.addr);
    });
    bool isTable = std::find(tables.begin(), tables.end(), s.name) != tables.end();
    EXPECT_EQ(inRun, !isTable) << s.name << " at " << hex(s.addr);
  }
  auto aliases = [&](uint32_t addr) {
    for (const EntSym& s : d.syms)
      if (s.addr == addr) return s.aliases;
    return std::vector<std::string>{};
  };
  EXPECT_EQ(aliases(0x809cfe), (std::vector<std::string>{"gm_setupPlayer1Defaults"}));
  EXPECT_EQ(aliases(0x80eb08), (std::vector<std::string>{"gm_setupFixedMatch", "gm_choiceScene"}));
}

}  // namespace
