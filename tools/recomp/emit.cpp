#include "emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "opcodes.h"

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::string label(uint32_t pc, int mode) { return fmt("L_%04x_%d", pc & 0xffff, mode); }

uint32_t streamAddr(uint32_t addr, int i) { return (addr & 0xff0000) | ((addr + i) & 0xffff); }

// What an instruction does after it has counted itself.
enum TailClass { tailLeave, tailConstJump, tailBranch, tailMove, tailWidth, tailPlain };

TailClass tailClass(uint8_t op) {
  const OpcInfo& info = opc_table[op];
  switch (info.flow) {
    case OPC_Call:
    case OPC_Return:
    case OPC_SoftInt:
    case OPC_Halt:
      return tailLeave;
    case OPC_Jump:
      return op == 0x4c ? tailConstJump : tailLeave;
    case OPC_Bra:
      return tailConstJump;
    case OPC_Branch:
      return tailBranch;
    case OPC_Move:
      return tailMove;
    default:
      break;
  }
  if (op == 0x42) return tailLeave;  // WDM
  if (info.widthChange) return tailWidth;
  return tailPlain;
}

// Where JMP abs, BRA and BRL go.
uint32_t constJumpTarget(const RcInsn& in) {
  const uint8_t opc = in.bytes[0];
  const uint32_t next = (in.addr + in.len) & 0xffff;
  const uint32_t w16 = in.bytes[1] | in.bytes[2] << 8;
  return opc == 0x4c ? w16 : opc == 0x80 ? (next + static_cast<int8_t>(in.bytes[1])) & 0xffff : (next + w16) & 0xffff;
}

const char* adrRoutine(OpcMode mode) {
  switch (mode) {
    case OPC_Imm:
    case OPC_Imx: return "rc_adrImm";
    case OPC_Dp: return "rc_adrDp";
    case OPC_Dpx: return "rc_adrDpx";
    case OPC_Dpy: return "rc_adrDpy";
    case OPC_Idp: return "rc_adrIdp";
    case OPC_Idx: return "rc_adrIdx";
    case OPC_Idy: return "rc_adrIdy";
    case OPC_Idl: return "rc_adrIdl";
    case OPC_Ily: return "rc_adrIly";
    case OPC_Sr: return "rc_adrSr";
    case OPC_Isy: return "rc_adrIsy";
    case OPC_Abs: return "rc_adrAbs";
    case OPC_Abx: return "rc_adrAbx";
    case OPC_Aby: return "rc_adrAby";
    case OPC_Abl: return "rc_adrAbl";
    case OPC_Alx: return "rc_adrAlx";
    default: return nullptr;
  }
}

// An immediate operand whose bytes all lie in the image is compiled in, the operation done
// on its value (cpu_adcValue, ...); one that runs past the bank's ROM is read at run time.
bool constImmediate(const RcInsn& in) {
  const OpcInfo& info = opc_table[in.bytes[0]];
  if (info.kind != OPC_Mem || (info.mode != OPC_Imm && info.mode != OPC_Imx)) return false;
  int all = (1 << in.len) - 1;
  return (in.inRom & all) == all;
}

// How many of the instruction's first bus cycles fetch its own bytes one after another:
// the page makes them first (rc_takeLeadOn or rc_takeLeadBare, else rc_leadRestAt), at once
// where the console lets them pass quietly, and the routines that would fetch them are told so. An immediate read at
// run time is read by the operation itself; JSL and JSR (abs,X) fetch their last byte
// after a push.
int leadingFetches(const RcInsn& in) {
  const OpcInfo& info = opc_table[in.bytes[0]];
  const std::string op = info.op;
  if (constImmediate(in)) return in.len;
  if (info.kind == OPC_Mem && (info.mode == OPC_Imm || info.mode == OPC_Imx)) return 1;
  if (op == "jsl") return 3;
  if (op == "jsr" && info.mode == OPC_Iax) return 2;
  return in.len;
}

// Whether the instruction polls for interrupts between two of its leading fetches (JMP abs
// and the immediates before the last byte, JML long before the bank, WDM and a branch not
// taken before the operand): an event in the first of them must not reach the poll.
bool pollsAmongFetches(const RcInsn& in) {
  const OpcInfo& info = opc_table[in.bytes[0]];
  const uint8_t opc = in.bytes[0];
  return opc == 0x4c || opc == 0x5c || opc == 0x42 || opc == 0x89 || info.flow == OPC_Branch || constImmediate(in);
}

// The operations that the page does at its entry's width (rc_ldaAt, ...), on an operand
// read or its address and, but for the additions, on a compiled-in immediate: 'm' for those of the
// accumulator's width, 'x' for those of the index registers', 0 for the others, which call
// the file's copy of the interpreter's routine (it looks at the width at run time).
char widthOf(const std::string& op) {
  if (op == "lda" || op == "and" || op == "ora" || op == "eor" || op == "cmp" || op == "sta" || op == "stz" ||
      op == "adc" || op == "sbc" || op == "asl" || op == "lsr" || op == "rol" || op == "ror" || op == "inc" ||
      op == "dec")
    return 'm';
  if (op == "ldx" || op == "ldy" || op == "cpx" || op == "cpy" || op == "stx" || op == "sty") return 'x';
  return 0;
}

// Whether an operation on a compiled-in immediate is made in the page (rc_ldaAt, ...): the
// additions, with their decimal mode, are too long to copy into every place, and call the
// file's copy of the interpreter's routine on the value.
bool valueInPage(const std::string& op) { return widthOf(op) && op != "adc" && op != "sbc"; }

bool isStore(const std::string& op) { return op == "sta" || op == "stx" || op == "sty" || op == "stz"; }

// The operations at the entry's width that take the operand's address, not its value: the
// stores and the read-modify-write operations.
bool takesAddress(const std::string& op) {
  return isStore(op) || op == "asl" || op == "lsr" || op == "rol" || op == "ror" || op == "inc" || op == "dec";
}

// The addressing forms of the commonest operands, whose address the memory operation's
// own entry (rc_cpu_lda16_abs, ...) works out from the operand and the CPU's registers,
// so that the page passes the operand alone, its routine (called with its cycles made)
// named here; the others' the page works out and passes.
const char* operandAt(OpcMode mode) {
  switch (mode) {
    case OPC_Abs: return "abs";
    case OPC_Abx: return "abx";
    case OPC_Aby: return "aby";
    case OPC_Dp: return "dp";
    default: return "";
  }
}

// The out-of-line memory operation an entry calls (rc_cpu_NAME): the interpreter's routine,
// or one at the entry's width (lda8, lda16, ...), on the operand's address, or through an
// entry of it that takes the operand (`at`).
struct MemOp {
  std::string op;
  int bits;  // 8 or 16 for one at the entry's width, else 0
  std::string at;
  std::string name() const { return (bits ? fmt("%s%d", op.c_str(), bits) : op) + (at.empty() ? "" : "_" + at); }
  bool operator<(const MemOp& o) const { return name() < o.name(); }
};

