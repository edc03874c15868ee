// The network self-test (two copies play the bot in lockstep on one PC) and the listing of
// games announced on the network.

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "modes/modes.h"
#include "online/discovery.h"
#include "online/session.h"
#include "play/play.h"
#include "play/run.h"
#include "snes.h"

int modeNetTest(const char* role, const char* where, uint32_t frames) {
  if (!net_startup()) {
    std::printf("winsock failed\n");
    return 1;
  }
  Snes* snes = newSnes();
  static Net net;
  net = Net{};
  net.listen_sock = net.sock = -1;
  bool host = role && std::strcmp(role, "host") == 0;
  if (host) {
    if (!net_host_listen(&net, std::atoi(where), g_netDelay)) {
      snes_free(snes);
      return 1;
    }
    // The game runs at its own pace while nobody comes; a caller wakes the wait early.
    for (uint32_t f = 0; !net_host_poll(&net, snes); f++) {
      applyBot(snes, f);
      runFrame(snes, hookRecomp);
      net_wait(&net, 16);
    }
  } else {
    // The guest presses other buttons than the host.
    g_rng = 777;
    if (!net_join(&net, where, snes, 10000)) {
      snes_free(snes);
      return 1;
    }
  }
  uint32_t f = 600;
  while (net.state == NET_PLAYING && net.frame < frames) {
    uint16_t p1 = 0, p2 = 0;
    if (!net_next_frame(&net, botButtons(f), &p1, &p2)) {
      net_wait(&net, 10);
      continue;
    }
    f++;
    applyButtons(snes, 1, p1);
    applyButtons(snes, 2, p2);
    runFrame(snes, hookRecomp);
    net_after_frame(&net, snes);
  }
  std::printf("nettest %s: %u lockstep frames, %u desyncs, final RAM hash %08x\n", role, net.frame, net.desyncs,
              ramHash(snes));
  // The partner may still need our last words to finish its own frames.
  SDL_Delay(1500);
  // A run cut short by a lost partner is a failure, however well the frames it played agreed.
  bool passed = net.frame >= frames && net.desyncs == 0;
  net_close(&net);
  snes_free(snes);
  return passed ? 0 : 1;
}

int modeFindHosts(uint32_t seconds) {
  char me[64];
  int rad = 0;
  lan_best_address(me, sizeof me, &rad);
  std::printf("this PC: %s%s\n", me, rad ? " (Radmin VPN)" : "");
  if (lan_listen() != 0) {
    std::printf("cannot listen for games (another copy is searching)\n");
    return 1;
  }
  lan_game g[LAN_MAX_LISTED];
  int n = 0;
  for (uint64_t i = 0; i < (uint64_t)seconds * 10; i++) {
    SDL_Delay(100);
    n = lan_poll(g, LAN_MAX_LISTED);
  }
  for (int i = 0; i < n; i++)
    std::printf("found: %s at %s:%d, %d of %d players\n", g[i].name, g[i].addr, g[i].port, g[i].joined, g[i].total);
  if (n == 0) std::printf("no games found\n");
  lan_listen_stop();
  return 0;
}
