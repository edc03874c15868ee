#pragma once
// Writes the page functions as C++: one function rc_chunk_XXXX per page, one file per
// program bank, and the page tables.

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

// The code of one page function.
std::string rc_emitPage(const RcProgram& prog, const RcPage& page);

// A bank's page functions are written in four files, so that a large bank compiles in
// parallel: part 0 holds slots 0-39 ($0000-$9FFF), parts 1-3 eight slots each.
constexpr int rc_fileParts = 4;
int rc_filePart(uint32_t page);
std::string rc_bankFileName(uint32_t bank, int part);  // bank_80.cpp, bank_80_2.cpp, ...

// One page file: the page functions of a bank that fall into the given part.
std::string rc_emitBankFile(const RcProgram& prog, uint32_t bank, int part);

// table.cpp: rc_banks, the per-bank tables and rc_insn_count.
std::string rc_emitTable(const RcProgram& prog);

// The program banks that hold pages.
std::vector<uint32_t> rc_banksUsed(const RcProgram& prog);
