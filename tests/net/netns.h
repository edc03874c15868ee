#pragma once
// Every socket of these tests lives in a network namespace of their own, with only the
// loopback interface up, so nothing they send can leave this machine. The namespace is
// entered before main runs (while the process has a single thread), by each test program.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace netns {

inline bool write_file(const char* path, const char* text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, text, std::strlen(text)) == (ssize_t)std::strlen(text);
  close(fd);
  return ok;
}

inline bool loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

// True when this process now runs in a fresh network namespace with loopback up.
inline bool enter() {
  if (unshare(CLONE_NEWNET) != 0) {
    // Not root: a user namespace of our own makes us root inside it.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    char map[64];
    write_file("/proc/self/setgroups", "deny");
    std::snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
    if (!write_file("/proc/self/uid_map", map)) return false;
    std::snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
    if (!write_file("/proc/self/gid_map", map)) return false;
  }
  return loopback_up();
}

// An IPv4 socket address; ip in host byte order.
inline sockaddr_in address(uint32_t ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(ip);
  return a;
}

}  // namespace netns

// Socket tests skip themselves when the namespace could not be made.
#define REQUIRE_NETNS(ok) \
  if (!(ok)) GTEST_SKIP() << "cannot create a network namespace; socket tests skipped"
