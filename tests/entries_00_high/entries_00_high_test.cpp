// The entry data of $00:A800-$FFFF (pages 002a-003f) against what the page descriptions
// state: the page totals and mode splits of the page table, every listed entry run with its
// mode, first and last pc and count, the runs per page, the bytes that two decodes share,
// the entries that the bank-$80 twin pages hold too, and the routine names, which a routine
// compiled in both banks shares. Nothing here needs the game's image; the generator checks
// each run's decode against it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const char* const kFile = VLT_SOURCE_DIR "/gen/entries/00/a800-ffff.txt";

const EntData& data() {
  static const EntData d = loadEntryFiles({kFile});
  return d;
}

// The bank-$80 twins of these pages.
const EntData& twins() {
  static const EntData d = loadEntryFiles({VLT_SOURCE_DIR "/gen/entries/80/a800-e3ff.txt",
                                           VLT_SOURCE_DIR "/gen/entries/80/e400-ffff.txt"});
  return d;
}

// One record's share of one mode: a run or single entry as the data states it.
struct Piece {
  uint32_t start, end;
  bool endLast;
  int n;  // entries; a single entry is 1
  int mode;
  const EntRange* rec;
};

std::vector<Piece> pieces(const EntData& d) {
  std::vector<Piece> out;
  for (const EntRange& r : d.ranges) {
    EXPECT_NE(r.kind, entChain) << where(r) << ": the widths of every run are fixed";
    for (int m = 0; m < 4; m++)
      if (r.modes & (1 << m)) out.push_back({r.start, r.end, r.endLast, r.kind == entAt ? 1 : r.n, m, &r});
  }
  std::sort(out.begin(), out.end(), [](const Piece& a, const Piece& b) {
    return a.mode != b.mode ? a.mode < b.mode : a.start < b.start;
  });
  return out;
}

// ---------------------------------------------------------------------------------------
// The page table: total and split per page.

struct PageRow {
  uint32_t page;
  int total;
  int modes[4];
  int runs;  // the runs that the page's description lists
};

const PageRow kPages[] = {
    {0x002a, 308, {288, 16, 2, 2}, 9},   {0x002b, 154, {125, 29, 0, 0}, 9}, {0x002c, 32, {32, 0, 0, 0}, 3},
    {0x002d, 226, {187, 25, 7, 7}, 11},  {0x002e, 67, {67, 0, 0, 0}, 3},    {0x002f, 26, {26, 0, 0, 0}, 1},
    {0x0030, 47, {47, 0, 0, 0}, 2},      {0x0031, 51, {42, 3, 3, 3}, 5},    {0x0032, 232, {219, 0, 13, 0}, 2},
    {0x0033, 17, {0, 0, 0, 17}, 1},      {0x0034, 169, {169, 0, 0, 0}, 5},  {0x0036, 140, {140, 0, 0, 0}, 3},
    {0x0037, 289, {273, 16, 0, 0}, 5},   {0x0038, 146, {63, 27, 29, 27}, 9}, {0x0039, 199, {109, 24, 42, 24}, 16},
    {0x003a, 11, {11, 0, 0, 0}, 2},      {0x003b, 129, {120, 7, 1, 1}, 7},  {0x003c, 56, {56, 0, 0, 0}, 1},
    {0x003f, 21, {11, 3, 4, 3}, 10},
};

TEST(Entries00High, ParsesWithoutErrors) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  EXPECT_FALSE(d.ranges.empty());
}

TEST(Entries00High, PagesMatchThePageTable) {
  const EntData& d = data();
  ASSERT_EQ(d.pages.size(), std::size(kPages));
  int sum[4] = {0, 0, 0, 0};
  for (const PageRow& row : kPages) {
    const EntPage* it = findPage(d, row.page);
    ASSERT_NE(it, nullptr) << "no page record for " << std::hex << row.page;
    EXPECT_EQ(it->total, row.total) << std::hex << row.page;
    for (int m = 0; m < 4; m++) {
      EXPECT_EQ(it->modes[m], row.modes[m]) << std::hex << row.page << " m" << m;
      sum[m] += row.modes[m];
    }
  }
  // The subsystem's total: 2,320 entries, 1,985/150/101/84 by mode.
  EXPECT_EQ(sum[0] + sum[1] + sum[2] + sum[3], 2320);
  EXPECT_EQ(sum[0], 1985);
  EXPECT_EQ(sum[1], 150);
  EXPECT_EQ(sum[2], 101);
  EXPECT_EQ(sum[3], 84);
  // Every record states its count, so every page adds up without the image.
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  EXPECT_NE(report.find("19 pages: 19 add up, 0 do not, 0 need the image"), std::string::npos) << report;
}

