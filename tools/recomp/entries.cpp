#include "entries.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace fs = std::filesystem;

namespace {

EntMessage message(const std::string& file, int line, const std::string& text) {
  EntMessage m;
  m.where.file = file;
  m.where.line = line;
  m.text = text;
  return m;
}

struct LineCtx {
  EntData* d;
  EntWhere where;
  bool failed = false;
  void error(const std::string& text) {
    if (!failed) d->errors.push_back({where, text});
    failed = true;
  }
};

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : line) {
    if (ch == '#') break;
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool parseHex(const std::string& s, size_t maxDigits, uint32_t* out) {
  if (s.empty() || s.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char ch : s) {
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                                                                                  : (std::tolower(ch) - 'a' + 10));
  }
  *out = v;
  return true;
}

bool parseCount(const std::string& s, int* out) {
  if (s.empty() || s.size() > 7) return false;
  int v = 0;
  for (char ch : s) {
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    v = v * 10 + (ch - '0');
  }
  *out = v;
  return true;
}

// A 24-bit address written as exactly six hexadecimal digits.
bool parseAddr(LineCtx& c, const std::string& s, uint32_t* out) {
  if (s.size() != 6 || !parseHex(s, 6, out)) {
    c.error("bad address '" + s + "' (six hexadecimal digits, bank first, like 808013)");
    return false;
  }
  return true;
}

// "m0", "m1,m3", ...: a mask of modes.
bool parseModes(LineCtx& c, const std::string& s, uint8_t* out) {
  uint8_t mask = 0;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    std::string one = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (one.size() != 2 || one[0] != 'm' || one[1] < '0' || one[1] > '3') {
      c.error("bad mode list '" + s + "' (m0, m1, m2 or m3, separated by commas)");
      return false;
    }
    int m = one[1] - '0';
    if (mask & (1 << m)) {
      c.error("mode m" + std::to_string(m) + " named twice in '" + s + "'");
      return false;
    }
    mask |= static_cast<uint8_t>(1 << m);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  *out = mask;
  return true;
}

// "m2=14" into counts[2]; false when the word is not a mode count.
bool isModeCount(const std::string& w) {
  return w.size() > 3 && w[0] == 'm' && w[1] >= '0' && w[1] <= '3' && w[2] == '=';
}

bool parseModeCount(LineCtx& c, const std::string& w, int counts[4]) {
  int m = w[1] - '0';
  int v;
  if (!parseCount(w.substr(3), &v)) {
    c.error("bad count in '" + w + "' (decimal)");
    return false;
  }
  if (counts[m] >= 0) {
    c.error("count for m" + std::to_string(m) + " given twice");
    return false;
  }
  counts[m] = v;
  return true;
}

bool isIdentifier(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char ch : s)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) return false;
  return true;
}

bool checkBank(LineCtx& c, uint32_t addr, int bank) {
  if (bank >= 0 && static_cast<int>(addr >> 16) != bank) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "address %06x is not in bank %02x of this folder", addr, bank);
    c.error(buf);
    return false;
  }
  return true;
}

// The mode counts from w[first] on, split as a page record splits its total: modes left out
// hold 0, and without any split everything is mode 0.
bool parseModeSplit(LineCtx& c, const std::vector<std::string>& w, size_t first, const std::string& what, int total,
                    int modes[4]) {
  int counts[4] = {-1, -1, -1, -1};
  for (size_t i = first; i < w.size(); i++) {
    if (!isModeCount(w[i])) {
      c.error("unexpected '" + w[i] + "' in " + w[0] + " record");
      return false;
    }
    if (!parseModeCount(c, w[i], counts)) return false;
  }
  bool split = counts[0] >= 0 || counts[1] >= 0 || counts[2] >= 0 || counts[3] >= 0;
  if (!split) {
    modes[0] = total;
    return true;
  }
  int sum = 0;
  for (int m = 0; m < 4; m++) {
    modes[m] = counts[m] < 0 ? 0 : counts[m];
    sum += modes[m];
  }
  if (sum != total) {
    c.error(what + ": the mode counts add up to " + std::to_string(sum) + ", not " + std::to_string(total));
    return false;
  }
  return true;
}

