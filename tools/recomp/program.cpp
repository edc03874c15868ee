#include "program.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "cart.h"
#include "opcodes.h"
#include "app/rom_check.h"
#include "rom_header.h"


bool rc_loadImage(RcImage* img, const std::string& path, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "can't read " + path;
    return false;
  }
  img->data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (f.bad()) {
    *error = "can't read " + path;
    return false;
  }
  // The program takes a file of 2 MiB + 512 bytes as the 2 MiB image behind a copier header
  // (by its size alone, whatever the header says) and any other file as it stands; that is
  // the image it accepts and hands to the console.
  size_t copier = rom_copierBytes(img->data.size());
  img->data.erase(img->data.begin(), img->data.begin() + (long)copier);
  img->accepted = std::move(img->data);
  const std::vector<uint8_t>& accepted = img->accepted;
  if (accepted.size() < 0x8000) {
    *error = path + " is not a cartridge image: it holds " + std::to_string(accepted.size()) +
             " bytes, fewer than 32 KiB";
    return false;
  }
  // The pages hold the bytes the console shows at their addresses, so they are taken from the
  // cartridge the console's loader makes of that image: its header decision, copier header
  // included, and its padding. An image mapped otherwise than LoROM would compile other bytes
  // than it runs.
  CartLayout layout = snes_cartLayout(accepted.data(), static_cast<int>(accepted.size()));
  uint8_t type = layout.choice.header.cartType;
  if (type != cartLoRom) {
    *error = path + " is a " + (type == cartHiRom ? "HiROM" : "ExHiROM") +
             " image to the console; the pages are compiled for LoROM images only";
    return false;
  }
  img->data.resize(layout.romSize);
  snes_cartRom(accepted.data(), layout, img->data.data());
  return true;
}

bool rc_romByte(const RcImage& img, uint32_t addr, uint8_t* out) {
  uint32_t bank = (addr >> 16) & 0xff;
  if (bank == 0x7e || bank == 0x7f || !(addr & 0x8000) || img.data.empty()) return false;
  uint32_t off = ((bank & 0x7f) << 15 | (addr & 0x7fff)) & (img.data.size() - 1);
  *out = img.data[off];
  return true;
}

int RcProgram::entryCount() const {
  int n = 0;
  for (const auto& [p, page] : pages) n += static_cast<int>(page.entries.size());
  return n;
}

namespace {

std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

// Byte i of the instruction at addr: the offset wraps inside the bank.
uint32_t streamAddr(uint32_t addr, int i) { return (addr & 0xff0000) | ((addr + i) & 0xffff); }

// Mode after REP or SEP with the given mask (bit 4 the index width, bit 5 the accumulator).
int modeAfter(int mode, uint8_t op, uint8_t mask) {
  int bits = (mask & 0x10 ? 2 : 0) | (mask & 0x20 ? 1 : 0);
  if (op == 0xc2) return mode & ~bits;
  if (op == 0xe2) return mode | bits;
  return mode;
}

}  // namespace

bool rc_decode(const RcImage& img, uint32_t addr, int mode, RcInsn* out, std::string* why) {
  RcInsn in;
  in.addr = addr;
  in.mode = static_cast<uint8_t>(mode);
  if (!rc_romByte(img, addr, &in.bytes[0])) {
    *why = "opcode at " + hex(addr, 6) + " is not in the ROM";
    return false;
  }
  in.inRom = 1;
  const OpcInfo& info = opc_table[in.bytes[0]];
  in.len = static_cast<uint8_t>(opc_length(in.bytes[0], mode & 1, mode & 2));
  // The immediates of the data operations are read at run time; everything else of the
  // instruction stream is compiled in and must come from the image.
  bool runtimeOperand = info.kind == OPC_Mem && (info.mode == OPC_Imm || info.mode == OPC_Imx);
  for (int i = 1; i < in.len; i++) {
    if (rc_romByte(img, streamAddr(addr, i), &in.bytes[i])) {
      in.inRom |= static_cast<uint8_t>(1 << i);
    } else if (!runtimeOperand) {
      *why = "operand byte " + std::to_string(i) + " of " + hex(addr, 6) + " (" + info.mnemonic +
             ") is not in the ROM";
      return false;
    }
  }
  *out = in;
  return true;
}

