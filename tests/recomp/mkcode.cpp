// Writes a synthetic image of random 65816 code with its entry data, for the differential
// test of the page functions against the interpreter:
//
//   mkcode [--seed N] OUTDIR
//
// OUTDIR/random.sfc        1 MiB LoROM image, with its cartridge header
// OUTDIR/entries/80, /98   run, chain, at and sym records
// OUTDIR/cov00.txt         coverage lines for bank $00 (the same bytes as bank $80)
// OUTDIR/manifest.txt      "E aaaaaa m" for every entry that must be compiled, "X aaaaaa m"
//                          for every entry the generator must leave to the interpreter
//
// Code fills $80:8000-$8FFF (crossing four page ends), $98:8000-$87FF, all 256 opcodes once
// in each mode at $98:9000-$9FFF, and $98:FC00 up to the end of the bank (the last
// instruction's operands wrap to $98:0000, outside the ROM).
// A run with a wrong count sits alone in $98:8800-$8BFF.
// The seed (default 0x5eed0816, decimal or 0x hexadecimal) is printed.
//
//   mkcode --shape ENTRIES OUTDIR
//
// A stand-in for measuring how long the pages take to build: OUTDIR/shape.sfc (4 MiB LoROM,
// with its cartridge header) and OUTDIR/entries/BB/shape.txt with, for every page record of
// the entry data in ENTRIES, a page of random code and as many entries in each mode as the
// record states.
//
// Both images carry a LoROM header at $00:FFC0 that the console's header detection takes,
// so the console and the generator map them as the tests do; no code is written there.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "entries.h"
#include "seed_arg.h"
#include "opcodes.h"
#include "rom_header.h"

namespace {

struct Insn {
  uint32_t addr;
  int mode;
  int len;
  uint8_t op;
};

struct Maker {
  std::vector<uint8_t> img;
  std::mt19937 rng;
  std::vector<std::pair<uint32_t, int>> expect, refuse;
  std::string cov;

  explicit Maker(uint32_t seed, size_t size = 1 << 20) : img(size), rng(seed) {
    for (uint8_t& b : img) b = static_cast<uint8_t>(rng());
  }

  uint32_t rnd(uint32_t n) { return rng() % n; }

  static bool isRom(uint32_t addr) { return (addr & 0x8000) != 0; }
  uint8_t& at(uint32_t addr) { return img[((addr >> 16 & 0x7f) << 15 | (addr & 0x7fff)) % img.size()]; }

  static bool leaves(uint8_t op) {
    const OpcInfo& i = opc_table[op];
    return i.flow == OPC_Call || i.flow == OPC_Return || i.flow == OPC_SoftInt || i.flow == OPC_Halt ||
           (i.flow == OPC_Jump && op != 0x4c) || op == 0x42;
  }

  uint8_t pickOpcode() {
    while (true) {
      uint8_t op = static_cast<uint8_t>(rnd(256));
      // Leaving instructions end a call; keep them rare so that calls run long chains.
      if (leaves(op) && rnd(8) != 0) continue;
      if ((op == 0xcb || op == 0xdb) && rnd(4) != 0) continue;
      return op;
    }
  }

