// A link between two PCs, made in this machine: two network namespaces, each with one TUN
// interface (10.77.0.1 and 10.77.0.2), and this program carrying the IP packets between them
// with a delay, jitter, loss and an outage. It runs one command in each namespace, ends both
// after a number of seconds, and reports how smoothly each side sent its TCP data: online
// play sends one input word per frame, so a gap of more than a frame and 25 ms between two
// new segments of one side is a frame that came over 25 ms late. It also reads the input
// words out of both streams: the time between the two sides' words for one frame is how far
// one side's clock runs ahead of the other's.
//
// Its times (the warm-up, the outage, the end) count from the moment both sides' first input
// words pass, so that a machine slow to start the two games moves none of them into the time
// before play; a play that has not begun after two minutes is ended.
//
//   vlt_linksim [--delay MS] [--jitter MS] [--loss PERCENT] [--cut AT_S FOR_S] [--seconds S]
//               [--warmup S] [--rate KBIT] -- COMMAND_A ... -- COMMAND_B ...
//
// --rate makes each direction carry that many kilobits a second, a packet after another, with
// room for 300 ms of them waiting; more are dropped, as a router's queue drops them.
//
// With LINKSIM_SERIES set it also prints that lead for every second of play. It needs to be
// root in its user namespace (the tests enter one of their own first).

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec / 1e9;
}

struct Packet {
  double due;
  std::vector<uint8_t> data;
};

// One direction of the link: the packets on their way and what its TCP data looked like.
struct Direction {
  int in = -1, out = -1;  // read from, write to
  std::deque<Packet> queue;
  double last_due = 0;
  double free_at = 0;  // when the link has carried what waits (with --rate)
  bool any = false;
  uint32_t top = 0;      // end of the newest TCP data seen
  double last_new = -1;  // when it was seen
  int segments = 0, late = 0, dropped = 0;
  double worst = 0;
  std::vector<uint8_t> stream;  // the side's TCP data not yet read as messages
  std::vector<double> word_at;  // when the side's input word for each frame left; -1 = unknown
};

// Reads whole messages off the front of a side's stream; input words note their time.
void read_messages(Direction* d, double t) {
  size_t off = 0;
  while (d->stream.size() - off >= 5) {
    const uint8_t* m = d->stream.data() + off;
    uint32_t len = m[1] | m[2] << 8 | m[3] << 16 | (uint32_t)m[4] << 24;
    if (d->stream.size() - off < 5 + (size_t)len) break;
    if (m[0] == 3 && len == 6) {
      uint32_t f = m[5] | m[6] << 8 | m[7] << 16 | (uint32_t)m[8] << 24;
      if (f < 1000000) {
        if (d->word_at.size() <= f) d->word_at.resize(f + 1, -1);
        d->word_at[f] = t;
      }
    }
    off += 5 + len;
  }
  d->stream.erase(d->stream.begin(), d->stream.begin() + (long)off);
}

bool run(const char* cmd) { return std::system(cmd) == 0; }

// A fresh network namespace with loopback and one TUN interface at 10.77.0.<me>; the TUN's
// descriptor, and the namespace's in *ns.
int make_side(int me, int peer, int* ns) {
  if (unshare(CLONE_NEWNET) != 0) return -1;
  *ns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0 || *ns < 0) return -1;
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "vlt0");
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) return -1;
  char cmd[200];
  std::snprintf(cmd, sizeof cmd,
                "ip link set lo up && ip addr add 10.77.0.%d peer 10.77.0.%d dev vlt0 && ip link set vlt0 up", me,
                peer);
  if (!run(cmd)) return -1;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

