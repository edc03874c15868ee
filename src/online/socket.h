#pragma once
// The few socket calls that online play needs, the same on Windows Sockets and BSD sockets.
// Every call reports failure through its result; sock_error() gives the system's code.
// Handles are NetSocket (session.h), NET_NO_SOCKET when none is open.

#include <cstdint>

#include "online/session.h"

constexpr NetSocket NET_NO_SOCKET = -1;

bool sock_startup();                 // Windows Sockets 2.2; nothing to do elsewhere
int sock_error();                    // the last socket error of this thread
bool sock_would_block(int err);      // the error says "try again later"
bool sock_reset(int err);            // the error says the other side reset the connection
NetSocket sock_open(bool udp);       // an IPv4 TCP or UDP socket
void sock_close(NetSocket s);
// Closes with a reset: what is still unsent is thrown away at once, instead of the system
// holding it (and the connection) for a partner that may never read it.
void sock_abort(NetSocket s);
void sock_shutdown_send(NetSocket s);  // no more data from us; the partner reads an end
bool sock_set_nonblock(NetSocket s, bool on);
void sock_set_nodelay(NetSocket s);
// A connection that lives through an outage of up to `outage_ms`: the system keeps resending
// for that long and, where it can, at most `resend_ms` apart, so that both sides hear each
// other again soon after the link comes back instead of at a resend backed off for half a
// minute.
void sock_set_patient(NetSocket s, int outage_ms, int resend_ms);
void sock_set_timeouts(NetSocket s, int recv_ms, int send_ms);  // 0 = none
bool sock_set_reuse(NetSocket s);
bool sock_set_exclusive(NetSocket s);  // no other socket may share the address (Windows)
bool sock_set_broadcast(NetSocket s);
// Has the system itself throw away every datagram shorter than min_len or not beginning with
// the four bytes of magic, and, when count is not 0, every one whose bytes 4-5 are both zero,
// whose byte 6 is not count or whose byte 7 is above it, before it is queued, where it can
// (Linux); false where it cannot, and then everything still comes through.
bool sock_keep_only(NetSocket s, const char magic[4], int min_len, int count);
// Asks for a receive buffer of this size (the system may cap it).
void sock_set_rcvbuf(NetSocket s, int bytes);
uint32_t sock_peer_ip(NetSocket s);  // the connected partner's IPv4 address, host order; 0 when unknown
bool sock_bind(NetSocket s, uint32_t ip, int port);  // ip in host byte order
bool sock_listen(NetSocket s, int backlog);
NetSocket sock_accept(NetSocket s);  // NET_NO_SOCKET when none is pending (non-blocking)
// Starts a connection on a non-blocking socket; true when under way or made.
bool sock_connect_start(NetSocket s, uint32_t ip, int port);
// Waits up to ms for the socket to become readable (or writable); 1 ready, 0 time-out, -1 error.
int sock_wait(NetSocket s, bool for_write, int ms);
int sock_connect_result(NetSocket s);  // SO_ERROR after the socket became writable; 0 = connected
// One send or receive; the count, 0 for a closed peer (receive), -1 on error. Interrupted calls
// are retried, and a send never raises a signal on a connection the partner has closed.
int sock_send(NetSocket s, const void* data, int len);
int sock_recv(NetSocket s, void* data, int len);
int sock_sendto(NetSocket s, const void* data, int len, uint32_t ip, int port);
int sock_recvfrom(NetSocket s, void* data, int len, uint32_t* ip);
// Up to max waiting datagrams on a non-blocking socket, datagram i into bufs + i * size, with
// its length and sender; the count, 0 when none waits, -1 on another error.
int sock_recvfrom_batch(NetSocket s, uint8_t* bufs, int size, int max, int* lens, uint32_t* ips);
void sock_dotted(uint32_t ip, char* out, int len);  // ip (host byte order) as dotted text
// Resolves a host and port text to one IPv4 address; false when there is none.
bool sock_resolve(const char* host, const char* port, uint32_t* ip, int* port_out);

uint32_t sock_ticks();  // milliseconds, wrapping at 32 bits
int64_t sock_thread_us();  // processor time this thread has used, in microseconds; -1 when unknown

// The connection's smallest round trip seen so far in microseconds (or its smoothed one when
// the system keeps no minimum); -1 when the system does not say.
int64_t sock_rtt_us(NetSocket s);
// Bytes given to the connection that the partner has not acknowledged yet, sent or not;
// -1 when the system does not say.
int64_t sock_unacked(NetSocket s);
// What this side sent is unacknowledged, and the partner's system has said nothing for a second
// and a half though it last said it had room: the link is out, rather than the partner not
// reading. 1 yes, 0 no, -1 unknown. (Windows does not tell when the last acknowledgement came;
// there the room alone counts.)
int sock_link_dark(NetSocket s);

// One IPv4 address of an adapter that is up and not a loopback adapter.
struct sock_addr_entry {
  uint32_t ip;     // host byte order
  int prefix;      // on-link prefix length
  char desc[256];  // the adapter's description, UTF-8
};
// This PC's adapter addresses in the system's order; -1 when the list cannot be had.
int sock_adapters(sock_addr_entry* out, int max);
void sock_computer_name(char* out, int n);
