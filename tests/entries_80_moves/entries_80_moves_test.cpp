// The entry data of $80:A800-$E3FF (pages 202a-2038: the computer opponent and the
// per-character moves) against what the page descriptions state independently of each
// other: the page table's totals, the run tables of the pages, the ranges and counts that
// each description gives for its own routines (several pages have no single run table),
// the stretches without entries, the instructions whose length the descriptions give and
// the routine names with their aliases. Nothing here needs the game's image; what only a
// decode can confirm is the generator's to check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const char* kFile = VLT_SOURCE_DIR "/gen/entries/80/a800-e3ff.txt";

const EntData& data() {
  static const EntData d = loadEntryFiles({kFile});
  return d;
}

std::vector<const EntRange*> runs() {
  std::vector<const EntRange*> out;
  for (const EntRange& r : data().ranges)
    if (r.kind == entRun) out.push_back(&r);
  return out;
}

// The page table: every page of the range, all entries in mode 0.
struct PageRow {
  uint32_t page;
  int total;
};
const PageRow kPageTable[] = {
    {0x202a, 366}, {0x202b, 159}, {0x202c, 233}, {0x202d, 310}, {0x202e, 238},
    {0x202f, 62},  {0x2030, 146}, {0x2031, 189}, {0x2032, 220}, {0x2033, 396},
    {0x2034, 323}, {0x2035, 321}, {0x2036, 442}, {0x2037, 408}, {0x2038, 225},
};

TEST(Entries80Moves, ParsesWithoutErrorsAndOnlyRunsInModeZero) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  ASSERT_FALSE(d.ranges.empty()) << kFile;
  for (const EntRange& r : d.ranges) {
    EXPECT_EQ(r.kind, entRun) << where(r);
    EXPECT_EQ(r.modes, 1) << where(r) << ": every entry of these pages is compiled in mode 0";
    EXPECT_GE(r.n, 0) << where(r) << ": every run states its count";
  }
}

TEST(Entries80Moves, PagesMatchThePageTableAndAddUp) {
  const EntData& d = data();
  ASSERT_EQ(d.pages.size(), std::size(kPageTable));
  for (const PageRow& row : kPageTable) {
    const EntPage* it = findPage(d, row.page);
    ASSERT_NE(it, nullptr) << "no page record for " << std::hex << row.page;
    EXPECT_EQ(it->total, row.total) << std::hex << row.page;
    EXPECT_EQ(it->modes[0], row.total) << std::hex << row.page;
    int sum = 0;
    for (const EntRange* r : runs())
      if (pageOf(r->start) == row.page) sum += r->n;
    EXPECT_EQ(sum, row.total) << "page " << std::hex << row.page;
  }
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  for (const PageRow& row : kPageTable) {
    std::string line = pageReportLine(report, row.page);
    ASSERT_FALSE(line.empty()) << "page " << std::hex << row.page;
    EXPECT_NE(line.find(": ok"), std::string::npos) << line;
  }
}

// Last instructions that the descriptions name with their length: the run that ends on one
// is written with end=start, and the bytes it covers reach no other run of the page except
// where a description says they are shared.
struct LastInsn {
  uint32_t addr;
  int length;
  const char* what;
};
const LastInsn kLastInsns[] = {
    {0x80a9bd, 3, "JMP gm_defaultSpecialMove"},     {0x80abf4, 3, "JMP gm_faceAndDoMoveList"},
    {0x80ac37, 3, "JMP gm_playerJumpTaskD"},        {0x80ad41, 3, "JMP gm_playerAnim1ETask"},
    {0x80ad4c, 2, "BRK of the character guard"},    {0x80b05d, 3, "JMP gm_aiWatchOpponent"},
    {0x80b091, 3, "JMP gm_aiAnim38Hold"},           {0x80b26d, 3, "JMP gm_aiAnim38Hold"},
    {0x80b2e5, 3, "JMP gm_playerJumpTask"},         {0x80b39f, 3, "JMP gm_aiPlayAnim8"},
    {0x80b3fd, 3, "CMP #$0302"},                    {0x80b424, 3, "JMP gm_aiStampAndHold"},
    {0x80b7fd, 3, "CMP #$0068"},                    {0x80b992, 3, "JMP gm_aiChar7Loop"},
    {0x80bbed, 3, "JMP gm_playAnim44ThenTurn"},     {0x80bc7a, 3, "JMP gm_aiWaitWhileOpponentHitJ"},
    {0x80c2de, 3, "JMP gm_aiChar7Control"},         {0x80c540, 3, "JMP gm_aiAnim38Hold"},
    {0x80ca3e, 2, "BRK decoded from the text parameters"},
    {0x80cf7b, 3, "JMP gm_ctxLeaveAlt1"},           {0x80d616, 2, "the branch over $D618-$D61E"},
    {0x80dbff, 2, "STZ whose operand fills $DC00-$DC01"},
    {0x80dffe, 3, "JSR gm_animRunningNear, ending at $E000"},
    {0x80e10f, 3, "JMP gm_callRoutineAt"},          {0x80e12d, 3, "JMP gm_callRoutineAt"},
    {0x80e13f, 3, "JMP gm_callRoutineAt"},          {0x80e14b, 3, "JMP gm_callRoutineAt"},
    {0x80e157, 3, "JMP gm_callRoutineAt"},          {0x80e163, 3, "JMP gm_callRoutineAt"},
    {0x80e18a, 3, "JMP gm_callRoutineAt"},          {0x80e3ef, 3, "JMP gm_hitFallTask"},
    {0x80e3fe, 2, "BEQ gm_turnAndResume"},
};