// The null slots 53, 61 and 62 hold nothing.
TEST(Entries00High, NullSlotsHoldNoRecords) {
  for (const EntRange& r : data().ranges) {
    uint32_t p = pageOf(r.start);
    EXPECT_TRUE(p != 0x0035 && p != 0x003d && p != 0x003e) << where(r);
  }
}

// ---------------------------------------------------------------------------------------
// The entry runs that the page descriptions list (mode, first pc, last pc where the last
// instruction starts, entries). Each piece of the data belongs to the listed run of its
// page and mode with the greatest first pc not above its start; the pieces of a run add up
// to its count, the first begins at its first pc and the last starts its last instruction
// at its last pc (a run written in parts closes each part on the byte before the next).

struct RunRow {
  int mode;
  uint32_t first, last;
  int n;
};

const RunRow kRuns[] = {
    // 002a
    {0, 0x00a81d, 0x00a821, 2}, {0, 0x00a8c6, 0x00a989, 79}, {0, 0x00a99d, 0x00a9ac, 6},
    {0, 0x00a9c3, 0x00ab2d, 148}, {0, 0x00ab57, 0x00abe0, 53}, {1, 0x00a8c6, 0x00a8d0, 5},
    {1, 0x00a96b, 0x00a980, 11}, {2, 0x00a96b, 0x00a96d, 2}, {3, 0x00a96b, 0x00a96d, 2},
    // 002b
    {0, 0x00ac3d, 0x00ac7d, 27}, {0, 0x00ac85, 0x00ac9c, 11}, {0, 0x00acc0, 0x00ad13, 42},
    {0, 0x00ad37, 0x00ad4c, 9}, {0, 0x00ad4d, 0x00ad97, 36}, {1, 0x00ac3d, 0x00ac55, 13},
    {1, 0x00ac62, 0x00ac67, 3}, {1, 0x00ac7c, 0x00ac7d, 2}, {1, 0x00ac85, 0x00ac9c, 11},
    // 002c
    {0, 0x00b0e0, 0x00b0e9, 5}, {0, 0x00b1c5, 0x00b1fa, 24}, {0, 0x00b2df, 0x00b2e5, 3},
    // 002d
    {0, 0x00b51c, 0x00b55a, 26}, {0, 0x00b564, 0x00b5b2, 36}, {0, 0x00b664, 0x00b6a6, 35},
    {0, 0x00b6ad, 0x00b73d, 70}, {0, 0x00b76c, 0x00b790, 20}, {1, 0x00b664, 0x00b669, 4},
    {1, 0x00b713, 0x00b727, 11}, {1, 0x00b730, 0x00b73d, 7}, {1, 0x00b76c, 0x00b770, 3},
    {2, 0x00b730, 0x00b73d, 7}, {3, 0x00b730, 0x00b73d, 7},
    // 002e, 002f
    {0, 0x00ba32, 0x00ba8e, 38}, {0, 0x00ba92, 0x00bab5, 15}, {0, 0x00bac8, 0x00bae8, 14},
    {0, 0x00bc83, 0x00bcb4, 26},
    // 0030, 0031, 0032, 0033
    {0, 0x00c1a8, 0x00c1bb, 11}, {0, 0x00c2e9, 0x00c333, 36},
    {0, 0x00c403, 0x00c407, 3}, {0, 0x00c6f5, 0x00c750, 39}, {1, 0x00c403, 0x00c407, 3},
    {2, 0x00c403, 0x00c407, 3}, {3, 0x00c403, 0x00c407, 3},
    {0, 0x00c851, 0x00ca3e, 219}, {2, 0x00ca0d, 0x00ca23, 13},
    {3, 0x00ccf1, 0x00cd13, 17},
    // 0034, 0036
    {0, 0x00d04f, 0x00d0be, 44}, {0, 0x00d13f, 0x00d1e1, 66}, {0, 0x00d1e5, 0x00d1fc, 10},
    {0, 0x00d20b, 0x00d26d, 40}, {0, 0x00d28a, 0x00d29c, 9},
    {0, 0x00d908, 0x00d91f, 10}, {0, 0x00da88, 0x00dab5, 20}, {0, 0x00daf7, 0x00dbff, 110},
    // 0037
    {0, 0x00dc02, 0x00dc77, 52}, {0, 0x00dde8, 0x00de76, 73}, {0, 0x00de81, 0x00dffe, 148},
    {1, 0x00de67, 0x00de80, 14}, {1, 0x00de75, 0x00de76, 2},
    // 0038
    {0, 0x00e001, 0x00e005, 3}, {0, 0x00e084, 0x00e0c5, 26}, {0, 0x00e1db, 0x00e222, 29},
    {0, 0x00e3f2, 0x00e3fe, 5}, {1, 0x00e1db, 0x00e219, 26}, {1, 0x00e222, 0x00e222, 1},
    {2, 0x00e1db, 0x00e222, 29}, {3, 0x00e1db, 0x00e219, 26}, {3, 0x00e222, 0x00e222, 1},
    // 0039
    {0, 0x00e400, 0x00e46a, 44}, {0, 0x00e4ec, 0x00e54d, 37}, {0, 0x00e55d, 0x00e55d, 1},
    {0, 0x00e74f, 0x00e77c, 27}, {1, 0x00e4ec, 0x00e4fb, 8}, {1, 0x00e4fc, 0x00e521, 14},
    {1, 0x00e54d, 0x00e54d, 1}, {1, 0x00e55d, 0x00e55d, 1}, {2, 0x00e401, 0x00e403, 2},
    {2, 0x00e406, 0x00e408, 2}, {2, 0x00e4ec, 0x00e54d, 37}, {2, 0x00e55d, 0x00e55d, 1},
    {3, 0x00e4ec, 0x00e4fb, 8}, {3, 0x00e4fc, 0x00e521, 14}, {3, 0x00e54d, 0x00e54d, 1},
    {3, 0x00e55d, 0x00e55d, 1},
    // 003a, 003b, 003c
    {0, 0x00ea5e, 0x00ea62, 2}, {0, 0x00ea7f, 0x00ea93, 9},
    {0, 0x00eec4, 0x00ef32, 48}, {0, 0x00ef20, 0x00ef20, 1}, {0, 0x00ef43, 0x00effe, 71},
    {1, 0x00ef20, 0x00ef20, 1}, {1, 0x00ef34, 0x00ef41, 6}, {2, 0x00ef20, 0x00ef20, 1},
    {3, 0x00ef20, 0x00ef20, 1},
    {0, 0x00f001, 0x00f086, 56},
    // 003f
    {0, 0x00fecb, 0x00fed9, 6}, {0, 0x00feeb, 0x00feef, 2}, {0, 0x00fef3, 0x00fef4, 2},
    {0, 0x00ff75, 0x00ff75, 1}, {1, 0x00fef3, 0x00fef4, 2}, {1, 0x00ff75, 0x00ff75, 1},
    {2, 0x00feeb, 0x00feef, 2}, {2, 0x00fef3, 0x00fef4, 2}, {3, 0x00fef3, 0x00fef4, 2},
    {3, 0x00ff75, 0x00ff75, 1},
};

