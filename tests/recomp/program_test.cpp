// The entry data resolved against an image: what is compiled, what is refused and why.

#include "program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "cart.h"
#include "console/console_fixture.h"
#include "emit.h"
#include "rom_header.h"
#include "snes.h"

namespace {

// A 32 KiB LoROM image with the given bytes at $8000 (bank $80 and its mirror $00).
RcImage image(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> parts) {
  RcImage img;
  img.data.assign(0x8000, 0xea);  // NOP
  for (const auto& [adr, bytes] : parts)
    for (size_t i = 0; i < bytes.size(); i++) img.data[(adr + i) & 0x7fff] = bytes[i];
  return img;
}

struct ResolveCase {
  const char* records;
  int entries;      // compiled entries
  int problems;     // runs or entries left to the interpreter
  int mismatches;   // pages whose counts differ from their records
  const char* message;  // part of the first problem or mismatch
};

TEST(Program, RunsMustDecodeToTheirStatedEndAndCounts) {
  // $8000: REP #$30; LDA #$1234; SEP #$20; LDA #$12; RTS.   $FFFE: LDA #imm; $FFFD: LDA abs.
  RcImage img = image({{0x8000, {0xc2, 0x30, 0xa9, 0x34, 0x12, 0xe2, 0x20, 0xa9, 0x12, 0x60}},
                       {0xfffe, {0xa9, 0x00}},
                       {0xfff0, {0xad, 0x34, 0x12}}});
  const ResolveCase cases[] = {
      {"chain 808000 808009 m3 n=5 m0=2 m1=2 m3=1", 5, 0, 0, ""},
      {"chain 808000 808009 m3 m0=3 m1=1 m3=1", 0, 1, 0, "in m0, not 3"},
      {"run 808000 808001 m3 n=1 end=last\nrun 808002 808004 m0 n=1 end=last", 2, 0, 0, ""},
      {"run 808000 808002 m0 n=2", 2, 0, 0, ""},
      {"run 808000 808002 m0 n=3", 0, 1, 0, "not n=3"},
      {"run 808000 808003 m0", 0, 1, 0, "past its end"},
      {"run 808000 808001 m0 end=last\npage 2020 2", 1, 0, 1, "holds 1 (1/0/0/0)"},
      // A stretch counts the page's entries inside it, whatever records gave them.
      {"run 808000 808007 m0 n=4\nstretch 808002 808007 3\npage 2020 4", 4, 0, 0, ""},
      {"run 808000 808007 m0 n=4\nstretch 808002 808007 2\npage 2020 4", 4, 0, 1,
       "stretch 808002-808007 holds 3 (3/0/0/0) entries, its record states 2"},
      // The same bytes decoded at another address and in other modes are distinct entries.
      {"run 808000 808002 m0,m3 n=2\nat 808001 m0 808003 m1", 6, 0, 0, ""},
      {"run 808000 808002 m0 n=2\nrun 808000 808002 m0 n=2\npage 2020 2", 2, 0, 0, ""},
      // A 16-bit immediate whose high byte lies at $0000 is read at run time: compiled.
      {"at 80fffe m0", 1, 0, 0, ""},
      // A compiled operand outside the ROM is not.
      {"at 80ffff m0", 0, 1, 0, "not in the ROM"},
      {"at 807000 m0", 0, 1, 0, "opcode at 807000 is not in the ROM"},
  };
  for (const ResolveCase& c : cases) {
    EntData d;
    ent_parse(&d, c.records, "t.txt");
    ASSERT_TRUE(d.errors.empty()) << c.records;
    RcProgram prog;
    rc_resolve(d, img, &prog);
    EXPECT_EQ(prog.entryCount(), c.entries) << c.records;
    EXPECT_EQ(static_cast<int>(prog.problems.size()), c.problems) << c.records;
    EXPECT_EQ(static_cast<int>(prog.mismatches.size()), c.mismatches) << c.records;
    std::string first = !prog.problems.empty() ? prog.problems[0].text
                        : !prog.mismatches.empty() ? prog.mismatches[0].text : "";
    EXPECT_NE(first.find(c.message), std::string::npos) << c.records << " -> " << first;
  }
}

TEST(Program, AnImageMatchingNoRunIsNotTheDescribedImage) {
  RcImage img = image({{0x8000, {0xa9, 0x01, 0x60}}});
  EntData d;
  ent_parse(&d, "run 808000 808002 m1 n=2\nrun 808010 808012 m0 n=2\n", "t.txt");
  RcProgram prog;
  rc_resolve(d, img, &prog);
  EXPECT_EQ(prog.runs, 2);
  EXPECT_EQ(prog.runsMatched, 1);
  RcImage other = image({});
  RcProgram none;
  rc_resolve(d, other, &none);
  EXPECT_EQ(none.runsMatched, 0);
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The generator compiles the bytes the console's loader puts into the cartridge, whatever the
// file: with or without a copier header, at any size, with the header shown at two places.
// The console is loaded both as the program loads it (with the accepted image) and with the
// whole file (as romrun does).
TEST(Program, ImageIsTheCartridgeTheConsoleLoads) {
  // A LoROM program of 32 KiB with its header, and bytes that tell their offset.
  std::vector<uint8_t> program = patternImage(0x8000);
  putHeader(program, 0x7FC0, HeaderSpec{});
  auto repeated = [&](size_t size) {
    std::vector<uint8_t> v;
    while (v.size() < size) v.insert(v.end(), program.begin(), program.end());
    v.resize(size);
    return v;
  };
  auto behindCopier = [](std::vector<uint8_t> v, size_t extra = 0) {
    v.insert(v.begin(), 512, 0xCC);
    v.insert(v.end(), extra, 0x5A);
    return v;
  };
  std::vector<uint8_t> headerless = patternImage(0x8000 + 512);
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t acceptedFrom, romSize;
  } cases[] = {
      {"bare", program, 0, 0x8000},
      {"mirrored halves, 2 MiB", repeated(0x200000), 0, 0x200000},
      {"copier header, 2 MiB + 512 bytes", behindCopier(repeated(0x200000)), 512, 0x200000},
      // Sizes at which a rule by size alone keeps the copier header, as the program does
      // (2 MiB) and as it accepts no image (the others): the console drops it.
      {"copier header, 2 MiB", behindCopier(repeated(0x200000 - 512)), 0, 0x200000},
      {"copier header, 1024k bytes", behindCopier(program, 0x200), 0, 0x10000},
      {"copier header, odd size", behindCopier(program, 0x1235), 0, 0x10000},
      // 1024k + 512 bytes without a header anywhere: nothing is dropped.
      {"no header, 1024k + 512 bytes", headerless, 0, 0x10000},
      {"40 KiB, padded", repeated(0xA000), 0, 0x10000},
  };
  std::string path = testing::TempDir() + "/rc_image.sfc";
  Snes* snes = snes_init();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile(path, c.file));
    RcImage img;
    std::string err;
    ASSERT_TRUE(rc_loadImage(&img, path, &err)) << err;
    EXPECT_EQ(img.data.size(), c.romSize);
    EXPECT_TRUE(std::equal(img.accepted.begin(), img.accepted.end(), c.file.begin() + c.acceptedFrom, c.file.end()));
    EXPECT_EQ(img.accepted.size(), c.file.size() - c.acceptedFrom);
    const std::vector<uint8_t>* givens[] = {&img.accepted, &c.file};
    for (const std::vector<uint8_t>* given : givens) {
      testing::internal::CaptureStdout();
      ASSERT_TRUE(snes_loadRom(snes, given->data(), static_cast<int>(given->size())));
      std::string lines = testing::internal::GetCapturedStdout();
      ASSERT_EQ(snes->cart->type, cartLoRom) << lines;
      ASSERT_EQ(snes->cart->romSize, img.data.size());
      EXPECT_TRUE(std::equal(img.data.begin(), img.data.end(), snes->cart->rom));
      for (uint32_t addr : {0x008000u, 0x808007u, 0x80FFFFu, 0x818000u, 0x9FC123u, 0x40C000u}) {
        uint8_t b = 0;
        ASSERT_TRUE(rc_romByte(img, addr, &b));
        EXPECT_EQ(b, cart_read(snes->cart, static_cast<uint8_t>(addr >> 16), static_cast<uint16_t>(addr)))
            << std::hex << addr;
      }
    }
  }
  snes_free(snes);
  RcImage img;
  std::string err;
  uint8_t b;
  EXPECT_FALSE(rc_romByte(img, 0x808000, &b));
  ASSERT_TRUE(writeFile(path, program));
  ASSERT_TRUE(rc_loadImage(&img, path, &err));
  EXPECT_FALSE(rc_romByte(img, 0x7e8000, &b));
  EXPECT_FALSE(rc_romByte(img, 0x801234, &b));
  EXPECT_FALSE(rc_loadImage(&img, path + ".missing", &err));
  ASSERT_TRUE(writeFile(path, std::vector<uint8_t>(0x7FFF, 0)));
  EXPECT_FALSE(rc_loadImage(&img, path, &err));
  EXPECT_NE(err.find("fewer than 32 KiB"), std::string::npos) << err;
  std::remove(path.c_str());
}

