// The entry data of $A4:B400-$CFFF (pages 292d-2933: background loader, random numbers,
// multiply and divide, clears, digits, palettes, pictures, pause, fades, geometry, round
// timer, selection, joypad read, frame waits and BG set-up) against what the page list and
// the routine descriptions state besides the run lists: the page totals and mode splits
// (also for the whole bank, together with the other file of bank $A4), the first and last
// compiled instruction of each page, the entry counts per routine group, the stretches
// without entries, the width changes with the mode their successor is compiled in, the
// instructions continued in the next page, the decodes at other widths and the routine
// entries with their modes and names. Nothing here needs the game's image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "entries_common/entry_data.h"

namespace {

const char* kFile = VLT_SOURCE_DIR "/gen/entries/a4/b400-cfff.txt";

const EntData& data() {
  static EntData d = loadEntryFiles({kFile});
  return d;
}

// Every record is a run written with end=start (holds() covers its instruction starts).
bool inMode(const EntRange& r, int m) { return (r.modes >> m) & 1; }

bool heldIn(uint32_t addr, int m) {
  const EntData& d = data();
  return std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) { return inMode(r, m) && holds(r, addr); });
}
bool runStartsAt(uint32_t addr, int m) {
  const EntData& d = data();
  return std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) { return inMode(r, m) && r.start == addr; });
}
bool runEndsAt(uint32_t addr, int m) {
  const EntData& d = data();
  return std::any_of(d.ranges.begin(), d.ranges.end(), [&](const EntRange& r) { return inMode(r, m) && r.end == addr; });
}

// The page list: total, split by mode, first and last compiled instruction.
const EntPageRow kPages[] = {
    {0x292d, 512, {448, 36, 18, 10}, 0xa4b400, 0xa4b7ff}, {0x292e, 551, {428, 97, 20, 6}, 0xa4b800, 0xa4bbff},
    {0x292f, 563, {391, 123, 36, 13}, 0xa4bc02, 0xa4bffc}, {0x2930, 293, {293, 0, 0, 0}, 0xa4c000, 0xa4c29e},
    {0x2931, 105, {92, 13, 0, 0}, 0xa4c45e, 0xa4c7fd},     {0x2932, 368, {282, 73, 0, 13}, 0xa4c800, 0xa4cbfe},
    {0x2933, 36, {36, 0, 0, 0}, 0xa4cc01, 0xa4cc50},
};

TEST(EntriesA4Backgrounds, ParsesAndEveryPageAddsUp) {
  const EntData& d = data();
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  ASSERT_FALSE(d.ranges.empty()) << kFile;
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  for (const EntPageRow& p : kPages) {
    std::string row = pageReportLine(report, p.page);
    EXPECT_NE(row.find(": ok"), std::string::npos) << std::hex << p.page << ": " << row;
  }
}

TEST(EntriesA4Backgrounds, PagesMatchThePageList) {
  const EntData& d = data();
  ASSERT_EQ(d.pages.size(), std::size(kPages));
  int all[4] = {0, 0, 0, 0};
  for (const EntPageRow& row : kPages) {
    int known[4];
    expectCountedPage(d, row, known);
    for (int m = 0; m < 4; m++) all[m] += known[m];
  }
  // 2,428 entries: 1,970 / 342 / 74 / 42.
  EXPECT_EQ(all[0], 1970);
  EXPECT_EQ(all[1], 342);
  EXPECT_EQ(all[2], 74);
  EXPECT_EQ(all[3], 42);
}