MemOp memOp(const RcInsn& in) {
  const OpcInfo& info = opc_table[in.bytes[0]];
  const std::string op = info.op;
  char w = widthOf(op);
  bool byte = w == 'm' ? (in.mode & 1) : (in.mode & 2);
  return {op, w ? (byte ? 8 : 16) : 0, operandAt(info.mode)};
}

std::string memOpDefinition(const MemOp& m) {
  if (!m.at.empty()) {
    // The address as the page's routine works it out, its cycles made already.
    const std::string adr = m.at == "abs"  ? "rc_adrAbs(cpu, 0, v, &low, true)"
                            : m.at == "dp" ? "rc_adrDp(cpu, 0, v, &low, true, true)"
                                           : fmt("rc_adr%s(cpu, 0, v, &low, false, true, true)", m.at == "abx" ? "Abx" : "Aby");
    // The last byte the instruction fetched, which the page leaves to it: the operand's last.
    return fmt("static RC_OUTLINE void rc_cpu_%s(Cpu* cpu, uint32_t v) { rc_fetchedLast(cpu, static_cast<uint8_t>(v%s)); "
               "uint32_t low; uint32_t high = %s; rc_cpu_%s(cpu, low, high); }\n",
               m.name().c_str(), m.at == "dp" ? "" : " >> 8", adr.c_str(), MemOp{m.op, m.bits, ""}.name().c_str());
  }
  std::string body;
  const char* byte = m.bits == 8 ? "true" : "false";
  if (!m.bits)
    body = fmt("cpu_%s(cpu, low, high);", m.op.c_str());
  else if (takesAddress(m.op))
    body = fmt("rc_%sAt(cpu, low, high, %s);", m.op.c_str(), byte);
  else
    body = fmt("rc_%sAt(cpu, cpu_readOperand(cpu, low, high, %s), %s);", m.op.c_str(), byte, byte);
  return fmt("static RC_OUTLINE void rc_cpu_%s(Cpu* cpu, uint32_t low, uint32_t high) { %s rc_endWanted(cpu); }\n",
             m.name().c_str(), body.c_str());
}

// The condition under which a conditional branch is taken.
const char* branchCondition(uint8_t opcode) {
  static const char* conds[8] = {"!cpu->n", "cpu->n", "!cpu->v", "cpu->v", "!cpu->c", "cpu->c", "!cpu->z", "cpu->z"};
  return conds[opcode >> 5];
}

// The idle cycles that follow those fetches directly, as an expression of the CPU's
// registers at the instruction's start (an interrupt poll or a register change in between
// is no bus cycle). The routines and lines that would make them skip them when rc_q.
std::string leadingIdles(const RcInsn& in) {
  const OpcInfo& info = opc_table[in.bytes[0]];
  const std::string op = info.op;
  if (info.kind == OPC_Mem) {
    const uint32_t w16 = in.bytes[1] | in.bytes[2] << 8;
    switch (info.mode) {
      case OPC_Dp:
      case OPC_Idp:
      case OPC_Idy:
      case OPC_Idl:
      case OPC_Ily: return "cpu_dpSlow(cpu)";
      case OPC_Dpx:
      case OPC_Dpy:
      case OPC_Idx: return "cpu_dpSlow(cpu) + 1u";
      case OPC_Sr:
      case OPC_Isy: return "1";
      case OPC_Abx:
      case OPC_Aby:
        return fmt("cpu_indexIdle(cpu, 0x%04x, cpu->%s, %s)", w16, info.mode == OPC_Abx ? "x" : "y",
                   info.write ? "true" : "false");
      default: return "0";
    }
  }
  if (info.kind == OPC_ImpK) return "!rc_ip";
  if (info.flow == OPC_Branch) return branchCondition(in.bytes[0]);
  if (op == "pei") return "cpu_dpSlow(cpu)";
  if (op == "pla" || op == "plx" || op == "ply" || op == "plb" || op == "pld" || op == "plp" || op == "xba" ||
      op == "rts" || op == "rtl" || op == "rti")
    return "2";
  if (op == "php" || op == "pha" || op == "phx" || op == "phy" || op == "phb" || op == "phk" || op == "phd" ||
      op == "rep" || op == "sep" || op == "bra" || op == "brl" || (op == "jsr" && info.mode != OPC_Iax) ||
      (op == "jmp" && info.mode == OPC_Iax) || op == "per")
    return "1";
  return "0";
}

// Whether the instruction's own sequence after its first fetches touches nothing but the
// CPU's registers on its common path, the budget then kept in the page: a compiled-in
// immediate, a branch, a two-cycle implied instruction (whose rare paths hand the budget back
// themselves), JMP and JML to a constant, WDM. The others' sequences are handed it around
// their whole.
bool registersOnly(const RcInsn& in) {
  const OpcInfo& info = opc_table[in.bytes[0]];
  const std::string op = info.op;
  if (info.kind == OPC_Mem) return constImmediate(in);
  return info.kind == OPC_ImpK || info.flow == OPC_Branch || op == "bra" || op == "wdm" ||
         (op == "jmp" && info.mode == OPC_Abs) || (op == "jml" && info.mode == OPC_Abl) || op == "bit";
}

struct Emitter {
  const RcProgram& prog;
  const RcPage& page;
  std::vector<std::string> out;

  bool holds(uint32_t bank, uint32_t pc, int mode) const {
    uint32_t addr = bank << 16 | (pc & 0xffff);
    return (addr >> 10) == page.page && page.entries.count(rc_key(addr, mode));
  }

  void line(const std::string& s) { out.push_back("    " + s); }

  // What the current instruction's routines are told has been made already, as their last
  // arguments: the leading fetches (always: the first fetches' out-of-line call makes them
  // one by one where no budget holds them) and the leading idle cycles (when rc_q).
  bool polled = false;
  static std::string done() { return "true, rc_q"; }

  // Where the instruction polls among its first fetches, rc_leadRestAt makes the poll with
  // them where it makes them one by one (before the fetch of byte pollAt; 0 for a branch,
  // which polls there only when not taken): the page polls there only when rc_q.
  int pollAt = 0;
  std::string pollAmong(int at) {
    pollAt = at;
    return "if (rc_q) cpu_checkInt(cpu);";
  }

  // Whether the entry leaves PC to its ways out: the common path of an instruction whose
  // routines never look at PC stores none, and only a way out of the page sets it, to the
  // address it goes on at (nothing but the page looks at PC while it runs).
  bool lazyPc = false;