// Bytes shared by two runs, as the descriptions state them.
struct Shared {
  uint32_t runA, runB, byte;
};
const Shared kShared[] = {
    {0x80ad44, 0x80ad4d, 0x80ad4d},  // the BRK's signature byte is the JSR at $AD4D
};

// The last byte of a run as far as the data and the descriptions tell it.
uint32_t lastByte(const EntRange& r) {
  if (r.endLast) return r.end;
  for (const LastInsn& l : kLastInsns)
    if (l.addr == r.end) return r.end + l.length - 1;
  return r.end;  // at least the last instruction's opcode
}

// The ranges with counts that the descriptions give, each as its own description states
// it: the run tables of the pages where one exists, the runs of every routine group where
// a page's runs are spread over several descriptions, and the ranges that descriptions name
// inside a run. Three kinds:
//   page   the rows that between them cover every page once: the data's runs that start
//          inside a row add up to its count, the first starts where the row does, none
//          reaches past it, and every data run lies in exactly one such row;
//   part   a run of one description that another's row also holds (the data splits the
//          shared run there): the same checks, without the covering;
//   inside a range named inside one data run: it lies in that run; the ranges inside a
//          run add up to at most its count, and to the count where they tile it.
enum RowKind { kPage, kPart, kInside };
struct Row {
  RowKind kind;
  uint32_t first, last;
  int n;
  bool tiles = false;  // inside rows: together with the others of the run they tile it
};
const Row kRows[] = {
    // Page 202a: the run table of the decision entry.
    {kPage, 0x80a803, 0x80a826, 16}, {kPage, 0x80a833, 0x80a9ac, 147}, {kPage, 0x80a9bd, 0x80a9bd, 1},
    {kPage, 0x80a9c3, 0x80ab2d, 148}, {kPage, 0x80ab57, 0x80abe0, 53}, {kPage, 0x80abf4, 0x80abf4, 1},
    // Page 202b: the run table of the facing routines; the hold entry's and the reaction
    // step's own counts of the fourth run and the reaction step's fifth.
    {kPage, 0x80ac13, 0x80ac37, 16}, {kPage, 0x80ac3d, 0x80ac7d, 27}, {kPage, 0x80ac85, 0x80ad13, 69},
    {kPage, 0x80ad37, 0x80ad4c, 9}, {kPage, 0x80ad4d, 0x80ad97, 36}, {kPage, 0x80ae76, 0x80ae78, 2},
    {kPart, 0x80ad37, 0x80ad41, 5}, {kPart, 0x80ad44, 0x80ad4c, 4}, {kPart, 0x80ad4d, 0x80ad97, 36},
    // Page 202c: the run table of the decision steps, and the history routines inside it.
    {kPage, 0x80b001, 0x80b001, 1}, {kPage, 0x80b01a, 0x80b05d, 26}, {kPage, 0x80b06b, 0x80b091, 15},
    {kPage, 0x80b0af, 0x80b0af, 1}, {kPage, 0x80b0e0, 0x80b146, 42}, {kPage, 0x80b14c, 0x80b14c, 1},
    {kPage, 0x80b157, 0x80b157, 1}, {kPage, 0x80b162, 0x80b26d, 118}, {kPage, 0x80b27e, 0x80b2a5, 15},
    {kPage, 0x80b2df, 0x80b2e5, 3}, {kPage, 0x80b38e, 0x80b39f, 8}, {kPage, 0x80b3fb, 0x80b3fd, 2},
    {kInside, 0x80b0e0, 0x80b0e9, 5}, {kInside, 0x80b18e, 0x80b19f, 11}, {kInside, 0x80b1a0, 0x80b1c4, 24},
    {kInside, 0x80b1c5, 0x80b1fa, 24},
    // Page 202d: waits, hooks, helpers and character 7's entry.
    {kPage, 0x80b400, 0x80b424, 15}, {kPage, 0x80b463, 0x80b4a6, 28}, {kPage, 0x80b4e3, 0x80b55a, 49},
    {kPage, 0x80b5b3, 0x80b5e3, 23}, {kPage, 0x80b564, 0x80b59c, 21}, {kPage, 0x80b59d, 0x80b5b2, 15},
    {kPage, 0x80b664, 0x80b6a6, 35}, {kPage, 0x80b6ad, 0x80b743, 73}, {kPage, 0x80b76c, 0x80b790, 20},
    {kPage, 0x80b7ac, 0x80b7fd, 31},
    // Page 202e: character 7's decisions, jump attack and held opponent.
    {kPage, 0x80b800, 0x80b871, 47}, {kPage, 0x80b908, 0x80b992, 54}, {kPage, 0x80b9dd, 0x80b9f6, 11},
    {kPage, 0x80ba05, 0x80ba8e, 59}, {kPage, 0x80ba92, 0x80bab5, 15}, {kPage, 0x80bac8, 0x80bae8, 14},
    {kPage, 0x80bb8f, 0x80bbed, 38},
    // Page 202f.
    {kPage, 0x80bc1d, 0x80bc7a, 36}, {kPage, 0x80bc83, 0x80bcb4, 26},
    // Pages 2030 and 2031: character 7's waits, character 8's decisions, the form changes.
    {kPage, 0x80c11a, 0x80c12a, 7}, {kPage, 0x80c156, 0x80c1bb, 45}, {kPage, 0x80c237, 0x80c2a4, 46},
    {kPage, 0x80c2bf, 0x80c2de, 12}, {kPage, 0x80c2e9, 0x80c333, 36}, {kPage, 0x80c53d, 0x80c540, 2},
    {kPage, 0x80c604, 0x80c67d, 47}, {kPage, 0x80c774, 0x80c7e9, 51}, {kPage, 0x80c7f1, 0x80c7fb, 5},
    {kPage, 0x80c67e, 0x80c691, 8}, {kPage, 0x80c699, 0x80c750, 76},
    // Page 2032: the one run of the defeat sequence and its entry rows.
    {kPage, 0x80c851, 0x80ca3e, 219}, {kPage, 0x80cbd0, 0x80cbd0, 1},
    {kInside, 0x80c851, 0x80c875, 21, true}, {kInside, 0x80c876, 0x80c9a6, 134, true},
    {kInside, 0x80c9a7, 0x80ca0c, 40, true}, {kInside, 0x80ca0d, 0x80ca37, 22, true},
    {kInside, 0x80ca3b, 0x80ca3e, 2, true},
    // Page 2033, by routine (the figure finisher's two ranges as separate rows).
    {kPage, 0x80cc06, 0x80cc63, 39}, {kPage, 0x80cc78, 0x80cca8, 20}, {kPage, 0x80cca9, 0x80ccb0, 4},
    {kPage, 0x80ccc3, 0x80cdf3, 133}, {kPage, 0x80cdf6, 0x80cf72, 146 - 1}, {kPage, 0x80cf74, 0x80cf7a, 3},
    {kPage, 0x80cf7b, 0x80cf7b, 1}, {kPage, 0x80cf7e, 0x80cffd, 51},
    // Page 2034 (gm_trySpecialChar4's two ranges and the routine between them as one row).
    {kPage, 0x80d000, 0x80d040, 25}, {kPage, 0x80d04f, 0x80d0be, 44}, {kPage, 0x80d0bf, 0x80d0d6, 10},
    {kPage, 0x80d0d7, 0x80d13f, 46}, {kPage, 0x80d140, 0x80d1fc, 73 + 2}, {kPage, 0x80d20b, 0x80d20b, 1},
    {kPage, 0x80d20c, 0x80d26d, 39}, {kPage, 0x80d28a, 0x80d29c, 9}, {kPage, 0x80d29d, 0x80d312, 47},
    {kPage, 0x80d3b7, 0x80d3fe, 27},
    // gm_animUpdateAndLeaveAlt ends with the JMP at $D1E1; $D1E4 is in no instruction.
    {kInside, 0x80d1de, 0x80d1e3, 2},
    // Page 2035 (the pull line's input test and launch as one row of 40; the flight task's
    // two ranges and gm_pullLineEnd between them as one row).
    {kPage, 0x80d400, 0x80d420, 14}, {kPage, 0x80d421, 0x80d421, 1}, {kPage, 0x80d517, 0x80d5a3, 57},
    {kPage, 0x80d5a4, 0x80d5c1, 12}, {kPage, 0x80d5c2, 0x80d5d0, 6}, {kPage, 0x80d5d1, 0x80d5dd, 6},
    {kPage, 0x80d602, 0x80d666, 40}, {kPage, 0x80d667, 0x80d7cc, 159 + 5}, {kPage, 0x80d7cd, 0x80d7fe, 21},
    {kInside, 0x80d7af, 0x80d7b6, 5},
    // Page 2036: the catch and overlay routines; the projectile figure's own split.
    {kPage, 0x80d800, 0x80d804, 3}, {kPage, 0x80d805, 0x80d81a, 11}, {kPage, 0x80d81b, 0x80d8aa, 68},
    {kPage, 0x80d8ab, 0x80d907, 41}, {kPage, 0x80d908, 0x80d91f, 10}, {kPage, 0x80d920, 0x80d959, 31},
    {kPage, 0x80d95a, 0x80d9c1, 52}, {kPage, 0x80d9c2, 0x80da03, 35}, {kPage, 0x80da04, 0x80da4a, 30},
    {kPage, 0x80da4b, 0x80da59, 6}, {kPage, 0x80da5a, 0x80da69, 6}, {kPage, 0x80da6a, 0x80da6f, 3},
    {kPage, 0x80da70, 0x80da7a, 5}, {kPage, 0x80da7b, 0x80dbff, 141},
    {kPart, 0x80da7b, 0x80da87, 6}, {kPart, 0x80da88, 0x80dab7, 20}, {kPart, 0x80dae5, 0x80daf6, 5},
    {kPart, 0x80daf7, 0x80dbff, 110},
    // Page 2037: the run table of the move input page and the other descriptions' parts.
    {kPage, 0x80dc02, 0x80dc77, 52}, {kPage, 0x80dc86, 0x80ddc7, 135}, {kPage, 0x80dde8, 0x80de76, 73},
    {kPage, 0x80de81, 0x80dffe, 148}, {kPart, 0x80dc02, 0x80dc64, 15 + 10 + 17}, {kPart, 0x80dde8, 0x80de1e, 24},
    {kPart, 0x80de81, 0x80df86, 49 + 52}, {kPart, 0x80df98, 0x80dffe, 40},
    {kInside, 0x80dc02, 0x80dc25, 15, true}, {kInside, 0x80dc26, 0x80dc3b, 10, true},
    {kInside, 0x80dc3c, 0x80dc64, 17, true}, {kInside, 0x80de81, 0x80defd, 49, true},
    {kInside, 0x80defe, 0x80df86, 52, true},
    // Page 2038: the run table of the shared move routines and the other descriptions' parts.
    {kPage, 0x80e001, 0x80e0e5, 98}, {kPage, 0x80e10c, 0x80e10f, 2}, {kPage, 0x80e124, 0x80e12d, 4},
    {kPage, 0x80e136, 0x80e13f, 4}, {kPage, 0x80e148, 0x80e14b, 2}, {kPage, 0x80e154, 0x80e157, 2},
    {kPage, 0x80e160, 0x80e163, 2}, {kPage, 0x80e16c, 0x80e18a, 11}, {kPage, 0x80e1b7, 0x80e223, 48},
    {kPage, 0x80e374, 0x80e3cd, 34}, {kPage, 0x80e3cf, 0x80e3fe, 18},
    {kPart, 0x80e001, 0x80e083, 3 + 49}, {kPart, 0x80e1b7, 0x80e1c4, 8}, {kPart, 0x80e223, 0x80e223, 1},
    {kPart, 0x80e3cf, 0x80e3ef, 13}, {kInside, 0x80e001, 0x80e005, 3, true}, {kInside, 0x80e006, 0x80e083, 49, true},
};

