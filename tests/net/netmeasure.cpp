// Measures online play as a player sees it, for scripts/net-attacks.sh: a host that plays the
// synthetic game at 60 frames a second and counts how much of its own game it kept, and a
// guest that tries to join once a second until it is in.
//
//   vlt_netmeasure host PORT SECONDS IMAGE [DELAY]
//                                            prints "host: kept F of N frames (P %), ..."
//                                            (input delay 2 frames unless given)
//   vlt_netmeasure guest HOST:PORT SECONDS IMAGE
//                                            prints "guest: in after S s (T tries)" or
//                                            "guest: not in after S s (T tries)"
//
// The host's game is what it keeps of its frames: a start of lockstep takes it back to the
// image sent, and a partner lost before its first second brings it back to where it was.

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "online/session.h"
#include "snes.h"

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> d;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
  }
  return d;
}

Snes* console(const std::vector<uint8_t>& rom) {
  Snes* s = snes_init();
  snes_loadRom(s, rom.data(), (int)rom.size());
  return s;
}

constexpr double kFps = 60.0988;

int host(int port, double seconds, Snes* snes, int delay) {
  static Net n;
  n = Net{};
  n.listen_sock = n.sock = -1;
  if (!net_host_listen(&n, port, delay)) return 1;
  auto t0 = Clock::now();
  // Frames of the host's own game: every frame run adds one; a start takes back those run
  // since its image was taken, and a partner lost before its first second gives back the
  // count at the start.
  long kept = 0, at_image = 0, at_start = 0, slots = 0;
  bool sending = false, was_playing = false;
  double first_partner = -1;
  uint32_t partners = 0;
  while (since(t0) < seconds) {
    slots++;
    std::this_thread::sleep_until(t0 + std::chrono::microseconds((long)(slots * 1e6 / kFps)));
    if (n.state == NET_HOST_WAITING) {
      bool back = n.take_back;
      net_host_poll(&n, snes);
      if (back) kept = at_start;
      if (n.tx && !sending) at_image = kept;
      sending = n.tx != nullptr;
    }
    if (n.state == NET_PLAYING) {
      if (!was_playing) {
        at_start = kept;
        kept = at_image;
        partners++;
        if (first_partner < 0 && n.peer_ip == 0x0A4D0002) first_partner = since(t0);
      }
      was_playing = true;
      uint16_t p1, p2;
      // The frame waits for the partner's word as long as this slot lasts.
      bool ran = false;
      for (auto slot = Clock::now(); !ran && n.state == NET_PLAYING && since(slot) < 1 / kFps;) {
        ran = net_next_frame(&n, 0, &p1, &p2);
        if (!ran) net_wait(&n, 2);
      }
      if (!ran) continue;
      snes_runFrame(snes);
      net_after_frame(&n, snes);
      kept++;
    } else {
      was_playing = false;
      snes_runFrame(snes);
      kept++;
    }
  }
  double expect = seconds * kFps;
  std::printf("host: kept %ld of %.0f frames (%.1f %%), %u starts, honest guest seated at %.1f s\n", kept, expect,
              100.0 * kept / expect, partners, first_partner);
  std::fflush(stdout);
  net_close(&n);
  return 0;
}

int guest(const char* where, double seconds, Snes* snes) {
  auto t0 = Clock::now();
  int tries = 0;
  static Net n;
  while (since(t0) < seconds) {
    tries++;
    n = Net{};
    n.listen_sock = n.sock = -1;
    if (net_join(&n, where, snes, 2000)) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (n.state != NET_PLAYING) {
    std::printf("guest: not in after %.1f s (%d tries)\n", since(t0), tries);
    return 1;
  }
  double in = since(t0);
  // It plays as a guest does until its time is up, and says when it was in.
  long frames = 0;
  while (since(t0) < seconds && n.state == NET_PLAYING) {
    uint16_t p1, p2;
    if (!net_next_frame(&n, 0, &p1, &p2)) {
      net_wait(&n, 2);
      continue;
    }
    snes_runFrame(snes);
    net_after_frame(&n, snes);
    frames++;
  }
  std::printf("guest: in after %.1f s (%d tries), played %ld frames\n", in, tries, frames);
  std::fflush(stdout);
  net_close(&n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[1], "host") == 0)) {
    std::fprintf(stderr, "usage: vlt_netmeasure host PORT SECONDS IMAGE [DELAY] | guest HOST:PORT SECONDS IMAGE\n");
    return 2;
  }
  std::vector<uint8_t> rom = read_file(argv[4]);
  if (rom.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[4]);
    return 2;
  }
  net_rom_crc = (uint32_t)crc32(0, rom.data(), (uInt)rom.size());
  net_startup();
  Snes* snes = console(rom);
  int r = std::strcmp(argv[1], "host") == 0 ? host(std::atoi(argv[2]), std::atof(argv[3]), snes, argc == 6 ? std::atoi(argv[5]) : 2)
                                            : guest(argv[2], std::atof(argv[3]), snes);
  snes_free(snes);
  return r;
}