// An image the console maps as HiROM (its header at $FFC0, the reset vector's SEI at image
// offset $8000) would give the pages the bytes at offset 0 for $00:8000: it is refused.
TEST(Program, ImageTheConsoleMapsAsHiRomIsRefused) {
  std::vector<uint8_t> bytes(0x10000, 0);
  uint8_t* h = bytes.data() + 0xFFC0;
  h[21] = 0x21;               // speed 2, map mode 1
  h[25] = 1;                  // region
  h[28] = 0xFF, h[29] = 0xFF;  // checksum complement $FFFF, checksum 0
  h[61] = 0x80;               // reset vector $8000
  bytes[0x8000] = 0x78;       // SEI
  ASSERT_EQ(snes_chooseHeader(bytes.data(), static_cast<int>(bytes.size())).header.cartType, cartHiRom);
  std::string path = testing::TempDir() + "/rc_hirom.sfc";
  ASSERT_TRUE(writeFile(path, bytes));
  RcImage img;
  std::string err;
  EXPECT_FALSE(rc_loadImage(&img, path, &err));
  EXPECT_NE(err.find("HiROM"), std::string::npos) << err;
  // The same bytes with the header moved to $7FC0 are LoROM to the console, and load.
  std::copy(h, h + 64, bytes.begin() + 0x7FC0);
  std::fill(h, h + 64, 0);
  ASSERT_TRUE(writeFile(path, bytes));
  EXPECT_TRUE(rc_loadImage(&img, path, &err)) << err;
  std::remove(path.c_str());
}

