// recomp: generates the recompiled page files and the page tables from a ROM image and the
// entry data, and records the image's identity as the one the program accepts.
//
//   recomp --out DIR [--rom IMAGE [--program]] [--entries DIR]... [--coverage FILE]...
//          [--files N] [--file-entries N] [--plain] [--messages FILE]
//   recomp --list-files [--rom IMAGE [--program]] [--entries DIR]... [--coverage FILE]...
//          [--files N] [--file-entries N]
//   recomp --check-data DIR [--rom IMAGE]
//
// Without an image the tables are empty and no image is accepted. --program: the image is the
// one the program is built to accept, so one that the program would refuse at start is
// refused here, with the program's own words, before anything is compiled. --check-data parses the
// entry data and checks its stated counts; with an image it also decodes every run.
// --file-entries is the entries a file holds at most where a page is not larger (default 800).
// --files N is the number of page files the build compiles: exactly N are written, and pages
// that need more are refused with nothing written, as the build would leave the others out.
// Without it 48 are written, or as many more as the pages need. --list-files writes nothing
// and prints the names of the page files, one a line, that the same arguments would need
// (N at least, 48 without --files): the build learns from it which files to compile.
// --messages FILE writes the lines about single entries that the image does not reproduce
// into FILE instead of standard error, and says there how many it holds.
// --plain writes the pages for a build without fast paths: every conditional branch an
// ordinary one, and the budget taken where the console keeps it, not from a copy in the page.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "emit.h"
#include "entries.h"
#include "program.h"
#include "app/rom_check.h"

