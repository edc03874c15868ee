// The entry data of $98:9000-$A7FF (pages 2624-2629: scene loading and the audio-unit
// driver) against what the routine descriptions and the page tables state apart from the
// run lists themselves: the page totals and mode splits, the first and last compiled
// addresses of each page, the entry totals that the descriptions give per routine group,
// the byte ranges that hold no entries, and the addresses that they name as instruction
// starts in a given mode (routine entries, loop heads, call sites, decodes of parameter
// bytes). Nothing here needs the game's image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const char* kFile = VLT_SOURCE_DIR "/gen/entries/98/9000-a7ff.txt";

const EntData& data() {
  static const EntData d = loadEntryFiles({kFile});
  return d;
}

// Per page: total, mode split and the first and last compiled address of the bank's page
// table; the page descriptions give the same counts run by run.
const EntPageRow kPages[] = {
    {0x2624, 157, {138, 19, 0, 0}, 0x98925c, 0x9893fe},  {0x2625, 321, {298, 23, 0, 0}, 0x989400, 0x9897fe},
    {0x2626, 384, {368, 2, 0, 14}, 0x989801, 0x989b2a},  {0x2627, 13, {11, 0, 2, 0}, 0x989fe9, 0x989fff},
    {0x2628, 439, {262, 135, 13, 29}, 0x98a000, 0x98a3ff}, {0x2629, 432, {297, 54, 31, 50}, 0x98a401, 0x98a7ff},
};

TEST(Entries98Scenes, ParsesAndEveryPageAddsUp) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  ASSERT_FALSE(d.ranges.empty()) << kFile;
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  for (const EntPageRow& p : kPages) {
    std::string row = pageReportLine(report, p.page);
    ASSERT_FALSE(row.empty()) << "page " << std::hex << p.page;
    EXPECT_NE(row.find(": ok"), std::string::npos) << row;
  }
}

TEST(Entries98Scenes, PagesMatchThePageTable) {
  const EntData& d = data();
  ASSERT_EQ(d.pages.size(), std::size(kPages));
  for (const EntPageRow& row : kPages) {
    int known[4];
    expectCountedPage(d, row, known);
  }
}

// Entry totals that the descriptions give for a group of routines, over an address range.
const EntGroupTotal kGroups[] = {
    {"sprite areas and palette records", 0x98925c, 0x98934a, {92, 0, 0, 0}},
    {"choice-scene loader, 112 entries", 0x98934b, 0x989482, {93, 19, 0, 0}},
    {"colour-cycling hook", 0x98948a, 0x98951c, {70, 0, 0, 0}},
    {"order-scene loader", 0x9895db, 0x989854, {212, 23, 0, 0}},
    {"order-scene hook: fourteen mode-3 entries", 0x989884, 0x9898ae, {2, 0, 0, 14}},
    {"record selectors", 0x989fe9, 0x98a015, {24, 3, 15, 3}},
    {"audio upload", 0x98a017, 0x98a193, {83, 97, 0, 0}},
    {"audio commands, sounds and sets", 0x98a194, 0x98a337, {107, 26, 0, 0}},
    {"stream block transfer in its first page", 0x98a338, 0x98a3ff, {59, 9, 0, 26}},
};

TEST(Entries98Scenes, RoutineGroupsHaveTheirStatedTotals) {
  const EntData& d = data();
  expectGroupTotals(d, kGroups);
  // The driver's second page is listed as 35 runs.
  EXPECT_EQ(std::count_if(d.ranges.begin(), d.ranges.end(), [](const EntRange& r) { return pageOf(r.start) == 0x2629; }),
            35);
}

// An instruction belongs to the page of its opcode: each run's last instruction starts in the
// page of its first; and no two runs of one mode share an instruction start.
TEST(Entries98Scenes, RunsStayInTheirPageAndDoNotOverlapInOneMode) {
  expectRunsInPagesApart(data(), 0x989000u, 0x98a7ffu);
}