// A program of pages in bank $80 holding the given numbers of entries (NOPs, mode 0).
RcProgram program(const std::vector<int>& sizes) {
  RcProgram prog;
  for (size_t p = 0; p < sizes.size(); p++) {
    RcPage& page = prog.pages[0x2000 | static_cast<uint32_t>(p)];
    page.page = 0x2000 | static_cast<uint32_t>(p);
    for (int i = 0; i < sizes[p]; i++) {
      RcInsn in;
      in.addr = (page.page << 10) + static_cast<uint32_t>(i);
      in.len = 1;
      in.bytes[0] = 0xea;
      in.inRom = 1;
      page.entries[rc_key(in.addr, 0)] = in;
    }
  }
  return prog;
}

TEST(Program, PagesAreSpreadOverFilesOfBoundedSize) {
  struct Case {
    std::vector<int> sizes;
    int listed;     // files the build lists
    size_t files;   // files written
    size_t filled;  // files that hold pages
    size_t most;    // entries in the largest file
  };
  const Case cases[] = {
      {{3, 5}, rc_pageFiles, rc_pageFiles, 1, 8},                           // a small program compiles in one file
      {{500, 400, 300, 200, 100, 60}, rc_pageFiles, rc_pageFiles, 2, 800},  // 1560 entries: two within their share
      {{900, 10, 10}, rc_pageFiles, rc_pageFiles, 2, 900},                  // a page above the share sits alone
      {std::vector<int>(40, 400), rc_pageFiles, rc_pageFiles, 20, 800},
      // More entries than the listed files hold: as many more files as they need.
      {std::vector<int>(rc_pageFiles + 1, rc_fileEntries), rc_pageFiles, rc_pageFiles + 1, rc_pageFiles + 1, 800},
      {std::vector<int>(134, 400), rc_pageFiles, 67, 67, 800},  // 53,600 entries
      {{500, 400, 300, 200, 100, 60}, 1, 2, 2, 800},
      {{}, rc_pageFiles, rc_pageFiles, 0, 0},
  };
  for (const Case& c : cases) {
    RcProgram prog = program(c.sizes);
    std::vector<std::vector<uint32_t>> files;
    rc_assignFiles(prog, &files, c.listed);
    EXPECT_EQ(files.size(), c.files) << c.sizes.size() << " pages";
    std::set<uint32_t> seen;
    size_t used = 0, most = 0;
    for (const std::vector<uint32_t>& f : files) {
      EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
      size_t n = 0;
      for (uint32_t p : f) {
        EXPECT_TRUE(seen.insert(p).second) << "page " << p << " in two files";
        n += prog.pages.at(p).entries.size();
      }
      used += !f.empty();
      most = std::max(most, n);
    }
    EXPECT_EQ(seen.size(), c.sizes.size());
    EXPECT_EQ(used, c.filled) << c.sizes.size() << " pages";
    EXPECT_EQ(most, c.most) << c.sizes.size() << " pages";
  }
  // Every file is written; the ones without pages hold no code.
  EXPECT_EQ(rc_emitPageFile(program({3}), {}).find("rc_chunk"), std::string::npos);
  // A smaller share spreads the same pages over more files.
  std::vector<std::vector<uint32_t>> files;
  rc_assignFiles(program({30, 30, 30, 30}), &files, 1, 40);
  EXPECT_EQ(files.size(), 4u);
}

