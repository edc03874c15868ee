// The entry data of the reset stub and the bank-$00 pages $00:8000-$A7FF (rc_chunk_0020 ...
// rc_chunk_0029) and of the data pages of banks $B1 and $F9, against what the page
// descriptions and the page table state independently of the run lists: the page totals
// and mode splits, the stretches that hold no entries, the overlapping decodes of bank $F9
// listed address by address, the relation of the mode-0 runs to their bank-$80 twins and
// the routine names. Nothing here needs the game's image; the counts that only a decode can
// confirm are the generator's to check.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"
#include "test_files.h"

namespace {

const EntData& data() {
  static EntData d = loadEntryFiles({
      VLT_SOURCE_DIR "/gen/entries/00/8000-a7ff.txt",
      VLT_SOURCE_DIR "/gen/entries/b1/ac00-c3ff.txt",
      VLT_SOURCE_DIR "/gen/entries/f9/bc00-bfff.txt",
  });
  return d;
}

// The bank-$80 data, for the twin relation and the names.
const EntData& twinData() {
  static EntData d = [] {
    EntData out;
    ent_loadDir(&out, VLT_SOURCE_DIR "/gen/entries/80");
    return out;
  }();
  return d;
}

struct PageRow {
  uint32_t page;
  int total;
  int modes[4];
};

// The page table's entries per page function (total, then modes 0/1/2/3; without a split
// everything is mode 0), bank by bank as it lists them.
const char* const kPageTableText[] = {
    "0020 9 (0/0/0/9); 0021 20; 0022 219; 0023 252; 0024 318 (313/5/0/0); 0025 299 (272/9/9/9); 0026 356; "
    "0027 323 (183/13/114/13); 0028 62 (31/0/31/0); 0029 133 (115/10/4/4); 002a 308 (288/16/2/2); "
    "002b 154 (125/29/0/0); 002c 32; 002d 226 (187/25/7/7); 002e 67; 002f 26; 0030 47; 0031 51 (42/3/3/3); "
    "0032 232 (219/0/13/0); 0033 17 (0/0/0/17); 0034 169; 0036 140; 0037 289 (273/16/0/0); "
    "0038 146 (63/27/29/27); 0039 199 (109/24/42/24); 003a 11; 003b 129 (120/7/1/1); 003c 56; "
    "003f 21 (11/3/4/3)",
    "2020 372 (360/11/0/1); 2021 320 (316/4/0/0); 2022 404 (388/16/0/0); 2023 395; 2024 441 (433/8/0/0); "
    "2025 450; 2026 431; 2027 349; 2028 372 (366/6/0/0); 2029 461 (415/46/0/0); 202a 366; 202b 159; "
    "202c 233; 202d 310; 202e 238; 202f 62; 2030 146; 2031 189; 2032 220; 2033 396; 2034 323; 2035 321; "
    "2036 442; 2037 408; 2038 225; 2039 372 (328/44/0/0); 203a 376 (323/53/0/0); 203b 421 (395/26/0/0); "
    "203c 393 (357/36/0/0); 203d 347 (299/48/0/0); 203e 263 (260/3/0/0); 203f 347 (293/41/2/11)",
    "2620 498 (301/197/0/0); 2621 240 (170/70/0/0); 2622 226 (214/12/0/0); 2623 458 (455/3/0/0); "
    "2624 157 (138/19/0/0); 2625 321 (298/23/0/0); 2626 384 (368/2/0/14); 2627 13 (11/0/2/0); "
    "2628 439 (262/135/13/29); 2629 432 (297/54/31/50); 262a 299 (242/39/1/17); 262b 355 (326/29/0/0); "
    "262c 375 (374/1/0/0); 262d 385 (318/67/0/0); 262e 308 (253/55/0/0); 262f 446 (355/77/7/7); "
    "2630 230 (217/13/0/0); 2631 110 (91/19/0/0); 2632 419 (330/89/0/0); 2633 422 (336/86/0/0); "
    "2634 146 (139/0/7/0); 2635 1 (0/1/0/0); 2638 83 (73/10/0/0); 2639 78 (44/34/0/0); "
    "263a 539 (436/102/1/0); 263b 502 (395/62/45/0); 263c 364 (274/52/38/0); 263d 294 (280/14/0/0); 263e 57",
    "2920 411 (219/192/0/0); 2921 266 (223/43/0/0); 2922 63; 2928 128 (98/30/0/0); 2929 312 (166/146/0/0); "
    "292a 417 (406/11/0/0); 292b 67 (45/22/0/0); 292c 318 (286/22/10/0); 292d 512 (448/36/18/10); "
    "292e 551 (428/97/20/6); 292f 563 (391/123/36/13); 2930 293; 2931 105 (92/13/0/0); "
    "2932 368 (282/73/0/13); 2933 36",
    "2c6b 36 (9/9/9/9); 2c6f 186 (46/46/47/47); 2c70 228 (20/20/94/94)",
    "3e6f 54",
};

std::vector<PageRow> pageTable() {
  std::vector<PageRow> rows;
  for (const char* text : kPageTableText) {
    std::stringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
      PageRow r{};
      int m[4] = {-1, -1, -1, -1};
      int got = std::sscanf(item.c_str(), " %x %d (%d/%d/%d/%d)", &r.page, &r.total, &m[0], &m[1], &m[2], &m[3]);
      EXPECT_TRUE(got == 2 || got == 6) << item;
      for (int k = 0; k < 4; k++) r.modes[k] = got == 6 ? m[k] : (k == 0 ? r.total : 0);
      rows.push_back(r);
    }
  }
  return rows;
}

