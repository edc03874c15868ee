// romrun: loads a ROM image, runs it headless and reports where it ended.
//   romrun [--frames N] [--pad1 HEX] [--wram FILE] [--state FILE] [--png FILE] [--wav FILE]
//          [--digest FILE] ROM
// Prints the loader's lines, then "frames N cycles C pc KK:PPPP".
// Built with ROMRUN_PAGES and an image's page functions, it runs those where they hold the
// instruction, as the program does.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu.h"
#include "dsp.h"
#include "apu.h"
#include "snes.h"
#ifdef ROMRUN_PAGES
#include "rc_rt.h"

// Starts at zero and is printed after the run as the number of instructions run by pages; the code
// here never increments it.
uint64_t rc_icount = 0;
#endif

namespace {

constexpr int sampleRate = 32040;
// Capacity of the DSP's sample ring in stereo pairs, each two int16 values. It divides 65536, so
// ring positions stay continuous when the 16-bit sample offset wraps.
constexpr int ringPairs = 1024;

// The strings point into argv and are not owned. A null output path means that output was not
// asked for.
struct Options {
  long frames = 300;
  unsigned pad1 = 0;
  const char* rom = nullptr;
  const char* wram = nullptr;
  const char* state = nullptr;
  const char* png = nullptr;
  const char* wav = nullptr;
  const char* digest = nullptr;
};

void usage() {
  fprintf(stderr,
          "usage: romrun [--frames N] [--pad1 HEX] [--wram FILE] [--state FILE] [--png FILE] [--wav FILE]\n"
          "              [--digest FILE] ROM\n"
          "  --frames N    frames to run (default 300)\n"
          "  --pad1 HEX    buttons held by player 1 (bit 0 B, Y, Select, Start, Up, Down, Left, Right, A, X, L,\n"
          "                bit 11 R)\n"
          "  --wram FILE   write the 128 KiB work RAM at the end\n"
          "  --state FILE  write the save-state image at the end\n"
          "  --png FILE    write the last picture (512x448)\n"
          "  --wav FILE    write the sound of the run (32040 Hz stereo)\n"
          "  --digest FILE write a line per frame: \"frame N state H picture H wram H sound H\", the 64-bit\n"
          "                hashes of the state image, the picture, the work RAM and the frame's samples\n");
}

// Accepts text only if all of it is a number no greater than max, and leaves *out alone on
// failure. In base 16 with max 0xFFF, "FFF" passes, "1000" is too large and "12x" stops at the x.
bool parseNumber(const char* text, int base, unsigned long max, unsigned long* out) {
  // strtoul would accept a sign, wrapping a negative number into an unsigned one, and would turn
  // empty text into a 0 that passes the checks below.
  if (*text == 0 || *text == '-' || *text == '+') return false;
  // strtoul sets errno on overflow but does not clear it on success, so an older error would look
  // like a failure here.
  errno = 0;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, base);
  if (errno != 0 || *end != 0 || v > max) return false;
  *out = v;
  return true;
}

// 0 on success, 1 on a usage error (message printed).
int parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    // Advances i past the value so the loop doesn't read it as an argument of its own. Call it
    // once per option, and only after hasValue has been checked.
    auto value = [&]() { return argv[++i]; };
    if (a == "--frames" || a == "--pad1" || a == "--wram" || a == "--state" || a == "--png" || a == "--wav" ||
        a == "--digest") {
      if (!hasValue) {
        fprintf(stderr, "romrun: %s needs a value\n", a.c_str());
        return 1;
      }
      const char* v = value();
      unsigned long n = 0;
      if (a == "--frames") {
        // The limit fits a 32-bit long, so the cast below keeps the value on every platform.
        if (!parseNumber(v, 10, 100000000, &n)) {
          fprintf(stderr, "romrun: --frames wants a frame count, not \"%s\"\n", v);
          return 1;
        }
        o->frames = static_cast<long>(n);
      } else if (a == "--pad1") {
        // Twelve bits, one per button: 108 sets bits 3 and 8, which are Start and A.
        if (!parseNumber(v, 16, 0xFFF, &n)) {
          fprintf(stderr, "romrun: --pad1 wants a hex button word of 12 bits (0-FFF), not \"%s\"\n", v);
          return 1;
        }
        o->pad1 = static_cast<unsigned>(n);
      } else if (a == "--wram") {
        o->wram = v;
      } else if (a == "--state") {
        o->state = v;
      } else if (a == "--png") {
        o->png = v;
      } else if (a == "--digest") {
        o->digest = v;
      } else {
        o->wav = v;
      }
    } else if (a == "-h" || a == "--help") {
      usage();
      // A lone "-" is too short to count as an option and falls through to be taken as the ROM
      // path.
      exit(0);
    } else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "romrun: unknown option %s\n", a.c_str());
      usage();
      return 1;
    } else if (o->rom != nullptr) {
      fprintf(stderr, "romrun: only one ROM image, got \"%s\" and \"%s\"\n", o->rom, a.c_str());
      return 1;
    } else {
      o->rom = argv[i];
    }
  }
  if (o->rom == nullptr) {
    fprintf(stderr, "romrun: no ROM image given\n");
    usage();
    return 1;
  }
  return 0;
}