// Bytes that the descriptions list as data or as holding no entries.
struct Gap {
  uint32_t first, last;
  const char* what;
};
const Gap kGaps[] = {
    {0x989000, 0x98925b, "below gm_spriteListSetup, with block A"},
    {0x989287, 0x989296, "block B"},
    {0x9892ab, 0x9892ba, "block C"},
    {0x9892cf, 0x9892e0, "frame-record pointers"},
    {0x989483, 0x989489, "palette-slot bytes"},
    {0x98951d, 0x9895da, "JML operand, order-scene tables and texts"},
    {0x989987, 0x989992, "portrait column addresses"},
    {0x989b2b, 0x989bff, "names and player records"},
    {0x989c00, 0x989fe8, "player records and gm_animRecordTables"},
    {0x98a1d5, 0x98a21a, "between gm_audioCommand and gm_audioPlaySoundFar"},
    {0x98a2e0, 0x98a31a, "between gm_audioLoadSet and gm_audioSetTablePtr"},
    {0x98a495, 0x98a501, "between gm_audioInit and gm_audioStreamStart"},
};

TEST(Entries98Scenes, ListedGapsHoldNoEntries) {
  const EntData& d = data();
  for (const Gap& g : kGaps)
    for (const EntRange& r : d.ranges)
      EXPECT_FALSE(r.start <= g.last && r.end >= g.first)
          << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " reaches into " << g.what;
}

// Addresses named as instruction starts in a mode: routine entries in their entry widths,
// loop heads and their jumps, call and branch sites, the parameter-byte decodes and the
// entries said never to execute.
struct Start {
  uint32_t addr;
  int mode;
};
const Start kStarts[] = {
    {0x98925c, 0}, {0x989297, 0}, {0x9892bb, 0}, {0x9892f2, 0}, {0x98931e, 0}, {0x98934b, 0},
    {0x989385, 0}, {0x9893b4, 1}, {0x9893fe, 0}, {0x989482, 0}, {0x98948a, 0}, {0x98951c, 0},  // choice scene
    {0x9895db, 0}, {0x98960a, 0}, {0x989643, 1}, {0x9896f7, 0}, {0x9896f9, 0}, {0x9896fa, 0},
    {0x9896fb, 0}, {0x9897fe, 0}, {0x989801, 0}, {0x98981d, 0},                               // order scene
    {0x989855, 0}, {0x989871, 0}, {0x989884, 0}, {0x989887, 0}, {0x9898ae, 3}, {0x9898e8, 0},
    {0x989909, 0}, {0x98990b, 1}, {0x98990e, 1}, {0x989921, 0}, {0x989935, 0}, {0x989993, 0},
    {0x9899e7, 0}, {0x989a06, 0}, {0x989a17, 0}, {0x989a22, 0}, {0x989a77, 0},                // column, hook
    {0x989fe9, 0}, {0x989ffa, 0}, {0x989ffc, 0}, {0x989ffc, 2}, {0x98a00a, 0}, {0x98a00a, 1},
    {0x98a00a, 2}, {0x98a00a, 3}, {0x98a00b, 1}, {0x98a00d, 1}, {0x98a00d, 3}, {0x98a015, 0},
    {0x98a015, 2},                                                                             // records
    {0x98a017, 0}, {0x98a01b, 0}, {0x98a03f, 0}, {0x98a070, 1}, {0x98a09e, 1}, {0x98a0de, 1},
    {0x98a0f6, 1}, {0x98a0f9, 0}, {0x98a113, 1}, {0x98a138, 1}, {0x98a13d, 1}, {0x98a140, 1},
    {0x98a156, 1}, {0x98a18b, 0}, {0x98a18b, 1},                                               // upload
    {0x98a194, 0}, {0x98a198, 0}, {0x98a21b, 0}, {0x98a21f, 0}, {0x98a25f, 0}, {0x98a263, 0},
    {0x98a275, 0}, {0x98a27b, 0}, {0x98a31b, 0},                                               // commands, sets
    {0x98a338, 3}, {0x98a3de, 3}, {0x98a401, 3}, {0x98a413, 3}, {0x98a415, 3}, {0x98a415, 0},
    {0x98a417, 2}, {0x98a427, 0}, {0x98a427, 2},                                               // block transfer
    {0x98a428, 0}, {0x98a42c, 0}, {0x98a502, 0}, {0x98a50e, 0}, {0x98a53e, 0}, {0x98a54a, 0},
    {0x98a55b, 0}, {0x98a5f6, 0}, {0x98a602, 0}, {0x98a606, 0}, {0x98a670, 0}, {0x98a68e, 0},
    {0x98a691, 0}, {0x98a6b1, 0},                                                              // streams
    {0x98a6d2, 3}, {0x98a770, 3}, {0x98a77b, 3}, {0x98a786, 3}, {0x98a7c7, 2}, {0x98a7d0, 2},
    {0x98a7d4, 3}, {0x98a7e4, 0},                                                              // step, IRQ hook
    // Call sites and stores that the descriptions of the callees and of other subsystems name:
    // gm_audioPlaySet, gm_lzUnpack, gm_textBlock, gm_buildOpponentOrder, gm_audioSendCmd24,
    // gm_nmiHookDefault, the last-sound store, the variant store, the match-count clear and
    // the opponent-order reads.
    {0x989351, 0}, {0x989381, 0}, {0x9893e4, 0}, {0x98940a, 0}, {0x989430, 0}, {0x989456, 0},
    {0x9895df, 0}, {0x9895f0, 0}, {0x989674, 0}, {0x98969a, 0}, {0x9896d2, 0},
    {0x98972c, 0}, {0x98973a, 0}, {0x9897bf, 0}, {0x9897d4, 0}, {0x989823, 0}, {0x98982b, 0},
    {0x98983c, 0}, {0x9898cf, 0}, {0x98999a, 0}, {0x989a38, 0}, {0x989a4c, 0},
};