const PageRow* findRow(const std::vector<PageRow>& rows, uint32_t page) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const PageRow& r) { return r.page == page; });
  return it == rows.end() ? nullptr : &*it;
}

// This data's pages: the ten bank-$00 pages of $8000-$A7FF and the four data pages.
const uint32_t kOwnPages[] = {0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
                              0x0027, 0x0028, 0x0029, 0x2c6b, 0x2c6f, 0x2c70, 0x3e6f};

TEST(Entries00Low, ParsesWithoutErrors) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  EXPECT_FALSE(d.ranges.empty());
}

// The page records against the page table, and the totals that the page descriptions give
// for groups of pages: the ten bank-$00 pages of $8000-$A7FF together, bank $B1, bank $F9.
TEST(Entries00Low, PagesMatchThePageTable) {
  const EntData& d = data();
  std::vector<PageRow> table = pageTable();
  ASSERT_EQ(d.pages.size(), std::size(kOwnPages));
  int low[4] = {0, 0, 0, 0}, b1 = 0, f9 = 0;
  for (uint32_t page : kOwnPages) {
    const EntPage* it = findPage(d, page);
    ASSERT_NE(it, nullptr) << "no page record for " << std::hex << page;
    const PageRow* row = findRow(table, page);
    ASSERT_NE(row, nullptr) << std::hex << page;
    EXPECT_EQ(it->total, row->total) << std::hex << page;
    for (int m = 0; m < 4; m++) EXPECT_EQ(it->modes[m], row->modes[m]) << std::hex << page << " m" << m;
    if (page < 0x0100)
      for (int m = 0; m < 4; m++) low[m] += it->modes[m];
    if ((page >> 6) == 0xB1) b1 += it->total;
    if ((page >> 6) == 0xF9) f9 += it->total;
  }
  EXPECT_EQ(low[0] + low[1] + low[2] + low[3], 1991);
  EXPECT_EQ(low[0], 1761);
  EXPECT_EQ(low[1], 37);
  EXPECT_EQ(low[2], 158);
  EXPECT_EQ(low[3], 35);
  EXPECT_EQ(b1, 450);
  EXPECT_EQ(f9, 54);
}