void parsePage(LineCtx& c, const std::vector<std::string>& w, int bank) {
  EntPage p;
  p.where = c.where;
  if (w.size() < 3 || w[1].size() != 4 || !parseHex(w[1], 4, &p.page)) {
    c.error("expected: page PPPP TOTAL [m0=N] [m1=N] [m2=N] [m3=N]");
    return;
  }
  if (p.page >= 0x4000) {
    c.error("page number " + w[1] + " beyond the 24-bit address space");
    return;
  }
  if (!parseCount(w[2], &p.total)) {
    c.error("bad total '" + w[2] + "' (decimal)");
    return;
  }
  if (bank >= 0 && static_cast<int>(p.page >> 6) != bank) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "page %04x is not in bank %02x of this folder", p.page, bank);
    c.error(buf);
    return;
  }
  if (!parseModeSplit(c, w, 3, "page " + w[1], p.total, p.modes)) return;
  c.d->pages.push_back(p);
}

void parseStretch(LineCtx& c, const std::vector<std::string>& w, int bank) {
  EntStretch s;
  s.where = c.where;
  if (w.size() < 4) {
    c.error("expected: stretch START END TOTAL [m0=N] [m1=N] [m2=N] [m3=N]");
    return;
  }
  if (!parseAddr(c, w[1], &s.start) || !parseAddr(c, w[2], &s.end)) return;
  if (!checkBank(c, s.start, bank) || !checkBank(c, s.end, bank)) return;
  if (s.end < s.start) {
    c.error("END " + w[2] + " lies before START " + w[1]);
    return;
  }
  if ((s.start >> 10) != (s.end >> 10)) {
    c.error("stretch " + w[1] + "-" + w[2] + " leaves its page");
    return;
  }
  if (!parseCount(w[3], &s.total)) {
    c.error("bad total '" + w[3] + "' (decimal)");
    return;
  }
  if (!parseModeSplit(c, w, 4, "stretch " + w[1], s.total, s.modes)) return;
  c.d->stretches.push_back(s);
}

void parseRange(LineCtx& c, const std::vector<std::string>& w, int bank, EntKind kind) {
  EntRange r;
  r.kind = kind;
  r.where = c.where;
  const char* usage = kind == entRun ? "expected: run START END MODES [n=COUNT] [end=start|last]"
                                     : "expected: chain START END MODE [n=COUNT] [m0=N ...] [end=start|last]";
  if (w.size() < 4) {
    c.error(usage);
    return;
  }
  if (!parseAddr(c, w[1], &r.start) || !parseAddr(c, w[2], &r.end) || !parseModes(c, w[3], &r.modes)) return;
  if (!checkBank(c, r.start, bank) || !checkBank(c, r.end, bank)) return;
  if ((r.start >> 16) != (r.end >> 16)) {
    c.error("run crosses from bank " + w[1].substr(0, 2) + " into bank " + w[2].substr(0, 2));
    return;
  }
  if (r.end < r.start) {
    c.error("END " + w[2] + " lies before START " + w[1]);
    return;
  }
  if (kind == entChain && (r.modes & (r.modes - 1))) {
    c.error("a chain starts in exactly one mode");
    return;
  }
  bool sawEnd = false;
  for (size_t i = 4; i < w.size(); i++) {
    const std::string& x = w[i];
    if (x.rfind("n=", 0) == 0) {
      if (r.n >= 0 || !parseCount(x.substr(2), &r.n)) {
        c.error("bad or repeated count '" + x + "'");
        return;
      }
    } else if (x == "end=start" || x == "end=last") {
      if (sawEnd) {
        c.error("end= given twice");
        return;
      }
      sawEnd = true;
      r.endLast = x == "end=last";
    } else if (kind == entChain && isModeCount(x)) {
      if (!parseModeCount(c, x, r.modeN)) return;
    } else {
      c.error("unexpected '" + x + "'; " + usage);
      return;
    }
  }
  if (kind == entChain) {
    bool split = false;
    int sum = 0;
    for (int m = 0; m < 4; m++)
      if (r.modeN[m] >= 0) split = true, sum += r.modeN[m];
    if (split && r.n >= 0 && sum != r.n) {
      c.error("chain: the mode counts add up to " + std::to_string(sum) + ", not n=" + std::to_string(r.n));
      return;
    }
  }
  c.d->ranges.push_back(r);
}

