/*
 * Describes the 65816 instruction set as a macro list and offers it at run time as a table, a
 * length function and a disassembler. A user of the list passes VLT_OPCODES a macro with eight
 * parameters, which is expanded once for each opcode; the mode, kind and flow columns leave out
 * the OPC_ prefix, so that macro has to paste it on. Rows must stay in ascending opcode order,
 * because the table is indexed by opcode. Anything that walks code has to carry mf and xf along,
 * since the bytes alone do not settle where an instruction with an immediate operand ends.
 */
#pragma once
// The one 65816 opcode table. The list below is the single source of what every opcode is:
// the interpreter builds its memory-operation cases from it, opc_table is built from it for
// the disassembler and the page generator, and nothing else restates it.

#include <cstddef>
#include <cstdint>

// Addressing forms. Imm takes the accumulator width (+1 byte when mf is clear), Imx the
// index width (+1 byte when xf is clear), Im8 is a byte that is always 8-bit (REP, SEP,
// BRK and COP signatures, WDM). Rel/Rll are 8- and 16-bit relative targets, Ind is
// JMP (abs), Iax JMP/JSR (abs,X), Ial JML [abs], Blk the two banks of MVN/MVP.
enum OpcMode : uint8_t {
  // Imp and Acc have no operand bytes; the other forms on this line take one, before the extra
  // byte of a wide Imm or Imx. Idx adds X before the pointer is fetched, Idy adds Y to the pointer
  // after it, and Idl fetches a 24-bit pointer where Idp fetches 16 bits. A new form needs a case
  // in the switch of opc_disasm and, unless it is two bytes long, one in baseLength.
  OPC_Imp, OPC_Acc, OPC_Imm, OPC_Imx, OPC_Im8, OPC_Dp, OPC_Dpx, OPC_Dpy, OPC_Idp, OPC_Idx, OPC_Idy, OPC_Idl,
  // Ily, Sr, Isy and Rel take one operand byte, Abl and Alx three, the others here two. The form
  // tells how the operand bytes are laid out and written, not that memory is read there: PEA is
  // listed as Abs although it pushes the operand itself, and JSR and JMP use Abs for a target.
  OPC_Ily, OPC_Sr, OPC_Isy, OPC_Abs, OPC_Abx, OPC_Aby, OPC_Abl, OPC_Alx, OPC_Rel, OPC_Rll, OPC_Ind, OPC_Iax,
  // Both take two operand bytes. Ial names the place of a 24-bit pointer, not the target. Blk
  // holds the destination bank in the first byte and the source bank in the second, so $54 $7E $80
  // moves from bank $80 to bank $7E.
  OPC_Ial, OPC_Blk,
};

// How an instruction is executed: Mem = addressing-mode routine then the operation routine
// cpu_<op>(cpu, low, high); Imp = cpu_adrImp then a register change; Own = its own
// sequence of cycles.
enum OpcKind : uint8_t { OPC_Mem, OPC_ImpK, OPC_Own };

