/*
 * Checks how text records become entry data and how stated counts are verified. Each test hands
 * short texts to ent_parse or ent_parseCoverage, which fill an EntData with ranges, pages, syms
 * and errors, and then looks at those lists. The report test also passes the parsed data to
 * ent_checkReport, which weighs page totals against the other records. Parsing must leave no
 * errors there, so that a bad verdict comes from the check itself.
 */
#include "entries.h"

#include <gtest/gtest.h>

namespace {

struct ErrorCase {
  const char* text;
  const char* message;  // part of the expected message
  int bank = 0x80;      // the folder's bank, -1 for none
};

// A malformed record must give one error and add nothing to the lists. A page number is an address
// shifted right by ten bits: 2020 is 808000, while 3020 is c08000 and so fails the bank check.
TEST(Entries, RejectsMalformedRecordsWithTheirLine) {
  const ErrorCase cases[] = {
      {"bogus 1", "unknown record"},
      {"run 80800 808010 m0", "bad address"},
      {"run 808000 808010 m4", "bad mode list"},
      {"run 808000 808010 m0,m0", "named twice"},
      {"run 808010 808000 m0", "lies before"},
      {"run 80fff0 81fff0 m0", "crosses from bank", -1},
      {"run 808000 808010 m0 n=x", "bad or repeated count"},
      {"run 808000 808010 m0 end=middle", "unexpected"},
      {"chain 808000 808010 m0,m1", "exactly one mode"},
      {"chain 808000 808010 m0 n=3 m0=1 m1=1", "add up to 2"},
      {"page 2020 5 m0=3 m1=1", "add up to 4"},
      {"page 2020", "expected: page"},
      {"page 2020 5 x=1", "unexpected"},
      {"page 3020 1", "not in bank 80"},
      {"stretch 8083f0 808410 2", "leaves its page"},
      {"stretch 808010 808000 2", "lies before"},
      {"stretch 808000 808010 2 m1=1", "add up to 1"},
      {"stretch 808000 808010", "expected: stretch"},
      {"at 808000", "expected: at"},
      {"at 988000 m0", "not in bank 80"},
      {"sym 808000 9bad", "bad name"},
      {"sym 808000 gm_a other gm_b", "expected 'alias NAME'"},
  };
  for (const ErrorCase& c : cases) {
    EntData d;
    ent_parse(&d, std::string("# leading comment\n\n") + c.text + "\n", "80/x.txt", c.bank);
    ASSERT_EQ(d.errors.size(), 1u) << c.text;
    EXPECT_EQ(d.errors[0].where.line, 3) << c.text;
    EXPECT_NE(d.errors[0].text.find(c.message), std::string::npos) << c.text << " -> " << d.errors[0].text;
    EXPECT_TRUE(d.ranges.empty() && d.pages.empty() && d.syms.empty()) << c.text;
  }
}

TEST(Entries, ParsesEveryRecordKind) {
  EntData d;
  ent_parse(&d,
            "page 2020 372 m0=360 m1=11 m3=1  # split\r\n"
            "page 2021 320\n"
            "run 808000 80800f m0,m1 n=7 end=last\n"
            "chain 808013 808040 m3 m0=10 m3=2\n"
            "at 808100 m0 808102 m1,m2\n"
            "sym 808000 gm_reset alias gm_start\n",
            "f.txt");
  ASSERT_TRUE(d.errors.empty()) << ent_format(d.errors[0]);
  ASSERT_EQ(d.pages.size(), 2u);
  EXPECT_EQ(d.pages[0].modes[2], 0);
  EXPECT_EQ(d.pages[0].modes[3], 1);
  EXPECT_EQ(d.pages[1].modes[0], 320);
  // The at line yields one range per address, so run, chain and at make 1 + 1 + 2.
  ASSERT_EQ(d.ranges.size(), 4u);
  // Ranges hold their modes as a bit mask: m0 and m1 give 1 | 2 = 3.
  EXPECT_EQ(d.ranges[0].modes, 3);
  EXPECT_TRUE(d.ranges[0].endLast);
  EXPECT_EQ(d.ranges[0].n, 7);
  EXPECT_EQ(d.ranges[1].kind, entChain);
  EXPECT_EQ(d.ranges[1].modes, 8);
  EXPECT_EQ(d.ranges[1].modeN[0], 10);
  // -1 marks a mode without a stated count, whereas a mode left out of a page's split reads 0.
  EXPECT_EQ(d.ranges[1].modeN[1], -1);
  EXPECT_EQ(d.ranges[3].start, 0x808102u);
  EXPECT_EQ(d.ranges[3].modes, 6);
  ASSERT_EQ(d.syms.size(), 1u);
  EXPECT_EQ(d.syms[0].aliases, std::vector<std::string>{"gm_start"});
}

TEST(Entries, CoverageLinesDropTheEmulationBit) {
  EntData d;
  ent_parseCoverage(&d, "808000 0\n808000 1\n008000 7\n", "cov.txt");
  ASSERT_TRUE(d.errors.empty());
  ASSERT_EQ(d.ranges.size(), 3u);
  EXPECT_EQ(d.ranges[2].start, 0x008000u);
  // 7 is mode 3 plus the emulation bit 4; dropping that leaves 3, held as the mask 1 << 3.
  EXPECT_EQ(d.ranges[2].modes, 1 << 3);
  // The five-digit address and the mode above 7 give an error apiece, so parsing must go on after
  // a bad line.
  ent_parseCoverage(&d, "80800 0\n808000 8\n", "bad.txt");
  EXPECT_EQ(d.errors.size(), 2u);
}

struct ReportCase {
  const char* text;
  const char* verdict;
  bool ok;
};

// In the first case the run's 2 and the chain's 1 make m0=3, and two at entries make m3=2. In the
// passing stretch case the stretch gives 3 + 1 and the run outside it 2; the inner n=9 isn't
// added. A missing count leaves ok true, a contradiction turns it false.
TEST(Entries, CheckReportAddsUpStatedCounts) {
  const ReportCase cases[] = {
      {"page 2020 5 m0=3 m3=2\nrun 808000 808005 m0 n=2\nchain 808010 808020 m0 m0=1\nat 808030 m3 808031 m3\n",
       ": ok", true},
      // The same run twice and an entry named twice count once.
      {"page 2020 3\nrun 808000 808005 m0 n=2\nrun 808000 808005 m0 n=2\nat 808030 m0\nat 808030 m0\n", ": ok",
       true},
      {"page 2020 4\nrun 808000 808005 m0 n=2\n", "MISMATCH", false},
      {"page 2020 2 m1=2\nrun 808000 808005 m0 n=2\n", "MISMATCH", false},
      {"page 2020 2\nrun 808000 808005 m0\n", "unchecked (run 808000 has no count)", true},
      {"page 2020 2\nrun 8083f0 808410 m0 n=2\npage 2021 0\n", "runs into the next page", true},
      {"page 2020 9\nchain 808000 808040 m0 n=9\n", "without a mode split", true},
      {"run 808000 808005 m0 n=2\n", "no page record", false},
      {"page 2020 1\npage 2020 2\nat 808000 m0\n", "stated again", false},
      // A stretch counts the records inside it, with or without counts of their own.
      {"page 2020 6 m0=5 m1=1\nstretch 808000 808020 4 m0=3 m1=1\nrun 808000 808005 m0\nat 808003 m0\n"
       "run 808010 808020 m1 n=9\nrun 808030 808032 m0 n=2\n",
       ": ok", true},
      {"page 2020 4\nstretch 808000 808020 4\nrun 808000 808025 m0\n", "reaches past the end of its stretch", false},
      {"page 2020 4\nstretch 808010 808020 4\nrun 808000 808010 m0\n", "reaches into the stretch", false},
      {"page 2020 4\nstretch 808000 808020 2\nstretch 808020 808030 2\n", "overlaps", false},
  };
  for (const ReportCase& c : cases) {
    EntData d;
    ent_parse(&d, c.text, "f.txt", 0x80);
    ASSERT_TRUE(d.errors.empty()) << c.text;
    bool ok;
    std::string report = ent_checkReport(d, &ok);
    EXPECT_NE(report.find(c.verdict), std::string::npos) << c.text << "\n" << report;
    EXPECT_EQ(ok, c.ok) << c.text << "\n" << report;
  }
}

}  // namespace