// Each bank-$00 page against its bank-$80 twin, as the page file's table sets them side by
// side: the twin's count, the entries both hold (exactly this page's mode-0 entries), those
// only here and those only in the twin; the twin's own page record agrees.
struct TwinRow {
  uint32_t page;
  int twinEntries, shared, onlyHere, onlyInTwin;
};
const TwinRow kTwinRows[] = {
    {0x0020, 372, 0, 9, 372},     {0x0021, 320, 20, 0, 300},    {0x0022, 404, 219, 0, 185},
    {0x0023, 395, 252, 0, 143},   {0x0024, 441, 313, 5, 128},   {0x0025, 450, 272, 27, 178},
    {0x0026, 431, 356, 0, 75},    {0x0027, 349, 183, 140, 166}, {0x0028, 372, 31, 31, 341},
    {0x0029, 461, 115, 18, 346},
};

TEST(Entries00Low, PagesAgainstTheirTwins) {
  const EntData& d = data();
  int sums[4] = {0, 0, 0, 0};
  for (const TwinRow& t : kTwinRows) {
    const EntPage* own = findPage(d, t.page);
    const EntPage* twin = findPage(twinData(), t.page | 0x2000);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(twin, nullptr) << std::hex << (t.page | 0x2000);
    EXPECT_EQ(own->modes[0], t.shared) << std::hex << t.page;
    EXPECT_EQ(own->total - own->modes[0], t.onlyHere) << std::hex << t.page;
    EXPECT_EQ(twin->total, t.twinEntries) << std::hex << t.page;
    EXPECT_EQ(t.twinEntries - t.shared, t.onlyInTwin) << std::hex << t.page;
    sums[0] += t.twinEntries, sums[1] += t.shared, sums[2] += t.onlyHere, sums[3] += t.onlyInTwin;
  }
  EXPECT_EQ(sums[0], 3995);
  EXPECT_EQ(sums[1], 1761);
  EXPECT_EQ(sums[2], 230);
  EXPECT_EQ(sums[3], 2234);
}

// Every run of these pages states its count and where its last instruction starts, so the
// counts alone must add up to each page's split, mode by mode.
TEST(Entries00Low, StatedCountsAddUpToThePageTotals) {
  const EntData& d = data();
  std::map<uint32_t, std::array<int, 4>> known;
  for (const EntRange& r : d.ranges) {
    ASSERT_EQ(r.kind, entRun) << where(r);
    ASSERT_GE(r.n, 0) << where(r) << ": run without a count";
    EXPECT_FALSE(r.endLast) << where(r);
    auto& k = known[pageOf(r.start)];
    for (int m = 0; m < 4; m++) k[m] += ((r.modes >> m) & 1) ? r.n : 0;
  }
  for (const EntPage& p : d.pages)
    for (int m = 0; m < 4; m++) EXPECT_EQ(known[p.page][m], p.modes[m]) << "page " << std::hex << p.page << " m" << m;

  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  EXPECT_EQ(report.find("unchecked"), std::string::npos) << report;
}

// An instruction belongs to the page of its opcode: every run starts and ends (END being
// where its last instruction starts) inside one page that has a page record.
TEST(Entries00Low, EveryRunLiesInsideItsPage) {
  const EntData& d = data();
  for (const EntRange& r : d.ranges) {
    uint32_t page = pageOf(r.start);
    EXPECT_TRUE(std::find(std::begin(kOwnPages), std::end(kOwnPages), page) != std::end(kOwnPages))
        << where(r) << ": " << hex(r.start) << " is not on one of these pages";
    EXPECT_LE(r.end, pageEnd(page)) << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " leaves its page";
  }
}

// The only runs of one page and mode whose instruction starts interleave are bank $F9's,
// which decode the same bytes at neighbouring offsets.
struct Overlap {
  uint32_t a, b;  // starts of the two runs, a < b
  bool inside;    // b's run lies inside a's
};
const Overlap kOverlaps[] = {
    {0xf9bcef, 0xf9bd00, true},   // $BCFF-$BD03: one entry at every byte offset
    {0xf9bd06, 0xf9bd29, false},  // $BD28-$BD3F: the same
};

