// The session's throttled log: a few lines of a kind at once, then one now and then, with a
// count of those held back meanwhile.

#include "online/netlog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "online/session_internal.h"

namespace {

constexpr uint32_t kLogFull = (uint32_t)NET_LOG_BURST * NET_LOG_EVERY_MS;

// The allowance grows with time, up to a few lines' worth.
void log_refill(NetLogKind* k, uint32_t now) {
  k->credit = (uint32_t)std::min<uint64_t>(kLogFull, (uint64_t)k->credit + (now - k->at));
  k->at = now;
}

// Tells how many lines of the kind were held back, and since when.
void log_told(NetLogKind* k, uint32_t now) {
  if (k->held)
    std::printf("online: ...and %u more like that in %u s (%s)\n", k->held, (now - k->held_since + 999) / 1000,
                k->key);
  k->held = 0;
}

// The place of a kind: its own; else one that is as good as new (nothing held, the whole
// allowance); else the one with the most allowance, once it has told what it held. So however
// many kinds there are, none goes uncounted.
NetLogKind* log_kind(Net* n, const char* key, uint32_t now) {
  auto idle = [](const NetLogKind& k) { return !k.key[0] || (!k.held && k.credit == kLogFull); };
  NetLogKind* pick = nullptr;
  for (NetLogKind& k : n->log_kinds) {
    if (k.key[0] && std::strncmp(k.key, key, sizeof k.key - 1) == 0) return &k;
    if (k.key[0]) log_refill(&k, now);
    if (!pick || (idle(k) && !idle(*pick)) || (idle(k) == idle(*pick) && k.credit > pick->credit)) pick = &k;
  }
  if (pick->key[0]) log_told(pick, now);
  *pick = NetLogKind{};
  std::snprintf(pick->key, sizeof pick->key, "%s", key);
  pick->credit = kLogFull;
  pick->at = now;
  return pick;
}

}  // namespace

void net_log(Net* n, const char* key, const char* line) {
  uint32_t now = net_now_ms();
  NetLogKind* k = log_kind(n, key, now);
  log_refill(k, now);
  if (k->credit < (uint32_t)NET_LOG_EVERY_MS) {
    if (!k->held++) k->held_since = now;
    return;
  }
  k->credit -= NET_LOG_EVERY_MS;
  log_told(k, now);
  std::fputs(line, stdout);
}

void net_log_flush(Net* n, uint32_t now) {
  for (NetLogKind& k : n->log_kinds) {
    if (!k.key[0] || !k.held) continue;
    log_refill(&k, now);
    if (k.credit < (uint32_t)NET_LOG_EVERY_MS) continue;
    k.credit -= NET_LOG_EVERY_MS;
    log_told(&k, now);
  }
}