// Both files of bank $A4 together: fifteen pages, each stated once, 4,410 entries, and the
// page totals of the bank's page list.
TEST(EntriesA4Backgrounds, BankA4AddsUpWithTheOtherFile) {
  EntData d = loadEntryFiles({VLT_SOURCE_DIR "/gen/entries/a4/8000-b3ff.txt", kFile});
  for (const EntMessage& m : d.errors) ADD_FAILURE() << ent_format(m);
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  EXPECT_TRUE(ok) << report;
  const uint32_t pages[] = {0x2920, 0x2921, 0x2922, 0x2928, 0x2929, 0x292a, 0x292b, 0x292c,
                            0x292d, 0x292e, 0x292f, 0x2930, 0x2931, 0x2932, 0x2933};
  ASSERT_EQ(d.pages.size(), std::size(pages));
  int total = 0;
  for (uint32_t p : pages) {
    const EntPage* rec = findPage(d, p);
    ASSERT_NE(rec, nullptr) << std::hex << p;
    total += rec->total;
  }
  EXPECT_EQ(total, 4410);
}

// An instruction belongs to the page of its opcode: each run's last instruction starts in
// the page of its first, and no two runs of one mode share an instruction start.
TEST(EntriesA4Backgrounds, RunsStayInTheirPageAndDoNotOverlapInOneMode) {
  expectRunsInPagesApart(data(), 0xa4b400u, 0xa4cfffu);
}

// Entry counts that the routine descriptions give, summed over stretches that hold whole
// runs (a run that starts in a stretch must end in it).
const EntGroupTotal kGroups[] = {
    // 203 of the loader's second half, 76 of the flash step, shake and camera follow (9 of
    // them in mode 1).
    {"loader, flash and shake", 0xa4b400, 0xa4b664, {270, 9, 0, 0}},
    // gm_random 9, gm_randomRange 12, gm_multiply 21 + 7 in mode 1, the divide 26 + 3.
    {"random, multiply, divide", 0xa4b679, 0xa4b700, {68, 10, 0, 0}},
    // Clears 11 + 9 + 13, gm_textReset 18 + 45 in other modes, the score digits 116, the
    // player routines 140 (29 of them gm_animRunning's other-width decodes), the pictures
    // 134, the warning and the status row 19 + 22 + 6 (+ 6 in mode 2).
    {"clears to the status row", 0xa4b714, 0xa4bac8, {459, 38, 28, 14}},
    // gm_clearHudRow 12, gm_pauseCheck 33 + 3, gm_pauseStartTest 12, gm_setPosRequests 12,
    // the text line mask 140.
    {"status row clear, pause, text mask", 0xa4bacd, 0xa4bc54, {83, 117, 10, 2}},
    // Scaling 90; fades and NMI switch 14 + 16 + 10 + 10 + 10; clears 34 + 14; geometry 139.
    {"scaling to the geometry routines", 0xa4bc55, 0xa4bebb, {280, 44, 0, 13}},
    {"brightness and fade step", 0xa4bebc, 0xa4befe, {0, 31, 0, 0}},
    // 7 + 29 (both also in mode 2), gm_scanlineRoom 18 + 7, the timer 34 and 19.
    {"round services in their first page", 0xa4beff, 0xa4bffc, {107, 7, 36, 0}},
    // The timer digit 8, gm_clearWram 38, the selection and background animation 247.
    {"timer digit tail, work-RAM clear, selection", 0xa4c000, 0xa4c29e, {293, 0, 0, 0}},
    // 10 + 49 + 43 with 13 in mode 1.
    {"selection row and choice lists", 0xa4c45e, 0xa4c5dc, {89, 13, 0, 0}},
    // gm_readPadsRepeat 56, 4 of them in mode 3.
    {"joypad read with auto-repeat", 0xa4c7f7, 0xa4c88e, {52, 0, 0, 4}},
    // gm_cgramDma 5 + 9 in mode 3, gm_waitFrame 9, gm_waitFramesOrStart 25, then the scroll
    // reset and BG set-up (30 + 73 in mode 1) and the layer loads and uploads (164 in this page).
    {"frame waits, scroll and BG set-up", 0xa4c8e7, 0xa4cbfe, {233, 73, 0, 9}},
    {"rest of the unpacking upload", 0xa4cc01, 0xa4cc50, {36, 0, 0, 0}},
};

TEST(EntriesA4Backgrounds, RoutineGroupsHaveTheirStatedTotals) {
  const EntData& d = data();
  expectGroupTotals(d, kGroups);
}