pid_t start(int ns, std::vector<char*>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setns(ns, CLONE_NEWNET) != 0) _exit(127);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Notes a packet leaving one side: new TCP data extends the side's stream.
void observe(Direction* d, const uint8_t* p, size_t n, double t, double warm_from, double stop_at,
             double late_gap) {
  if (n < 40 || (p[0] >> 4) != 4 || p[9] != 6) return;
  size_t ihl = (p[0] & 15u) * 4;
  if (n < ihl + 20) return;
  const uint8_t* tcp = p + ihl;
  size_t total = (size_t)(p[2] << 8 | p[3]);
  size_t hl = (tcp[12] >> 4) * 4u;
  if (total < ihl + hl || total - ihl - hl == 0) return;
  uint32_t seq = (uint32_t)tcp[4] << 24 | tcp[5] << 16 | tcp[6] << 8 | tcp[7];
  uint32_t end = seq + (uint32_t)(total - ihl - hl);
  if (d->any && (int32_t)(end - d->top) <= 0) return;  // a resend
  // The part of it that is new, in order: a side sends its stream in order.
  uint32_t skip = d->any && (int32_t)(d->top - seq) > 0 ? d->top - seq : 0;
  const uint8_t* data = tcp + hl;
  if (!d->any && total - ihl - hl > 0) d->stream.clear();
  d->stream.insert(d->stream.end(), data + skip, data + (total - ihl - hl));
  read_messages(d, t);
  d->any = true;
  d->top = end;
  if (t >= warm_from && t <= stop_at && d->last_new >= warm_from) {
    double gap = t - d->last_new;
    d->segments++;
    if (gap > late_gap) d->late++;
    if (gap > d->worst) d->worst = gap;
  }
  d->last_new = t;
}

}  // namespace