namespace {

bool readFile(const std::string& path, std::string& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Writes only when the contents change, so an unchanged image rebuilds nothing.
bool writeIfChanged(const std::string& path, const std::string& text) {
  std::string old;
  if (readFile(path, old) && old == text) return true;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

void printMessages(const std::vector<EntMessage>& msgs, const char* prefix) {
  for (const EntMessage& m : msgs) std::fprintf(stderr, "%s%s\n", prefix, ent_format(m).c_str());
}

// How much of the data the image reproduced, in one line: after hundreds of refusals of a
// foreign image, the one line that says what they amount to.
std::string summaryLine(const EntData& data, const RcProgram& prog) {
  // Both counts over the pages whose records state a total: entries of other pages have
  // nothing to be measured against.
  std::set<uint32_t> seen;
  int stated = 0, reproduced = 0;
  for (const EntPage& p : data.pages) {
    if (!seen.insert(p.page).second) continue;
    stated += p.total;
    auto it = prog.pages.find(p.page);
    if (it != prog.pages.end()) reproduced += static_cast<int>(it->second.entries.size());
  }
  char buf[160];
  if (stated == 0) {
    std::snprintf(buf, sizeof buf, "recomp: the image reproduces %d entries", prog.entryCount());
  } else {
    std::snprintf(buf, sizeof buf, "recomp: the image reproduces %d of %d entries%s", reproduced, stated,
                  reproduced * 2 < stated ? " - probably not the game's image" : "");
  }
  return buf;
}

// Where the lines about single entries go (--messages): "" for standard error.
std::string g_messagesPath;

// The lines about single entries that the image does not reproduce: on standard error, or
// with --messages into that file (with a line that says how many it holds), so that a build
// for an image that is not the game's shows its summary rather than hundreds of them.
void printEntryMessages(const RcProgram& prog) {
  if (g_messagesPath.empty()) {
    printMessages(prog.problems, "recomp: ");
    printMessages(prog.mismatches, "recomp: ");
    return;
  }
  std::string text;
  for (const auto* list : {&prog.problems, &prog.mismatches})
    for (const EntMessage& m : *list) text += ent_format(m) + "\n";
  size_t lines = prog.problems.size() + prog.mismatches.size();
  if (!writeIfChanged(g_messagesPath, text)) {
    std::fprintf(stderr, "recomp: can't write %s\n", g_messagesPath.c_str());
    printMessages(prog.problems, "recomp: ");
    printMessages(prog.mismatches, "recomp: ");
  } else if (lines > 0) {
    std::fprintf(stderr, "recomp: %zu lines about entries the image does not reproduce are in %s\n", lines,
                 g_messagesPath.c_str());
  }
}

// Decodes the data against the image; false when the image matches none of its runs.
bool resolve(const EntData& data, const RcImage& img, RcProgram* prog) {
  rc_resolve(data, img, prog);
  printEntryMessages(*prog);
  if (prog->runs > 0 && prog->runsMatched == 0) {
    std::fprintf(stderr,
                 "recomp: the image matches none of the %d runs of the entry data; it is not the image "
                 "the data describes, and nothing is compiled\n",
                 prog->runs);
    std::fprintf(stderr, "%s\n", summaryLine(data, *prog).c_str());
    return false;
  }
  return true;
}

bool loadImage(const std::string& rom, RcImage* img) {
  std::string err;
  if (rc_loadImage(img, rom, &err)) return true;
  std::fprintf(stderr, "recomp: %s\n", err.c_str());
  return false;
}

int checkData(const std::string& dir, const std::string& rom) {
  EntData d;
  ent_loadDir(&d, dir);
  for (const EntMessage& m : d.errors) std::printf("%s\n", ent_format(m).c_str());
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  std::fputs(report.c_str(), stdout);
  if (!rom.empty()) {
    RcImage img;
    if (!loadImage(rom, &img)) return 1;
    RcProgram prog;
    if (!resolve(d, img, &prog)) return 1;
    std::printf("with the image: %d of %d runs decode as stated, %d entries in %zu pages, %zu pages differ "
                "from their records\n",
                prog.runsMatched, prog.runs, prog.entryCount(), prog.pages.size(), prog.mismatches.size());
    ok = ok && prog.problems.empty() && prog.mismatches.empty();
  }
  return ok ? 0 : 1;
}

// The program's own size check of the image it will accept, and a cartridge header in it whose
// sums hold: a file that has none is no game's image, whatever its size. Refused, the reason
// is the one the program gives at start.
bool programAccepts(const std::string& rom) {
  static uint8_t buf[kRomReadMax];
  char why[1400];
  bool ok = rom_readImage(rom.c_str(), buf, why, sizeof why);
  if (ok && (rom_isHeader(buf + kRomHeaderAt) || rom_isHeader(buf + kHiRomHeaderAt))) return true;
  if (ok)
    std::snprintf(why, sizeof why, "%s is not the Veltrane (USA) version 1.1 ROM: %s", rom.c_str(),
                  rom_difference(buf, nullptr).c_str());
  std::fprintf(stderr, "recomp: %s\nrecomp: the program would refuse this image at start, so none is built for it\n",
               why);
  return false;
}

int usage() {
  std::fprintf(stderr,
               "usage: recomp --out DIR [--rom IMAGE [--program]] [--entries DIR]... [--coverage FILE]...\n"
               "              [--files N] [--file-entries N] [--plain] [--messages FILE] [--summary-in-file]\n"
               "       recomp --list-files [--rom IMAGE [--program]] [--entries DIR]... [--coverage FILE]...\n"
               "              [--files N] [--file-entries N]\n"
               "       recomp --check-data DIR [--rom IMAGE]\n");
  return 1;
}

// A count of at least 1 from the command line.
bool parseCount(const char* text, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*text == 0 || *end != 0 || v < 1 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, rom, check;
  std::vector<std::string> entryDirs, coverage;
  bool program = false, list = false, filesGiven = false, plain = false, summaryShown = true;
  int listedFiles = rc_pageFiles, fileEntries = rc_fileEntries;
  for (int i = 1; i < argc; i++) {
    bool hasArg = i + 1 < argc;
    if (!std::strcmp(argv[i], "--program")) {
      program = true;
    } else if (!std::strcmp(argv[i], "--out") && hasArg) {
      out = argv[++i];
    } else if (!std::strcmp(argv[i], "--rom") && hasArg) {
      rom = argv[++i];
    } else if (!std::strcmp(argv[i], "--entries") && hasArg) {
      entryDirs.push_back(argv[++i]);
    } else if (!std::strcmp(argv[i], "--messages") && hasArg) {
      g_messagesPath = argv[++i];
    } else if (!std::strcmp(argv[i], "--coverage") && hasArg) {
      coverage.push_back(argv[++i]);
    } else if (!std::strcmp(argv[i], "--check-data") && hasArg) {
      check = argv[++i];
    } else if (!std::strcmp(argv[i], "--plain")) {
      plain = true;
    } else if (!std::strcmp(argv[i], "--summary-in-file")) {
      // Whoever runs the build shows the summary after it, from the file.
      summaryShown = false;
    } else if (!std::strcmp(argv[i], "--list-files")) {
      list = true;
    } else if (!std::strcmp(argv[i], "--files") && hasArg) {
      if (!parseCount(argv[++i], &listedFiles)) return usage();
      filesGiven = true;
    } else if (!std::strcmp(argv[i], "--file-entries") && hasArg) {
      if (!parseCount(argv[++i], &fileEntries)) return usage();
    } else {
      return usage();
    }
  }
  if (!check.empty()) return checkData(check, rom);
  if (out.empty() == !list) return usage();

  std::string ident = "#include \"rc_rt.h\"\n\n";
  RcProgram prog;
  prog.plain = plain;
  std::string summary = "recomp: no image given; the program accepts none";
  if (!rom.empty()) {
    if (program && !programAccepts(rom)) return 1;
    RcImage img;
    if (!loadImage(rom, &img)) return 1;
    EntData data;
    for (const std::string& d : entryDirs) ent_loadDir(&data, d);
    for (const std::string& f : coverage) ent_loadFile(&data, f);
    if (!data.errors.empty()) {
      printMessages(data.errors, "");
      std::fprintf(stderr, "recomp: %zu errors in the entry data\n", data.errors.size());
      return 1;
    }
    if (!resolve(data, img, &prog)) return 1;
    if (!list)
      std::printf("recomp: %d entries in %zu pages; %d of %d runs decode as stated\n", prog.entryCount(),
                  prog.pages.size(), prog.runsMatched, prog.runs);
    summary = summaryLine(data, prog);
    // The program compares the register before the final inversion, and sends the standard CRC-32 to a peer.
    // The identity is the accepted image's, which the program checks before the console
    // lays it out.
    uint32_t crc = (uint32_t)crc32_z(0, img.accepted.data(), img.accepted.size());
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "const bool vlt_romKnown = true;\nconst uint32_t vlt_romSize = %zuu;\n"
                  "const uint32_t vlt_romCrcRegister = 0x%08Xu;\nconst uint32_t vlt_romCrc32 = 0x%08Xu;\n",
                  img.accepted.size(), ~crc, crc);
    ident += buf;
    ident += "extern const uint8_t vlt_romHeader[32];\nconst uint8_t vlt_romHeader[32] = {";
    for (size_t i = 0; i < 32; i++) {
      size_t at = kRomHeaderAt + i;
      std::snprintf(buf, sizeof buf, "%s%u", i ? ", " : "", at < img.accepted.size() ? img.accepted[at] : 0u);
      ident += buf;
    }
    ident += "};\n";
  } else {
    ident +=
        "const bool vlt_romKnown = false;\nconst uint32_t vlt_romSize = 0;\n"
        "const uint32_t vlt_romCrcRegister = 0;\nconst uint32_t vlt_romCrc32 = 0;\n"
        "extern const uint8_t vlt_romHeader[32];\nconst uint8_t vlt_romHeader[32] = {};\n";
  }

  std::vector<std::vector<uint32_t>> files;
  rc_assignFiles(prog, &files, listedFiles, fileEntries);
  if (list) {
    for (size_t f = 0; f < files.size(); f++) std::printf("%s\n", rc_pageFileName(static_cast<int>(f)).c_str());
    return 0;
  }
  if (filesGiven && files.size() > static_cast<size_t>(listedFiles)) {
    std::fprintf(stderr,
                 "recomp: the pages need %zu files, but the build compiles %d; nothing is written. The build "
                 "counts them when it is configured (again by itself when the image, the entry data or the "
                 "generator change): configure it again\n",
                 files.size(), listedFiles);
    return 1;
  }
  bool ok = writeIfChanged(out + "/rom_identity.cpp", ident) && writeIfChanged(out + "/table.cpp", rc_emitTable(prog));
  for (size_t f = 0; f < files.size(); f++)
    ok = ok && writeIfChanged(out + "/" + rc_pageFileName(static_cast<int>(f)), rc_emitPageFile(prog, files[f]));
  if (files.size() > static_cast<size_t>(listedFiles))
    std::printf("recomp: the pages need %zu files, %zu more than %d\n", files.size(),
                files.size() - static_cast<size_t>(listedFiles), listedFiles);
  // Also kept beside the pages, so that a build script can show it after the compiler's output.
  ok = ok && writeIfChanged(out + "/recomp_summary.txt", summary + "\n");
  if (!ok) {
    std::fprintf(stderr, "recomp: can't write into %s\n", out.c_str());
    return 1;
  }
  if (summaryShown) std::printf("%s\n", summary.c_str());
  return 0;
}