const RunRow* ownerOf(const Piece& p) {
  const RunRow* best = nullptr;
  for (const RunRow& r : kRuns)
    if (r.mode == p.mode && pageOf(r.first) == pageOf(p.start) && r.first <= p.start && (!best || r.first > best->first))
      best = &r;
  return best;
}

TEST(Entries00High, ListedRunsHaveTheirBoundsAndCounts) {
  ASSERT_EQ(std::size(kRuns), 104u);
  std::map<const RunRow*, std::vector<Piece>> parts;
  for (const Piece& p : pieces(data())) {
    const RunRow* r = ownerOf(p);
    if (!r) {
      ADD_FAILURE() << where(*p.rec) << ": " << hex(p.start) << " m" << p.mode << " lies in no listed run";
      continue;
    }
    parts[r].push_back(p);
  }
  for (const RunRow& r : kRuns) {
    SCOPED_TRACE("m" + std::to_string(r.mode) + " " + hex(r.first) + "-" + hex(r.last));
    const std::vector<Piece>& ps = parts[&r];
    ASSERT_FALSE(ps.empty()) << "not in the data";
    int n = 0;
    for (size_t i = 0; i < ps.size(); i++) {
      n += ps[i].n;
      if (i + 1 < ps.size()) {
        // A part closes on the byte before the next part.
        EXPECT_TRUE(ps[i].endLast && ps[i].end + 1 == ps[i + 1].start) << where(*ps[i].rec);
      }
    }
    EXPECT_EQ(n, r.n);
    EXPECT_EQ(ps.front().start, r.first);
    EXPECT_FALSE(ps.back().endLast);
    EXPECT_EQ(ps.back().end, r.last);
  }
}

