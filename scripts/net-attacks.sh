#!/usr/bin/env bash
# Online play against hostile callers, measured as a player sees it. Every run lives in
# network namespaces of its own (made by vlt_linksim, or by unshare), and sends nothing
# outside them.
#
#   bash scripts/net-attacks.sh [BUILD_DIR] [SECONDS]     (default out/rel, 60)
#
# Play: the host and the callers sit on the two ends of a link of 30 ms each way and
# 1 Mbit/s (vlt_linksim); the attackers send from addresses 10.77.1.x, the honest guest from
# 10.77.0.2 and tries again a second after each failed try, from 5 s after the attack began.
# For each attack it prints what the host kept of its game, when the honest guest got in and
# how many bytes the host wrote.
# Discovery: in one namespace, a real host announcing twice a second, fakes as named, and
# ten listings of `vlt_dev --find-hosts 5`; the listener's processor time under the flood.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-out/rel}
secs=${2:-60}
m=$PWD/$build/tests/net/vlt_netmeasure
link=$PWD/$build/tests/net/vlt_linksim
dev=$PWD/$build/tests/devmodes/vlt_dev
img=$PWD/$build/asm/game.sfc
att=$PWD/tests/net/attacks.py
for f in "$m" "$link" "$dev" "$img"; do
  [ -e "$f" ] || { echo "missing $f (build vlt_netmeasure, vlt_linksim and vlt_dev in $build)"; exit 1; }
done
crc=$(python3 -c 'import sys, zlib; print(hex(zlib.crc32(open(sys.argv[1], "rb").read())))' "$img")
out=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "output kept in $out" || trap 'rm -rf "$out"' EXIT

addrs() {  # N addresses of the attackers' side
  local n=$1 list=""
  for i in $(seq 10 $((9 + n))); do list="$list${list:+,}10.77.1.$i"; done
  echo "$list"
}

# play NAME KIND ADDRESSES CONNECTIONS: one attack over the link, with the honest guest.
# ONLY=PATTERN runs only the cases whose names match it.
play() {
  local name=$1 kind=$2 n=$3 conns=$4 list
  [[ $name == ${ONLY:-*} ]] || return 0
  list=$(addrs "$n")
  local a="ip route add 10.77.1.0/24 dev vlt0; $m host 7845 $secs $img > $out/$name.host"
  local b="for ip in \$(echo $list | tr , ' '); do ip addr add \$ip/32 dev vlt0; done;"
  [ "$kind" = none ] || b="$b python3 $att $kind 10.77.0.1:7845 $crc $secs $list $conns > $out/$name.att 2>&1 &"
  b="$b sleep 5; $m guest 10.77.0.1:7845 $((secs - 6)) $img > $out/$name.guest; wait"
  "$link" --delay 30 --rate 1000 --seconds $((secs + 2)) --warmup 0 -- sh -c "$a" -- sh -c "$b" > /dev/null
  local bytes
  bytes=$(grep -c '' "$out/$name.host" || true)
  printf '%-28s %s | %s | host wrote %s lines, %s bytes\n' "$name" "$(grep '^host:' "$out/$name.host")" \
    "$(grep '^guest:' "$out/$name.guest" || echo 'guest: no report')" "$bytes" "$(grep -v '^host:' "$out/$name.host" | wc -c)"
}

echo "== play, ${secs} s over 30 ms / 1 Mbit/s =="
play honest none 1 1
play queue-1addr-5conn queue 1 5
play play1.5s-1addr-3conn play:1.5 1 3
play word-then-stall-1addr play:0 1 3
play blind-bad-1addr-5conn blind 1 5
play blindread-bad-1addr blindread 1 3
play word-then-stall-50addr play:0 50 1
play blind-bad-50addr blind 50 1
play blindread-bad-50addr blindread 50 1

echo "== discovery =="
cat > "$out/disc.py" <<'EOF'
import os, random, socket, struct, subprocess, sys, threading, time
dev, case = sys.argv[1], sys.argv[2]
os.system("ip link set lo up")
for i in range(1, 201):
    os.system("ip addr add 127.0.%d.%d/32 dev lo 2>/dev/null" % (5 + i // 250, 1 + i % 250))
stop = time.time() + 90
def announce(src, port, name):
    d = bytearray(40); d[0:4] = b"VLT "; d[4:6] = struct.pack("<H", port); d[6] = 2; d[7] = 1
    d[8:8 + len(name)] = name
    return bytes(d)
def real():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0))
    while time.time() < stop:
        s.sendto(announce("127.0.0.1", 7845, b"real"), ("127.0.0.1", 7847)); time.sleep(0.5)
def steady(srcs, per):
    socks = []
    for a in srcs:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((a, 0)); socks.append(s)
    while time.time() < stop:
        for s in socks:
            for k in range(per): s.sendto(announce("", 9000 + k, b"fake"), ("127.0.0.1", 7847))
        time.sleep(0.1)
def flood(rate):
    socks = []
    for i in range(1, 201):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.%d.%d" % (5 + i // 250, 1 + i % 250), 0)); socks.append(s)
    t0 = time.time(); sent = 0
    while time.time() < stop:
        for s in socks:
            s.sendto(announce("", random.randint(1, 65535), b"fake"), ("127.0.0.1", 7847)); sent += 1
        ahead = sent / rate - (time.time() - t0)
        if ahead > 0: time.sleep(ahead)
threading.Thread(target=real, daemon=True).start()
if case == "steady64":
    threading.Thread(target=steady, args=(["127.0.5.%d" % i for i in range(1, 9)], 8), daemon=True).start()
elif case == "forged8":
    threading.Thread(target=steady, args=(["127.0.0.1"], 8), daemon=True).start()
elif case == "flood200":
    for _ in range(2): threading.Thread(target=flood, args=(10000,), daemon=True).start()
time.sleep(1)
listed = 0
for run in range(10):
    r = subprocess.run([dev, "--find-hosts", "5"], capture_output=True, text=True, cwd="/tmp")
    listed += "found: real at 127.0.0.1:7845" in r.stdout
ticks = ""
if case in ("none", "flood200"):
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S", dev, "--find-hosts", "5"], capture_output=True, text=True, cwd="/tmp")
    u, s = r.stderr.strip().split()[-2:]
    ticks = ", listener %d ticks in 5 s" % round((float(u) + float(s)) * 100)
print("%-10s real host listed %d of 10%s" % (case, listed, ticks))
EOF
for c in none steady64 forged8 flood200; do
  [[ $c == ${ONLY:-*} ]] || continue
  unshare --net python3 "$out/disc.py" "$dev" "$c"
done