TEST(Entries00Low, RunsOfOneModeOverlapOnlyWhereStated) {
  const EntData& d = data();
  int seen = 0;
  for (size_t i = 0; i < d.ranges.size(); i++) {
    for (size_t j = i + 1; j < d.ranges.size(); j++) {
      const EntRange& x = d.ranges[i];
      const EntRange& y = d.ranges[j];
      if (pageOf(x.start) != pageOf(y.start) || !(x.modes & y.modes)) continue;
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
      EXPECT_EQ(it->inside, b.end <= a.end) << where(a) << ", " << where(b);
    }
  }
  EXPECT_EQ(seen, static_cast<int>(std::size(kOverlaps)));
}

// Bank $F9's four runs as the page description lists them address by address: each run
// starts and ends where its list does and holds as many entries; together they hold the
// page's 54 entries at 54 addresses, with an entry at every byte offset of the two
// overlapping stretches.
std::vector<uint32_t> every2(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t a = from; a <= to; a += 2) v.push_back(a);
  return v;
}

std::vector<std::vector<uint32_t>> f9Lists() {
  std::vector<uint32_t> third = {0xbd06, 0xbd09, 0xbd0b, 0xbd0d, 0xbd10, 0xbd12, 0xbd14, 0xbd15,
                                 0xbd16, 0xbd18, 0xbd19, 0xbd1c, 0xbd1d, 0xbd1e, 0xbd21, 0xbd25};
  for (uint32_t a : every2(0xbd28, 0xbd3e)) third.push_back(a);
  std::vector<uint32_t> fourth = every2(0xbd29, 0xbd3f);
  fourth.push_back(0xbd41);
  fourth.push_back(0xbd45);
  return {
      {0xbd00, 0xbd02},
      {0xbcef, 0xbcf1, 0xbcf3, 0xbcf5, 0xbcf7, 0xbcfb, 0xbcfd, 0xbcff, 0xbd01, 0xbd03},
      third,
      fourth,
  };
}

TEST(Entries00Low, BankF9RunsAreTheListedDecodes) {
  const EntData& d = data();
  std::set<uint32_t> all;
  for (const std::vector<uint32_t>& list : f9Lists()) {
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
    uint32_t first = 0xf90000 | list.front(), last = 0xf90000 | list.back();
    auto it = std::find_if(d.ranges.begin(), d.ranges.end(),
                           [&](const EntRange& r) { return r.start == first && r.end == last; });
    ASSERT_NE(it, d.ranges.end()) << "no run " << hex(first) << "-" << hex(last);
    EXPECT_EQ(it->modes, 1) << where(*it);
    EXPECT_EQ(it->n, static_cast<int>(list.size())) << where(*it);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), 54u);
  for (uint32_t a = 0xbcff; a <= 0xbd03; a++) EXPECT_TRUE(all.count(a)) << std::hex << a;
  for (uint32_t a = 0xbd28; a <= 0xbd3f; a++) EXPECT_TRUE(all.count(a)) << std::hex << a;
  for (uint32_t a : {0xbd04u, 0xbd05u, 0xbd40u}) EXPECT_FALSE(all.count(a)) << std::hex << a;
}