// The stretches without an entry in any mode, with the inner bytes of the instructions that
// cross into the next page.
struct Gap {
  uint32_t first, last;
};
const Gap kGaps[] = {
    {0xa4b665, 0xa4b678}, {0xa4b701, 0xa4b713}, {0xa4b7b0, 0xa4b7b3}, {0xa4b935, 0xa4b935}, {0xa4bac9, 0xa4bacc},
    {0xa4bc00, 0xa4bc01}, {0xa4c124, 0xa4c131}, {0xa4c1cc, 0xa4c1dc}, {0xa4c21d, 0xa4c222}, {0xa4c29f, 0xa4c45d},
    {0xa4c475, 0xa4c512}, {0xa4c5dd, 0xa4c7f6}, {0xa4c88f, 0xa4c8e6}, {0xa4c90a, 0xa4c941}, {0xa4c94f, 0xa4c94f},
    {0xa4cc00, 0xa4cc00}, {0xa4cc51, 0xa4cfff},
};

TEST(EntriesA4Backgrounds, StretchesWithoutEntriesHoldNone) {
  const EntData& d = data();
  int sizes = 0;
  for (const Gap& g : kGaps) {
    if (g.first != 0xa4bc00 && g.first != 0xa4cc00) sizes += static_cast<int>(g.last - g.first + 1);
    for (const EntRange& r : d.ranges)
      EXPECT_FALSE(r.start <= g.last && r.end >= g.first)
          << where(r) << ": " << hex(r.start) << "-" << hex(r.end) << " reaches into " << hex(g.first);
  }
  EXPECT_EQ(sizes, 2316);  // the bytes of the range that no decode covers
}

// REP, SEP and PLP with the mode of the entry and the mode its successor is compiled in. A
// change of mode ends the entry's run; keeping the mode keeps the successor in the same run.
struct Width {
  uint32_t addr;
  int len;  // 2 for REP and SEP, 1 for PLP
  int from, to;
};
const Width kWidths[] = {
    {0xa4b5be, 2, 0, 1}, {0xa4b5d2, 2, 1, 0}, {0xa4b6a7, 2, 0, 0}, {0xa4b6a7, 2, 1, 0}, {0xa4b6c4, 1, 0, 0},
    {0xa4b6d6, 2, 0, 0}, {0xa4b6de, 2, 0, 1}, {0xa4b6e6, 2, 1, 0},                        // 292d
    {0xa4b8b3, 1, 0, 0}, {0xa4b8ca, 1, 0, 0}, {0xa4ba80, 1, 0, 0}, {0xa4baf2, 2, 0, 1}, {0xa4baf9, 2, 1, 0},
    {0xa4bb2f, 1, 0, 0}, {0xa4bb78, 2, 0, 1}, {0xa4bb78, 2, 2, 3},                        // 292e
    {0xa4bc16, 1, 1, 0}, {0xa4bcef, 2, 0, 1}, {0xa4bd07, 1, 1, 0}, {0xa4bd0a, 2, 0, 3}, {0xa4bd22, 1, 3, 0},
    {0xa4bd26, 2, 0, 1}, {0xa4bd32, 1, 1, 0}, {0xa4bd36, 2, 0, 0}, {0xa4bd3c, 2, 0, 1}, {0xa4bd60, 2, 1, 0},
    {0xa4bd6d, 1, 0, 0}, {0xa4bd71, 1, 0, 0}, {0xa4be39, 2, 0, 1}, {0xa4be48, 1, 1, 0}, {0xa4be4c, 2, 0, 1},
    {0xa4be59, 1, 1, 0}, {0xa4beda, 1, 1, 1}, {0xa4bf5b, 2, 0, 1}, {0xa4bf6b, 2, 1, 0}, {0xa4bf82, 2, 0, 0},  // 292f
    {0xa4c567, 2, 0, 1}, {0xa4c576, 2, 1, 0}, {0xa4c5c5, 2, 0, 1}, {0xa4c5d6, 2, 1, 0},   // 2931
    {0xa4c803, 2, 0, 3}, {0xa4c80c, 2, 3, 0}, {0xa4c8e7, 2, 0, 0}, {0xa4c8ef, 2, 0, 3}, {0xa4c907, 2, 3, 0},
    {0xa4c943, 2, 0, 0}, {0xa4c94d, 1, 0, 0}, {0xa4c986, 2, 0, 0}, {0xa4c9a8, 2, 0, 1}, {0xa4c9f2, 2, 1, 0},
    {0xa4ca0a, 2, 0, 1}, {0xa4ca8d, 2, 1, 0},                                             // 2932
};