// Control flow, for the recompiler.
enum OpcFlow : uint8_t {
  // The next instruction is at the opcode's address plus opc_length. That does not mean it decodes
  // in the same widths: PLP, REP, SEP and XCE are in this group too, so widthChange has to be
  // looked at as well.
  OPC_None,     // falls through
  // Has two successors, the target and the instruction two bytes on. All eight are Rel, so the
  // target lies between 126 bytes before the opcode and 129 after it: 2 - 128 and 2 + 127.
  OPC_Branch,   // conditional branch
  // Always taken, so the bytes behind it are not reached from here and may be data. The target
  // follows from the instruction alone, but the mode must be checked for it: BRA is Rel with a
  // signed byte counted from address + 2, BRL is Rll with a word counted from address + 3.
  OPC_Bra,      // BRA, BRL
  // Never goes on to the next instruction. The mode decides whether the target can be known ahead:
  // Abs and Abl carry it in the operand, while Ind, Iax and Ial fetch it from memory when they
  // run, and Iax also depends on X. Abl and Ial set the program bank as well; the other three stay
  // in the current one.
  OPC_Jump,     // JMP abs, JML long, JMP (abs), JMP (abs,X), JML [abs]
  // Control normally comes back to the instruction behind the call, 3 bytes on for both JSR forms
  // and 4 for JSL. The called routine may run REP or SEP and return with other widths, so the
  // clear widthChange of these rows covers the call itself and not the state after the return. JSR
  // (abs,X) finds its target in memory at run time.
  OPC_Call,     // JSR abs, JSR (abs,X), JSL
  // The target comes off the stack, so the instruction does not tell it. RTS pulls 16 bits and
  // stays in the bank, RTL pulls the bank too, and both go on one byte past the pulled address,
  // because JSR and JSL push the address of their own last byte. RTI goes to the pulled address
  // itself and restores the status register first, which is why it alone of the three has
  // widthChange set.
  OPC_Return,   // RTS, RTL, RTI
  // Goes to a handler through a vector in memory, so the target is not in the operand. The
  // signature byte counts towards the length: the pushed return address is the opcode's plus 2,
  // and an RTI in the handler resumes behind the signature.
  OPC_SoftInt,  // BRK, COP
  OPC_Halt,     // WAI, STP
  // One instruction that repeats itself: the program counter stays on it until the 16-bit count in
  // A has run down to $FFFF, so A = $0003 moves four bytes. An interrupt can come between two
  // bytes, and the move resumes from A, X and Y afterwards. MVN counts X and Y up, MVP counts them
  // down, which matters when the areas overlap.
  OPC_Move,     // MVN, MVP
};