// Stretches that the page descriptions give as holding no entry (in any mode, unless modes
// are named), and keys that must miss: no run of those modes may start an entry there or
// span them.
struct Gap {
  uint32_t first, last;
  uint8_t modes;
};
const Gap kGaps[] = {
    {0x008010, 0x0083ff, 0xF},  // the reset page holds the stub only
    {0x008400, 0x0087a7, 0xF}, {0x0087b5, 0x0087c4, 0xF}, {0x0087cf, 0x0087e1, 0xF},
    {0x008901, 0x008904, 0xF}, {0x008a2c, 0x008bff, 0xF},
    {0x008c00, 0x008d3d, 0xF}, {0x008d54, 0x008d97, 0xF}, {0x008e38, 0x008e40, 0xF},
    {0x008ebb, 0x008ec1, 0xF}, {0x008eff, 0x008eff, 0xF},
    {0x009000, 0x009001, 0xF}, {0x0090ac, 0x0090b4, 0xF}, {0x009194, 0x009197, 0xF},
    {0x0091fd, 0x009200, 0xF}, {0x009231, 0x009231, 0xF}, {0x0092ba, 0x0092d8, 0xF},
    {0x0092fa, 0x0093ff, 0xF}, {0x009198, 0x009198, 0x2},  // gm_ctxLoadP1 has no mode-1 entry
    {0x009400, 0x0094aa, 0xF}, {0x0094e6, 0x009580, 0xF}, {0x009619, 0x00965b, 0xF},
    {0x00966a, 0x009683, 0xF}, {0x009690, 0x009694, 0xF}, {0x00969f, 0x0096be, 0xF},
    {0x00977a, 0x009781, 0xF},
    {0x009800, 0x009801, 0xF}, {0x0099ab, 0x0099b5, 0xF}, {0x009b00, 0x009b51, 0xF},
    {0x009b70, 0x009bff, 0xF},
    {0x009c00, 0x009c52, 0xF}, {0x009cfe, 0x009dc1, 0xF}, {0x009e0d, 0x009e36, 0xF},
    {0x009eaa, 0x009eaa, 0xF}, {0x009eb4, 0x009efa, 0xF}, {0x009f3f, 0x009f54, 0xF},
    {0x009ff6, 0x009fff, 0xF}, {0x009fe5, 0x009fe5, 0x4}, {0x009e5a, 0x009e5a, 0x2},
    {0x00a001, 0x00a275, 0xF}, {0x00a2b7, 0x00a3ff, 0xF}, {0x00a281, 0x00a281, 0xA},
    {0x00a400, 0x00a58e, 0xF}, {0x00a65e, 0x00a729, 0xF}, {0x00a74e, 0x00a7a7, 0xF},
    {0x00a7ad, 0x00a7b6, 0xF}, {0x00a7d0, 0x00a7ff, 0xF},
    {0xb1c013, 0xb1c013, 0x3},  // reached in modes 2 and 3 only
    {0xb1c1a9, 0xb1c1a9, 0xC},  // REP #$1E leaves only modes 0 and 1 there
    {0xf9bd00, 0xf9bd00, 0xE},  // bank $F9 is decoded in mode 0 only
};

TEST(Entries00Low, ListedGapsHoldNoEntries) {
  const EntData& d = data();
  for (const Gap& g : kGaps) {
    ASSERT_EQ(pageOf(g.first), pageOf(g.last));
    for (const EntRange& r : d.ranges) {
      if (pageOf(r.start) != pageOf(g.first) || !(r.modes & g.modes)) continue;
      bool hit = r.start <= g.last && r.end >= g.first;
      EXPECT_FALSE(hit) << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " reaches into "
                        << hex(g.first) << "-" << hex(g.last);
    }
  }
}

// Every mode-0 entry of a bank-$00 page is an entry of its bank-$80 twin with the same
// instruction: each mode-0 run lies inside a stretch that the twin's mode-0 records span
// without a break (a record that starts right behind the last instruction of the one before
// it continues the stretch).
TEST(Entries00Low, ModeZeroRunsLieInsideTheTwins) {
  const EntData& twin = twinData();
  for (const EntMessage& m : twin.errors) ADD_FAILURE() << ent_format(m);
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // first byte, last byte known covered
  for (const EntRange& t : twin.ranges)
    if (isSpan(t) && (reachableModes(t) & 1)) spans.push_back({t.start, t.endLast ? t.end : t.end + 3});
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<uint32_t, uint32_t>> merged;
  for (const auto& sp : spans) {
    if (!merged.empty() && sp.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, sp.second);
    else
      merged.push_back(sp);
  }
  for (const EntRange& r : data().ranges) {
    if ((r.start >> 16) != 0x00 || !(r.modes & 1)) continue;
    uint32_t s = 0x800000 | r.start, e = 0x800000 | r.end;
    bool inside = std::any_of(merged.begin(), merged.end(), [&](const auto& m) { return m.first <= s && e <= m.second; });
    EXPECT_TRUE(inside) << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " is not a twin stretch";
  }
}

