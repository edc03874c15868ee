/*
 * Checks a dialog's choice, then writes it as command line words into args and saves the settings
 * it touched. Each refusal prints its reason and returns before a global is written, so a refused
 * choice leaves the settings as they were.
 */
#include "menus/menus.h"

#include <cstdio>
#include <cstring>

#include "app/options.h"
#include "app/settings.h"
#include "online/address.h"

bool menu_takeChoice(const menu_choice* mc, char* args, size_t n) {
  if (mc->mode == MENU_HOST) {
    if (!options_isPort(mc->port)) {
      std::printf("online: %d is not a port number (1-65535)\n", mc->port);
      return false;
    }
    g_cfgPort = mc->port;
    g_cfgDelay = mc->delay;
    std::snprintf(args, n, "--host %d --delay %d", mc->port, mc->delay);
  } else {
    char addr[64];
    size_t len = strnlen(mc->addr, sizeof mc->addr);
    if (len >= sizeof addr) len = 0;  // no terminator: nothing trustworthy to cut it to
    std::memcpy(addr, mc->addr, len);
    addr[len] = 0;
    if (net_is_ipv6_text(addr)) {
      std::printf("online: %s %s\n", addr, net_ipv6_refusal);
      return false;
    }
    if (!net_is_host_text(addr)) {
      std::printf("online: \"%s\" is not a host name or address\n", addr);
      return false;
    }
    // An address that carries its own port goes on unchanged. Otherwise the port field is checked
    // and appended: pc1 with 7000 gives "--join pc1:7000".
    if (net_port_colon(addr)) {
      std::snprintf(args, n, "--join %s", addr);
    } else {
      if (!options_isPort(mc->port)) {
        std::printf("online: %d is not a port number (1-65535)\n", mc->port);
        return false;
      }
      std::snprintf(args, n, "--join %s:%d", addr, mc->port);
    }
    std::memcpy(g_lastHost, addr, len + 1);
  }
  settings_save(mc->mode == MENU_HOST ? kCfgPort | kCfgDelay : kCfgLastHost);
  return true;
}
