#pragma once
// The entry data: which instruction addresses are compiled, in which register-width mode,
// and the counts the image must reproduce. Parsed from the plain-text records of
// gen/entries/ (see gen/entries/FORMAT.md) or from coverage files ("%06x %d" lines).

#include <cstdint>
#include <string>
#include <vector>

// A position in the entry data, for messages.
struct EntWhere {
  std::string file;
  int line = 0;
};

struct EntMessage {
  EntWhere where;
  std::string text;
};

// `page PPPP TOTAL [m0=N] ...`
struct EntPage {
  uint32_t page = 0;  // 24-bit address >> 10
  int total = 0;
  int modes[4] = {0, 0, 0, 0};  // without a split, everything is mode 0
  EntWhere where;
};

// `stretch START END TOTAL [m0=N] ...`: the entries of one page whose opcode lies in
// START..END, counted together where a description counts no smaller part of them.
struct EntStretch {
  uint32_t start = 0, end = 0;  // 24-bit, in one page
  int total = 0;
  int modes[4] = {0, 0, 0, 0};  // as in a page record
  EntWhere where;
};

enum EntKind { entRun, entChain, entAt };

// `run`, `chain` and `at` records; an `at` record with several addresses becomes one
// range per address.
struct EntRange {
  EntKind kind = entRun;
  uint32_t start = 0;  // 24-bit
  uint32_t end = 0;    // 24-bit; equal to start for `at`
  uint8_t modes = 0;   // bit m set for mode m; a chain has exactly one, its starting mode
  bool endLast = false;
  int n = -1;                     // -1 when not given
  int modeN[4] = {-1, -1, -1, -1};  // chain only; -1 when not given
  EntWhere where;
};

struct EntSym {
  uint32_t addr = 0;
  std::string name;
  std::vector<std::string> aliases;
  EntWhere where;
};

struct EntData {
  std::vector<EntPage> pages;
  std::vector<EntStretch> stretches;
  std::vector<EntRange> ranges;
  std::vector<EntSym> syms;
  std::vector<EntMessage> errors;
};

// Parses one file of records. `bank` is the program bank of the file's folder, or -1 when
// the file is not in a bank folder; records outside that bank are errors.
void ent_parse(EntData* d, const std::string& text, const std::string& file, int bank = -1);

// Parses a coverage file: each "%06x %d" line is an `at` entry in mode bit & 3 (the
// emulation flag, bit 2, is not part of the mode).
void ent_parseCoverage(EntData* d, const std::string& text, const std::string& file);

// Reads every *.txt below dir (bank folders named by two hexadecimal digits), in name
// order. False, with an error, when the folder can't be read.
bool ent_loadDir(EntData* d, const std::string& dir);

// Reads one file; coverage files are recognised by their first record.
bool ent_loadFile(EntData* d, const std::string& path);

// The counts that the records state, per page and mode, set against each `page` record,
// without an image. Returns the report text; *ok is false when a page's stated counts
// can be shown not to add up (counts that need the image to be known are reported as
// unchecked, not as errors).
std::string ent_checkReport(const EntData& d, bool* ok);

std::string ent_format(const EntMessage& m);