// The plain form differs from the usual one only where the usual one is quick: a branch over
// a compiled-in operation goes one way or the other, not both with masks, and every take is
// made on the console's budget, of which the page keeps no copy to write back.
TEST(Program, PlainPagesHoldNoBothWayBranchAndNoCopyOfTheBudget) {
  // $8000: BCC +2; EOR #$01; STA $10; RTS (8-bit accumulator).
  RcImage img = image({{0x8000, {0x90, 0x02, 0x49, 0x01, 0x85, 0x10, 0x60}}});
  EntData d;
  ent_parse(&d, "run 808000 808006 m1 n=4\n", "t.txt");
  ASSERT_TRUE(d.errors.empty());
  RcProgram prog;
  rc_resolve(d, img, &prog);
  ASSERT_EQ(prog.entryCount(), 4);
  const std::string usual = rc_emitPage(prog, prog.pages.begin()->second);
  prog.plain = true;
  const std::string plain = rc_emitPage(prog, prog.pages.begin()->second);
  auto count = [](const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
  };
  struct Form {
    const char* what;
    size_t usual, plain;
  };
  const Form forms[] = {
      {"rc_skipTake(", 1, 0},
      {"rc_keepIf(", 4, 0},
      {"rc_budgetTo(rc_s, rc_b);", 3, 0},  // before the bodies that reach the console, and on leaving
      {"rc_b = rc_budgetOf(rc_s);", 3, 0},   // after them, and at the start
      {"unsigned& rc_b = rc_budgetIn(rc_s);", 0, 1},
      {"rc_takeLeadOn(rc_s, rc_b, ", 4, 4},  // the instructions themselves as before
      {"rc_eorAt(cpu, 0x01, true);", 2, 1},
  };
  for (const Form& f : forms) {
    EXPECT_EQ(count(usual, f.what), f.usual) << f.what << " in\n" << usual;
    EXPECT_EQ(count(plain, f.what), f.plain) << f.what << " in\n" << plain;
  }
}

}  // namespace