TEST(EntriesA4Backgrounds, WidthChangesContinueInTheirSuccessorsMode) {
  for (const Width& w : kWidths) {
    uint32_t next = w.addr + w.len;
    EXPECT_TRUE(heldIn(w.addr, w.from)) << hex(w.addr) << " m" << w.from;
    EXPECT_TRUE(heldIn(next, w.to)) << hex(next) << " m" << w.to;
    EXPECT_EQ(runEndsAt(w.addr, w.from), w.from != w.to) << hex(w.addr) << " m" << w.from;
  }
  // The successors compiled in a mode the PLP does not keep: only in mode 0.
  for (uint32_t next : {0xa4bc17u, 0xa4bd08u, 0xa4bd23u, 0xa4bd33u, 0xa4be49u, 0xa4be5au})
    for (int m = 1; m < 4; m++) EXPECT_FALSE(heldIn(next, m)) << hex(next) << " m" << m;
  // $B6C5 behind the PLP at $B6C4 is compiled in modes 0 and 1.
  EXPECT_TRUE(heldIn(0xa4b6c5, 0));
  EXPECT_TRUE(heldIn(0xa4b6c5, 1));
}

// The instructions whose next instruction starts the following page end their run; the
// successor starts a run of the same mode.
TEST(EntriesA4Backgrounds, InstructionsContinuedInTheNextPage) {
  const struct {
    uint32_t last, next;
    int mode;
  } kCross[] = {
      {0xa4b7ff, 0xa4b800, 0}, {0xa4bbff, 0xa4bc02, 1}, {0xa4bffc, 0xa4c000, 0},
      {0xa4c7fd, 0xa4c800, 0}, {0xa4cbfe, 0xa4cc01, 0},
  };
  for (const auto& c : kCross) {
    EXPECT_TRUE(runEndsAt(c.last, c.mode)) << hex(c.last);
    EXPECT_TRUE(runStartsAt(c.next, c.mode)) << hex(c.next);
  }
  EXPECT_TRUE(runStartsAt(0xa4b400, 0));  // behind the LDA at $B3FE of the previous page
}

// The decodes at widths the code was not written for, each an entry of its mode.
TEST(EntriesA4Backgrounds, OtherWidthDecodesAreEntries) {
  const struct {
    uint32_t addr;
    int mode;
  } kDecodes[] = {
      {0xa4b75b, 1}, {0xa4b75b, 3}, {0xa4b75d, 1}, {0xa4b75d, 3}, {0xa4b75e, 2}, {0xa4b794, 1}, {0xa4b796, 1},
      {0xa4b786, 3}, {0xa4b87c, 2}, {0xa4b87c, 3}, {0xa4b883, 1}, {0xa4b887, 1}, {0xa4bac0, 2}, {0xa4bac3, 2},
      {0xa4bb72, 1}, {0xa4bb7c, 3}, {0xa4bf04, 2},
  };
  for (const auto& e : kDecodes) EXPECT_TRUE(heldIn(e.addr, e.mode)) << hex(e.addr) << " m" << e.mode;
  // The BRK decodes and the JML [$7EF4] end their runs.
  const struct {
    uint32_t addr;
    int mode;
  } kEnds[] = {{0xa4b786, 3}, {0xa4b796, 1}, {0xa4b87c, 2}, {0xa4b87c, 3}, {0xa4bac3, 2}, {0xa4bb72, 1}, {0xa4bb7c, 3}};
  for (const auto& e : kEnds) EXPECT_TRUE(runEndsAt(e.addr, e.mode)) << hex(e.addr) << " m" << e.mode;
}