  // Instructions are counted where control leaves a run of entries that follow each other
  // directly, not one by one: each entry's place in its run (runPos) is known, a way out
  // adds the instructions of the run made so far, a jump adds those and takes off the
  // target's place, and the way in from the dispatch takes off the entry's place.
  std::map<std::string, int> runPos{};
  int pos = 0;  // the current entry's

  // The count of a jump to `target` after the current instruction.
  std::string jump(const std::string& target) const {
    int k = pos + 1 - runPos.at(target);
    return (k ? fmt("{ rc_n %s= %d; goto %s; }", k < 0 ? "-" : "+", k < 0 ? -k : k, target.c_str())
              : "goto " + target + ";");
  }

  // The way out of the page after the current instruction, going on at pc.
  std::string leave(uint32_t pc) const {
    std::string count = fmt("rc_n += %d; ", pos + 1);
    return lazyPc ? fmt("{ rc_leaveAt(cpu, 0x%04x); %sgoto rc_leave; }", pc & 0xffff, count.c_str())
                  : "{ " + count + "goto rc_leave; }";
  }

  // Whether the instruction polls in the page itself, so that the page looks at what the poll
  // found after it; a memory operation's and an implied instruction's slow path leave it to
  // the next instruction's first fetches (rc_endWanted), and the fast one finds none.
  bool pollsInPage = false;

  void exitTest(uint32_t pc) {
    if (pollsInPage) line("if (rc_exitTest(cpu)) " + leave(pc));
  }

  void continueAt(uint32_t bank, uint32_t pc, int mode) {
    if (holds(bank, pc, mode))
      line(jump(label(pc, mode)));
    else
      line(leave(pc));
  }

  // Where the instruction's tail goes on last, unconditionally, if to an entry of the page.
  std::string lastContinuation(const RcInsn& in) const {
    const uint32_t bank = in.addr >> 16;
    uint32_t to = (in.addr + in.len) & 0xffff;
    switch (tailClass(in.bytes[0])) {
      case tailLeave:
      case tailWidth:
        return "";
      case tailConstJump:
        to = constJumpTarget(in);
        break;
      default:
        break;
    }
    return holds(bank, to, in.mode) ? label(to, in.mode) : "";
  }

  // The places in their runs of the entries in their order.
  void placeRuns(const std::vector<const RcInsn*>& order) {
    int at = 0;
    for (size_t i = 0; i < order.size(); i++) {
      runPos[label(order[i]->addr, order[i]->mode)] = at;
      bool follows = i + 1 < order.size() &&
                     lastContinuation(*order[i]) == label(order[i + 1]->addr, order[i + 1]->mode);
      at = follows ? at + 1 : 0;
    }
  }

  // The register change of a two-cycle implied instruction, at the entry's widths.
  void implied(const std::string& op, bool m8, bool x8) {
    const char* aw = m8 ? "true" : "false";
    const char* xw = x8 ? "true" : "false";
    // Writes `dst` from `src` at the index width and sets z and n.
    auto toIndex = [&](const char* dst, const char* src) {
      line(fmt("cpu->%s = %s;", dst, x8 ? fmt("cpu->%s & 0xff", src).c_str() : fmt("cpu->%s", src).c_str()));
      line(fmt("cpu_setZN(cpu, cpu->%s, %s);", dst, xw));
    };
    auto toA = [&](const char* src) {
      if (m8)
        line(fmt("cpu->a = static_cast<uint16_t>((cpu->a & 0xff00) | (cpu->%s & 0xff));", src));
      else
        line(fmt("cpu->a = cpu->%s;", src));
      line(fmt("cpu_setZN(cpu, cpu->a, %s);", aw));
    };
    auto stepIndex = [&](const char* reg, int delta) {
      if (x8)
        line(fmt("cpu->%s = static_cast<uint16_t>((cpu->%s %c 1) & 0xff);", reg, reg, delta > 0 ? '+' : '-'));
      else
        line(fmt("cpu->%s = static_cast<uint16_t>(cpu->%s %c 1);", reg, reg, delta > 0 ? '+' : '-'));
      line(fmt("cpu_setZN(cpu, cpu->%s, %s);", reg, xw));
    };
    // A's new value at the accumulator width from an expression of the old one.
    auto setA = [&](const std::string& expr8, const std::string& expr16) {
      if (m8)
        line("cpu->a = static_cast<uint16_t>((cpu->a & 0xff00) | ((" + expr8 + ") & 0xff));");
      else
        line("cpu->a = static_cast<uint16_t>(" + expr16 + ");");
      line(fmt("cpu_setZN(cpu, cpu->a, %s);", aw));
    };
    const char* top = m8 ? "0x80" : "0x8000";
    if (op == "clc") line("cpu->c = false;");
    else if (op == "sec") line("cpu->c = true;");
    else if (op == "cli") line("cpu->i = false;");
    else if (op == "sei") line("cpu->i = true;");
    else if (op == "clv") line("cpu->v = false;");
    else if (op == "cld") line("cpu->d = false;");
    else if (op == "sed") line("cpu->d = true;");
    else if (op == "asl") {
      line(fmt("cpu->c = cpu->a & %s;", top));
      setA("cpu->a << 1", "cpu->a << 1");
    } else if (op == "lsr") {
      line("cpu->c = cpu->a & 1;");
      setA("(cpu->a & 0xff) >> 1", "cpu->a >> 1");
    } else if (op == "rol") {
      line("bool carry = cpu->c;");
      line(fmt("cpu->c = cpu->a & %s;", top));
      setA("(cpu->a << 1) | carry", "(cpu->a << 1) | carry");
    } else if (op == "ror") {
      line("bool carry = cpu->c;");
      line("cpu->c = cpu->a & 1;");
      setA("((cpu->a & 0xff) >> 1) | (carry ? 0x80 : 0)", "(cpu->a >> 1) | (carry ? 0x8000 : 0)");
    } else if (op == "inc") setA("cpu->a + 1", "cpu->a + 1");
    else if (op == "dec") setA("cpu->a - 1", "cpu->a - 1");
    else if (op == "inx") stepIndex("x", 1);
    else if (op == "iny") stepIndex("y", 1);
    else if (op == "dex") stepIndex("x", -1);
    else if (op == "dey") stepIndex("y", -1);
    else if (op == "tax") toIndex("x", "a");
    else if (op == "tay") toIndex("y", "a");
    else if (op == "tsx") toIndex("x", "sp");
    else if (op == "txy") toIndex("y", "x");
    else if (op == "tyx") toIndex("x", "y");
    else if (op == "txa") toA("x");
    else if (op == "tya") toA("y");
    else if (op == "tcs") line("cpu_setSp(cpu, cpu->a);");
    else if (op == "txs") line("cpu_setSp(cpu, cpu->x);");
    else if (op == "tsc" || op == "tdc") {
      line(op == "tsc" ? "cpu->a = cpu->sp;" : "cpu->a = cpu->dp;");
      line("cpu_setZN(cpu, cpu->a, false);");
    } else if (op == "tcd") {
      line("cpu->dp = cpu->a;");
      line("cpu_setZN(cpu, cpu->dp, false);");
    } else if (op == "xce") {
      line("bool carry = cpu->c;");
      line("cpu->c = cpu->e;");
      line("cpu->e = carry;");
      line("rc_changeFlags(cpu, 0xff, 0);");
    } else if (op == "nop") {
    } else {
      line("#error unknown implied instruction " + op);
    }
  }