TEST(Entries80Moves, RunsAddUpToEveryDescriptionsRanges) {
  for (const Row& row : kRows) {
    if (row.kind == kInside) continue;
    int sum = 0;
    bool startsThere = false;
    for (const EntRange* r : runs()) {
      if (r->start < row.first || r->start > row.last) continue;
      sum += r->n;
      startsThere = startsThere || r->start == row.first;
      EXPECT_LE(r->end, row.last) << where(*r) << " reaches past " << hex(row.first) << "-" << hex(row.last);
    }
    EXPECT_TRUE(startsThere) << hex(row.first) << ": no run starts there";
    EXPECT_EQ(sum, row.n) << hex(row.first) << "-" << hex(row.last);
  }
  for (const EntRange* r : runs()) {
    int rows = 0, inside = 0;
    bool tiled = false;
    for (const Row& row : kRows) {
      if (row.kind == kPage && r->start >= row.first && r->start <= row.last) rows++;
      if (row.kind == kInside && row.first >= r->start && row.first <= r->end) {
        EXPECT_LE(row.last, lastByte(*r)) << hex(row.first) << " is not inside " << where(*r);
        inside += row.n;
        tiled = row.tiles;
      }
    }
    EXPECT_EQ(rows, 1) << where(*r) << ": " << hex(r->start);
    if (tiled)
      EXPECT_EQ(inside, r->n) << where(*r);
    else
      EXPECT_LE(inside, r->n) << where(*r);
  }
  for (const PageRow& p : kPageTable) {
    int sum = 0;
    for (const Row& row : kRows)
      if (row.kind == kPage && pageOf(row.first) == p.page) sum += row.n;
    EXPECT_EQ(sum, p.total) << "page " << std::hex << p.page;
  }
}