void parseAt(LineCtx& c, const std::vector<std::string>& w, int bank) {
  if (w.size() < 3 || (w.size() - 1) % 2 != 0) {
    c.error("expected: at ADDR MODES [ADDR MODES ...]");
    return;
  }
  std::vector<EntRange> out;
  for (size_t i = 1; i + 1 < w.size(); i += 2) {
    EntRange r;
    r.kind = entAt;
    r.where = c.where;
    if (!parseAddr(c, w[i], &r.start) || !parseModes(c, w[i + 1], &r.modes) || !checkBank(c, r.start, bank)) return;
    r.end = r.start;
    out.push_back(r);
  }
  c.d->ranges.insert(c.d->ranges.end(), out.begin(), out.end());
}

void parseSym(LineCtx& c, const std::vector<std::string>& w, int bank) {
  EntSym s;
  s.where = c.where;
  if (w.size() < 3 || (w.size() - 3) % 2 != 0) {
    c.error("expected: sym ADDR NAME [alias NAME ...]");
    return;
  }
  if (!parseAddr(c, w[1], &s.addr) || !checkBank(c, s.addr, bank)) return;
  if (!isIdentifier(w[2])) {
    c.error("bad name '" + w[2] + "' (letters, digits and _)");
    return;
  }
  s.name = w[2];
  for (size_t i = 3; i + 1 < w.size(); i += 2) {
    if (w[i] != "alias" || !isIdentifier(w[i + 1])) {
      c.error("expected 'alias NAME', found '" + w[i] + " " + w[i + 1] + "'");
      return;
    }
    s.aliases.push_back(w[i + 1]);
  }
  c.d->syms.push_back(s);
}

std::string readAll(const std::string& path, bool* ok) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *ok = false;
    return "";
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  *ok = !f.bad();
  return ss.str();
}

// Lines without their end-of-line characters (LF or CR LF).
template <typename Fn>
void forEachLine(const std::string& text, Fn fn) {
  size_t pos = 0;
  int no = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    fn(line, ++no);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
}

bool looksLikeCoverage(const std::string& text) {
  bool result = false;
  bool decided = false;
  forEachLine(text, [&](const std::string& line, int) {
    if (decided) return;
    std::vector<std::string> w = splitWords(line);
    if (w.empty()) return;
    decided = true;
    uint32_t v;
    int b;
    result = w.size() == 2 && w[0].size() == 6 && parseHex(w[0], 6, &v) && parseCount(w[1], &b);
  });
  return result;
}

int folderBank(const fs::path& dir) {
  std::string name = dir.filename().string();
  uint32_t v;
  if (name.size() == 2 && parseHex(name, 2, &v)) return static_cast<int>(v);
  return -1;
}

}  // namespace

void ent_parse(EntData* d, const std::string& text, const std::string& file, int bank) {
  forEachLine(text, [&](const std::string& line, int no) {
    std::vector<std::string> w = splitWords(line);
    if (w.empty()) return;
    LineCtx c{d, {file, no}};
    const std::string& kw = w[0];
    if (kw == "page")
      parsePage(c, w, bank);
    else if (kw == "run")
      parseRange(c, w, bank, entRun);
    else if (kw == "chain")
      parseRange(c, w, bank, entChain);
    else if (kw == "stretch")
      parseStretch(c, w, bank);
    else if (kw == "at")
      parseAt(c, w, bank);
    else if (kw == "sym")
      parseSym(c, w, bank);
    else
      c.error("unknown record '" + kw + "' (page, stretch, run, chain, at or sym)");
  });
}

void ent_parseCoverage(EntData* d, const std::string& text, const std::string& file) {
  forEachLine(text, [&](const std::string& line, int no) {
    std::vector<std::string> w = splitWords(line);
    if (w.empty()) return;
    LineCtx c{d, {file, no}};
    uint32_t addr;
    int bit;
    if (w.size() != 2 || w[0].size() != 6 || !parseHex(w[0], 6, &addr) || !parseCount(w[1], &bit) || bit > 7) {
      c.error("expected a coverage line: six hexadecimal address digits, a bit number 0-7");
      return;
    }
    EntRange r;
    r.kind = entAt;
    r.start = r.end = addr;
    r.modes = static_cast<uint8_t>(1 << (bit & 3));
    r.where = c.where;
    d->ranges.push_back(r);
  });
}

