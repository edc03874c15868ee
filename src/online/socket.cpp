// Sockets for online play: Windows Sockets 2 with IP Helper on Windows, BSD sockets with
// getifaddrs elsewhere.

#include "online/socket.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <mstcpip.h>

#include <vector>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
// The kernel's own header: it knows the newer fields of tcp_info (the smallest round trip).
#include <linux/tcp.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using native = SOCKET;
// INVALID_SOCKET and NET_NO_SOCKET belong to different types, an unsigned handle and a signed
// integer, so the "none" value is mapped by name in both directions and does not rest on how a
// cast widens it.
inline native nat(NetSocket s) { return s == NET_NO_SOCKET ? INVALID_SOCKET : (SOCKET)s; }
inline NetSocket wrap(native s) { return s == INVALID_SOCKET ? NET_NO_SOCKET : (NetSocket)s; }
#else
using native = int;
inline native nat(NetSocket s) { return (int)s; }
// Every negative result becomes the one value NET_NO_SOCKET, so callers compare against a single
// constant on both platforms.
inline NetSocket wrap(native s) { return s < 0 ? NET_NO_SOCKET : (NetSocket)s; }
#endif

#ifdef _WIN32
using addr_len = int;
#else
using addr_len = socklen_t;
#endif

// A socket-level option that holds an int; false when it cannot be read.
bool int_option(NetSocket s, int name, int* out) {
  addr_len len = sizeof *out;
  return getsockopt(nat(s), SOL_SOCKET, name, (char*)out, &len) == 0;
}

// Takes the address and port in host byte order, as every function here does, and turns them round
// once. The port is cut to 16 bits, so 65536 would become 0.
sockaddr_in make_addr(uint32_t ip, int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons((uint16_t)port);
  return a;
}

}  // namespace

// On Windows this must have succeeded before any other socket call is made; elsewhere there is
// nothing to prepare.
bool sock_startup() {
#ifdef _WIN32
  WSADATA d;
  return WSAStartup(MAKEWORD(2, 2), &d) == 0;
#else
  return true;
#endif
}

// Read it straight after the call that failed: a later system call may overwrite the value.
int sock_error() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

// Tells "nothing to do yet" on a nonblocking socket from a real failure; both come back from the
// send and receive functions as -1.
bool sock_would_block(int err) {
#ifdef _WIN32
  return err == WSAEWOULDBLOCK;
#else
  return err == EAGAIN || err == EWOULDBLOCK;
#endif
}

// EPIPE belongs here because sock_send suppresses the signal, so writing to a connection that is
// already gone arrives as this error.
bool sock_reset(int err) {
#ifdef _WIN32
  return err == WSAECONNRESET || err == WSAECONNABORTED;
#else
  return err == ECONNRESET || err == ECONNABORTED || err == EPIPE;
#endif
}