TEST(Entries80Moves, DescribedLastInstructionsEndTheirRuns) {
  for (const LastInsn& l : kLastInsns) {
    auto all = runs();
    auto it = std::find_if(all.begin(), all.end(), [&](const EntRange* r) { return r->end == l.addr; });
    ASSERT_NE(it, all.end()) << hex(l.addr) << " (" << l.what << ") ends no run";
    EXPECT_FALSE((*it)->endLast) << where(**it) << ": " << l.what << " starts at the run's end";
  }
  int seen = 0;
  auto all = runs();
  for (size_t i = 0; i < all.size(); i++) {
    for (size_t j = 0; j < all.size(); j++) {
      const EntRange& a = *all[i];
      const EntRange& b = *all[j];
      if (i == j || pageOf(a.start) != pageOf(b.start) || a.start > b.start) continue;
      if (lastByte(a) < b.start) continue;
      auto it = std::find_if(std::begin(kShared), std::end(kShared),
                             [&](const Shared& s) { return s.runA == a.start && s.runB == b.start; });
      if (it == std::end(kShared)) {
        ADD_FAILURE() << where(a) << " and " << where(b) << " overlap";
        continue;
      }
      seen++;
      EXPECT_EQ(lastByte(a), it->byte) << where(a);
    }
  }
  EXPECT_EQ(seen, static_cast<int>(std::size(kShared)));
}

