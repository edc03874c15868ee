#pragma once
// The rules of an address that the player types or the settings hold, wherever it is passed on.

#include <cstring>

// An IPv6 address, bracketed ("[::1]:7845") or bare ("::1"): online play's sockets and name
// lookups are IPv4 only, so such an address is refused with its own reason. A host name or an
// IPv4 address holds no brackets and at most one ':', before its port.
inline bool net_is_ipv6_text(const char* s) {
  if (std::strchr(s, '[') || std::strchr(s, ']')) return true;
  const char* colon = std::strchr(s, ':');
  return colon && std::strchr(colon + 1, ':');
}
// What the program says after such an address.
constexpr char net_ipv6_refusal[] = "is an IPv6 address; online play supports only IPv4 addresses and host names";

// What a join address may hold, in the dialog and wherever the program passes one on: a host
// name, an IPv4 address or a bracketed IPv6 address, each with an optional ":port" - letters,
// digits and ".-_:[]", 1 to 63 characters. A leading '-' would read as an option on the new
// copy's command line. (An IPv6 address is kept as the last host, and refused where it would
// be joined.)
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