  // An operation on the immediate `v` at its width.
  void valueOp(const std::string& op, bool byte, uint32_t v) {
    if (valueInPage(op))
      line(fmt("rc_%sAt(cpu, 0x%0*x, %s);", op.c_str(), byte ? 2 : 4, v, byte ? "true" : "false"));
    else
      line(fmt("rc_cpu_%sValue(cpu, 0x%0*x);", op.c_str(), byte ? 2 : 4, v));
  }

  // Push or pull of a register at the given width; `wide` for the 65816's own (PHD, PLD,
  // PLB), which move S at 16 bits.
  void push(const char* reg, bool byte, bool wide = false) {
    const char* w = wide ? ", true" : "";
    line("if (!rc_q) cpu_idle(cpu);");
    if (byte) {
      line("cpu_checkInt(cpu);");
      line(fmt("cpu_pushByte(cpu, static_cast<uint8_t>(cpu->%s)%s);", reg, w));
    } else {
      line(fmt("cpu_pushWord%s(cpu, cpu->%s, true);", wide ? "Wide" : "", reg));
    }
    if (wide) line("cpu_stackEnd(cpu);");
  }

  void pull(const char* reg, bool byte, bool keepHigh, bool wide = false) {
    const char* w = wide ? ", true" : "";
    line("if (!rc_q) cpu_idle(cpu);");
    line("if (!rc_q) cpu_idle(cpu);");
    if (byte) {
      line("cpu_checkInt(cpu);");
      if (keepHigh)
        line(fmt("cpu->%s = static_cast<uint16_t>((cpu->%s & 0xff00) | cpu_pullByte(cpu%s));", reg, reg, w));
      else
        line(fmt("cpu->%s = cpu_pullByte(cpu%s);", reg, w));
    } else {
      line(fmt("cpu->%s = cpu_pullWord%s(cpu, true);", reg, wide ? "Wide" : ""));
    }
    if (wide) line("cpu_stackEnd(cpu);");
    line(fmt("cpu_setZN(cpu, cpu->%s, %s);", reg, byte ? "true" : "false"));
  }

  // A branch over one compiled-in immediate operation that sets a register (BCC over EOR #,
  // ...) goes either way without a branch of the host's where no interrupt is pending and the
  // budget holds the cycles of the way it goes: the operation is made and its registers then
  // kept or put back by the condition, and the cycles, the last byte and the count are those
  // of the way gone. A condition that follows the data is as likely taken as not, which the
  // host cannot foresee. Elsewhere the usual ways follow.
  void skipOver(const RcInsn& in, uint32_t target) {
    if (prog.plain) return;
    const uint32_t bank = in.addr >> 16, p = in.addr & 0xffff;
    const uint32_t next = (p + 2) & 0xffff;
    if (!holds(bank, next, in.mode) || !holds(bank, target, in.mode)) return;
    const RcInsn& op = page.entries.at(rc_key((in.addr & 0xff0000) | next, in.mode));
    const OpcInfo& info = opc_table[op.bytes[0]];
    const std::string name = info.op;
    if (((next + op.len) & 0xffff) != target || !constImmediate(op) || !valueInPage(name)) return;
    const char* reg = name == "ldx" ? "x" : name == "ldy" ? "y" : name == "lda" || name == "and" || name == "ora" || name == "eor" ? "a" : "";
    const bool byte = info.mode == OPC_Imm ? (op.mode & 1) : (op.mode & 2);
    const uint32_t v = byte ? op.bytes[1] : (op.bytes[1] | op.bytes[2] << 8);
    line(fmt("if (!cpu_intPending(cpu) && rc_skipTake(rc_s, rc_b, 0x%06x, %s, %d, 0x%02x, 0x%02x)) {", in.addr,
             branchCondition(in.bytes[0]), op.len, in.bytes[1], op.bytes[op.len - 1]));
    line(fmt("  const bool rc_t = %s;", branchCondition(in.bytes[0])));
    line("  cpu->intWanted = false;");
    if (*reg) line(fmt("  const uint16_t rc_v0 = cpu->%s;", reg));
    line("  const bool rc_z0 = cpu->z, rc_n0 = cpu->n, rc_c0 = cpu->c;");
    line(fmt("  rc_%sAt(cpu, 0x%0*x, %s);", name.c_str(), byte ? 2 : 4, v, byte ? "true" : "false"));
    if (*reg) line(fmt("  cpu->%s = rc_keepIf(rc_t, rc_v0, cpu->%s);", reg, reg));
    line("  cpu->z = rc_keepIf(rc_t, rc_z0, cpu->z);");
    line("  cpu->n = rc_keepIf(rc_t, rc_n0, cpu->n);");
    line("  cpu->c = rc_keepIf(rc_t, rc_c0, cpu->c);");
    const std::string to = label(target, in.mode);
    line(fmt("  rc_n += %d - rc_t;", pos + 2 - runPos.at(to)));
    line("  goto " + to + ";");
    line("}");
  }