  // Random code from start up to end (exclusive); end 0x10000 lets the last instruction
  // run past the end of the bank.
  // With `sweep`, the opcodes are every one of the 256 once, in random order, and REP and SEP
  // keep the widths (mask 0), so that every opcode is compiled in the starting mode.
  std::vector<Insn> code(uint32_t bank, uint32_t start, uint32_t end, int mode, bool sweep = false) {
    std::vector<Insn> out;
    std::vector<uint8_t> ops;
    if (sweep) {
      for (int i = 0; i < 256; i++) ops.push_back(static_cast<uint8_t>(i));
      std::shuffle(ops.begin(), ops.end(), rng);
    }
    uint32_t pc = start;
    while (pc < end && !(sweep && ops.empty())) {
      uint8_t op = sweep ? ops.back() : pickOpcode();
      if (sweep) ops.pop_back();
      int len = opc_length(op, mode & 1, mode & 2);
      if (pc + len > end && end != 0x10000) break;
      uint32_t addr = bank << 16 | pc;
      at(addr) = op;
      for (int i = 1; i < len; i++) {
        uint32_t a = bank << 16 | ((pc + i) & 0xffff);
        if (isRom(a)) at(a) = static_cast<uint8_t>(rng());
      }
      const OpcInfo& info = opc_table[op];
      auto set = [&](int i, uint8_t v) {
        uint32_t a = bank << 16 | ((pc + i) & 0xffff);
        if (isRom(a)) at(a) = v;
      };
      if (op == 0xc2 || op == 0xe2) {
        static const uint8_t masks[] = {0x10, 0x20, 0x30, 0x30, 0x31, 0xff, 0x00, 0x24};
        set(1, sweep ? 0 : masks[rnd(8)]);
      } else if (info.mode == OPC_Rel) {
        set(1, static_cast<uint8_t>(static_cast<int>(rnd(48)) - 24));
      } else if (op == 0x4c || op == 0x82) {
        // Mostly targets in the same page, some of them instruction starts.
        uint32_t target = rnd(4) == 0 ? rnd(0x10000)
                          : !out.empty() && rnd(2) ? out[rnd(static_cast<uint32_t>(out.size()))].addr & 0xffff
                                                   : (pc & 0xfc00) | rnd(0x400);
        uint32_t v = op == 0x4c ? target : (target - (pc + 3)) & 0xffff;
        set(1, static_cast<uint8_t>(v));
        set(2, static_cast<uint8_t>(v >> 8));
      } else if (info.mode == OPC_Blk) {
        set(1, static_cast<uint8_t>(0x7e + rnd(2)));
        set(2, static_cast<uint8_t>(rnd(2) ? 0x7e : rnd(256)));
      }
      out.push_back({addr, mode, len, op});
      // Now and then a conditional branch over the one immediate operation that follows it,
      // as code skips a step by a condition.
      if (info.flow == OPC_Branch && !sweep && rnd(3) == 0) {
        static const uint8_t imms[] = {0x09, 0x29, 0x49, 0xa9, 0xc9, 0xa0, 0xa2};
        const uint8_t skipped = imms[rnd(7)];
        const int skippedLen = opc_length(skipped, mode & 1, mode & 2);
        const uint32_t next = pc + static_cast<uint32_t>(len);
        if (next + static_cast<uint32_t>(skippedLen) <= std::min(end, 0xffffu) && isRom(bank << 16 | next)) {
          set(1, static_cast<uint8_t>(skippedLen));
          at(bank << 16 | next) = skipped;
          for (int i = 1; i < skippedLen; i++) {
            if (isRom(bank << 16 | (next + i))) at(bank << 16 | (next + i)) = static_cast<uint8_t>(rng());
          }
          out.push_back({bank << 16 | next, mode, skippedLen, skipped});
          pc = next;
          len = skippedLen;
        }
      }
      if (op == 0xc2 || op == 0xe2) {
        uint8_t mask = at(bank << 16 | ((pc + 1) & 0xffff));
        int bits = (mask & 0x10 ? 2 : 0) | (mask & 0x20 ? 1 : 0);
        mode = op == 0xc2 ? mode & ~bits : mode | bits;
      }
      if (pc + len >= 0x10000) break;
      pc += len;
    }
    return out;
  }

  // The instructions the existing bytes decode to from start, the mode following REP and SEP.
  std::vector<Insn> decode(uint32_t bank, uint32_t start, uint32_t end, int mode) {
    std::vector<Insn> out;
    for (uint32_t pc = start; pc < end;) {
      uint8_t op = at(bank << 16 | pc);
      int len = opc_length(op, mode & 1, mode & 2);
      if (pc + len > end) break;
      out.push_back({bank << 16 | pc, mode, len, op});
      if (op == 0xc2 || op == 0xe2) {
        uint8_t mask = at(bank << 16 | (pc + 1));
        int bits = (mask & 0x10 ? 2 : 0) | (mask & 0x20 ? 1 : 0);
        mode = op == 0xc2 ? mode & ~bits : mode | bits;
      }
      pc += len;
    }
    return out;
  }

