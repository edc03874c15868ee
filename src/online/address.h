#pragma once
// The rules of an address that the player types or the settings hold, wherever it is passed on.

#include <cstring>

// What a join address may hold, in the dialog and wherever the program passes one on: a host
// name, an IPv4 address or a bracketed IPv6 address, each with an optional ":port" - letters,
// digits and ".-_:[]", 1 to 63 characters. A leading '-' would read as an option on the new
// copy's command line.
inline bool net_is_host_text(const char* s) {
  if (s[0] == '-') return false;
  int n = 0;
  for (; s[n]; n++) {
    char c = s[n];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok || n >= 63) return false;
  }
  return n > 0;
}

// The ':' before an address's port: the last one, unless it lies inside a bracketed IPv6
// address; null when there is no port.
inline const char* net_port_colon(const char* addr) {
  const char* colon = std::strrchr(addr, ':');
  const char* bracket = std::strrchr(addr, ']');
  return colon && (!bracket || colon > bracket) ? colon : nullptr;
}