bool readFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out->insert(out->end(), buf, buf + n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool writeFile(const char* path, const void* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  // Buffered bytes may reach the disk only at the close, so its result counts too. fclose stands
  // first in the condition so that the file is closed even after a short write.
  ok = (fclose(f) == 0) && ok;
  return ok;
}

// Writes the lowest byte first whatever the host's byte order: 32040 (0x7D28) in four bytes
// becomes 28 7D 00 00.
void putLe(std::vector<uint8_t>* v, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) v->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool writeWav(const char* path, const std::vector<int16_t>& samples) {
  uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own tag and size field: the 44-byte header less 8 is 36. For 534
  // pairs, dataBytes is 2136 and this field 2172; with no samples the file is the header alone.
  putLe(&out, 36 + dataBytes, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  putLe(&out, 16, 4);
  putLe(&out, 1, 2);  // PCM
  putLe(&out, 2, 2);  // stereo
  putLe(&out, sampleRate, 4);
  // Bytes per second, then bytes per pair (two channels of two bytes), then bits per sample.
  putLe(&out, sampleRate * 4, 4);
  putLe(&out, 4, 2);
  putLe(&out, 16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  putLe(&out, dataBytes, 4);
  for (int16_t s : samples) putLe(&out, static_cast<uint16_t>(s), 2);
  return writeFile(path, out.data(), out.size());
}

// The visible 512x448 area: rows 16..463 of the console's 512x480 picture, whose pixels
// hold the bytes x, B, G, R.
bool writePng(const char* path, const uint8_t* pixels) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(512 * 3);
  // With no error handlers given, libpng reports a failure by jumping back here, so this must
  // precede the calls that write. The row buffer is built earlier, so the jump doesn't pass over
  // its construction.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, 512, 448, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < 448; y++) {
    const uint8_t* src = pixels + (y + 16) * 512 * 4;
    for (int x = 0; x < 512; x++) {
      // Reverses the stored B, G, R into PNG's R, G, B and drops byte 0.
      row[x * 3 + 0] = src[x * 4 + 3];
      row[x * 3 + 1] = src[x * 4 + 2];
      row[x * 3 + 2] = src[x * 4 + 1];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}

// 64-bit FNV-1a over words, then the bytes that are left.
uint64_t hashBytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t h = 0xcbf29ce484222325ull;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    // memcpy reads the word without needing alignment. The word has the host's byte order, so
    // digests compare only between hosts that share it.
    memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    // Multiplication carries changes only upwards; this folds the high bits back into the low
    // ones. It also makes the results differ from plain FNV-1a.
    h ^= h >> 29;
  }
  // A 20-byte input takes two words above and four single bytes here; an empty one returns the
  // starting value.
  for (; i < size; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

#ifdef ROMRUN_PAGES
// Finds the function for the 1 KiB chunk holding the program counter: pc 8432 gives index 33 in
// its bank's table. Returns false if the bank has no table, the chunk has no function, or the
// function itself declines.
bool runPage(Cpu* cpu) {
  const RcChunkFn* bank = rc_banks[cpu->k];
  if (bank == nullptr) return false;
  RcChunkFn fn = bank[cpu->pc >> 10];
  return fn != nullptr && fn(cpu);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so standard output keeps its order relative to messages on stderr. This has to
  // come before anything is printed.
  setvbuf(stdout, nullptr, _IONBF, 0);
  Options o;
  if (parseArgs(argc, argv, &o) != 0) return 1;

  std::vector<uint8_t> image;
  if (!readFile(o.rom, &image)) {
    fprintf(stderr, "romrun: can't read %s: %s\n", o.rom, strerror(errno));
    return 1;
  }
  // The loader takes the size as an int, and this is the largest one.
  if (image.size() > 0x7FFFFFFF) {
    fprintf(stderr, "romrun: %s is too large for a ROM image\n", o.rom);
    return 1;
  }
  Snes* snes = snes_init();
  if (!snes_loadRom(snes, image.data(), static_cast<int>(image.size()))) {
    fprintf(stderr, "romrun: %s is not a ROM image that the console can load\n", o.rom);
    snes_free(snes);
    return 1;
  }
  // writePng relies on the byte order this format gives.
  snes_setPixelFormat(snes, pixelFormatRGBX);

  std::vector<int16_t> samples;
  FILE* digest = nullptr;
  // Opened before the run, so a bad path fails before any frame is emulated; the other outputs are
  // opened only at the end.
  if (o.digest != nullptr && (digest = fopen(o.digest, "w")) == nullptr) {
    fprintf(stderr, "romrun: can't write %s: %s\n", o.digest, strerror(errno));
    snes_free(snes);
    return 1;
  }
  // Buffers of the digest, made once.
  std::vector<uint8_t> stateBuf, pictureBuf;
  std::vector<int16_t> frameSamples;
  if (digest != nullptr) {
    stateBuf.resize(static_cast<size_t>(snes_stateSize(snes)));
    pictureBuf.resize(512 * 480 * 4);
    frameSamples.reserve(ringPairs * 2);
  }
#ifdef ROMRUN_PAGES
  cpu_execHook = runPage;
#endif
  const Dsp* dsp = snes->apu->dsp;
  // From the S-DSP's first whole sample after power-on, which goes to the ring's pair 0.
  uint16_t lastOffset = 0;
  for (long f = 0; f < o.frames; f++) {
    // Sets all twelve buttons before each frame, released ones included, so the pad stays the same
    // for the whole run.
    for (int b = 0; b < 12; b++) snes_setButtonState(snes, 1, b, (o.pad1 >> b) & 1);
    snes_runFrame(snes);
    if (o.wav != nullptr || digest != nullptr) {
      // Pairs written since the last frame; the ring holds the last 1024 of them.
      int fresh = static_cast<uint16_t>(dsp->sampleOffset - lastOffset);
      if (fresh > ringPairs) {
        fprintf(stderr, "romrun: frame %ld made %d sample pairs, more than the ring keeps\n", f, fresh);
        // The older pairs have been overwritten, so only the newest 1024 are taken and the run
        // goes on.
        fresh = ringPairs;
      }
      frameSamples.clear();
      for (int i = fresh; i > 0; i--) {
        // Walks from the oldest new pair to the newest. With the offset at 100 and i at 534, the
        // cast gives 65102 and the position 590.
        int pos = static_cast<uint16_t>(dsp->sampleOffset - i) % ringPairs;
        frameSamples.push_back(dsp->sampleBuffer[pos * 2]);
        frameSamples.push_back(dsp->sampleBuffer[pos * 2 + 1]);
      }
      if (o.wav != nullptr) samples.insert(samples.end(), frameSamples.begin(), frameSamples.end());
    }
    lastOffset = dsp->sampleOffset;
    if (digest != nullptr) {
      // Sized anew each frame so that the hash covers exactly the size reported for this state.
      stateBuf.resize(static_cast<size_t>(snes_stateSize(snes)));
      snes_saveState(snes, stateBuf.data());
      snes_setPixels(snes, pictureBuf.data());
      fprintf(digest, "frame %ld state %016llx picture %016llx wram %016llx sound %016llx\n", f,
              static_cast<unsigned long long>(hashBytes(stateBuf.data(), stateBuf.size())),
              static_cast<unsigned long long>(hashBytes(pictureBuf.data(), pictureBuf.size())),
              static_cast<unsigned long long>(hashBytes(snes->ram, sizeof(snes->ram))),
              static_cast<unsigned long long>(hashBytes(frameSamples.data(), frameSamples.size() * 2)));
    }
  }

  // A failed output sets the exit code but doesn't stop the remaining ones or the closing line.
  int rc = 0;
  if (digest != nullptr && fclose(digest) != 0) {
    fprintf(stderr, "romrun: can't write %s\n", o.digest);
    rc = 1;
  }
  if (o.wram != nullptr && !writeFile(o.wram, snes->ram, sizeof(snes->ram))) {
    fprintf(stderr, "romrun: can't write %s\n", o.wram);
    rc = 1;
  }
  if (o.state != nullptr) {
    // The call without a buffer supplies the size to allocate; the second must return the same
    // size before the file is written.
    int size = snes_saveState(snes, nullptr);
    std::vector<uint8_t> state(size > 0 ? size : 0);
    if (size <= 0 || snes_saveState(snes, state.data()) != size || !writeFile(o.state, state.data(), state.size())) {
      fprintf(stderr, "romrun: can't write %s\n", o.state);
      rc = 1;
    }
  }
  if (o.png != nullptr) {
    // Room for all 480 rows of the console's picture, though writePng keeps only 448.
    std::vector<uint8_t> pixels(512 * 480 * 4);
    snes_setPixels(snes, pixels.data());
    if (!writePng(o.png, pixels.data())) {
      fprintf(stderr, "romrun: can't write %s\n", o.png);
      rc = 1;
    }
  }
  if (o.wav != nullptr && !writeWav(o.wav, samples)) {
    fprintf(stderr, "romrun: can't write %s\n", o.wav);
    rc = 1;
  }
  printf("frames %ld cycles %llu pc %02X:%04X\n", o.frames, static_cast<unsigned long long>(snes->cycles),
         snes->cpu->k, snes->cpu->pc);
#ifdef ROMRUN_PAGES
  printf("instructions run by pages %llu\n", static_cast<unsigned long long>(rc_icount));
#endif
  snes_free(snes);
  return rc;
}