  // Compilable unless an operand byte that is compiled in lies outside the ROM.
  bool compilable(uint32_t addr, int mode) {
    uint8_t op = at(addr);
    const OpcInfo& info = opc_table[op];
    if (info.kind == OPC_Mem && (info.mode == OPC_Imm || info.mode == OPC_Imx)) return true;
    int len = opc_length(op, mode & 1, mode & 2);
    for (int i = 1; i < len; i++)
      if (!isRom((addr & 0xff0000) | ((addr + i) & 0xffff))) return false;
    return true;
  }

  // Entry records for a stretch of code: runs and chains of a few instructions each, some
  // stretches left out, and single entries for overlapping decodes.
  std::string records(const std::vector<Insn>& code, std::set<std::pair<uint32_t, int>>* entries,
                      bool all = false) {
    std::string s;
    char buf[160];
    size_t i = 0;
    while (i < code.size()) {
      size_t n = 1 + rnd(24);
      if (i + n > code.size()) n = code.size() - i;
      bool skip = !all && rnd(10) == 0;
      bool fixed = true;
      int counts[4] = {0, 0, 0, 0};
      for (size_t k = i; k < i + n; k++) {
        counts[code[k].mode]++;
        if (code[k].mode != code[i].mode) fixed = false;
      }
      const Insn& first = code[i];
      const Insn& last = code[i + n - 1];
      bool endLast = rnd(2);
      uint32_t end = endLast ? last.addr + last.len - 1 : last.addr;
      bool wraps = (last.addr & 0xffff) + last.len > 0x10000;
      if (wraps) {
        // A run can't end past the bank; the last instruction goes in as a single entry.
        if (n > 1) {
          n--;
          continue;
        }
        std::snprintf(buf, sizeof buf, "at %06x m%d\n", first.addr, first.mode);
        s += buf;
        (compilable(first.addr, first.mode) ? expect : refuse).push_back({first.addr, first.mode});
        entries->insert({first.addr, first.mode});
        i += n;
        continue;
      }
      if (!skip) {
        if (fixed && rnd(3) != 0) {
          std::snprintf(buf, sizeof buf, "run %06x %06x m%d n=%zu end=%s\n", first.addr, end, first.mode, n,
                        endLast ? "last" : "start");
        } else {
          std::snprintf(buf, sizeof buf, "chain %06x %06x m%d m0=%d m1=%d m2=%d m3=%d%s\n", first.addr, end,
                        first.mode, counts[0], counts[1], counts[2], counts[3], endLast ? " end=last" : "");
        }
        s += buf;
        for (size_t k = i; k < i + n; k++) {
          expect.push_back({code[k].addr, code[k].mode});
          entries->insert({code[k].addr, code[k].mode});
        }
      }
      i += n;
    }
    // Overlapping decodes: entries inside other instructions, in any mode.
    for (int k = 0; k < 40; k++) {
      const Insn& in = code[rnd(static_cast<uint32_t>(code.size()))];
      uint32_t addr = in.addr + 1 + rnd(in.len);
      int mode = static_cast<int>(rnd(4));
      if (((addr & 0xffff) + 4 > 0x10000) || !isRom(addr)) continue;
      std::snprintf(buf, sizeof buf, "at %06x m%d\n", addr, mode);
      s += buf;
      if (entries->insert({addr, mode}).second) expect.push_back({addr, mode});
    }
    return s;
  }