  // The instruction's own sequence after the opcode fetch.
  void body(const RcInsn& in) {
    const OpcInfo& info = opc_table[in.bytes[0]];
    const std::string op = info.op;
    const bool m8 = in.mode & 1, x8 = in.mode & 2;
    const uint32_t bank = in.addr >> 16, p = in.addr & 0xffff;
    const uint32_t b1 = in.bytes[1], w16 = b1 | in.bytes[2] << 8, l24 = w16 | in.bytes[3] << 16;
    const std::string fa = fmt("0x%06x", streamAddr(in.addr, 1));
    const std::string fa2 = fmt("0x%06x", streamAddr(in.addr, 2));
    const std::string fa3 = fmt("0x%06x", streamAddr(in.addr, 3));

    if (constImmediate(in)) {
      bool byte = info.mode == OPC_Imm ? m8 : x8;
      if (byte) {
        line(pollAmong(1));
      } else {
        line(pollAmong(2));
      }
      valueOp(op, byte, byte ? b1 : w16);
      return;
    }
    if (info.kind == OPC_Mem) {
      const char* routine = adrRoutine(info.mode);
      std::string call;
      if (info.mode == OPC_Imm || info.mode == OPC_Imx) {
        bool byte = info.mode == OPC_Imm ? m8 : x8;
        call = fmt("%s(cpu, %s, 0x%0*x, &lo, %s)", routine, fa.c_str(), byte ? 2 : 4, byte ? b1 : w16,
                   info.mode == OPC_Imx ? "true" : "false");
      } else {
        int len = in.len - 1;
        uint32_t v = len == 1 ? b1 : len == 2 ? w16 : l24;
        bool indexed = info.mode == OPC_Idy || info.mode == OPC_Abx || info.mode == OPC_Aby;
        bool idles = info.mode != OPC_Abs && info.mode != OPC_Abl && info.mode != OPC_Alx;
        // Only mode 3 can run in emulation mode, where direct page may wrap inside a page.
        bool pageWrap = info.mode == OPC_Dpx || info.mode == OPC_Dpy || info.mode == OPC_Idp ||
                        info.mode == OPC_Idx || info.mode == OPC_Idy;
        call = fmt("%s(cpu, %s, 0x%0*x, &lo%s, %s%s)", routine, fa.c_str(), len * 2, v,
                   indexed ? (info.write ? ", true" : ", false") : "", idles ? done().c_str() : "true",
                   pageWrap && in.mode != 3 ? ", false" : "");
      }
      line("uint32_t lo;");
      if (*operandAt(info.mode)) {
        // The routine's cycles here, the address in the operation.
        line(call + ";");
        line(fmt("rc_cpu_%s(cpu, 0x%0*x);", memOp(in).name().c_str(), in.len == 2 ? 2 : 4, in.len == 2 ? b1 : w16));
        return;
      }
      line("uint32_t hi = " + call + ";");
      line("rc_cpu_" + memOp(in).name() + "(cpu, lo, hi);");
      return;
    }
    if (info.kind == OPC_ImpK) {
      // Each way of the poll makes its own first fetches, with the idle cycle compiled in:
      // where an interrupt is pending the second cycle is the read of the next byte instead.
      line("if (rc_ip) {");
      lead(in, "0", "  ");
      line(fmt("  rc_impliedAloneIn(cpu, rc_b, 0x%04x);", (p + 1) & 0xffff));
      line("} else {");
      lead(in, "1", "  ");
      line(fmt("  rc_impliedIn(cpu, rc_b, rc_q, 0x%04x);", (p + 1) & 0xffff));
      line("}");
      implied(op, m8, x8);
      return;
    }
    const uint32_t next = (p + in.len) & 0xffff;
    if (op == "brk" || op == "cop") {
      line(fmt("rc_f8(cpu, %s, 0x%02x, %s);", fa.c_str(), b1, "true"));
      line(op == "brk" ? "cpu_softInterrupt(cpu, 0xffe6, 0xfffe);" : "cpu_softInterrupt(cpu, 0xffe4, 0xfff4);");
    } else if (op == "php") {
      line("if (!rc_q) cpu_idle(cpu);");
      line("cpu_checkInt(cpu);");
      line("cpu_pushByte(cpu, rc_flags(cpu));");
    } else if (op == "phb" || op == "phk") {
      push(op == "phb" ? "db" : "k", true);
    } else if (op == "phd") {
      push("dp", false, true);
    } else if (op == "pha") {
      push("a", m8);
    } else if (op == "phx" || op == "phy") {
      push(op == "phx" ? "x" : "y", x8);
    } else if (op == "pla") {
      pull("a", m8, true);
    } else if (op == "plx" || op == "ply") {
      pull(op == "plx" ? "x" : "y", x8, false);
    } else if (op == "plb") {
      pull("db", true, false, true);
    } else if (op == "pld") {
      pull("dp", false, false, true);
    } else if (op == "plp") {
      line("if (!rc_q) cpu_idle(cpu);");
      line("if (!rc_q) cpu_idle(cpu);");
      line("cpu_checkInt(cpu);");
      line("rc_setFlags(cpu, cpu_pullByte(cpu));");
    } else if (op == "rep" || op == "sep") {
      line(fmt("rc_f8(cpu, %s, 0x%02x, %s);", fa.c_str(), b1, "true"));
      line("cpu_checkInt(cpu);");
      // Only an entry of both 8-bit widths can run in emulation mode.
      const char* emu = in.mode == 3 ? "true" : "false";
      if (op == "rep")
        line(fmt("rc_changeFlagsTo(cpu, 0x%02x, 0, %s);", ~b1 & 0xff, emu));
      else
        line(fmt("rc_changeFlagsTo(cpu, 0xff, 0x%02x, %s);", b1, emu));
      line("if (!rc_q) cpu_idle(cpu);");
    } else if (op == "xba") {
      line("cpu->a = static_cast<uint16_t>(cpu->a << 8 | cpu->a >> 8);");
      line("cpu_setZN(cpu, cpu->a, true);");
      line("if (!rc_q) cpu_idle(cpu);");
      line("cpu_checkInt(cpu);");
      line("if (!rc_q) cpu_idle(cpu);");
    } else if (op == "wdm") {
      line(pollAmong(1));
    } else if (op == "wai" || op == "stp") {
      line(op == "wai" ? "cpu->waiting = true;" : "cpu->stopped = true;");
      line("cpu_idle(cpu);");
      line("cpu_idle(cpu);");
    } else if (op == "bra") {
      line(fmt("rc_branchIn(cpu, rc_b, %d, rc_q);", static_cast<int8_t>(b1)));
    } else if (info.flow == OPC_Branch) {
      // The way taken first, to its successor; the way not taken goes on to the common tail.
      // Each makes its own first fetches, whose idle cycle is then known (the condition is no
      // bus cycle's).
      const uint32_t target = (next + static_cast<int8_t>(b1)) & 0xffff;
      skipOver(in, target);
      line(fmt("if (%s) {", branchCondition(in.bytes[0])));
      lead(in, "1", "  ");
      line(fmt("  rc_branchIn(cpu, rc_b, %d, rc_q);", static_cast<int8_t>(b1)));
      line("  if (rc_exitTest(cpu)) " + leave(target));
      line("  " + (holds(bank, target, in.mode) ? jump(label(target, in.mode)) : leave(target)));
      line("}");
      lead(in, "0", "");
      line(fmt("rc_branch(cpu, false, %s, %d, %s);", fa.c_str(), static_cast<int8_t>(b1), done().c_str()));
    } else if (op == "brl") {
      line(fmt("rc_f16(cpu, %s, 0x%04x, false, %s);", fa.c_str(), w16, "true"));
      line("cpu_checkInt(cpu);");
      line("if (!rc_q) cpu_idle(cpu);");
    } else if (op == "jmp" && info.mode == OPC_Abs) {
      line(pollAmong(2));
    } else if (op == "jml" && info.mode == OPC_Abl) {
      line(pollAmong(3));
      line(fmt("cpu->k = 0x%02x;", in.bytes[3]));
      line(fmt("cpu->pc = 0x%04x;", w16));
    } else if (op == "jmp" && info.mode == OPC_Ind) {
      line(fmt("rc_f16(cpu, %s, 0x%04x, false, %s);", fa.c_str(), w16, "true"));
      line(fmt("cpu->pc = cpu_readWord(cpu, 0x%04x, 0x%04x, true);", w16, (w16 + 1) & 0xffff));
    } else if (info.mode == OPC_Iax) {
      // JMP (abs,X) and JSR (abs,X): the pointer is read in the program bank.
      if (op == "jsr") {
        line(fmt("rc_f8(cpu, %s, 0x%02x, %s);", fa.c_str(), b1, "true"));
        line(fmt("cpu_pushWordWide(cpu, 0x%04x, false);", (p + 2) & 0xffff));
        line("cpu_stackEnd(cpu);");
        line(fmt("rc_f8(cpu, %s, 0x%02x, false);", fa2.c_str(), in.bytes[2]));
      } else {
        line(fmt("rc_f16(cpu, %s, 0x%04x, false, %s);", fa.c_str(), w16, "true"));
      }
      line(op == "jsr" ? "cpu_idle(cpu);" : "if (!rc_q) cpu_idle(cpu);");
      line(fmt("cpu->pc = cpu_readWord(cpu, 0x%02x0000 | static_cast<uint16_t>(0x%04x + cpu->x),", bank, w16));
      line(fmt("                       0x%02x0000 | static_cast<uint16_t>(0x%04x + cpu->x), true);", bank,
               (w16 + 1) & 0xffff));
    } else if (op == "jml" && info.mode == OPC_Ial) {
      line(fmt("rc_f16(cpu, %s, 0x%04x, false, %s);", fa.c_str(), w16, "true"));
      line(fmt("uint16_t target = cpu_readWord(cpu, 0x%04x, 0x%04x, false);", w16, (w16 + 1) & 0xffff));
      line("cpu_checkInt(cpu);");
      line(fmt("cpu->k = cpu_read(cpu, 0x%04x);", (w16 + 2) & 0xffff));
      line("cpu->pc = target;");
    } else if (op == "jsr") {
      line(fmt("rc_f16(cpu, %s, 0x%04x, false, %s);", fa.c_str(), w16, "true"));
      line("if (!rc_q) cpu_idle(cpu);");
      line(fmt("cpu_pushWord(cpu, 0x%04x, true);", (p + 2) & 0xffff));
      line(fmt("cpu->pc = 0x%04x;", w16));
    } else if (op == "jsl") {
      line(fmt("rc_f16(cpu, %s, 0x%04x, false, %s);", fa.c_str(), w16, "true"));
      line("cpu_pushByte(cpu, cpu->k, true);");
      line("cpu_idle(cpu);");
      line(fmt("rc_f8(cpu, %s, 0x%02x, false);", fa3.c_str(), in.bytes[3]));
      line(fmt("cpu_pushWordWide(cpu, 0x%04x, true);", (p + 3) & 0xffff));
      line("cpu_stackEnd(cpu);");
      line(fmt("cpu->k = 0x%02x;", in.bytes[3]));
      line(fmt("cpu->pc = 0x%04x;", w16));
    } else if (op == "rts" || op == "rtl") {
      line("if (!rc_q) cpu_idle(cpu);");
      line("if (!rc_q) cpu_idle(cpu);");
      line(op == "rts" ? "uint16_t ret = cpu_pullWord(cpu, false);" : "uint16_t ret = cpu_pullWordWide(cpu, false);");
      line("cpu_checkInt(cpu);");
      if (op == "rts") {
        line("cpu_idle(cpu);");
      } else {
        line("cpu->k = cpu_pullByte(cpu, true);");
        line("cpu_stackEnd(cpu);");
      }
      line("cpu->pc = static_cast<uint16_t>(ret + 1);");
    } else if (op == "rti") {
      line("if (!rc_q) cpu_idle(cpu);");
      line("if (!rc_q) cpu_idle(cpu);");
      line("cpu_returnFromInterrupt(cpu);");
    } else if (op == "mvn" || op == "mvp") {
      const char* step = op == "mvn" ? "+" : "-";
      line(fmt("rc_f8(cpu, %s, 0x%02x, %s);", fa.c_str(), b1, "true"));
      line(fmt("rc_f8(cpu, %s, 0x%02x, %s);", fa2.c_str(), in.bytes[2], "true"));
      line(fmt("cpu->db = 0x%02x;", b1));
      line(fmt("uint8_t val = cpu_read(cpu, 0x%02x0000 | cpu->x);", in.bytes[2]));
      line(fmt("cpu_write(cpu, 0x%02x0000 | cpu->y, val);", b1));
      line("cpu->a--;");
      line(fmt("cpu->x = static_cast<uint16_t>(cpu->x %s 1);", step));
      line(fmt("cpu->y = static_cast<uint16_t>(cpu->y %s 1);", step));
      line(fmt("if (cpu->a != 0xffff) cpu->pc = 0x%04x;", p));
      line("if (cpu->xf) {");
      line("  cpu->x &= 0xff;");
      line("  cpu->y &= 0xff;");
      line("}");
      line("cpu_idle(cpu);");
      line("cpu_checkInt(cpu);");
      line("cpu_idle(cpu);");
    } else if (op == "pea") {
      line(fmt("rc_f16(cpu, %s, 0x%04x, false, %s);", fa.c_str(), w16, "true"));
      line(fmt("cpu_pushWordWide(cpu, 0x%04x, true);", w16));
      line("cpu_stackEnd(cpu);");
    } else if (op == "pei") {
      line("uint32_t lo;");
      line(fmt("uint32_t hi = rc_adrDp(cpu, %s, 0x%02x, &lo, %s);", fa.c_str(), b1, done().c_str()));
      line("cpu_pushWordWide(cpu, cpu_readWord(cpu, lo, hi, false), true);");
      line("cpu_stackEnd(cpu);");
    } else if (op == "per") {
      line(fmt("rc_f16(cpu, %s, 0x%04x, false, %s);", fa.c_str(), w16, "true"));
      line("if (!rc_q) cpu_idle(cpu);");
      line(fmt("cpu_pushWordWide(cpu, 0x%04x, true);", (next + w16) & 0xffff));
      line("cpu_stackEnd(cpu);");
    } else if (op == "bit") {
      // BIT #imm: the constant and its width are compiled; only z changes.
      line(pollAmong(m8 ? 1 : 2));
      line(fmt("cpu->z = (cpu->a & 0x%0*x) == 0;", m8 ? 2 : 4, m8 ? b1 : w16));
    } else {
      line("#error no sequence for " + op);
    }
  }