TEST(Entries98Scenes, NamedStartsLieInRunsOfTheirMode) {
  const EntData& d = data();
  for (const Start& s : kStarts) {
    bool in = std::any_of(d.ranges.begin(), d.ranges.end(),
                          [&](const EntRange& r) { return ((r.modes >> s.mode) & 1) && holds(r, s.addr); });
    EXPECT_TRUE(in) << hex(s.addr) << " m" << s.mode;
  }
}

// Routine names: unique gm_ names in this bank's range; each routine entry is one of the named
// starts, and the two ROM tables lie in gaps. The routine described under two names keeps
// the name of its own description, the other as alias.
TEST(Entries98Scenes, SymbolsNameRoutineEntries) {
  const EntData& d = data();
  const std::vector<std::string> tables = {"gm_playerRecords", "gm_animRecordTables"};
  EXPECT_EQ(d.syms.size(), 53u);
  for (size_t i = 0; i < d.syms.size(); i++) {
    const EntSym& s = d.syms[i];
    EXPECT_EQ(s.name.rfind("gm_", 0), 0u) << s.name;
    for (size_t j = i + 1; j < d.syms.size(); j++) {
      EXPECT_NE(s.addr, d.syms[j].addr) << s.name << " and " << d.syms[j].name;
      EXPECT_NE(s.name, d.syms[j].name);
    }
    bool isTable = std::find(tables.begin(), tables.end(), s.name) != tables.end();
    bool named = std::any_of(std::begin(kStarts), std::end(kStarts), [&](const Start& t) { return t.addr == s.addr; });
    EXPECT_EQ(named, !isTable) << s.name << " at " << hex(s.addr);
    if (isTable) {
      EXPECT_TRUE(std::any_of(std::begin(kGaps), std::end(kGaps),
                              [&](const Gap& g) { return s.addr >= g.first && s.addr <= g.last; }))
          << s.name;
    }
  }
  auto it = std::find_if(d.syms.begin(), d.syms.end(), [](const EntSym& s) { return s.addr == 0x98a31b; });
  ASSERT_NE(it, d.syms.end());
  EXPECT_EQ(it->name, "gm_audioSetTablePtr");
  EXPECT_EQ(it->aliases, std::vector<std::string>{"gm_audioEntryPtr"});
}

}  // namespace