// Routine entries with the modes they are compiled in, and their names.
struct Routine {
  uint32_t addr;
  const char* name;
  uint8_t modes;  // bit m for mode m
};
const Routine kRoutines[] = {
    {0xa4b4c4, "gm_bgClearColumnPriority", 1}, {0xa4b4e1, "gm_bgBuildTallMap", 1},
    {0xa4b53d, "gm_bgExpandMetatiles", 1},     {0xa4b5e5, "gm_updateFlashShake", 1},
    {0xa4b622, "gm_cameraYFollow", 1},         {0xa4b679, "gm_random", 1},
    {0xa4b68a, "gm_randomRange", 1},           {0xa4b6a4, "gm_multiply", 3},
    {0xa4b6c8, "gm_divide", 1},                {0xa4b6ce, "gm_divideStored", 1},
    {0xa4b714, "gm_clearBank7F", 1},           {0xa4b726, "gm_clear7FBlock", 1},
    {0xa4b738, "gm_clearTilemapBuffer", 1},    {0xa4b753, "gm_textReset", 15},
    {0xa4b7b4, "gm_drawPlayerNumbers", 1},     {0xa4b7be, "gm_drawPlayerNumber", 1},
    {0xa4b7ed, "gm_scoreToDigitTiles", 1},     {0xa4b84e, "gm_copyDigitRows", 1},
    {0xa4b867, "gm_uploadScoreRows", 1},       {0xa4b878, "gm_animRunning", 15},
    {0xa4b89e, "gm_setPlayerTimer", 1},        {0xa4b8b5, "gm_setPlayerTimerStep", 1},
    {0xa4b8cc, "gm_selectPlayerPalette", 1},   {0xa4b910, "gm_loadPlayerPalette", 1},
    {0xa4b914, "gm_loadPlayerPaletteB", 1},    {0xa4b936, "gm_loadPlayerPaletteC", 1},
    {0xa4b941, "gm_charPictureRight", 1},      {0xa4b9ae, "gm_charPictureLeft", 1},
    {0xa4b9b1, "gm_charPictureCopy", 1},       {0xa4b9d2, "gm_charPictureRow", 1},
    {0xa4b9ef, "gm_drawBothCharSprites", 1},   {0xa4ba5b, "gm_lowHealthWarning", 1},
    {0xa4ba85, "gm_drawHudWarning", 1},        {0xa4bab8, "gm_uploadHudRow", 5},
    {0xa4bacd, "gm_clearHudRow", 1},           {0xa4bae9, "gm_pauseCheck", 1},
    {0xa4bb34, "gm_pauseStartTest", 1},        {0xa4bb52, "gm_setPosRequests", 1},
    {0xa4bb69, "gm_textLineMask", 7},          {0xa4bc1b, "gm_textMaskBelow2", 2},
    {0xa4bc3a, "gm_textMaskBelow1", 2},        {0xa4bc55, "gm_scaleFiveEighths", 1},
    {0xa4bc7b, "gm_scaleThreeQuarters", 1},    {0xa4bc95, "gm_adjustLevel", 1},
    {0xa4bcd1, "gm_opponentHealthLower", 1},   {0xa4bcee, "gm_fadeOut", 1},
    {0xa4bd09, "gm_setFixedColourByBg", 1},    {0xa4bd24, "gm_fadeIn", 1},
    {0xa4bd35, "gm_vramClear", 1},             {0xa4bd73, "gm_oamClear", 1},
    {0xa4bd97, "gm_boundingBox", 1},           {0xa4be0f, "gm_markOpponentInState02BC", 1},
    {0xa4be15, "gm_markPlayerInState02BC", 1}, {0xa4be25, "gm_playerAtArenaEdge", 1},
    {0xa4be38, "gm_nmiEnable", 1},             {0xa4be4a, "gm_nmiDisable", 1},
    {0xa4be5c, "gm_opponentInFront", 1},       {0xa4be6b, "gm_turnOpponentByObjects", 1},
    {0xa4be8b, "gm_faceOpponentByObjects", 1}, {0xa4bea9, "gm_attackRecord", 1},
    {0xa4bebc, "gm_setBrightness", 2},         {0xa4becc, "gm_fadeStep", 2},
    {0xa4beff, "gm_clearObjectSpeeds", 5},     {0xa4bf0e, "gm_roundBookkeeping", 5},
    {0xa4bf53, "gm_scanlineRoom", 1},          {0xa4bf82, "gm_roundTimerTick", 1},
    {0xa4bfd0, "gm_drawTimerDigit", 1},        {0xa4c011, "gm_clearWram", 1},
    {0xa4c061, "gm_selectionInput", 1},        {0xa4c132, "gm_bgAnimStep", 1},
    {0xa4c143, "gm_bgAnimNone", 1},            {0xa4c144, "gm_bgAnimCycleTiles", 1},
    {0xa4c15b, "gm_bgAnimQueueRows", 1},       {0xa4c17b, "gm_bgAnimByCamera", 1},
    {0xa4c223, "gm_bgAnimWindowShape", 1},     {0xa4c24f, "gm_bgAnimPulseColours", 1},
    {0xa4c45e, "gm_uploadSelectionRow", 1},    {0xa4c513, "gm_choiceListAdd", 1},
    {0xa4c57e, "gm_choiceListRemove", 1},      {0xa4c7f7, "gm_readPadsRepeat", 1},
    {0xa4c8e7, "gm_cgramDma", 1},              {0xa4c942, "gm_waitFrame", 1},
    {0xa4c950, "gm_waitFramesOrStart", 1},     {0xa4c986, "gm_resetScroll", 1},
    {0xa4c9a8, "gm_writeScrollRegs", 1},       {0xa4c9f5, "gm_bgSetupFromBlock", 1},
    {0xa4ca0a, "gm_bgRegsFromBlock", 1},       {0xa4caa5, "gm_bgLoadLayer1", 1},
    {0xa4caee, "gm_bgLoadLayer2", 1},          {0xa4cb33, "gm_bgLoadLayer3", 1},
    {0xa4cb7c, "gm_bgLoadLayer4", 1},          {0xa4cbc1, "gm_bgUploadDirect", 1},
    {0xa4cbfe, "gm_bgUnpackUpload", 1},
};

