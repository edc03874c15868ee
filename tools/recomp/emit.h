#pragma once
// Writes the page functions as C++: one function rc_chunk_XXXX per page, in a fixed set of
// files, and the page tables.

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

// The code of one page function.
std::string rc_emitPage(const RcProgram& prog, const RcPage& page);

// The page functions are written in files pages_01.cpp ..., which compile in parallel. Each
// file holds whole pages, at most rc_fileEntries entries of them where a page is not larger
// by itself: a file's compile time grows with its entries, and the files of a large program
// come out about equally large. A build compiles rc_pageFiles of them (the ones a program
// doesn't fill hold no code); a program that needs more gets as many more as its entries
// need, which the build learns when it is configured (cmake/pages.cmake).
constexpr int rc_pageFiles = 48;
constexpr int rc_fileEntries = 800;
std::string rc_pageFileName(int file);  // pages_01.cpp for file 0, ...

// The pages of each file, in page order: at least `listed` files, more when the entries need
// them. `fileEntries` is the share of one file.
void rc_assignFiles(const RcProgram& prog, std::vector<std::vector<uint32_t>>* files, int listed = rc_pageFiles,
                    int fileEntries = rc_fileEntries);

// One page file: the page functions of the given pages.
std::string rc_emitPageFile(const RcProgram& prog, const std::vector<uint32_t>& pages);

// table.cpp: rc_banks, the per-bank tables and rc_insn_count.
std::string rc_emitTable(const RcProgram& prog);

// The program banks that hold pages.
std::vector<uint32_t> rc_banksUsed(const RcProgram& prog);