NetSocket sock_open(bool udp) {
#ifdef _WIN32
  // Not inherited by a new copy of the program, which must be able to bind the same ports.
  return wrap(WSASocketW(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP, nullptr, 0,
                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
#else
  // Close-on-exec is set in the same call that makes the socket, so no other thread can start a
  // program in between that inherits it.
  return wrap(socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0));
#endif
}

void sock_close(NetSocket s) {
  // Closing "none" does nothing, so cleanup code need not check first.
  if (s == NET_NO_SOCKET) return;
#ifdef _WIN32
  closesocket(nat(s));
#else
  // Not repeated on EINTR, unlike the reads and writes: Linux has released the descriptor by then,
  // and a second close could hit one that another thread has just been given.
  close(nat(s));
#endif
}

// Closes only the sending direction. The partner still receives what is queued and then sees the
// end of the stream, while this side can go on reading.
void sock_shutdown_send(NetSocket s) {
#ifdef _WIN32
  shutdown(nat(s), SD_SEND);
#else
  shutdown(nat(s), SHUT_WR);
#endif
}

bool sock_set_nonblock(NetSocket s, bool on) {
#ifdef _WIN32
  u_long v = on ? 1 : 0;
  return ioctlsocket(nat(s), FIONBIO, &v) == 0;
#else
  // The present flags are read first so that only O_NONBLOCK changes and the others stay as they
  // were.
  int fl = fcntl(nat(s), F_GETFL, 0);
  if (fl < 0) return false;
  return fcntl(nat(s), F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK) == 0;
#endif
}

// Without this the system may hold back a small message until the previous one is acknowledged,
// which would add up to a round trip to a button word. A failure is ignored, as the connection
// still works, only later.
void sock_set_nodelay(NetSocket s) {
  int one = 1;
  setsockopt(nat(s), IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
}

// These limits matter only while the socket is blocking. Zero means no limit on either platform,
// not an immediate return.
void sock_set_timeouts(NetSocket s, int recv_ms, int send_ms) {
#ifdef _WIN32
  DWORD r = (DWORD)recv_ms, w = (DWORD)send_ms;
  setsockopt(nat(s), SOL_SOCKET, SO_RCVTIMEO, (const char*)&r, sizeof r);
  setsockopt(nat(s), SOL_SOCKET, SO_SNDTIMEO, (const char*)&w, sizeof w);
#else
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval r{recv_ms / 1000, (recv_ms % 1000) * 1000};
  timeval w{send_ms / 1000, (send_ms % 1000) * 1000};
  setsockopt(nat(s), SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
  setsockopt(nat(s), SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w);
#endif
}

void sock_set_patient(NetSocket s, int outage_ms, int resend_ms) {
#ifdef _WIN32
  // Windows gives up after a few resends unless told how long to try, in whole seconds; its
  // resends back off all the same.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
  // Rounded up, so that a short time does not become 0: 500 ms gives 1 s, 60000 ms gives exactly
  // 60 s.
  DWORD secs = (DWORD)((outage_ms + 999) / 1000);
  setsockopt(nat(s), IPPROTO_TCP, TCP_MAXRT, (const char*)&secs, sizeof secs);
  (void)resend_ms;
#else
  // In milliseconds: how long sent data may stay unacknowledged before the system drops the
  // connection.
  unsigned timeout = (unsigned)outage_ms;
  setsockopt(nat(s), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
#ifndef TCP_RTO_MAX_MS
// The headers of the build may lack the name although the running kernel knows the option, so its
// number is supplied here.
#define TCP_RTO_MAX_MS 44
#endif
  // Older systems do not know the option and keep their own backed-off resends.
  int most = resend_ms;
  setsockopt(nat(s), IPPROTO_TCP, TCP_RTO_MAX_MS, &most, sizeof most);
#endif
}

// Has to be set before sock_bind to have any effect on it. The meaning differs: on Linux it lets a
// listener bind while old connections on the port are still timing out, on Windows it lets several
// sockets share a port that is in use.
bool sock_set_reuse(NetSocket s) {
  int one = 1;
  return setsockopt(nat(s), SOL_SOCKET, SO_REUSEADDR, (const char*)&one, sizeof one) == 0;
}

// Also to be set before sock_bind. On Windows it keeps another socket from binding the same port
// even when that one asks for reuse.
bool sock_set_exclusive(NetSocket s) {
#ifdef _WIN32
  int one = 1;
  return setsockopt(nat(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*)&one, sizeof one) == 0;
#else
  (void)s;  // without SO_REUSEADDR/SO_REUSEPORT a bound port is already exclusive
  return true;
#endif
}

// Without this option the system refuses to send a datagram to a broadcast address.
bool sock_set_broadcast(NetSocket s) {
  int one = 1;
  return setsockopt(nat(s), SOL_SOCKET, SO_BROADCAST, (const char*)&one, sizeof one) == 0;
}

// Drops the connection at once: unsent data is thrown away and the partner sees a reset, not an
// orderly end. The handle is closed here and must not be used again.
void sock_abort(NetSocket s) {
  if (s == NET_NO_SOCKET) return;
  linger l;
  std::memset(&l, 0, sizeof l);
  l.l_onoff = 1;  // and no time: the close resets the connection
  setsockopt(nat(s), SOL_SOCKET, SO_LINGER, (const char*)&l, sizeof l);
  sock_close(s);
}

// Keeps only datagrams that start with the four magic bytes and hold at least min_len bytes. With
// a count above 0, payload bytes 4 and 5 must also not both be zero, byte 6 must equal count and
// byte 7 must not exceed it. For count 3 the last two, read as one big-endian number, must lie
// between 0x0300 and 0x0303.
bool sock_keep_only(NetSocket s, const char magic[4], int min_len, int count) {
#ifdef __linux__
  // Run by the system on each datagram before it is queued, from the UDP header on.
  const uint32_t word = (uint32_t)(uint8_t)magic[0] << 24 | (uint32_t)(uint8_t)magic[1] << 16 |
                        (uint32_t)(uint8_t)magic[2] << 8 | (uint8_t)magic[3];
  // The filter's offsets include the 8-byte UDP header, so 8 is the first payload byte, 12 is byte
  // 4 and 14 is byte 6. A load beyond the end of the datagram ends the filter with a refusal. When
  // adding or removing a statement, recount every jump that passes over it.
  const uint32_t k = (uint32_t)count;
  // Jumps count from the next statement; every refusal lands on the last one.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, (uint32_t)(8 + min_len), 0, 9),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 8),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, word, 0, 7),
      BPF_JUMP(BPF_JMP | BPF_JA, k ? 0u : 5u, 0, 0),  // count 0 checks no more
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 14),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, k << 8, 0, 2),  // byte 6 = count, byte 7 <= count
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, k << 8 | k, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  // The length is counted in statements, not bytes. The kernel takes its own copy, so the local
  // array may go when the function returns.
  sock_fprog prog{(unsigned short)(sizeof code / sizeof code[0]), code};
  return setsockopt(nat(s), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
#else
  (void)s;
  (void)magic;
  (void)min_len;
  (void)count;
  // False tells the caller that the system sorts nothing out and that every datagram reaches the
  // queue.
  return false;
#endif
}

// Only a request: the system may round the size or cap it, and the result is not reported.
void sock_set_rcvbuf(NetSocket s, int bytes) {
  setsockopt(nat(s), SOL_SOCKET, SO_RCVBUF, (const char*)&bytes, sizeof bytes);
}

// Returns 0 when the socket has no partner or the address is not IPv4, so 0 means "unknown" here.
uint32_t sock_peer_ip(NetSocket s) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  addr_len len = sizeof a;
  if (getpeername(nat(s), (sockaddr*)&a, &len) != 0 || a.sin_family != AF_INET) return 0;
  return ntohl(a.sin_addr.s_addr);
}

// Address 0 binds to all of the machine's interfaces, and port 0 lets the system pick a free one.
bool sock_bind(NetSocket s, uint32_t ip, int port) {
  sockaddr_in a = make_addr(ip, port);
  return bind(nat(s), (const sockaddr*)&a, sizeof a) == 0;
}

bool sock_listen(NetSocket s, int backlog) { return listen(nat(s), backlog) == 0; }

NetSocket sock_accept(NetSocket s) {
  for (;;) {
#ifdef _WIN32
    SOCKET c = accept(nat(s), nullptr, nullptr);
    // Keeps the accepted connection out of child processes as well, as sock_open does for the
    // sockets it makes.
    if (c != INVALID_SOCKET) SetHandleInformation((HANDLE)c, HANDLE_FLAG_INHERIT, 0);
    return wrap(c);
#else
    int c = accept4(nat(s), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0 && errno == EINTR) continue;
    return wrap(c);
#endif
  }
}

// True means connected or under way, not that the partner has answered. On a nonblocking socket,
// wait with sock_wait for writing and then ask sock_connect_result how it ended.
bool sock_connect_start(NetSocket s, uint32_t ip, int port) {
  sockaddr_in a = make_addr(ip, port);
  if (connect(nat(s), (const sockaddr*)&a, sizeof a) == 0) return true;
  int e = sock_error();
#ifdef _WIN32
  return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
#else
  // An interrupted connect goes on in the background, so EINTR counts as started; calling connect
  // again would only report that one is already running.
  return e == EINPROGRESS || e == EINTR;
#endif
}

// Returns 1 when the socket is ready or has failed, 0 when the time ran out and -1 when the wait
// itself failed.
int sock_wait(NetSocket s, bool for_write, int ms) {
  // poll takes a negative time as "for ever", so a deadline already past must become 0.
  if (ms < 0) ms = 0;
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(nat(s), &set);
  fd_set err;
  FD_ZERO(&err);
  FD_SET(nat(s), &err);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  int r = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, &err, &tv);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // A failed connection shows in the error set; the caller reads SO_ERROR.
  return 1;
#else
  pollfd p{nat(s), (short)(for_write ? POLLOUT : POLLIN), 0};
  uint32_t start = sock_ticks();
  for (;;) {
    // After a signal only the rest of the time is waited: 30 ms into a wait of 100 leaves 70. The
    // unsigned difference stays right when the tick counter wraps.
    int left = ms - (int)(sock_ticks() - start);
    int r = poll(&p, 1, left < 0 ? 0 : left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // poll reports errors and hang-ups without being asked, so a failed connection counts as ready
    // too.
    return r > 0 ? 1 : 0;
  }
#endif
}

// Returns 0 once connected, otherwise the error. Reading SO_ERROR also clears it, so ask once and
// keep the answer.
int sock_connect_result(NetSocket s) {
  int err = 0;
  return int_option(s, SO_ERROR, &err) ? err : sock_error();
}

// May take fewer bytes than given; the caller has to send the rest from where the returned count
// ends.
int sock_send(NetSocket s, const void* data, int len) {
  for (;;) {
#ifdef _WIN32
    int r = send(nat(s), (const char*)data, len, 0);
    return r == SOCKET_ERROR ? -1 : r;
#else
    // MSG_NOSIGNAL turns a write to a closed connection into an error; by default the signal would
    // end the program.
    ssize_t r = send(nat(s), data, (size_t)len, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : (int)r;
#endif
  }
}

// 0 means that the partner has closed its sending side; -1 covers both a failure and nothing to
// read yet, which sock_would_block tells apart.
int sock_recv(NetSocket s, void* data, int len) {
  for (;;) {
#ifdef _WIN32
    int r = recv(nat(s), (char*)data, len, 0);
    return r == SOCKET_ERROR ? -1 : r;
#else
    ssize_t r = recv(nat(s), data, (size_t)len, 0);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : (int)r;
#endif
  }
}

int sock_sendto(NetSocket s, const void* data, int len, uint32_t ip, int port) {
  sockaddr_in a = make_addr(ip, port);
  for (;;) {
#ifdef _WIN32
    int r = sendto(nat(s), (const char*)data, len, 0, (const sockaddr*)&a, sizeof a);
    return r == SOCKET_ERROR ? -1 : r;
#else
    ssize_t r = sendto(nat(s), data, (size_t)len, MSG_NOSIGNAL, (const sockaddr*)&a, sizeof a);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : (int)r;
#endif
  }
}

int sock_recvfrom(NetSocket s, void* data, int len, uint32_t* ip) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  for (;;) {
#ifdef _WIN32
    int al = sizeof a;
    int r = recvfrom(nat(s), (char*)data, len, 0, (sockaddr*)&a, &al);
    // A datagram longer than the buffer is taken off the queue and cut to it, as elsewhere;
    // only the call reports it as an error, which must not end the reading of the rest.
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) r = len;
    if (r == SOCKET_ERROR) return -1;
#else
    // Set anew on every turn, because the call overwrites it with the size of the address it
    // stored.
    socklen_t al = sizeof a;
    ssize_t r = recvfrom(nat(s), data, (size_t)len, 0, (sockaddr*)&a, &al);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
#endif
    if (ip) *ip = ntohl(a.sin_addr.s_addr);
    return (int)r;
  }
}

// Datagram i lands at bufs + i * size, with its length in lens[i] and its sender in ips[i], so
// bufs needs max * size bytes. Returns how many were read, 0 when nothing was waiting and -1 on an
// error.
int sock_recvfrom_batch(NetSocket s, uint8_t* bufs, int size, int max, int* lens, uint32_t* ips) {
#ifdef __linux__
  // One call for the whole batch: under a flood the calls, not the bytes, are the cost.
  constexpr int kMax = 64;
  // At most 64 per call on Linux, whatever the caller asks for, so a full batch may leave more in
  // the queue.
  if (max > kMax) max = kMax;
  mmsghdr m[kMax];
  iovec io[kMax];
  sockaddr_in from[kMax];
  std::memset(m, 0, sizeof(mmsghdr) * (size_t)max);
  for (int i = 0; i < max; i++) {
    io[i] = iovec{bufs + (size_t)i * (size_t)size, (size_t)size};
    m[i].msg_hdr.msg_iov = &io[i];
    m[i].msg_hdr.msg_iovlen = 1;
    m[i].msg_hdr.msg_name = &from[i];
    m[i].msg_hdr.msg_namelen = sizeof from[i];
  }
  int n;
  do {
    // MSG_DONTWAIT makes the call return with what is there, even if the socket itself is
    // blocking.
    n = recvmmsg(nat(s), m, (unsigned)max, MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return sock_would_block(errno) ? 0 : -1;
  for (int i = 0; i < n; i++) {
    lens[i] = (int)m[i].msg_len;
    ips[i] = from[i].sin_family == AF_INET ? ntohl(from[i].sin_addr.s_addr) : 0;
  }
  return n;
#else
  int n = 0;
  // Needs a nonblocking socket: the loop stops before max only when a read fails.
  while (n < max) {
    int r = sock_recvfrom(s, bufs + (size_t)n * (size_t)size, size, &ips[n]);
    // Datagrams already read are handed over before any error is reported.
    if (r < 0) return n ? n : (sock_would_block(sock_error()) ? 0 : -1);
    lens[n++] = r;
  }
  return n;
#endif
}

// The longest result has 15 characters, so 16 bytes hold any address with its terminator.
void sock_dotted(uint32_t ip, char* out, int len) {
  std::snprintf(out, (size_t)len, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 255, ip >> 8 & 255, ip & 255);
}

// Looks up names as well as numeric addresses and blocks until the lookup ends. Only the first
// result is used, and the outputs are written only when the function returns true.
bool sock_resolve(const char* host, const char* port, uint32_t* ip, int* port_out) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, port, &hints, &res) != 0 || !res) return false;
  bool ok = false;
  if (res->ai_family == AF_INET && res->ai_addrlen >= (int)sizeof(sockaddr_in)) {
    const sockaddr_in* a = (const sockaddr_in*)res->ai_addr;
    *ip = ntohl(a->sin_addr.s_addr);
    *port_out = ntohs(a->sin_port);
    ok = true;
  }
  freeaddrinfo(res);
  return ok;
}