// The runs per page as the page table counts them.
TEST(Entries00High, RunsPerPage) {
  for (const PageRow& p : kPages) {
    int runs = static_cast<int>(
        std::count_if(std::begin(kRuns), std::end(kRuns), [&](const RunRow& r) { return pageOf(r.first) == p.page; }));
    EXPECT_EQ(runs, p.runs) << std::hex << p.page;
  }
}

// ---------------------------------------------------------------------------------------
// Every record lies inside its page; no two pieces of one page and mode cover the same pc
// except where the descriptions decode the same bytes twice: the mode-1 PLX and RTS at
// $DE75 inside the SBC long,X at $DE73, and the BRK at $EF20 inside the AND #$0002 at $EF1E.

TEST(Entries00High, EveryRecordLiesInsideItsPage) {
  for (const EntRange& r : data().ranges) {
    EXPECT_EQ(r.start >> 16, 0u) << where(r);
    EXPECT_EQ(pageOf(r.end), pageOf(r.start)) << where(r) << ": " << hex(r.start) << "-" << hex(r.end);
    EXPECT_LE(r.start, r.end) << where(r);
  }
}

TEST(Entries00High, PiecesOfOneModeOverlapOnlyWhereStated) {
  std::vector<Piece> ps = pieces(data());
  std::set<std::pair<uint32_t, int>> shared;
  for (size_t i = 0; i < ps.size(); i++) {
    for (size_t j = i + 1; j < ps.size(); j++) {
      const Piece& a = ps[i];
      const Piece& b = ps[j];
      if (a.mode != b.mode || b.start > a.end) continue;
      bool stated = (a.mode == 1 && a.start == 0x00de67 && b.start == 0x00de75 && b.end == 0x00de76) ||
                    (a.start == 0x00eec4 && b.start == 0x00ef20 && b.end == 0x00ef20);
      if (stated) {
        shared.insert({b.start, b.mode});
        continue;
      }
      ADD_FAILURE() << where(*a.rec) << " and " << where(*b.rec) << " overlap in m" << a.mode;
    }
  }
  EXPECT_EQ(shared, (std::set<std::pair<uint32_t, int>>{{0x00de75, 1}, {0x00ef20, 0}}));
}

// ---------------------------------------------------------------------------------------
// The twins. Every mode-0 entry also exists in the bank-$80 page at the same offset, except
// $C403-$C407, $E4EC-$E4F2, $EF20 and the stub entries $FEF3, $FEF4, $FF75; of the other
// modes only the 8-bit stretch $EF34-$EF41 is the twin's too. Checked on spans: each bank-$00
// span of those modes lies inside the twin's records of that mode (records that follow each
// other without a gap taken together), and the bank-$00-only ones meet none.

struct Span {
  uint32_t first, last;  // bytes known to hold entries' starts
};

// A chain may reach any mode inside its span.
bool twinHolds(const EntRange& t, int mode) { return t.kind == entChain || (t.modes & (1 << mode)); }

std::vector<Span> twinSpans(int mode) {
  std::vector<Span> spans;
  for (const EntRange& r : twins().ranges)
    if (twinHolds(r, mode)) spans.push_back({r.start & 0xFFFF, r.end & 0xFFFF});
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    // With the end written either way the next record may start up to four bytes on.
    if (!merged.empty() && s.first <= merged.back().last + 4)
      merged.back().last = std::max(merged.back().last, s.last);
    else
      merged.push_back(s);
  }
  return merged;
}