// A routine compiled in both banks keeps one name: a bank-$00 name is the twin's name at
// the same address wherever the twin names it, no name of the twin's is used for another
// address, and each name stands at an entry of a mode-0 run of this data.
TEST(Entries00Low, NamesAreTheTwinsNames) {
  const EntData& d = data();
  std::map<uint32_t, std::string> twinByAddr;
  std::map<std::string, uint32_t> twinByName;
  for (const EntSym& s : twinData().syms) {
    twinByAddr[s.addr & 0xFFFF] = s.name;
    twinByName[s.name] = s.addr;
  }
  EXPECT_FALSE(d.syms.empty());
  std::set<std::string> names;
  for (const EntSym& s : d.syms) {
    EXPECT_TRUE(names.insert(s.name).second) << s.name << " named twice";
    EXPECT_EQ(s.addr >> 16, 0u) << s.name;
    auto a = twinByAddr.find(s.addr & 0xFFFF);
    if (a != twinByAddr.end()) {
      EXPECT_EQ(s.name, a->second) << hex(s.addr);
    }
    auto n = twinByName.find(s.name);
    if (n != twinByName.end()) {
      EXPECT_EQ(n->second & 0xFFFF, s.addr & 0xFFFF) << s.name;
    }
    bool inRun = std::any_of(d.ranges.begin(), d.ranges.end(),
                             [&](const EntRange& r) { return (r.modes & 1) && r.start <= s.addr && s.addr <= r.end; });
    EXPECT_TRUE(inRun) << s.name << " at " << hex(s.addr) << " is not inside a mode-0 run";
  }
}

// The whole set: the page records of every entry-data file against the page table, and,
// once every page of the table has its record, their sum against the number of compiled
// entries.
TEST(EntriesAll, PageRecordsAddUpToTheCompiledEntryCount) {
  std::vector<PageRow> table = pageTable();
  ASSERT_EQ(table.size(), 109u);
  int tableSum = 0;
  std::map<uint32_t, int> perBank;
  for (const PageRow& r : table) {
    tableSum += r.total;
    perBank[r.page >> 6] += r.total;
    EXPECT_EQ(r.modes[0] + r.modes[1] + r.modes[2] + r.modes[3], r.total) << std::hex << r.page;
  }
  EXPECT_EQ(tableSum, 28358);
  EXPECT_EQ(perBank[0x00], 4311);
  EXPECT_EQ(perBank[0x80], 10552);
  EXPECT_EQ(perBank[0x98], 8581);
  EXPECT_EQ(perBank[0xA4], 4410);
  EXPECT_EQ(perBank[0xB1], 450);
  EXPECT_EQ(perBank[0xF9], 54);

  EntData all;
  ASSERT_TRUE(ent_loadDir(&all, VLT_SOURCE_DIR "/gen/entries"));
  std::map<uint32_t, const EntPage*> pages;
  for (const EntPage& p : all.pages) {
    const PageRow* row = findRow(table, p.page);
    if (!row) {
      ADD_FAILURE() << p.where.file << ":" << p.where.line << ": page " << std::hex << p.page
                    << " is not in the page table";
      continue;
    }
    EXPECT_EQ(p.total, row->total) << p.where.file << ":" << p.where.line;
    for (int m = 0; m < 4; m++) EXPECT_EQ(p.modes[m], row->modes[m]) << p.where.file << ":" << p.where.line;
    pages.emplace(p.page, &p);
  }
  std::string missing;
  for (const PageRow& r : table)
    if (!pages.count(r.page)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, " %04x", r.page);
      missing += buf;
    }
  if (!missing.empty()) TEST_SKIP_WITHOUT_DATA("pages without a record yet:" << missing);
  int sum = 0;
  for (const auto& [page, p] : pages) sum += p->total;
  EXPECT_EQ(sum, 28358);
}

}  // namespace