int main(int argc, char** argv) {
  double delay = 0, jitter = 0, loss = 0, cut_at = -1, cut_for = 0, seconds = 10, warmup = 3, rate = 0;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--"); i++) {
    std::string a = argv[i];
    auto num = [&](double* v) {
      if (i + 1 < argc) *v = std::atof(argv[++i]);
    };
    if (a == "--delay") num(&delay);
    else if (a == "--jitter") num(&jitter);
    else if (a == "--loss") num(&loss);
    else if (a == "--seconds") num(&seconds);
    else if (a == "--warmup") num(&warmup);
    else if (a == "--rate") num(&rate);
    else if (a == "--cut") {
      num(&cut_at);
      num(&cut_for);
    }
  }
  std::vector<char*> cmd[2];
  for (int side = -1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--") && side < 1) {
      side++;
      continue;
    }
    if (side >= 0) cmd[side].push_back(argv[i]);
  }
  if (cmd[0].empty() || cmd[1].empty()) {
    std::fprintf(stderr, "usage: vlt_linksim [options] -- COMMAND_A ... -- COMMAND_B ...\n");
    return 2;
  }
  int ns[2];
  int tun[2] = {make_side(1, 2, &ns[0]), make_side(2, 1, &ns[1])};
  if (tun[0] < 0 || tun[1] < 0) {
    std::fprintf(stderr, "linksim: cannot make the two namespaces (%s)\n", std::strerror(errno));
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  double t0 = now_s();
  pid_t pid[2] = {start(ns[0], cmd[0]), start(ns[1], cmd[1])};
  Direction dir[2];  // 0: from A to B, 1: from B to A
  dir[0].in = tun[0], dir[0].out = tun[1];
  dir[1].in = tun[1], dir[1].out = tun[0];
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> unit(0, 1);
  const double late_gap = 1 / 60.0988 + 0.025;
  bool stopping = false;
  double p0 = -1;  // when both sides' first input words passed
  double stop_at = t0 + 120;
  int alive = 2;
  while (alive > 0) {
    double t = now_s();
    if (p0 < 0 && !dir[0].word_at.empty() && !dir[1].word_at.empty()) {
      p0 = t;
      stop_at = p0 + seconds;
    }
    double warm_from = p0 < 0 ? stop_at : p0 + warmup;
    // At the end the link goes first, so that neither side hears the other one end (which a
    // side slowed down by a busy machine would otherwise tell as a partner who left).
    if (!stopping && t >= stop_at) {
      stopping = true;
      for (Direction& d : dir) d.queue.clear();
      // A side that has ended is -1: kill(-1) would signal every process there is.
      for (pid_t p : pid)
        if (p > 0) kill(p, SIGTERM);
    }
    if (stopping && t >= stop_at + 10)
      for (pid_t p : pid)
        if (p > 0) kill(p, SIGKILL);
    for (int k = 0; k < 2; k++) {
      if (pid[k] > 0 && waitpid(pid[k], nullptr, WNOHANG) == pid[k]) {
        pid[k] = -1;
        alive--;
      }
    }
    // Deliver what is due, then wait for the next packet or the next delivery.
    double next = t + 0.005;
    for (Direction& d : dir) {
      while (!d.queue.empty() && d.queue.front().due <= t) {
        if (write(d.out, d.queue.front().data.data(), d.queue.front().data.size()) < 0) {
        }
        d.queue.pop_front();
      }
      if (!d.queue.empty() && d.queue.front().due < next) next = d.queue.front().due;
    }
    pollfd p[2] = {{tun[0], POLLIN, 0}, {tun[1], POLLIN, 0}};
    int ms = (int)((next - t) * 1000);
    poll(p, 2, ms < 0 ? 0 : ms);
    t = now_s();
    for (int k = 0; k < 2; k++) {
      Direction& d = dir[k];
      uint8_t buf[65536];
      for (ssize_t n; (n = read(d.in, buf, sizeof buf)) > 0;) {
        if (stopping) continue;
        observe(&d, buf, (size_t)n, t, warm_from, stop_at, late_gap);
        bool cut = cut_at >= 0 && p0 >= 0 && t >= p0 + cut_at && t < p0 + cut_at + cut_for;
        if (cut || unit(rng) * 100 < loss) {
          d.dropped++;
          continue;
        }
        double sent = t;
        if (rate > 0) {
          if (d.free_at - t > 0.3) {
            d.dropped++;
            continue;
          }
          sent = std::max(t, d.free_at) + (double)n * 8 / (rate * 1000);
          d.free_at = sent;
        }
        double due = sent + (delay + (unit(rng) * 2 - 1) * jitter) / 1000.0;
        // Jitter varies the time on the way, never the order.
        if (due < d.last_due) due = d.last_due;
        d.last_due = due;
        d.queue.push_back(Packet{due, std::vector<uint8_t>(buf, buf + n)});
      }
    }
  }
  double span = seconds - warmup;
  // How far A's clock runs ahead of B's: the median over the measured span, and the extremes.
  std::vector<double> lead;
  const Direction &a = dir[0], &b = dir[1];
  for (size_t f = 0; f < a.word_at.size() && f < b.word_at.size(); f++) {
    if (p0 < 0 || a.word_at[f] < p0 + warmup || b.word_at[f] < p0 + warmup || a.word_at[f] > stop_at || b.word_at[f] > stop_at)
      continue;
    lead.push_back((b.word_at[f] - a.word_at[f]) * 1000);
  }
  if (getenv("LINKSIM_SERIES")) {
    for (size_t f = 0; f + 60 < a.word_at.size() && f + 60 < b.word_at.size(); f += 60) {
      std::vector<double> l;
      for (size_t g = f; g < f + 60; g++)
        if (a.word_at[g] > 0 && b.word_at[g] > 0) l.push_back((b.word_at[g] - a.word_at[g]) * 1000);
      std::sort(l.begin(), l.end());
      if (!l.empty()) std::printf("%.0f ", l[l.size() / 2]);
    }
    std::printf("\n");
  }
  std::sort(lead.begin(), lead.end());
  if (!lead.empty())
    std::printf("linksim: side A leads side B by %.1f ms (median of %zu frames; 5th to 95th percentile %.1f to %.1f)\n",
                lead[lead.size() / 2], lead.size(), lead[lead.size() / 20], lead[lead.size() * 19 / 20]);
  for (int k = 0; k < 2; k++) {
    const Direction& d = dir[k];
    std::printf("linksim: side %c: %d new data segments, %d late (%.1f per 30 s), longest gap %.0f ms, %d packets "
                "dropped\n",
                k ? 'B' : 'A', d.segments, d.late, span > 0 ? d.late * 30.0 / span : 0.0, d.worst * 1000, d.dropped);
  }
  return 0;
}