bool inside(const std::vector<Span>& spans, uint32_t first, uint32_t last) {
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.first <= first && last <= s.last; });
}

bool meets(const std::vector<Span>& spans, uint32_t first, uint32_t last) {
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.first <= last && first <= s.last; });
}

TEST(Entries00High, TwinsHoldTheSharedEntries) {
  for (const EntMessage& m : twins().errors) ADD_FAILURE() << ent_format(m);
  const std::vector<Span> twin[4] = {twinSpans(0), twinSpans(1), twinSpans(2), twinSpans(3)};
  const std::set<uint32_t> only0 = {0xc403, 0xe4ec, 0xef20, 0xfef3, 0xff75};
  for (const Piece& p : pieces(data())) {
    uint32_t first = p.start & 0xFFFF, last = p.end & 0xFFFF;
    SCOPED_TRACE(where(*p.rec) + " m" + std::to_string(p.mode) + " " + hex(p.start));
    bool shared = p.mode == 0 ? !only0.count(first) : (p.mode == 1 && first == 0xef34);
    if (shared) {
      EXPECT_TRUE(inside(twin[p.mode], first, last)) << "the twin lacks " << hex(first) << "-" << hex(last);
    } else if (p.mode == 0 && (first == 0xe4ec || first == 0xef20)) {
      // Decodes that start inside the twin's own instructions: the twin's records hold their
      // bytes but not their starts, which only the image tells apart. From the DEX at $E4F4
      // the early decode is the twin's stream.
      EXPECT_TRUE(inside(twin[0], first, last));
    } else {
      EXPECT_FALSE(meets(twin[p.mode], first, last)) << "the twin compiles " << hex(first) << " too";
    }
  }
}

// ---------------------------------------------------------------------------------------
// The roots, the entries that no compiled code reaches, and their modes.

TEST(Entries00High, RootsHaveTheirModes) {
  struct Root {
    uint32_t addr;
    uint8_t modes;
  };
  const Root roots[] = {{0x00c403, 0xF}, {0x00ccf1, 0x8}, {0x00e4ec, 0xF},
                        {0x00ef20, 0xF}, {0x00fef3, 0xF}, {0x00ff75, 0xB}};
  for (const Root& r : roots) {
    uint8_t m = 0;
    for (const EntRange& x : data().ranges)
      if (x.start == r.addr) m |= x.modes;
    EXPECT_EQ(m, r.modes) << hex(r.addr);
  }
}

// ---------------------------------------------------------------------------------------
// Names: gm_ names, unique; each names a pc that a run of its page starts or holds (the one
// exception is gm_hitFallByBackground, whose head is compiled in bank $80 only); where the
// twin names the same offset, the name and the aliases are the twin's.

TEST(Entries00High, RoutinesKeepTheirBank80Names) {
  const EntData& d = data();
  std::map<uint32_t, const EntSym*> twinNames;
  for (const EntSym& s : twins().syms) twinNames[s.addr & 0xFFFF] = &s;
  std::set<std::string> names;
  int shared = 0;
  for (const EntSym& s : d.syms) {
    EXPECT_EQ(s.name.rfind("gm_", 0), 0u) << s.name;
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    bool held = std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) {
      return r.kind != entAt && pageOf(r.start) == pageOf(s.addr) && r.start <= s.addr && s.addr <= r.end;
    });
    EXPECT_EQ(held, s.name != "gm_hitFallByBackground") << s.name;
    auto t = twinNames.find(s.addr & 0xFFFF);
    if (t != twinNames.end()) {
      shared++;
      EXPECT_EQ(s.name, t->second->name) << hex(s.addr);
      EXPECT_EQ(s.aliases, t->second->aliases) << hex(s.addr);
    }
  }
  // Only the interrupt entry stubs and gm_hitFallByBackground have no name in bank $80.
  EXPECT_EQ(shared + 3, static_cast<int>(d.syms.size()));
  for (const char* own : {"gm_nmiEntry", "gm_irqEntry"}) EXPECT_TRUE(names.count(own)) << own;
}

}  // namespace
