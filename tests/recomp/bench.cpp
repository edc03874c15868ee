// Speed of the page functions against the interpreter on the random test image: every
// compiled entry run once from a fixed random state, first as page functions, then in the
// interpreter for the same number of instructions, on the test bus with its trace off.
//
//   recomp_bench [ROUNDS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "rc_diff.h"
#include "rc_testconsole.h"

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  RcMachine m;
  if (!m.loadImage(RC_RANDOM_DIR "/random.sfc")) {
    std::fprintf(stderr, "recomp_bench: no image in " RC_RANDOM_DIR "\n");
    return 1;
  }
  std::vector<std::pair<uint32_t, int>> entries;
  FILE* f = std::fopen(RC_RANDOM_DIR "/manifest.txt", "r");
  if (!f) return 1;
  char kind;
  unsigned addr;
  int mode;
  while (std::fscanf(f, " %c %x %d", &kind, &addr, &mode) == 3)
    if (kind == 'E') entries.push_back({addr, mode});
  std::fclose(f);

  std::mt19937 rng(7);
  std::vector<Cpu> states;
  for (const auto& [a, md] : entries) {
    m.at(a, md, false);
    Cpu* c = m.bus.cpu;
    c->a = static_cast<uint16_t>(rng() & 0x0f);  // short block moves
    c->x = static_cast<uint16_t>(rng() & (c->xf ? 0xff : 0xffff));
    c->y = static_cast<uint16_t>(rng() & (c->xf ? 0xff : 0xffff));
    c->dp = 0;
    c->db = 0x7e;
    c->i = true;
    states.push_back(*c);
  }
  // A bare bus over the test bus's memory, so that the figures show the cost of the
  // instructions rather than of the test bus's trace and hooks. Loops in the random code end
  // with the frame, 2000 cycles into each call.
  static uint8_t* mem;
  static uint64_t cycles, limit;
  mem = m.bus.mem.data();
  struct Bare {
    static void tick() {
      if (++cycles == limit) rcTest_frames++;
    }
    static uint8_t read(void*, uint32_t adr) {
      tick();
      return mem[adr & 0xffffff];
    }
    static void write(void*, uint32_t adr, uint8_t val) {
      tick();
      if (!(adr & 0x8000) || ((adr >> 16) & 0x7e) == 0x7e) mem[adr & 0xffffff] = val;
    }
    static void idle(void*, bool) { tick(); }
  };
  for (Cpu& c : states) {
    c.read = Bare::read;
    c.write = Bare::write;
    c.idle = Bare::idle;
  }
  using Clock = std::chrono::steady_clock;
  uint64_t pageInsns = 0;
  std::vector<uint64_t> counts(states.size());
  auto t0 = Clock::now();
  for (int r = 0; r < rounds; r++) {
    for (size_t i = 0; i < states.size(); i++) {
      *m.bus.cpu = states[i];
      limit = cycles + 2000;
      RcChunkFn fn = m.pageFn();
      uint64_t c0 = rc_icount;
      fn(m.bus.cpu);
      counts[i] = rc_icount - c0;
      pageInsns += counts[i];
    }
  }
  auto t1 = Clock::now();
  uint64_t interpInsns = 0;
  for (int r = 0; r < rounds; r++) {
    for (size_t i = 0; i < states.size(); i++) {
      *m.bus.cpu = states[i];
      for (uint64_t k = 0; k < counts[i]; k++) cpu_runOpcode(m.bus.cpu);
      interpInsns += counts[i];
    }
  }
  auto t2 = Clock::now();
  double pageNs = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(pageInsns);
  double interpNs = std::chrono::duration<double, std::nano>(t2 - t1).count() / static_cast<double>(interpInsns);
  std::printf("recomp_bench: %zu entries, %llu instructions per path; page functions %.2f ns, interpreter %.2f ns "
              "per instruction (%.2fx)\n",
              states.size(), static_cast<unsigned long long>(pageInsns), pageNs, interpNs, interpNs / pageNs);
  return 0;
}
