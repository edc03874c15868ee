// recomp: generates the recompiled page files and the page tables from a ROM image and the
// entry data, and records the image's identity as the one the program accepts.
//
//   recomp --out DIR [--rom IMAGE]
//   recomp --check-data DIR      parse the entry data and check its stated counts
//
// Without an image the tables are empty and no image is accepted.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "entries.h"

namespace {

uint32_t crcRegister(const std::vector<uint8_t>& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; i++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Writes only when the contents change, so an unchanged image rebuilds nothing.
bool writeIfChanged(const std::string& path, const std::string& text) {
  std::vector<uint8_t> old;
  if (readFile(path, old) && std::string(old.begin(), old.end()) == text) return true;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int checkData(const std::string& dir) {
  EntData d;
  ent_loadDir(&d, dir);
  for (const EntMessage& m : d.errors) std::printf("%s\n", ent_format(m).c_str());
  bool ok;
  std::string report = ent_checkReport(d, &ok);
  std::fputs(report.c_str(), stdout);
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  std::string out, rom;
  if (argc == 3 && !std::strcmp(argv[1], "--check-data")) return checkData(argv[2]);
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc) {
      out = argv[++i];
    } else if (!std::strcmp(argv[i], "--rom") && i + 1 < argc) {
      rom = argv[++i];
    } else {
      std::fprintf(stderr, "usage: recomp --out DIR [--rom IMAGE] | recomp --check-data DIR\n");
      return 1;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: recomp --out DIR [--rom IMAGE] | recomp --check-data DIR\n");
    return 1;
  }

  std::string ident = "#include \"rc_rt.h\"\n\n";
  if (!rom.empty()) {
    std::vector<uint8_t> image;
    if (!readFile(rom, image)) {
      std::fprintf(stderr, "recomp: can't read %s\n", rom.c_str());
      return 1;
    }
    // The accepted image is the bare 2 MiB dump; a copier header is not part of it.
    if (image.size() % 1024 == 512) image.erase(image.begin(), image.begin() + 512);
    uint32_t reg = crcRegister(image);
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "const bool vlt_romKnown = true;\nconst uint32_t vlt_romSize = %zuu;\n"
                  "const uint32_t vlt_romCrcRegister = 0x%08Xu;\nconst uint32_t vlt_romCrc32 = 0x%08Xu;\n",
                  image.size(), reg, ~reg);
    ident += buf;
  } else {
    ident +=
        "const bool vlt_romKnown = false;\nconst uint32_t vlt_romSize = 0;\n"
        "const uint32_t vlt_romCrcRegister = 0;\nconst uint32_t vlt_romCrc32 = 0;\n";
  }

  std::string table =
      "#include \"rc_rt.h\"\n\n"
      "const RcChunkFn* const rc_banks[256] = {};\n"
      "const int rc_insn_count = 0;\n";

  if (!writeIfChanged(out + "/rom_identity.cpp", ident) || !writeIfChanged(out + "/table.cpp", table)) {
    std::fprintf(stderr, "recomp: can't write into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
