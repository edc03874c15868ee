/*
 * Turns the opcode list of the header into a lookup table and answers from it how long an
 * instruction is and how it reads as text. The list is expanded twice: first into rows that keep
 * each opcode number, so that the order can be checked at compile time, then into the public table
 * without the numbers. opc_disasm takes its length from opc_length, so the text and the step to
 * the next instruction agree on the widths.
 */
#include "opcodes.h"

#include <cstdio>

namespace {

// Keeps the opcode beside its info only for the order check; opc_table drops it, since there the
// index is the opcode.
struct Row {
  int code;
  OpcInfo info;
};

constexpr Row rows[] = {
#define VLT_ROW(code, mn, mode, fn, kind, flow, wr, wc) \
  {code, {#mn, #fn, OPC_##mode, OPC_##kind, OPC_##flow, wr != 0, wc != 0}},
    VLT_OPCODES(VLT_ROW)
#undef VLT_ROW
};

// A missing, doubled or swapped row fails here: a second 0x10 row would stand at index 17, where
// 16 != 17.
constexpr bool rowsInOrder() {
  if (sizeof(rows) / sizeof(rows[0]) != 256) return false;
  for (int i = 0; i < 256; i++) {
    if (rows[i].code != i) return false;
  }
  return true;
}
static_assert(rowsInOrder(), "the opcode list must hold the 256 opcodes in order");

// Length with 8-bit registers; opc_length adds the byte for wide immediates. A new mode of another
// length than 2 needs a case here, or it silently falls to the default.
constexpr int baseLength(OpcMode mode) {
  switch (mode) {
    case OPC_Imp:
    case OPC_Acc:
      return 1;
    case OPC_Abs:
    case OPC_Abx:
    case OPC_Aby:
    case OPC_Rll:
    case OPC_Ind:
    case OPC_Iax:
    case OPC_Ial:
    case OPC_Blk:
      return 3;
    case OPC_Abl:
    case OPC_Alx:
      return 4;
    default:
      return 2;
  }
}

}  // namespace

const OpcInfo opc_table[256] = {
#define VLT_INFO(code, mn, mode, fn, kind, flow, wr, wc) rows[code].info,
    VLT_OPCODES(VLT_INFO)
#undef VLT_INFO
};

// With mf clear, $A9 (LDA, Imm) gives 2 + 1 = 3; $A2 (LDX, Imx) looks at xf instead.
int opc_length(uint8_t op, bool mf, bool xf) {
  OpcMode mode = opc_table[op].mode;
  int length = baseLength(mode);
  if ((mode == OPC_Imm && !mf) || (mode == OPC_Imx && !xf)) length++;
  return length;
}

int opc_disasm(char* out, size_t size, uint32_t adr, const uint8_t* bytes, bool mf, bool xf) {
  const OpcInfo& info = opc_table[bytes[0]];
  int length = opc_length(bytes[0], mf, xf);
  unsigned b8 = bytes[1];
  // Operands are little-endian: $34 $12 gives $1234. Higher bytes are read only when the length
  // covers them.
  unsigned w16 = bytes[1] | (length > 2 ? bytes[2] << 8 : 0);
  unsigned l24 = w16 | (length > 3 ? bytes[3] << 16 : 0);
  const char* mn = info.mnemonic;
  // There is no default: a mode without a case would leave `out` unwritten.
  switch (info.mode) {
    case OPC_Imp: std::snprintf(out, size, "%s", mn); break;
    case OPC_Acc: std::snprintf(out, size, "%s A", mn); break;
    case OPC_Imm:
    case OPC_Imx:
      if (length == 3) {
        std::snprintf(out, size, "%s #$%04X", mn, w16);
      } else {
        std::snprintf(out, size, "%s #$%02X", mn, b8);
      }
      break;
    case OPC_Im8: std::snprintf(out, size, "%s #$%02X", mn, b8); break;
    case OPC_Dp: std::snprintf(out, size, "%s $%02X", mn, b8); break;
    case OPC_Dpx: std::snprintf(out, size, "%s $%02X,X", mn, b8); break;
    case OPC_Dpy: std::snprintf(out, size, "%s $%02X,Y", mn, b8); break;
    case OPC_Idp: std::snprintf(out, size, "%s ($%02X)", mn, b8); break;
    case OPC_Idx: std::snprintf(out, size, "%s ($%02X,X)", mn, b8); break;
    case OPC_Idy: std::snprintf(out, size, "%s ($%02X),Y", mn, b8); break;
    case OPC_Idl: std::snprintf(out, size, "%s [$%02X]", mn, b8); break;
    case OPC_Ily: std::snprintf(out, size, "%s [$%02X],Y", mn, b8); break;
    case OPC_Sr: std::snprintf(out, size, "%s $%02X,S", mn, b8); break;
    case OPC_Isy: std::snprintf(out, size, "%s ($%02X,S),Y", mn, b8); break;
    case OPC_Abs: std::snprintf(out, size, "%s $%04X", mn, w16); break;
    case OPC_Abx: std::snprintf(out, size, "%s $%04X,X", mn, w16); break;
    case OPC_Aby: std::snprintf(out, size, "%s $%04X,Y", mn, w16); break;
    case OPC_Abl: std::snprintf(out, size, "%s $%06X", mn, l24); break;
    case OPC_Alx: std::snprintf(out, size, "%s $%06X,X", mn, l24); break;
    case OPC_Rel: {
      // Counted from the next instruction and wrapped within the bank: at $8010 the byte $FE is
      // -2, giving $8010 again.
      unsigned target = (adr + 2 + static_cast<int8_t>(b8)) & 0xffff;
      std::snprintf(out, size, "%s $%04X", mn, target);
      break;
    }
    case OPC_Rll: {
      // Needs no sign extension, as the mask drops the carry: at $8000, $FFFD gives $18000,
      // printed as $8000.
      unsigned target = (adr + 3 + w16) & 0xffff;
      std::snprintf(out, size, "%s $%04X", mn, target);
      break;
    }
    case OPC_Ind: std::snprintf(out, size, "%s ($%04X)", mn, w16); break;
    case OPC_Iax: std::snprintf(out, size, "%s ($%04X,X)", mn, w16); break;
    case OPC_Ial: std::snprintf(out, size, "%s [$%04X]", mn, w16); break;
    // Source code order: MVN src,dst; the instruction stores the destination bank first.
    case OPC_Blk: std::snprintf(out, size, "%s $%02X,$%02X", mn, bytes[2], bytes[1]); break;
  }
  return length;
}