bool ent_loadFile(EntData* d, const std::string& path) {
  bool ok;
  std::string text = readAll(path, &ok);
  if (!ok) {
    d->errors.push_back(message(path, 0, "can't read the file"));
    return false;
  }
  if (looksLikeCoverage(text))
    ent_parseCoverage(d, text, path);
  else
    ent_parse(d, text, path, folderBank(fs::path(path).parent_path()));
  return true;
}

bool ent_loadDir(EntData* d, const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    d->errors.push_back(message(dir, 0, "not a folder"));
    return false;
  }
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".txt") files.push_back(it->path());
  if (ec) {
    d->errors.push_back(message(dir, 0, "can't read the folder: " + ec.message()));
    return false;
  }
  std::sort(files.begin(), files.end());
  bool ok = true;
  for (const fs::path& p : files) {
    bool readOk;
    std::string text = readAll(p.string(), &readOk);
    if (!readOk) {
      d->errors.push_back(message(p.string(), 0, "can't read the file"));
      ok = false;
      continue;
    }
    ent_parse(d, text, p.string(), folderBank(p.parent_path()));
  }
  return ok;
}

std::string ent_format(const EntMessage& m) {
  if (m.where.line > 0) return m.where.file + ":" + std::to_string(m.where.line) + ": " + m.text;
  return m.where.file + ": " + m.text;
}

namespace {

// Counts that the records of one page state, without decoding anything.
struct PageTally {
  int known[4] = {0, 0, 0, 0};
  bool unknown[4] = {false, false, false, false};  // a contribution of unknown size
  int floating = 0;                                // chain totals without a split
  std::string why;                                 // first reason a count is unknown
  std::set<std::pair<uint32_t, int>> ats;           // (address, mode) of single entries
};

std::string modeSplit(const int v[4]) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%d/%d/%d/%d)", v[0], v[1], v[2], v[3]);
  return buf;
}

std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

}  // namespace