  void tail(const RcInsn& in) {
    const uint8_t opc = in.bytes[0];
    const uint32_t bank = in.addr >> 16, p = in.addr & 0xffff;
    const uint32_t next = (p + in.len) & 0xffff;
    const int m = in.mode;
    switch (tailClass(opc)) {
      case tailLeave:
        line(leave(next));
        return;
      case tailPlain:
      case tailBranch:
        if (!holds(bank, next, m)) {
          line(leave(next));
          return;
        }
        exitTest(next);
        continueAt(bank, next, m);
        return;
      case tailConstJump: {
        uint32_t target = constJumpTarget(in);
        if (!holds(bank, target, m)) {
          line(leave(target));
          return;
        }
        exitTest(target);
        continueAt(bank, target, m);
        return;
      }
      case tailMove:
        exitTest(p);
        line(fmt("if (cpu->pc == 0x%04x) %s", p, jump(label(p, m)).c_str()));
        continueAt(bank, next, m);
        return;
      case tailWidth: {
        // The new widths are known only at run time (PLP, XCE, and REP or SEP in emulation
        // mode): continue only into an entry compiled for the mode the CPU is now in.
        std::vector<int> modes;
        for (int k = 0; k < 4; k++)
          if (holds(bank, next, k)) modes.push_back(k);
        if (modes.empty()) {
          line(leave(next));
          return;
        }
        exitTest(next);
        for (int k : modes) line(fmt("if (rc_mode(cpu) == %d) %s", k, jump(label(next, k)).c_str()));
        line(leave(next));
        return;
      }
    }
  }