// Wraps to 0 after 2^32 ms, about 49.7 days. Compare two ticks by their unsigned difference, never
// by which is larger.
uint32_t sock_ticks() {
#ifdef _WIN32
  return GetTickCount();
#else
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Computed in 64 bits and cut only at the end, so the wrap falls exactly at 2^32: 5 s and
  // 250000000 ns give 5250.
  return (uint32_t)((uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u);
#endif
}

// Processor time used by the calling thread, not time passed: it stands still while the thread
// sleeps. Only differences taken on the same thread mean anything.
int64_t sock_thread_us() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return -1;
  // FILETIME counts steps of 100 ns, so ten of them make a microsecond: 25000 steps are 2500 us.
  auto us = [](const FILETIME& f) { return (int64_t)(((uint64_t)f.dwHighDateTime << 32 | f.dwLowDateTime) / 10); };
  return us(kernel) + us(user);
#else
  timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return -1;
  return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
#endif
}

#ifdef _WIN32
namespace {

// The system's record of a connection, version 0, as Windows 10 1703 and later give it. The
// program is built for older versions too, which lack the declaration; on them the call
// fails and the caller does without.
struct TcpInfo0 {
  // The system fills this record as raw bytes, so the order and width of the fields must stay as
  // they are; a field moved or dropped would shift all those after it.
  int State;
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);

// The input is the version of the record wanted. An answer shorter than the struct counts as
// failure, so callers never read fields that were not filled.
bool tcp_info(NetSocket s, TcpInfo0* info) {
  DWORD version = 0, got = 0;
  return WSAIoctl(nat(s), kSioTcpInfo, &version, sizeof version, info, sizeof *info, &got, nullptr, nullptr) == 0 &&
         got >= sizeof *info;
}

}  // namespace
#endif