TEST(EntriesA4Backgrounds, RoutineEntriesHaveTheirModesAndNames) {
  const EntData& d = data();
  for (const Routine& r : kRoutines) {
    for (int m = 0; m < 4; m++)
      EXPECT_EQ(heldIn(r.addr, m), ((r.modes >> m) & 1) != 0) << r.name << " m" << m;
    auto it = std::find_if(d.syms.begin(), d.syms.end(), [&](const EntSym& s) { return s.addr == r.addr; });
    ASSERT_NE(it, d.syms.end()) << r.name;
    EXPECT_EQ(it->name, r.name);
  }
  // Besides the routines, two ROM tables are named; every name is unique.
  EXPECT_EQ(d.syms.size(), std::size(kRoutines) + 2);
  for (size_t i = 0; i < d.syms.size(); i++)
    for (size_t j = i + 1; j < d.syms.size(); j++) {
      EXPECT_NE(d.syms[i].addr, d.syms[j].addr) << d.syms[i].name;
      EXPECT_NE(d.syms[i].name, d.syms[j].name);
    }
  // The background animation step of the window effect is known to the other file's pages
  // by a second name.
  auto it = std::find_if(d.syms.begin(), d.syms.end(), [](const EntSym& s) { return s.addr == 0xa4c223; });
  ASSERT_NE(it, d.syms.end());
  EXPECT_EQ(it->aliases, std::vector<std::string>{"gm_cycleBandSet"});
}

}  // namespace