  // The cartridge header at $00:FFC0 (file offset $7FC0) and the vectors, every one of them
  // at $FFE0, an unused vector slot holding SEI: the detection scores it as a perfect LoROM
  // header. Written last, as the checksum covers the whole image.
  void header(const char* name) {
    uint8_t* h = &img[0x7fc0];
    std::memset(h, ' ', 21);
    std::memcpy(h, name, std::min<size_t>(std::strlen(name), 21));
    h[21] = 0x20;  // LoROM, slow
    h[22] = 0x00;  // ROM only
    int code = 0;
    while ((1024u << code) < img.size()) code++;
    h[23] = static_cast<uint8_t>(code);
    h[24] = 0x00;  // no RAM
    h[25] = 0x01;  // region
    h[26] = 0x00, h[27] = 0x00;
    for (int v = 0x20; v < 0x40; v += 2) h[v] = 0xe0, h[v + 1] = 0xff;
    h[0x20] = 0x78, h[0x21] = 0x00;
    // Checksum over the image with complement $FFFF and checksum 0 in place, which add up as
    // any complementary pair does.
    h[28] = 0xff, h[29] = 0xff, h[30] = 0x00, h[31] = 0x00;
    uint16_t sum = 0;
    for (uint8_t b : img) sum = static_cast<uint16_t>(sum + b);
    h[28] = static_cast<uint8_t>(~sum), h[29] = static_cast<uint8_t>(~sum >> 8);
    h[30] = static_cast<uint8_t>(sum), h[31] = static_cast<uint8_t>(sum >> 8);
  }
};

// The console's detection must take the image as the LoROM cartridge the tests load it as,
// with the header at its first place.
bool headerTaken(const std::vector<uint8_t>& img) {
  CartChoice c = snes_chooseHeader(img.data(), static_cast<int>(img.size()));
  if (c.slot == 0 && c.header.score == 47) return true;
  std::fprintf(stderr, "mkcode: the console takes the header of slot %d (score %d), not the one written\n", c.slot,
               c.header.score);
  return false;
}

bool write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The stand-in of the game's shape: each page holds the stated number of entries per mode,
// decoded one after another from the page's start (as runs are) and, where that gives too
// few, at further addresses of the page (as overlapping decodes are). Bank $00 shows the
// bytes of bank $80, so its pages are decoded from the code written there.
int makeShape(const std::string& entries, const std::string& out) {
  EntData data;
  ent_loadDir(&data, entries);
  if (!data.errors.empty() || data.pages.empty()) {
    std::fprintf(stderr, "mkcode: no page records read from %s\n", entries.c_str());
    return 1;
  }
  Maker mk(0x5ba9e0c0, 4 << 20);
  std::vector<EntPage> pages = data.pages;
  // Bank $00 last, after the code it shows has been written in bank $80.
  std::stable_sort(pages.begin(), pages.end(),
                   [](const EntPage& a, const EntPage& b) { return (a.page >> 6 == 0) < (b.page >> 6 == 0); });
  std::map<uint32_t, std::string> text;  // by bank
  char buf[160];
  for (const EntPage& p : pages) {
    uint32_t bank = p.page >> 6, start = (p.page & 63) << 10, end = std::min(start + 0x400, 0xfffcu);
    // The header and vectors of $00:FFC0 hold no code.
    if ((bank & 0x7f) == 0) end = std::min(end, 0xffc0u);
    int first = static_cast<int>(std::max_element(p.modes, p.modes + 4) - p.modes);
    if (bank != 0) mk.code(bank, start, end, first);
    std::string& t = text[bank];
    std::snprintf(buf, sizeof buf, "page %04x %d m0=%d m1=%d m2=%d m3=%d\n", p.page, p.total, p.modes[0], p.modes[1],
                  p.modes[2], p.modes[3]);
    t += buf;
    for (int mode = 0; mode < 4; mode++) {
      std::set<uint32_t> taken;
      for (const Insn& in : mk.decode(bank, start, end, mode)) {
        if (static_cast<int>(taken.size()) == p.modes[mode]) break;
        if (mk.compilable(in.addr, mode)) taken.insert(in.addr);
      }
      for (uint32_t pc = start; pc < end && static_cast<int>(taken.size()) < p.modes[mode]; pc++)
        if (mk.compilable(bank << 16 | pc, mode)) taken.insert(bank << 16 | pc);
      if (static_cast<int>(taken.size()) < p.modes[mode]) {
        std::fprintf(stderr, "mkcode: page %04x can't hold %d entries in mode %d\n", p.page, p.modes[mode], mode);
        return 1;
      }
      for (uint32_t addr : taken) {
        std::snprintf(buf, sizeof buf, "at %06x m%d\n", addr, mode);
        t += buf;
      }
    }
  }
  for (const auto& [bank, t] : text) {
    std::snprintf(buf, sizeof buf, "%s/entries/%02x", out.c_str(), bank);
    std::filesystem::create_directories(buf);
    if (!write(std::string(buf) + "/shape.txt", "# Random code in the shape of the game's pages\n" + t)) {
      std::fprintf(stderr, "mkcode: can't write into %s\n", out.c_str());
      return 1;
    }
  }
  mk.header("MKCODE SHAPE");
  if (!headerTaken(mk.img)) return 1;
  if (!write(out + "/shape.sfc", std::string(mk.img.begin(), mk.img.end()))) {
    std::fprintf(stderr, "mkcode: can't write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && !std::strcmp(argv[1], "--shape")) return makeShape(argv[2], argv[3]);
  uint32_t seed = 0x5eed0816;
  if (argc == 4 && !std::strcmp(argv[1], "--seed")) {
    if (!parseSeed("mkcode", argv[2], &seed)) return 1;
    argv += 2, argc -= 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkcode [--seed N] OUTDIR\n       mkcode --shape ENTRIES OUTDIR\n");
    return 1;
  }
  std::printf("mkcode: seed %u (0x%08x)\n", seed, seed);
  std::string out = argv[1];
  std::filesystem::create_directories(out + "/entries/80");
  std::filesystem::create_directories(out + "/entries/98");
  Maker mk(seed);

  std::set<std::pair<uint32_t, int>> e80, e98;
  std::string t80 = "# Random code of bank $80\nsym 808000 gm_randomStart\n";
  t80 += mk.records(mk.code(0x80, 0x8000, 0x9000, 0), &e80);
  t80 += mk.records(mk.decode(0x80, 0x8801, 0x8900, 3), &e80);  // a second decode, in mode 3
  std::string t98 = "# Random code of bank $98\n";
  t98 += mk.records(mk.code(0x98, 0x8000, 0x8800, 2), &e98);
  // Every opcode in every mode.
  for (int mode = 0; mode < 4; mode++)
    t98 += mk.records(mk.code(0x98, 0x9000 + mode * 0x400, 0x9400 + mode * 0x400, mode, true), &e98, true);
  t98 += mk.records(mk.code(0x98, 0xfc00, 0x10000, 1), &e98);

  // A run whose stated count is wrong: reported, and nothing of it is compiled.
  std::vector<Insn> bad = mk.code(0x98, 0x8800, 0x8840, 0);
  char buf[160];
  std::snprintf(buf, sizeof buf, "run %06x %06x m0 n=%zu\n", bad.front().addr, bad.back().addr, bad.size() + 1);
  t98 += buf;
  for (const Insn& in : bad) mk.refuse.push_back({in.addr, 0});

  // Bank $00 shows the bytes of bank $80: its entries come as coverage lines, mode 3 ones
  // partly with the emulation bit.
  std::string cov;
  for (const auto& [addr, mode] : e80) {
    if ((addr & 0xffff) >= 0x8800) continue;
    int bit = mode == 3 && mk.rnd(2) ? 7 : mode;
    std::snprintf(buf, sizeof buf, "%06x %d\n", addr & 0xffff, bit);
    cov += buf;
    if (mk.compilable(addr, mode)) mk.expect.push_back({addr & 0xffff, mode});
  }

  std::string manifest;
  for (const auto& [addr, mode] : mk.expect) {
    std::snprintf(buf, sizeof buf, "E %06x %d\n", addr, mode);
    manifest += buf;
  }
  for (const auto& [addr, mode] : mk.refuse) {
    std::snprintf(buf, sizeof buf, "X %06x %d\n", addr, mode);
    manifest += buf;
  }
  mk.header("MKCODE RANDOM");
  if (!headerTaken(mk.img)) return 1;
  std::string image(mk.img.begin(), mk.img.end());
  if (!write(out + "/random.sfc", image) || !write(out + "/entries/80/code.txt", t80) ||
      !write(out + "/entries/98/code.txt", t98) || !write(out + "/cov00.txt", cov) ||
      !write(out + "/manifest.txt", manifest)) {
    std::fprintf(stderr, "mkcode: can't write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