namespace {

struct Decoded {
  std::vector<RcInsn> insns;
  std::string failure;
};

// Decodes a run (fixed mode) or a chain (mode follows REP and SEP) and checks it against
// its stated end and counts.
Decoded decodeRange(const RcImage& img, const EntRange& r, int mode, bool chain) {
  Decoded d;
  uint32_t addr = r.start;
  int m = mode;
  while (true) {
    RcInsn in;
    std::string why;
    if (!rc_decode(img, addr, m, &in, &why)) {
      d.failure = why;
      return d;
    }
    d.insns.push_back(in);
    uint32_t lastByte = addr + in.len - 1;
    uint32_t at = r.endLast ? lastByte : addr;
    if (at == r.end) break;
    if (at > r.end || (lastByte & 0xffff) < (addr & 0xffff) || ((addr + in.len) & 0xffff) == 0) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "decodes past its end %06x: the instruction at %06x ends at %06x",
                    r.end, addr, lastByte);
      d.failure = buf;
      return d;
    }
    if (chain) m = modeAfter(m, in.bytes[0], in.bytes[1]);
    addr += in.len;
  }
  int perMode[4] = {0, 0, 0, 0};
  for (const RcInsn& in : d.insns) perMode[in.mode]++;
  int total = static_cast<int>(d.insns.size());
  if (r.n >= 0 && r.n != total) {
    d.failure = "decodes to " + std::to_string(total) + " instructions, not n=" + std::to_string(r.n);
  } else if (chain) {
    for (int k = 0; k < 4; k++) {
      bool split = r.modeN[0] >= 0 || r.modeN[1] >= 0 || r.modeN[2] >= 0 || r.modeN[3] >= 0;
      int want = r.modeN[k] >= 0 ? r.modeN[k] : 0;
      if (split && perMode[k] != want) {
        d.failure = "decodes to " + std::to_string(perMode[k]) + " instructions in m" + std::to_string(k) +
                    ", not " + std::to_string(want);
        break;
      }
    }
  }
  return d;
}

void add(RcProgram* prog, const RcInsn& in) {
  RcPage& page = prog->pages[in.addr >> 10];
  page.page = in.addr >> 10;
  page.entries[rc_key(in.addr, in.mode)] = in;
}

}  // namespace

void rc_resolve(const EntData& data, const RcImage& img, RcProgram* prog) {
  for (const EntSym& s : data.syms) prog->names[s.addr] = s.name;
  for (const EntRange& r : data.ranges) {
    if (r.kind == entAt) {
      for (int m = 0; m < 4; m++) {
        if (!(r.modes & (1 << m))) continue;
        RcInsn in;
        std::string why;
        if (rc_decode(img, r.start, m, &in, &why))
          add(prog, in);
        else
          prog->problems.push_back({r.where, "entry " + hex(r.start, 6) + " m" + std::to_string(m) + ": " + why});
      }
      continue;
    }
    for (int m = 0; m < 4; m++) {
      if (!(r.modes & (1 << m))) continue;
      prog->runs++;
      Decoded d = decodeRange(img, r, m, r.kind == entChain);
      if (!d.failure.empty()) {
        prog->problems.push_back({r.where, std::string(r.kind == entChain ? "chain " : "run ") + hex(r.start, 6) +
                                               "-" + hex(r.end, 6) + " m" + std::to_string(m) + " " + d.failure +
                                               "; left to the interpreter"});
        continue;
      }
      prog->runsMatched++;
      for (const RcInsn& in : d.insns) add(prog, in);
    }
  }
  // Every page with a record must hold exactly the stated entries per mode, and so must every
  // stretch (a part of a page counted on its own).
  auto expectCounts = [&](const EntWhere& where, const std::string& what, uint32_t first, uint32_t last, int total,
                          const int (&modes)[4]) {
    int have[4] = {0, 0, 0, 0};
    auto it = prog->pages.find(first >> 10);
    if (it != prog->pages.end())
      for (const auto& [key, in] : it->second.entries)
        if (in.addr >= first && in.addr <= last) have[in.mode]++;
    if (std::equal(std::begin(have), std::end(have), std::begin(modes))) return;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s holds %d (%d/%d/%d/%d) entries, its record states %d (%d/%d/%d/%d)",
                  what.c_str(), have[0] + have[1] + have[2] + have[3], have[0], have[1], have[2], have[3], total,
                  modes[0], modes[1], modes[2], modes[3]);
    prog->mismatches.push_back({where, buf});
  };
  std::set<uint32_t> recorded;
  for (const EntPage& p : data.pages) {
    if (!recorded.insert(p.page).second) continue;
    char what[16];
    std::snprintf(what, sizeof what, "page %04x", p.page);
    expectCounts(p.where, what, p.page << 10, (p.page << 10) | 0x3FF, p.total, p.modes);
  }
  for (const EntStretch& s : data.stretches)
    expectCounts(s.where, "stretch " + hex(s.start, 6) + "-" + hex(s.end, 6), s.start, s.end, s.total, s.modes);
}