  void entry(const RcInsn& in) {
    const uint32_t p = in.addr & 0xffff;
    char dis[64];
    opc_disasm(dis, sizeof dis, in.addr, in.bytes, in.mode & 1, in.mode & 2);
    std::string comment = fmt("// %02x:%04x  %s", in.addr >> 16, p, dis);
    if ((in.inRom & ((1 << in.len) - 1)) != (1 << in.len) - 1) comment += "  (operand read from outside the ROM)";
    auto name = prog.names.find(in.addr);
    if (name != prog.names.end()) comment += "  " + name->second;
    out.push_back(label(p, in.mode) + ":  " + comment);
    out.push_back("  {");
    // An instruction that leaves the page always, or MVN and MVP, whose PC is their own
    // when they repeat, keep PC where their routines set it.
    const TailClass tc = tailClass(in.bytes[0]);
    lazyPc = tc != tailLeave && tc != tailMove;
    const OpcInfo& info = opc_table[in.bytes[0]];
    pollsInPage = info.kind != OPC_ImpK && (info.kind != OPC_Mem || constImmediate(in));
    if (!lazyPc) line(fmt("cpu->pc = 0x%04x;", (p + in.len) & 0xffff));
    // Where the instruction polls for interrupts between its first fetches, the page
    // fetches one by one unless all of them pass quietly; elsewhere rc_leadRest makes them.
    polled = pollsAmongFetches(in);
    // A two-cycle implied instruction idles unless an interrupt is pending; the poll that
    // decides it serves its own poll too where the cycles pass quietly.
    if (opc_table[in.bytes[0]].kind == OPC_ImpK) line("const bool rc_ip = cpu_intPending(cpu);");
    // Only where they find the budget spent can the console have moved or an interrupt be
    // wanted after the instructions before (a bus cycle of its own, or a poll that finds one,
    // gives the budget up, and none is found until the page has looked): the page leaves
    // before this one, as it left after them, where they did.
    pollAt = 0;
    leadLines.clear();
    pos = runPos.at(label(p, in.mode));
    // A branch and a two-cycle implied instruction make their first fetches on each of their
    // ways (body).
    if (info.flow != OPC_Branch && info.kind != OPC_ImpK) lead(in, leadingIdles(in), "");
    // The page's copy of the budget goes back to the console around a body that may reach it.
    const bool spill = !prog.plain && !registersOnly(in);
    if (spill) line("rc_budgetTo(rc_s, rc_b);");
    body(in);
    if (spill) line("rc_b = rc_budgetOf(rc_s);");
    // The poll's place among the fetches, known once the body is written.
    for (size_t at : leadLines) out[at].replace(out[at].find('@'), 1, std::to_string(pollAt));
    tail(in);
    out.push_back("  }");
  }

  // The instruction's first fetches and the `idles` idle cycles that follow them, their lines
  // indented by `indent`, and its opcode's routine told they are made.
  std::vector<size_t> leadLines{};
  void lead(const RcInsn& in, const std::string& idles, const std::string& indent) {
    const OpcInfo& info = opc_table[in.bytes[0]];
    const uint32_t p = in.addr & 0xffff;
    const int n = leadingFetches(in);
    const std::string args = fmt("0x%06x, %d, 0x%02x, %s", in.addr, n, in.bytes[n - 1], idles.c_str());
    // An operation that takes its operand (operandAt) leaves the last byte fetched on the bus.
    const std::string take = info.kind == OPC_Mem && *operandAt(info.mode)
                                 ? fmt("rc_takeLeadBare(rc_s, rc_b, 0x%06x, %d, %s)", in.addr, n, idles.c_str())
                                 : "rc_takeLeadOn(rc_s, rc_b, " + args + ")";
    leadLines.push_back(out.size());
    line(indent + fmt("const int rc_r = %s ? rcLeadTaken : rc_leadRestIn(cpu, rc_m, rc_b, rc_leadWord(0x%04x, %d, %s, @, 0x%02x), %s);",
                      take.c_str(), p, n, polled ? "true" : "false", in.bytes[n - 1], idles.c_str()));
    line(indent + (pos ? fmt("if (rc_r == rcLeadMoved) { rc_n += %d; goto rc_leave; }", pos)
                       : std::string("if (rc_r == rcLeadMoved) goto rc_leave;")));
    line(indent + "[[maybe_unused]] const bool rc_q = rc_r == rcLeadTaken;");
    line(indent + fmt("rc_f8(cpu, 0x%06x, 0x%02x, %s);", in.addr, in.bytes[0], "true"));
  }
};

const char* modeSplit(const int v[4]) {
  static char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%d/%d/%d", v[0], v[1], v[2], v[3]);
  return buf;
}

}  // namespace