// X(code, mnemonic, mode, operation, kind, flow, writes memory, can change the widths)
// `operation` names the cpu_ routine for Mem rows; for the others it is the lower-case
// mnemonic. `writes memory` is the `write` flag the indexed modes take.
#define VLT_OPCODES(X)                                      \
  X(0x00, BRK, Im8, brk, Own, SoftInt, 0, 0)                \
  X(0x01, ORA, Idx, ora, Mem, None, 0, 0)                   \
  X(0x02, COP, Im8, cop, Own, SoftInt, 0, 0)                \
  X(0x03, ORA, Sr, ora, Mem, None, 0, 0)                    \
  X(0x04, TSB, Dp, tsb, Mem, None, 1, 0)                    \
  X(0x05, ORA, Dp, ora, Mem, None, 0, 0)                    \
  X(0x06, ASL, Dp, asl, Mem, None, 1, 0)                    \
  X(0x07, ORA, Idl, ora, Mem, None, 0, 0)                   \
  X(0x08, PHP, Imp, php, Own, None, 0, 0)                   \
  X(0x09, ORA, Imm, ora, Mem, None, 0, 0)                   \
  X(0x0a, ASL, Acc, asl, ImpK, None, 0, 0)                  \
  X(0x0b, PHD, Imp, phd, Own, None, 0, 0)                   \
  X(0x0c, TSB, Abs, tsb, Mem, None, 1, 0)                   \
  X(0x0d, ORA, Abs, ora, Mem, None, 0, 0)                   \
  X(0x0e, ASL, Abs, asl, Mem, None, 1, 0)                   \
  X(0x0f, ORA, Abl, ora, Mem, None, 0, 0)                   \
  X(0x10, BPL, Rel, bpl, Own, Branch, 0, 0)                 \
  X(0x11, ORA, Idy, ora, Mem, None, 0, 0)                   \
  X(0x12, ORA, Idp, ora, Mem, None, 0, 0)                   \
  X(0x13, ORA, Isy, ora, Mem, None, 0, 0)                   \
  X(0x14, TRB, Dp, trb, Mem, None, 1, 0)                    \
  X(0x15, ORA, Dpx, ora, Mem, None, 0, 0)                   \
  X(0x16, ASL, Dpx, asl, Mem, None, 1, 0)                   \
  X(0x17, ORA, Ily, ora, Mem, None, 0, 0)                   \
  X(0x18, CLC, Imp, clc, ImpK, None, 0, 0)                  \
  X(0x19, ORA, Aby, ora, Mem, None, 0, 0)                   \
  X(0x1a, INC, Acc, inc, ImpK, None, 0, 0)                  \
  X(0x1b, TCS, Imp, tcs, ImpK, None, 0, 0)                  \
  X(0x1c, TRB, Abs, trb, Mem, None, 1, 0)                   \
  X(0x1d, ORA, Abx, ora, Mem, None, 0, 0)                   \
  X(0x1e, ASL, Abx, asl, Mem, None, 1, 0)                   \
  X(0x1f, ORA, Alx, ora, Mem, None, 0, 0)                   \
  X(0x20, JSR, Abs, jsr, Own, Call, 0, 0)                   \
  X(0x21, AND, Idx, and, Mem, None, 0, 0)                   \
  X(0x22, JSL, Abl, jsl, Own, Call, 0, 0)                   \
  X(0x23, AND, Sr, and, Mem, None, 0, 0)                    \
  X(0x24, BIT, Dp, bit, Mem, None, 0, 0)                    \
  X(0x25, AND, Dp, and, Mem, None, 0, 0)                    \
  X(0x26, ROL, Dp, rol, Mem, None, 1, 0)                    \
  X(0x27, AND, Idl, and, Mem, None, 0, 0)                   \
  X(0x28, PLP, Imp, plp, Own, None, 0, 1)                   \
  X(0x29, AND, Imm, and, Mem, None, 0, 0)                   \
  X(0x2a, ROL, Acc, rol, ImpK, None, 0, 0)                  \
  X(0x2b, PLD, Imp, pld, Own, None, 0, 0)                   \
  X(0x2c, BIT, Abs, bit, Mem, None, 0, 0)                   \
  X(0x2d, AND, Abs, and, Mem, None, 0, 0)                   \
  X(0x2e, ROL, Abs, rol, Mem, None, 1, 0)                   \
  X(0x2f, AND, Abl, and, Mem, None, 0, 0)                   \
  X(0x30, BMI, Rel, bmi, Own, Branch, 0, 0)                 \
  X(0x31, AND, Idy, and, Mem, None, 0, 0)                   \
  X(0x32, AND, Idp, and, Mem, None, 0, 0)                   \
  X(0x33, AND, Isy, and, Mem, None, 0, 0)                   \
  X(0x34, BIT, Dpx, bit, Mem, None, 0, 0)                   \
  X(0x35, AND, Dpx, and, Mem, None, 0, 0)                   \
  X(0x36, ROL, Dpx, rol, Mem, None, 1, 0)                   \
  X(0x37, AND, Ily, and, Mem, None, 0, 0)                   \
  X(0x38, SEC, Imp, sec, ImpK, None, 0, 0)                  \
  X(0x39, AND, Aby, and, Mem, None, 0, 0)                   \
  X(0x3a, DEC, Acc, dec, ImpK, None, 0, 0)                  \
  X(0x3b, TSC, Imp, tsc, ImpK, None, 0, 0)                  \
  X(0x3c, BIT, Abx, bit, Mem, None, 0, 0)                   \
  X(0x3d, AND, Abx, and, Mem, None, 0, 0)                   \
  X(0x3e, ROL, Abx, rol, Mem, None, 1, 0)                   \
  X(0x3f, AND, Alx, and, Mem, None, 0, 0)                   \
  X(0x40, RTI, Imp, rti, Own, Return, 0, 1)                 \
  X(0x41, EOR, Idx, eor, Mem, None, 0, 0)                   \
  X(0x42, WDM, Im8, wdm, Own, None, 0, 0)                   \
  X(0x43, EOR, Sr, eor, Mem, None, 0, 0)                    \
  X(0x44, MVP, Blk, mvp, Own, Move, 1, 0)                   \
  X(0x45, EOR, Dp, eor, Mem, None, 0, 0)                    \
  X(0x46, LSR, Dp, lsr, Mem, None, 1, 0)                    \
  X(0x47, EOR, Idl, eor, Mem, None, 0, 0)                   \
  X(0x48, PHA, Imp, pha, Own, None, 0, 0)                   \
  X(0x49, EOR, Imm, eor, Mem, None, 0, 0)                   \
  X(0x4a, LSR, Acc, lsr, ImpK, None, 0, 0)                  \
  X(0x4b, PHK, Imp, phk, Own, None, 0, 0)                   \
  X(0x4c, JMP, Abs, jmp, Own, Jump, 0, 0)                   \
  X(0x4d, EOR, Abs, eor, Mem, None, 0, 0)                   \
  X(0x4e, LSR, Abs, lsr, Mem, None, 1, 0)                   \
  X(0x4f, EOR, Abl, eor, Mem, None, 0, 0)                   \
  X(0x50, BVC, Rel, bvc, Own, Branch, 0, 0)                 \
  X(0x51, EOR, Idy, eor, Mem, None, 0, 0)                   \
  X(0x52, EOR, Idp, eor, Mem, None, 0, 0)                   \
  X(0x53, EOR, Isy, eor, Mem, None, 0, 0)                   \
  X(0x54, MVN, Blk, mvn, Own, Move, 1, 0)                   \
  X(0x55, EOR, Dpx, eor, Mem, None, 0, 0)                   \
  X(0x56, LSR, Dpx, lsr, Mem, None, 1, 0)                   \
  X(0x57, EOR, Ily, eor, Mem, None, 0, 0)                   \
  X(0x58, CLI, Imp, cli, ImpK, None, 0, 0)                  \
  X(0x59, EOR, Aby, eor, Mem, None, 0, 0)                   \
  X(0x5a, PHY, Imp, phy, Own, None, 0, 0)                   \
  X(0x5b, TCD, Imp, tcd, ImpK, None, 0, 0)                  \
  X(0x5c, JML, Abl, jml, Own, Jump, 0, 0)                   \
  X(0x5d, EOR, Abx, eor, Mem, None, 0, 0)                   \
  X(0x5e, LSR, Abx, lsr, Mem, None, 1, 0)                   \
  X(0x5f, EOR, Alx, eor, Mem, None, 0, 0)                   \
  X(0x60, RTS, Imp, rts, Own, Return, 0, 0)                 \
  X(0x61, ADC, Idx, adc, Mem, None, 0, 0)                   \
  X(0x62, PER, Rll, per, Own, None, 0, 0)                   \
  X(0x63, ADC, Sr, adc, Mem, None, 0, 0)                    \
  X(0x64, STZ, Dp, stz, Mem, None, 1, 0)                    \
  X(0x65, ADC, Dp, adc, Mem, None, 0, 0)                    \
  X(0x66, ROR, Dp, ror, Mem, None, 1, 0)                    \
  X(0x67, ADC, Idl, adc, Mem, None, 0, 0)                   \
  X(0x68, PLA, Imp, pla, Own, None, 0, 0)                   \
  X(0x69, ADC, Imm, adc, Mem, None, 0, 0)                   \
  X(0x6a, ROR, Acc, ror, ImpK, None, 0, 0)                  \
  X(0x6b, RTL, Imp, rtl, Own, Return, 0, 0)                 \
  X(0x6c, JMP, Ind, jmp, Own, Jump, 0, 0)                   \
  X(0x6d, ADC, Abs, adc, Mem, None, 0, 0)                   \
  X(0x6e, ROR, Abs, ror, Mem, None, 1, 0)                   \
  X(0x6f, ADC, Abl, adc, Mem, None, 0, 0)                   \
  X(0x70, BVS, Rel, bvs, Own, Branch, 0, 0)                 \
  X(0x71, ADC, Idy, adc, Mem, None, 0, 0)                   \
  X(0x72, ADC, Idp, adc, Mem, None, 0, 0)                   \
  X(0x73, ADC, Isy, adc, Mem, None, 0, 0)                   \
  X(0x74, STZ, Dpx, stz, Mem, None, 1, 0)                   \
  X(0x75, ADC, Dpx, adc, Mem, None, 0, 0)                   \
  X(0x76, ROR, Dpx, ror, Mem, None, 1, 0)                   \
  X(0x77, ADC, Ily, adc, Mem, None, 0, 0)                   \
  X(0x78, SEI, Imp, sei, ImpK, None, 0, 0)                  \
  X(0x79, ADC, Aby, adc, Mem, None, 0, 0)                   \
  X(0x7a, PLY, Imp, ply, Own, None, 0, 0)                   \
  X(0x7b, TDC, Imp, tdc, ImpK, None, 0, 0)                  \
  X(0x7c, JMP, Iax, jmp, Own, Jump, 0, 0)                   \
  X(0x7d, ADC, Abx, adc, Mem, None, 0, 0)                   \
  X(0x7e, ROR, Abx, ror, Mem, None, 1, 0)                   \
  X(0x7f, ADC, Alx, adc, Mem, None, 0, 0)                   \
  X(0x80, BRA, Rel, bra, Own, Bra, 0, 0)                    \
  X(0x81, STA, Idx, sta, Mem, None, 1, 0)                   \
  X(0x82, BRL, Rll, brl, Own, Bra, 0, 0)                    \
  X(0x83, STA, Sr, sta, Mem, None, 1, 0)                    \
  X(0x84, STY, Dp, sty, Mem, None, 1, 0)                    \
  X(0x85, STA, Dp, sta, Mem, None, 1, 0)                    \
  X(0x86, STX, Dp, stx, Mem, None, 1, 0)                    \
  X(0x87, STA, Idl, sta, Mem, None, 1, 0)                   \
  X(0x88, DEY, Imp, dey, ImpK, None, 0, 0)                  \
  X(0x89, BIT, Imm, bit, Own, None, 0, 0)                   \
  X(0x8a, TXA, Imp, txa, ImpK, None, 0, 0)                  \
  X(0x8b, PHB, Imp, phb, Own, None, 0, 0)                   \
  X(0x8c, STY, Abs, sty, Mem, None, 1, 0)                   \
  X(0x8d, STA, Abs, sta, Mem, None, 1, 0)                   \
  X(0x8e, STX, Abs, stx, Mem, None, 1, 0)                   \
  X(0x8f, STA, Abl, sta, Mem, None, 1, 0)                   \
  X(0x90, BCC, Rel, bcc, Own, Branch, 0, 0)                 \
  X(0x91, STA, Idy, sta, Mem, None, 1, 0)                   \
  X(0x92, STA, Idp, sta, Mem, None, 1, 0)                   \
  X(0x93, STA, Isy, sta, Mem, None, 1, 0)                   \
  X(0x94, STY, Dpx, sty, Mem, None, 1, 0)                   \
  X(0x95, STA, Dpx, sta, Mem, None, 1, 0)                   \
  X(0x96, STX, Dpy, stx, Mem, None, 1, 0)                   \
  X(0x97, STA, Ily, sta, Mem, None, 1, 0)                   \
  X(0x98, TYA, Imp, tya, ImpK, None, 0, 0)                  \
  X(0x99, STA, Aby, sta, Mem, None, 1, 0)                   \
  X(0x9a, TXS, Imp, txs, ImpK, None, 0, 0)                  \
  X(0x9b, TXY, Imp, txy, ImpK, None, 0, 0)                  \
  X(0x9c, STZ, Abs, stz, Mem, None, 1, 0)                   \
  X(0x9d, STA, Abx, sta, Mem, None, 1, 0)                   \
  X(0x9e, STZ, Abx, stz, Mem, None, 1, 0)                   \
  X(0x9f, STA, Alx, sta, Mem, None, 1, 0)                   \
  X(0xa0, LDY, Imx, ldy, Mem, None, 0, 0)                   \
  X(0xa1, LDA, Idx, lda, Mem, None, 0, 0)                   \
  X(0xa2, LDX, Imx, ldx, Mem, None, 0, 0)                   \
  X(0xa3, LDA, Sr, lda, Mem, None, 0, 0)                    \
  X(0xa4, LDY, Dp, ldy, Mem, None, 0, 0)                    \
  X(0xa5, LDA, Dp, lda, Mem, None, 0, 0)                    \
  X(0xa6, LDX, Dp, ldx, Mem, None, 0, 0)                    \
  X(0xa7, LDA, Idl, lda, Mem, None, 0, 0)                   \
  X(0xa8, TAY, Imp, tay, ImpK, None, 0, 0)                  \
  X(0xa9, LDA, Imm, lda, Mem, None, 0, 0)                   \
  X(0xaa, TAX, Imp, tax, ImpK, None, 0, 0)                  \
  X(0xab, PLB, Imp, plb, Own, None, 0, 0)                   \
  X(0xac, LDY, Abs, ldy, Mem, None, 0, 0)                   \
  X(0xad, LDA, Abs, lda, Mem, None, 0, 0)                   \
  X(0xae, LDX, Abs, ldx, Mem, None, 0, 0)                   \
  X(0xaf, LDA, Abl, lda, Mem, None, 0, 0)                   \
  X(0xb0, BCS, Rel, bcs, Own, Branch, 0, 0)                 \
  X(0xb1, LDA, Idy, lda, Mem, None, 0, 0)                   \
  X(0xb2, LDA, Idp, lda, Mem, None, 0, 0)                   \
  X(0xb3, LDA, Isy, lda, Mem, None, 0, 0)                   \
  X(0xb4, LDY, Dpx, ldy, Mem, None, 0, 0)                   \
  X(0xb5, LDA, Dpx, lda, Mem, None, 0, 0)                   \
  X(0xb6, LDX, Dpy, ldx, Mem, None, 0, 0)                   \
  X(0xb7, LDA, Ily, lda, Mem, None, 0, 0)                   \
  X(0xb8, CLV, Imp, clv, ImpK, None, 0, 0)                  \
  X(0xb9, LDA, Aby, lda, Mem, None, 0, 0)                   \
  X(0xba, TSX, Imp, tsx, ImpK, None, 0, 0)                  \
  X(0xbb, TYX, Imp, tyx, ImpK, None, 0, 0)                  \
  X(0xbc, LDY, Abx, ldy, Mem, None, 0, 0)                   \
  X(0xbd, LDA, Abx, lda, Mem, None, 0, 0)                   \
  X(0xbe, LDX, Aby, ldx, Mem, None, 0, 0)                   \
  X(0xbf, LDA, Alx, lda, Mem, None, 0, 0)                   \
  X(0xc0, CPY, Imx, cpy, Mem, None, 0, 0)                   \
  X(0xc1, CMP, Idx, cmp, Mem, None, 0, 0)                   \
  X(0xc2, REP, Im8, rep, Own, None, 0, 1)                   \
  X(0xc3, CMP, Sr, cmp, Mem, None, 0, 0)                    \
  X(0xc4, CPY, Dp, cpy, Mem, None, 0, 0)                    \
  X(0xc5, CMP, Dp, cmp, Mem, None, 0, 0)                    \
  X(0xc6, DEC, Dp, dec, Mem, None, 1, 0)                    \
  X(0xc7, CMP, Idl, cmp, Mem, None, 0, 0)                   \
  X(0xc8, INY, Imp, iny, ImpK, None, 0, 0)                  \
  X(0xc9, CMP, Imm, cmp, Mem, None, 0, 0)                   \
  X(0xca, DEX, Imp, dex, ImpK, None, 0, 0)                  \
  X(0xcb, WAI, Imp, wai, Own, Halt, 0, 0)                   \
  X(0xcc, CPY, Abs, cpy, Mem, None, 0, 0)                   \
  X(0xcd, CMP, Abs, cmp, Mem, None, 0, 0)                   \
  X(0xce, DEC, Abs, dec, Mem, None, 1, 0)                   \
  X(0xcf, CMP, Abl, cmp, Mem, None, 0, 0)                   \
  X(0xd0, BNE, Rel, bne, Own, Branch, 0, 0)                 \
  X(0xd1, CMP, Idy, cmp, Mem, None, 0, 0)                   \
  X(0xd2, CMP, Idp, cmp, Mem, None, 0, 0)                   \
  X(0xd3, CMP, Isy, cmp, Mem, None, 0, 0)                   \
  X(0xd4, PEI, Idp, pei, Own, None, 0, 0)                   \
  X(0xd5, CMP, Dpx, cmp, Mem, None, 0, 0)                   \
  X(0xd6, DEC, Dpx, dec, Mem, None, 1, 0)                   \
  X(0xd7, CMP, Ily, cmp, Mem, None, 0, 0)                   \
  X(0xd8, CLD, Imp, cld, ImpK, None, 0, 0)                  \
  X(0xd9, CMP, Aby, cmp, Mem, None, 0, 0)                   \
  X(0xda, PHX, Imp, phx, Own, None, 0, 0)                   \
  X(0xdb, STP, Imp, stp, Own, Halt, 0, 0)                   \
  X(0xdc, JML, Ial, jml, Own, Jump, 0, 0)                   \
  X(0xdd, CMP, Abx, cmp, Mem, None, 0, 0)                   \
  X(0xde, DEC, Abx, dec, Mem, None, 1, 0)                   \
  X(0xdf, CMP, Alx, cmp, Mem, None, 0, 0)                   \
  X(0xe0, CPX, Imx, cpx, Mem, None, 0, 0)                   \
  X(0xe1, SBC, Idx, sbc, Mem, None, 0, 0)                   \
  X(0xe2, SEP, Im8, sep, Own, None, 0, 1)                   \
  X(0xe3, SBC, Sr, sbc, Mem, None, 0, 0)                    \
  X(0xe4, CPX, Dp, cpx, Mem, None, 0, 0)                    \
  X(0xe5, SBC, Dp, sbc, Mem, None, 0, 0)                    \
  X(0xe6, INC, Dp, inc, Mem, None, 1, 0)                    \
  X(0xe7, SBC, Idl, sbc, Mem, None, 0, 0)                   \
  X(0xe8, INX, Imp, inx, ImpK, None, 0, 0)                  \
  X(0xe9, SBC, Imm, sbc, Mem, None, 0, 0)                   \
  X(0xea, NOP, Imp, nop, ImpK, None, 0, 0)                  \
  X(0xeb, XBA, Imp, xba, Own, None, 0, 0)                   \
  X(0xec, CPX, Abs, cpx, Mem, None, 0, 0)                   \
  X(0xed, SBC, Abs, sbc, Mem, None, 0, 0)                   \
  X(0xee, INC, Abs, inc, Mem, None, 1, 0)                   \
  X(0xef, SBC, Abl, sbc, Mem, None, 0, 0)                   \
  X(0xf0, BEQ, Rel, beq, Own, Branch, 0, 0)                 \
  X(0xf1, SBC, Idy, sbc, Mem, None, 0, 0)                   \
  X(0xf2, SBC, Idp, sbc, Mem, None, 0, 0)                   \
  X(0xf3, SBC, Isy, sbc, Mem, None, 0, 0)                   \
  X(0xf4, PEA, Abs, pea, Own, None, 0, 0)                   \
  X(0xf5, SBC, Dpx, sbc, Mem, None, 0, 0)                   \
  X(0xf6, INC, Dpx, inc, Mem, None, 1, 0)                   \
  X(0xf7, SBC, Ily, sbc, Mem, None, 0, 0)                   \
  X(0xf8, SED, Imp, sed, ImpK, None, 0, 0)                  \
  X(0xf9, SBC, Aby, sbc, Mem, None, 0, 0)                   \
  X(0xfa, PLX, Imp, plx, Own, None, 0, 0)                   \
  X(0xfb, XCE, Imp, xce, ImpK, None, 0, 1)                  \
  X(0xfc, JSR, Iax, jsr, Own, Call, 0, 0)                   \
  X(0xfd, SBC, Abx, sbc, Mem, None, 0, 0)                   \
  X(0xfe, INC, Abx, inc, Mem, None, 1, 0)                   \
  X(0xff, SBC, Alx, sbc, Mem, None, 0, 0)