std::string ent_checkReport(const EntData& d, bool* ok) {
  *ok = d.errors.empty();
  std::ostringstream out;
  std::map<uint32_t, const EntPage*> pages;
  for (const EntPage& p : d.pages) {
    auto it = pages.find(p.page);
    if (it == pages.end()) {
      pages[p.page] = &p;
    } else if (it->second->total != p.total ||
               !std::equal(std::begin(p.modes), std::end(p.modes), std::begin(it->second->modes))) {
      out << ent_format({p.where, "page " + hex(p.page, 4) + " stated again with other counts (first at " +
                                      it->second->where.file + ":" + std::to_string(it->second->where.line) +
                                      ")"})
          << "\n";
      *ok = false;
    }
  }

  // A stretch's count stands for the records inside it, which need none of their own; a
  // record may not reach into a stretch from outside or out of it, nor stretches overlap.
  std::map<uint32_t, PageTally> tally;
  auto fail = [&](const EntWhere& where, const std::string& text) {
    out << ent_format({where, text}) << "\n";
    *ok = false;
  };
  for (size_t i = 0; i < d.stretches.size(); i++) {
    const EntStretch& s = d.stretches[i];
    for (size_t j = 0; j < i; j++)
      if (d.stretches[j].start <= s.end && s.start <= d.stretches[j].end)
        fail(s.where, "stretch " + hex(s.start, 6) + " overlaps the one at " + d.stretches[j].where.file + ":" +
                          std::to_string(d.stretches[j].where.line));
    PageTally& t = tally[s.start >> 10];
    for (int m = 0; m < 4; m++) t.known[m] += s.modes[m];
  }
  auto stretchOf = [&](const EntRange& r) -> const EntStretch* {
    for (const EntStretch& s : d.stretches) {
      bool startsInside = r.start >= s.start && r.start <= s.end;
      if (startsInside && r.end > s.end) fail(r.where, hex(r.start, 6) + " reaches past the end of its stretch");
      if (!startsInside && r.start < s.start && r.end >= s.start)
        fail(r.where, hex(r.start, 6) + " reaches into the stretch from " + hex(s.start, 6));
      if (startsInside) return &s;
    }
    return nullptr;
  };
  std::set<std::tuple<int, uint32_t, uint32_t, int, bool>> seen;
  for (const EntRange& r : d.ranges) {
    uint32_t page = r.start >> 10;
    PageTally& t = tally[page];
    if (stretchOf(r)) continue;
    if (r.kind == entAt) {
      for (int m = 0; m < 4; m++)
        if (r.modes & (1 << m)) t.ats.insert({r.start, m});
      continue;
    }
    // The same record listed twice counts once; other overlaps show only with the image.
    if (!seen.insert({r.kind, r.start, r.end, r.modes, r.endLast}).second) continue;
    uint32_t lastStart = r.endLast ? (r.end >= r.start + 3 ? r.end - 3 : r.start) : r.end;
    std::string name = std::string(r.kind == entRun ? "run " : "chain ") + hex(r.start, 6);
    if ((lastStart >> 10) != page) {
      for (int m = 0; m < 4; m++) t.unknown[m] = true;
      if (t.why.empty()) t.why = name + " runs into the next page";
      tally[lastStart >> 10].unknown[0] = true;
      continue;
    }
    if (r.kind == entRun) {
      for (int m = 0; m < 4; m++) {
        if (!(r.modes & (1 << m))) continue;
        if (r.n >= 0) {
          t.known[m] += r.n;
        } else {
          t.unknown[m] = true;
          if (t.why.empty()) t.why = name + " has no count";
        }
      }
    } else {
      bool split = false;
      for (int m = 0; m < 4; m++)
        if (r.modeN[m] >= 0) split = true;
      if (split) {
        for (int m = 0; m < 4; m++) t.known[m] += std::max(r.modeN[m], 0);
      } else if (r.n >= 0) {
        t.floating += r.n;
      } else {
        for (int m = 0; m < 4; m++) t.unknown[m] = true;
        if (t.why.empty()) t.why = name + " has no count";
      }
    }
  }
  for (auto& [page, t] : tally)
    for (const auto& [addr, m] : t.ats) {
      (void)addr;
      t.known[m]++;
    }

  std::set<uint32_t> all;
  for (const auto& [p, rec] : pages) all.insert(p);
  for (const auto& [p, t] : tally) all.insert(p);
  int checked = 0, unchecked = 0, bad = 0;
  for (uint32_t page : all) {
    auto pit = pages.find(page);
    auto tit = tally.find(page);
    PageTally empty;
    const PageTally& t = tit == tally.end() ? empty : tit->second;
    uint32_t base = page << 10;
    out << "page " << hex(page, 4) << " (" << hex(base >> 16, 2) << ":" << hex(base & 0xFFFF, 4) << "-"
        << hex((base + 0x3FF) & 0xFFFF, 4) << "): ";
    bool anyUnknown = t.unknown[0] || t.unknown[1] || t.unknown[2] || t.unknown[3];
    int sum = t.known[0] + t.known[1] + t.known[2] + t.known[3] + t.floating;
    if (pit == pages.end()) {
      out << "records " << sum << (anyUnknown ? "+? " : " ") << modeSplit(t.known)
          << ": ERROR no page record\n";
      *ok = false;
      bad++;
      continue;
    }
    const EntPage& p = *pit->second;
    out << "stated " << p.total << " " << modeSplit(p.modes) << ", records ";
    if (anyUnknown) {
      out << sum << "+? " << modeSplit(t.known) << ": unchecked (" << t.why << ")\n";
      unchecked++;
      continue;
    }
    out << sum;
    if (t.floating) out << " (" << t.floating << " in chains without a mode split)";
    out << " " << modeSplit(t.known);
    bool good = sum == p.total;
    for (int m = 0; m < 4; m++) {
      if (t.floating == 0 && t.known[m] != p.modes[m]) good = false;
      if (t.floating > 0 && t.known[m] > p.modes[m]) good = false;
    }
    out << (good ? ": ok\n" : ": MISMATCH\n");
    if (good)
      checked++;
    else
      bad++, *ok = false;
  }
  out << all.size() << " pages: " << checked << " add up, " << bad << " do not, " << unchecked
      << " need the image to check; " << d.errors.size() << " errors\n";
  return out.str();
}