// Stretches that the descriptions list as holding no entries (where a page lists them),
// the code left to the interpreter among them. No run may start an entry there or span it.
struct Gap {
  uint32_t first, last;
};
const Gap kGaps[] = {
    {0x80a800, 0x80a802}, {0x80a827, 0x80a832}, {0x80a9ad, 0x80a9bc}, {0x80a9c0, 0x80a9c2}, {0x80ab2e, 0x80ab56},
    {0x80abe1, 0x80abf3}, {0x80abf7, 0x80abff}, {0x80ac00, 0x80ac12}, {0x80ac3a, 0x80ac3c}, {0x80ac7e, 0x80ac84},
    {0x80ad14, 0x80ad36}, {0x80ad98, 0x80ae75}, {0x80ae79, 0x80afff}, {0x80b427, 0x80b462}, {0x80b4a7, 0x80b4e2},
    {0x80b55b, 0x80b563}, {0x80b5e4, 0x80b663}, {0x80b6a7, 0x80b6ac}, {0x80b744, 0x80b76b}, {0x80b791, 0x80b7ab},
    {0x80b874, 0x80b907}, {0x80b995, 0x80b9dc}, {0x80b9f7, 0x80ba04}, {0x80ba8f, 0x80ba91}, {0x80bab6, 0x80bac7},
    {0x80bae9, 0x80bb8e}, {0x80bbf0, 0x80bbff}, {0x80bc00, 0x80bc1c}, {0x80bc7d, 0x80bc82}, {0x80bcb5, 0x80bfff},
    {0x80c000, 0x80c119}, {0x80c12b, 0x80c155}, {0x80c1bc, 0x80c236}, {0x80c2a5, 0x80c2be}, {0x80c2e1, 0x80c2e8},
    {0x80c334, 0x80c3ff}, {0x80c400, 0x80c53c}, {0x80c543, 0x80c603}, {0x80c692, 0x80c698}, {0x80c751, 0x80c773},
    {0x80c7ea, 0x80c7f0}, {0x80c7fc, 0x80c7ff}, {0x80c800, 0x80c850}, {0x80ca3f, 0x80cbcf}, {0x80cbd1, 0x80cbff},
    {0x80cc00, 0x80cc05}, {0x80cc66, 0x80cc77}, {0x80ccb1, 0x80ccc2}, {0x80d041, 0x80d04e}, {0x80d1fd, 0x80d20a},
    {0x80d26e, 0x80d289}, {0x80d313, 0x80d3b6}, {0x80d422, 0x80d516}, {0x80d5de, 0x80d601}, {0x80d618, 0x80d61e},
    {0x80dab8, 0x80dae4}, {0x80daf0, 0x80daf5}, {0x80dc00, 0x80dc01}, {0x80dc78, 0x80dc85}, {0x80ddc8, 0x80dde7},
    {0x80de77, 0x80de80}, {0x80e000, 0x80e000},
};