// One row of the list without its opcode. The table's initializer fills the fields by position, so
// their order here must match it: LDA immediate becomes {"LDA", "lda", OPC_Imm, OPC_Mem, OPC_None,
// false, false}. Swapping two neighbours of different enum types fails to compile, but swapping
// the two strings or the two bools would pass unnoticed.
struct OpcInfo {
  // A string literal, so it lives as long as the program and is not to be freed. It does not
  // identify an opcode: JMP stands for three of them and JML for two, told apart by the mode.
  const char* mnemonic;  // "LDA"
  // Check `kind` before using it as a routine name: ASL A ($0A) carries "asl" just like the memory
  // forms, yet is an ImpK row, and BIT immediate ($89) carries "bit" but is Own, since it changes
  // only the Z flag where the memory forms also set N and V. In the AND rows the list's word is
  // the C++ operator `and`, so a macro can turn it into a string or paste it to cpu_, but not use
  // it alone as a name.
  const char* op;        // "lda": the cpu_ routine of Mem rows
  // Decides the operand syntax and, together with mf and xf, the length. Take the length from
  // opc_length and not from the mode alone, because Imm and Imx have two possible lengths.
  OpcMode mode;
  // Cannot be worked out from `mode`: CLC and PHP are both OPC_Imp, but CLC is an ImpK row and
  // PHP, which writes to the stack, is Own.
  OpcKind kind;
  // Tells whether the instruction behind this one can be reached from it. Where a target exists,
  // `mode` tells whether it can be read from the operand.
  OpcFlow flow;
  // A read with an 8-bit index saves that cycle while the sum stays in its page: LDA $12F0,X with
  // X = $05 reaches $12F5 and saves it, with X = $20 it reaches $1310 and does not. The flag is no
  // general test for memory writes: pushes, JSR, JSL, BRK and COP write to the stack and have it
  // clear.
  bool write;        // stores and read-modify-write: the indexed modes always take their index cycle
  // Set for the opcode whatever its operand: REP #$20 makes the accumulator 16-bit, while REP #$01
  // only clears carry and has the flag too. Code behind such an instruction must be decoded with
  // the new widths. With mf clear the bytes $A9 $34 $12 are LDA #$1234; with mf set they are LDA
  // #$34 followed by $12, the opcode of ORA (dp).
  bool widthChange;  // REP, SEP, XCE, PLP, RTI may change mf/xf
};

// Indexed by the opcode byte itself, so a uint8_t index is always in range and no entry is empty:
// opc_table[0xbd] is LDA with OPC_Abx. Its initializer is a constant expression, so the table is
// filled before any start-up code runs.
extern const OpcInfo opc_table[256];

// Instruction length in bytes, opcode included, in the given width mode.
int opc_length(uint8_t op, bool mf, bool xf);

// One instruction as text, e.g. "LDA #$1234", "JSL $80A7AD", "BNE $8123". `adr` is the
// 24-bit address of the opcode (for relative targets and the bank of 16-bit jumps);
// `bytes` holds at least opc_length bytes. Returns the length.
int opc_disasm(char* out, size_t size, uint32_t adr, const uint8_t* bytes, bool mf, bool xf);
