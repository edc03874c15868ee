#pragma once
// What the tests of the game's entry data share: reading the files of a part of the data,
// and the few questions they ask of its records without the image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "entries.h"

// The records of these files, as one set of data; a file that can't be read is a failure.
inline EntData loadEntryFiles(std::initializer_list<const char*> files) {
  EntData out;
  for (const char* f : files) EXPECT_TRUE(ent_loadFile(&out, f)) << f;
  return out;
}

inline uint32_t pageOf(uint32_t addr) { return addr >> 10; }
inline uint32_t pageEnd(uint32_t page) { return (page << 10) + 0x3FF; }

inline std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", v);
  return buf;
}

inline std::string where(const EntRange& r) { return r.where.file + ":" + std::to_string(r.where.line); }

inline bool isSpan(const EntRange& r) { return r.kind == entRun || r.kind == entChain; }

// Instruction starts a record is known to cover without the image: START to END for both
// ways of writing the end (for end=start the last instruction's operand bytes lie beyond
// END and are not known here).
inline bool holds(const EntRange& r, uint32_t addr) { return addr >= r.start && addr <= r.end; }

// The modes that a record's entries can have: a run has its modes, a chain may reach any.
inline uint8_t reachableModes(const EntRange& r) { return r.kind == entChain ? 0xF : r.modes; }

// The one mode of a record, or -1 when it has several.
inline int modeOf(const EntRange& r) {
  for (int m = 0; m < 4; m++)
    if (r.modes == (1u << m)) return m;
  return -1;
}

// The page record of `page`, or null.
inline const EntPage* findPage(const EntData& d, uint32_t page) {
  for (const EntPage& p : d.pages)
    if (p.page == page) return &p;
  return nullptr;
}

// The page record of `page` states `total` entries, split by mode as `modes`.
inline void expectPageRecord(const EntData& d, uint32_t page, int total, const int (&modes)[4]) {
  const EntPage* p = findPage(d, page);
  ASSERT_NE(p, nullptr) << "no page record for " << std::hex << page;
  EXPECT_EQ(p->total, total) << std::hex << page;
  for (int m = 0; m < 4; m++) EXPECT_EQ(p->modes[m], modes[m]) << std::hex << page << " m" << m;
}

// Entries of a record in mode m: its stated count when it has that mode.
inline int modeCount(const EntRange& r, int m) { return ((r.modes >> m) & 1) ? r.n : 0; }

// A page of a bank's page table: total, mode split, and the first and last compiled address.
struct EntPageRow {
  uint32_t page;
  int total;
  int modes[4];
  uint32_t first, last;
};

// The page record matches the row, and the page's records, each a run that states its count
// and is written with end=start, give the row's mode split from its first to its last
// address. `known` gets the split they give.
inline void expectCountedPage(const EntData& d, const EntPageRow& row, int (&known)[4]) {
  for (int m = 0; m < 4; m++) known[m] = 0;
  const EntPage* it = findPage(d, row.page);
  ASSERT_NE(it, nullptr) << std::hex << row.page;
  EXPECT_EQ(it->total, row.total) << std::hex << row.page;
  uint32_t first = 0xFFFFFF, last = 0;
  for (const EntRange& r : d.ranges) {
    if (pageOf(r.start) != row.page) continue;
    ASSERT_EQ(r.kind, entRun) << where(r);
    ASSERT_GE(r.n, 1) << where(r) << ": every run states its count";
    ASSERT_FALSE(r.endLast) << where(r);
    for (int m = 0; m < 4; m++) known[m] += modeCount(r, m);
    first = std::min(first, r.start);
    last = std::max(last, r.end);
  }
  for (int m = 0; m < 4; m++) {
    EXPECT_EQ(it->modes[m], row.modes[m]) << std::hex << row.page << " m" << m;
    EXPECT_EQ(known[m], row.modes[m]) << std::hex << row.page << " m" << m;
  }
  EXPECT_EQ(first, row.first) << std::hex << row.page;
  EXPECT_EQ(last, row.last) << std::hex << row.page;
}

// A group of routines from first to last and the mode split its descriptions state.
struct EntGroupTotal {
  const char* what;
  uint32_t first, last;
  int modes[4];
};

// Each group's records stay inside it and give its mode split.
template <size_t N>
inline void expectGroupTotals(const EntData& d, const EntGroupTotal (&groups)[N]) {
  for (const EntGroupTotal& g : groups) {
    int known[4] = {0, 0, 0, 0};
    for (const EntRange& r : d.ranges) {
      if (r.start < g.first || r.start > g.last) continue;
      EXPECT_LE(r.end, g.last) << g.what << ": " << where(r) << " leaves the group";
      for (int m = 0; m < 4; m++) known[m] += modeCount(r, m);
    }
    for (int m = 0; m < 4; m++) EXPECT_EQ(known[m], g.modes[m]) << g.what << " m" << m;
  }
}

// Every record lies in [lo, hi] with its last instruction starting in the page of its first
// (an instruction belongs to the page of its opcode), and no two records of one mode share
// an instruction start.
inline void expectRunsInPagesApart(const EntData& d, uint32_t lo, uint32_t hi) {
  for (const EntRange& r : d.ranges) {
    EXPECT_EQ(pageOf(r.end), pageOf(r.start)) << where(r) << ": " << hex(r.start) << "-" << hex(r.end);
    EXPECT_LE(r.start, r.end) << where(r);
    EXPECT_GE(r.start, lo) << where(r);
    EXPECT_LE(r.end, hi) << where(r);
  }
  for (size_t i = 0; i < d.ranges.size(); i++)
    for (size_t j = i + 1; j < d.ranges.size(); j++) {
      const EntRange& x = d.ranges[i];
      const EntRange& y = d.ranges[j];
      if (!(x.modes & y.modes)) continue;
      EXPECT_TRUE(x.end < y.start || y.end < x.start)
          << where(x) << " and " << where(y) << " overlap: " << hex(x.start) << "-" << hex(x.end) << ", "
          << hex(y.start) << "-" << hex(y.end);
    }
}

// The line of a page in the report of ent_checkReport, or "" when it has none.
inline std::string pageReportLine(const std::string& report, uint32_t page) {
  char key[16];
  std::snprintf(key, sizeof key, "page %04x ", page);
  size_t at = report.find(key);
  if (at == std::string::npos) return "";
  return report.substr(at, report.find('\n', at) - at);
}