std::string rc_emitPage(const RcProgram& prog, const RcPage& page) {
  Emitter e{prog, page, {}};
  // Entries in mode order, then by address, so that most successors follow directly.
  std::vector<const RcInsn*> order;
  for (const auto& [key, in] : page.entries) order.push_back(&in);
  int perMode[4] = {0, 0, 0, 0};
  for (const RcInsn* in : order) perMode[in->mode]++;
  e.placeRuns(order);
  for (const RcInsn* in : order) e.entry(*in);

  uint32_t base = page.page << 10;
  std::string s = fmt("// $%02X:%04X-$%04X: %zu entries (%s by mode)\n", base >> 16, base & 0xffff,
                      (base & 0xffff) + 0x3ff, order.size(), modeSplit(perMode));
  s += fmt("bool rc_chunk_%04x(Cpu* cpu) {\n", page.page);
  s += "  RcConsole* const rc_s = static_cast<RcConsole*>(cpu->mem);\n";
  s += "  const RcMark rc_m = rc_mark(rc_s);\n";
  s += "  uint64_t rc_n = 0;  // instructions run, added to rc_icount on leaving\n";
  s += prog.plain ? "  unsigned& rc_b = rc_budgetIn(rc_s);  // the budget, in the console\n"
                  : "  unsigned rc_b = rc_budgetOf(rc_s);  // the budget, handed back on leaving\n";
  s += "  switch (rc_entryKey(cpu)) {\n";
  for (const RcInsn* in : order) {
    const std::string l = label(in->addr, in->mode);
    const int at = e.runPos.at(l);
    s += fmt("    case 0x%06x: %sgoto %s;\n", rc_key(in->addr, in->mode), at ? fmt("rc_n -= %d; ", at).c_str() : "",
             l.c_str());
  }
  s += "    default: return false;\n  }\n";
  // A jump to the entry that follows directly is left out.
  for (size_t i = 0; i < e.out.size(); i++) {
    const std::string& l = e.out[i];
    if (i + 2 < e.out.size() && e.out[i + 1] == "  }" && l.rfind("    goto ", 0) == 0) {
      std::string target = l.substr(9, l.size() - 10);
      if (e.out[i + 2].rfind(target + ":", 0) == 0) continue;
    }
    s += l + "\n";
  }
  s += prog.plain ? "rc_leave:\n" : "rc_leave:\n  rc_budgetTo(rc_s, rc_b);\n";
  s += "  rc_icount += rc_n;\n  return true;\n}\n";
  return s;
}

std::vector<uint32_t> rc_banksUsed(const RcProgram& prog) {
  std::set<uint32_t> banks;
  for (const auto& [p, page] : prog.pages) banks.insert(p >> 6);
  return {banks.begin(), banks.end()};
}

std::string rc_pageFileName(int file) { return fmt("pages_%02d.cpp", file + 1); }

void rc_assignFiles(const RcProgram& prog, std::vector<std::vector<uint32_t>>* files, int listed, int fileEntries) {
  // The largest pages first, each into the file that holds the fewest entries so far; as
  // few files as keep every file within its share, so that a small program compiles in one.
  // With a file for each page every file is within it, so the search ends.
  std::vector<std::pair<size_t, uint32_t>> bySize;
  size_t total = 0;
  for (const auto& [p, page] : prog.pages) {
    bySize.push_back({page.entries.size(), p});
    total += page.entries.size();
  }
  std::stable_sort(bySize.begin(), bySize.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const size_t share = static_cast<size_t>(std::max(1, fileEntries));
  for (size_t used = std::max<size_t>(1, (total + share - 1) / share);; used++) {
    std::vector<size_t> load(used);
    files->assign(std::max(used, static_cast<size_t>(std::max(0, listed))), {});
    bool fits = true;
    for (const auto& [n, p] : bySize) {
      size_t f = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      // A page larger than a file's share sits alone in its file.
      if (load[f] > 0 && load[f] + n > share) fits = false;
      load[f] += n;
      (*files)[f].push_back(p);
    }
    if (fits || used >= bySize.size()) break;
  }
  for (std::vector<uint32_t>& f : *files) std::sort(f.begin(), f.end());
}

std::string rc_emitPageFile(const RcProgram& prog, const std::vector<uint32_t>& pages) {
  std::set<MemOp> ops;
  std::set<std::string> valueOps;
  for (uint32_t p : pages) {
    for (const auto& [key, in] : prog.pages.at(p).entries) {
      if (opc_table[in.bytes[0]].kind != OPC_Mem) continue;
      const std::string op = opc_table[in.bytes[0]].op;
      if (!constImmediate(in)) {
        MemOp m = memOp(in);
        ops.insert(m);
        if (!m.at.empty()) ops.insert({m.op, m.bits, ""});
      }
      else if (!valueInPage(op))
        valueOps.insert(op);
    }
  }
  if (pages.empty()) return "// No compiled pages for this image and entry data.\n";
  std::string s =
      "// Page functions generated by recomp from the image and the entry data. Each function runs\n"
      "// the game's instructions from the entry that matches the CPU's mode and PC, with the\n"
      "// interpreter's bus cycles, until control leaves the page or the frame loop or an interrupt\n"
      "// needs the step back.\n\n"
      "#include \"rc_helpers.h\"\n\n"
      "// One out-of-line copy per file of each memory operation the entries use.\n";
  for (const MemOp& m : ops) s += memOpDefinition(m);
  for (const std::string& op : valueOps)
    s += fmt("static RC_OUTLINE void rc_cpu_%sValue(Cpu* cpu, uint16_t value) { cpu_%sValue(cpu, value); }\n",
             op.c_str(), op.c_str());
  for (uint32_t p : pages) {
    s += '\n';
    s += rc_emitPage(prog, prog.pages.at(p));
  }
  return s;
}

std::string rc_emitTable(const RcProgram& prog) {
  std::string s = "// The page tables, generated by recomp.\n\n#include \"rc_rt.h\"\n\n";
  for (const auto& [p, page] : prog.pages) s += fmt("bool rc_chunk_%04x(Cpu* cpu);\n", p);
  std::vector<uint32_t> banks = rc_banksUsed(prog);
  for (uint32_t bank : banks) {
    s += fmt("\nstatic const RcChunkFn rc_bank_%02x[64] = {\n", bank);
    for (uint32_t slot = 0; slot < 64; slot++) {
      uint32_t page = bank << 6 | slot;
      s += prog.pages.count(page) ? fmt("    rc_chunk_%04x,\n", page) : "    nullptr,\n";
    }
    s += "};\n";
  }
  s += "\nconst RcChunkFn* const rc_banks[256] = {\n";
  for (uint32_t bank = 0; bank < 256; bank++) {
    bool used = false;
    for (uint32_t b : banks) used |= b == bank;
    s += used ? fmt("    rc_bank_%02x,\n", bank) : "    nullptr,\n";
  }
  s += "};\n";
  s += fmt("\nconst int rc_insn_count = %d;\n", prog.entryCount());
  return s;
}