TEST(Entries80Moves, ListedStretchesHoldNoEntries) {
  for (const Gap& g : kGaps) {
    ASSERT_EQ(pageOf(g.first), pageOf(g.last)) << hex(g.first);
    for (const EntRange* r : runs()) {
      if (pageOf(r->start) != pageOf(g.first)) continue;
      EXPECT_FALSE(r->start <= g.last && r->end >= g.first)
          << where(*r) << ": " << hex(r->start) << "-" << hex(r->end) << " reaches into " << hex(g.first) << "-"
          << hex(g.last);
    }
  }
}

// Routine names: gm_ names, one per address and each used once, every routine entry inside
// a run of its page; the routines named differently by other descriptions carry the other
// name as an alias.
struct Alias {
  uint32_t addr;
  const char* name;
  const char* alias;
};
const Alias kAliases[] = {
    {0x80ad37, "gm_aiStampAndHold", "gm_aiStampAndIdle"},
    {0x80c876, "gm_aiChar8DefeatSequence", "gm_aiChar8RoundStart"},
    {0x80e0c8, "gm_framesSinceStamp", "gm_stampElapsed"},
    {0x80e0d5, "gm_setFrameStamp", "gm_stampSet"},
};

TEST(Entries80Moves, SymbolsNameRoutineEntries) {
  const EntData& d = data();
  std::vector<std::string> names;
  for (const EntSym& s : d.syms) {
    EXPECT_EQ(s.name.rfind("gm_", 0), 0u) << s.name;
    EXPECT_GE(s.addr, 0x80a800u) << s.name;
    EXPECT_LE(s.addr, 0x80e3ffu) << s.name;
    names.push_back(s.name);
    for (const std::string& a : s.aliases) names.push_back(a);
    bool inRun = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return r.kind == entRun && r.start <= s.addr && s.addr <= lastByte(r);
    });
    EXPECT_TRUE(inRun) << s.name << " at " << hex(s.addr);
    for (const EntSym& o : d.syms) {
      if (&o == &s) continue;
      EXPECT_NE(o.addr, s.addr) << s.name << " and " << o.name;
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name is used twice";
  for (const Alias& a : kAliases) {
    auto it = std::find_if(d.syms.begin(), d.syms.end(), [&](const EntSym& s) { return s.addr == a.addr; });
    ASSERT_NE(it, d.syms.end()) << a.name;
    EXPECT_EQ(it->name, a.name);
    EXPECT_EQ(it->aliases, std::vector<std::string>{a.alias});
  }
  for (const EntSym& s : d.syms) {
    if (s.aliases.empty()) continue;
    EXPECT_TRUE(std::any_of(std::begin(kAliases), std::end(kAliases), [&](const Alias& a) { return a.addr == s.addr; }))
        << s.name << " has an alias no description clash explains";
  }
}

}  // namespace
