#pragma once
// Writes the page functions as C++: one function rc_chunk_XXXX per page, one file per
// program bank, and the page tables.

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

// The code of one page function.
std::string rc_emitPage(const RcProgram& prog, const RcPage& page);

// The page file of one program bank: every page function of that bank.
std::string rc_emitBankFile(const RcProgram& prog, uint32_t bank);

// table.cpp: rc_banks, the per-bank tables and rc_insn_count.
std::string rc_emitTable(const RcProgram& prog);

// The program banks that hold pages.
std::vector<uint32_t> rc_banksUsed(const RcProgram& prog);