// Prefers the smallest round trip seen, which queues along the way inflate least, and falls back
// to the smoothed one. Returns -1 when the system gives neither.
int64_t sock_rtt_us(NetSocket s) {
#ifdef _WIN32
  TcpInfo0 info;
  if (!tcp_info(s, &info)) return -1;
  // Both 0 and all bits set are treated as no smallest value measured yet.
  return info.MinRttUs && info.MinRttUs != ~0UL ? (int64_t)info.MinRttUs : (int64_t)info.RttUs;
#else
  tcp_info info;
  socklen_t len = sizeof info;
  // An older kernel fills only the front of the struct and says so in len; without this check the
  // fields behind it would be read uninitialised.
  if (getsockopt(nat(s), IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < sizeof info) return -1;
  return info.tcpi_min_rtt ? (int64_t)info.tcpi_min_rtt : (int64_t)info.tcpi_rtt;
#endif
}

int64_t sock_unacked(NetSocket s) {
#ifdef _WIN32
  // Windows counts what is in flight; while the partner reads, nothing stays unsent once
  // nothing is in flight.
  TcpInfo0 info;
  if (!tcp_info(s, &info)) return -1;
  return (int64_t)info.BytesInFlight;
#else
  // SIOCOUTQ counts everything not yet acknowledged, including bytes that have not been sent.
  int queued = 0;
  if (ioctl(nat(s), SIOCOUTQ, &queued) != 0) return -1;
  return queued;
#endif
}

// Returns 1 when sent data goes unanswered, 0 when not and -1 when the system cannot tell. A send
// window of 0 is excluded: there the partner's buffer is full, so it is the partner that does not
// read, not the link that is out.
int sock_link_dark(NetSocket s) {
#ifdef _WIN32
  TcpInfo0 info;
  if (!tcp_info(s, &info)) return -1;
  return info.BytesInFlight > 0 && info.SndWnd > 0;
#else
  // With bytes queued and the window open, a last acknowledgement 1600 ms ago gives 1, and one 400
  // ms ago gives 0.
  tcp_info info;
  socklen_t len = sizeof info;
  int queued = 0;
  if (getsockopt(nat(s), IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < sizeof info ||
      ioctl(nat(s), SIOCOUTQ, &queued) != 0)
    return -1;
  // A partner whose system throws away what it has no memory for still acknowledges now and
  // then; a link that is out says nothing at all.
  return queued > 0 && info.tcpi_snd_wnd > 0 && info.tcpi_last_ack_recv >= 1500;
#endif
}

// Lists the IPv4 addresses of interfaces that are up, loopback left out, one entry for each
// address, so an adapter may appear more than once. Stops at max entries and returns -1 when the
// system's list cannot be had.
int sock_adapters(sock_addr_entry* out, int max) {
  int n = 0;
#ifdef _WIN32
  ULONG size = 32768;
  std::vector<unsigned char> buf(size);
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG r = GetAdaptersAddresses(AF_INET, flags, nullptr, (IP_ADAPTER_ADDRESSES*)buf.data(), &size);
  // The failed call has put the size it needs into size, so one retry with a larger buffer
  // follows.
  if (r == ERROR_BUFFER_OVERFLOW) {
    buf.resize(size);
    r = GetAdaptersAddresses(AF_INET, flags, nullptr, (IP_ADAPTER_ADDRESSES*)buf.data(), &size);
  }
  if (r != NO_ERROR) return -1;
  for (IP_ADAPTER_ADDRESSES* a = (IP_ADAPTER_ADDRESSES*)buf.data(); a && n < max; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    char desc[256] = "";
    if (a->Description) WideCharToMultiByte(CP_UTF8, 0, a->Description, -1, desc, sizeof desc - 1, nullptr, nullptr);
    desc[sizeof desc - 1] = 0;
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u && n < max; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      const sockaddr_in* sin = (const sockaddr_in*)u->Address.lpSockaddr;
      out[n].ip = ntohl(sin->sin_addr.s_addr);
      out[n].prefix = u->OnLinkPrefixLength;
      // Copies all 256 bytes, so desc in the entry must be at least that large.
      std::memcpy(out[n].desc, desc, sizeof desc);
      n++;
    }
  }
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  for (ifaddrs* a = list; a && n < max; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    out[n].ip = ntohl(((const sockaddr_in*)a->ifa_addr)->sin_addr.s_addr);
    uint32_t m = a->ifa_netmask ? ntohl(((const sockaddr_in*)a->ifa_netmask)->sin_addr.s_addr) : 0;
    // The prefix is the number of leading one bits in the mask: 0xFFFFFF00 gives 24, and a missing
    // mask gives 0. The bound of 32 keeps the shift within the word.
    int p = 0;
    while (p < 32 && (m & (0x80000000u >> p))) p++;
    out[n].prefix = p;
    std::snprintf(out[n].desc, sizeof out[n].desc, "%s", a->ifa_name ? a->ifa_name : "");
    n++;
  }
  // Freed only now because the addresses and names read above lie inside the list; the entries
  // hold copies.
  freeifaddrs(list);
#endif
  return n;
}

void sock_computer_name(char* out, int n) {
  if (n <= 0) return;
  // Set first, so a failed lookup leaves an empty string and not whatever the buffer held.
  out[0] = 0;
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
  DWORD len = sizeof name;
  if (GetComputerNameA(name, &len)) std::snprintf(out, (size_t)n, "%s", name);
#else
  char name[256] = "";
  // One byte is held back because a name that is cut may come without a terminator; the last byte
  // stays 0 from the initialiser.
  if (gethostname(name, sizeof name - 1) == 0) std::snprintf(out, (size_t)n, "%s", name);
#endif
}
