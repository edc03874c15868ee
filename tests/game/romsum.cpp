// Fills in the checksum pair of a LoROM image's header after linking: the checksum is
// the 16-bit sum of every byte of the image, taken with the pair itself reading
// $FFFF/$0000 (whose bytes add up to the same $1FE as any valid pair), and the
// complement is its inverse.
//   romsum FILE
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: romsum FILE\n");
    return 1;
  }
  const char* path = argv[1];
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "romsum: can't read %s\n", path);
    return 1;
  }
  std::vector<uint8_t> rom;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) rom.insert(rom.end(), buf, buf + n);
  bool readError = ferror(f) != 0;
  fclose(f);
  constexpr size_t complementAt = 0x7FDC;
  if (readError || rom.size() < 0x8000 || (rom.size() & (rom.size() - 1)) != 0) {
    fprintf(stderr, "romsum: %s is not a LoROM image of a power-of-two size (%zu bytes)\n", path, rom.size());
    return 1;
  }
  rom[complementAt + 0] = 0xFF;
  rom[complementAt + 1] = 0xFF;
  rom[complementAt + 2] = 0x00;
  rom[complementAt + 3] = 0x00;
  uint16_t sum = 0;
  for (uint8_t b : rom) sum = static_cast<uint16_t>(sum + b);
  uint16_t complement = static_cast<uint16_t>(~sum);
  rom[complementAt + 0] = static_cast<uint8_t>(complement);
  rom[complementAt + 1] = static_cast<uint8_t>(complement >> 8);
  rom[complementAt + 2] = static_cast<uint8_t>(sum);
  rom[complementAt + 3] = static_cast<uint8_t>(sum >> 8);
  f = fopen(path, "r+b");
  if (!f) {
    fprintf(stderr, "romsum: can't write %s\n", path);
    return 1;
  }
  bool ok = fwrite(rom.data(), 1, rom.size(), f) == rom.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "romsum: can't write %s\n", path);
    return 1;
  }
  return 0;
}
