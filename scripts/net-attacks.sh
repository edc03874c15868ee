#!/usr/bin/env bash
# Online play against hostile callers, measured as a player sees it. Every run lives in
# network namespaces of its own (made by vlt_linksim, or by unshare), and sends nothing
# outside them.
#
#   bash scripts/net-attacks.sh [BUILD_DIR] [SECONDS]     (default out/rel, 60)
#   ONLY=PATTERN bash scripts/net-attacks.sh ...          only the cases whose names match
#
# Play: the host and the callers sit on the two ends of a link of 30 ms each way and
# 1 Mbit/s (vlt_linksim); the attackers send from addresses 10.77.1.x (and 10.77.2.x beyond
# 200 of them), the honest guest from 10.77.0.2 and tries again a second after each failed
# try, from 5 s after the attack began. For each attack it prints what the host kept of its
# game, when the honest guest got in and how many bytes the host wrote.
# Hiccups: an honest game stands still (the link cut, or the guest's program stopped) 30 s
# after it began, while a stranger knocks (from beside the host, or from behind the same
# link) or nobody does; it prints whether the game went on, and the host's lines about it.
# Discovery: in one namespace, a real host announcing twice a second, fakes as named, and
# ten listings of `vlt_dev --find-hosts 5`; the listener's processor time under the flood.
# Late links: an honest game over a link of 60 or 125 ms each way with jitter and loss while a
# stranger beside the host knocks every half second; whether the game went on, and at what pace.
# Early outages: the link cut 5, 10 or 15 s into an honest game while a stranger knocks.
# Neighbours: the honest guest in the same /24 as failing callers; idle callers each from a /24
# of its own; a second guest calling while a flood of connections hits a host that plays.
# The log: ten kinds of knocking, 20 connections a second for 10 minutes, and what the host
# wrote in each minute (only when named: ONLY=log).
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

addrs() {  # N addresses of the attackers' side; with NETS=1 each in a /24 of its own
  local n=$1 list=""
  for i in $(seq 0 $((n - 1))); do
    if [ -n "${NETS:-}" ]; then
      list="$list${list:+,}10.78.$i.10"
    else
      list="$list${list:+,}10.77.$((1 + i / 200)).$((10 + i % 200))"
    fi
  done
  echo "$list"
}
routes="ip route add 10.77.1.0/24 dev vlt0; ip route add 10.77.2.0/24 dev vlt0; ip route add 10.78.0.0/16 dev vlt0"
# With GUEST24=1 the honest guest calls from 10.77.1.250, in the attackers' own /24.
guest_from() {
  [ -n "${GUEST24:-}" ] && echo "ip addr add 10.77.1.250/32 dev vlt0; ip route replace 10.77.0.1/32 dev vlt0 src 10.77.1.250;"
  return 0
}

# play NAME KIND ADDRESSES CONNECTIONS [STAGGER [SECONDS]]: one attack over the link, with
# the honest guest.
play() {
  local name=$1 kind=$2 n=$3 conns=$4 stagger=${5:-0} secs=${6:-$secs} list
  [[ $name == ${ONLY:-*} ]] || return 0
  list=$(addrs "$n")
  local a="$routes; $m host 7845 $secs $img > $out/$name.host"
  local b="for ip in \$(echo $list | tr , ' '); do ip addr add \$ip/32 dev vlt0; done;"
  [ "$kind" = none ] || b="$b python3 $att $kind 10.77.0.1:7845 $crc $secs $list $conns $stagger > $out/$name.att 2>&1 &"
  b="$b $(guest_from) sleep 5; $m guest 10.77.0.1:7845 $((secs - 6)) $img > $out/$name.guest; wait"
  "$link" --delay 30 --rate 1000 --seconds $((secs + 2)) --warmup 0 -- sh -c "$a" -- sh -c "$b" > /dev/null
  local bytes
  bytes=$(grep -c '' "$out/$name.host" || true)
  printf '%-28s %s | %s | host wrote %s lines, %s bytes\n' "$name" "$(grep '^host:' "$out/$name.host")" \
    "$(grep '^guest:' "$out/$name.guest" || echo 'guest: no report')" "$bytes" "$(grep -v '^host:' "$out/$name.host" | wc -c)"
}

# hiccup NAME cut|pause SECONDS none|beside|behind [AT [RUN]]: an honest game that stands still
# that long AT s (30 unless given) after it began, while a stranger knocks from where it is
# told, or nobody does. (The guest is in about 3.5 s after the run begins.)
hiccup() {
  local name=$1 how=$2 dur=$3 who=$4 at=${5:-30} run=${6:-80} cut=""
  [[ $name == ${ONLY:-*} ]] || return 0
  local knock="sleep 10; python3 $att knock 10.77.0.1:7845 $crc $((run - 12))"
  local a="$routes; ip addr add 10.77.3.10/32 dev lo;"
  [ "$who" = beside ] && a="$a ($knock 10.77.3.10 > $out/$name.att 2>&1) &"
  a="$a $m host 7845 $run $img > $out/$name.host; wait"
  local b="ip addr add 10.77.1.10/32 dev vlt0;"
  [ "$who" = behind ] && b="$b ($knock 10.77.1.10 > $out/$name.att 2>&1) &"
  b="$b sleep 1; $m guest 10.77.0.1:7845 $((run - 3)) $img > $out/$name.guest &"
  if [ "$how" = cut ]; then
    cut="--cut $(python3 -c "print($at + ($at == 30 and 1 or 3.5))") $dur"
  else
    b="$b g=\$!; sleep $at; kill -STOP \$g; sleep $dur; kill -CONT \$g;"
  fi
  b="$b wait"
  "$link" --delay 30 --rate 1000 --seconds $((run + 2)) --warmup 0 $cut -- sh -c "$a" -- sh -c "$b" > /dev/null
  local lost
  lost=$(grep -o 'connection lost ([^)]*)' "$out/$name.host" | head -1 || true)
  printf '%-28s %s | %s | %s\n' "$name" "${lost:-played on}" "$(grep '^guest:' "$out/$name.guest" || echo 'guest: no report')" \
    "$(grep -o 'input is back after [0-9.]* s' "$out/$name.host" | head -1 || true)"
}

# late NAME DELAY JITTER LOSS SECONDS [INPUT_DELAY]: an honest game over a link of DELAY ms each
# way (JITTER ms either side, LOSS % of the packets lost), while a stranger beside the host
# knocks every half second from 10 s on.
late() {
  local name=$1 d=$2 j=$3 l=$4 run=$5 frames=${6:-3}
  [[ $name == ${ONLY:-*} ]] || return 0
  local a="$routes; ip addr add 10.77.3.10/32 dev lo; (sleep 10; python3 $att knock:0.5 10.77.0.1:7845 $crc \
    $((run - 12)) 10.77.3.10 > $out/$name.att 2>&1) & $m host 7845 $run $img $frames > $out/$name.host; wait"
  local b="ip addr add 10.77.1.10/32 dev vlt0; sleep 1; $m guest 10.77.0.1:7845 $((run - 3)) $img > $out/$name.guest"
  "$link" --delay "$d" --jitter "$j" --loss "$l" --rate 1000 --seconds $((run + 2)) --warmup 0 -- sh -c "$a" \
    -- sh -c "$b" > /dev/null
  local lost g
  lost=$(grep -o 'connection lost ([^)]*)' "$out/$name.host" | head -1 || true)
  g=$(grep '^guest:' "$out/$name.guest" || echo 'guest: no report')
  printf '%-28s %s | %s | %s\n' "$name" "${lost:-played on}" "$g" \
    "$(echo "$g" | python3 -c "import re,sys; m=re.search(r'in after ([0-9.]+) s.*played ([0-9]+)', sys.stdin.read()); \
print('%.1f fps' % (int(m.group(2)) / ($run - 4 - float(m.group(1)))) if m else '')")"
}

# flood NAME RATE [KBIT]: a host that plays with an honest guest gets RATE connections a second
# that say nothing, from 20 addresses, from 10 s on; a second guest calls at 20 s for 10 s. The
# link carries KBIT kilobits a second each way (1000 unless given): at 1 Mbit/s the handshakes
# of 2,000 connections a second alone are more than the link carries.
flood() {
  local name=$1 rate=$2 kbit=${3:-1000} run=60
  [[ $name == ${ONLY:-*} ]] || return 0
  local list
  list=$(addrs 20)
  local a="$routes; $m host 7845 $run $img > $out/$name.host"
  local b="for ip in \$(echo $list | tr , ' '); do ip addr add \$ip/32 dev vlt0; done; ip addr add 10.77.2.250/32 dev vlt0;"
  b="$b ($m guest 10.77.0.1:7845 $((run - 3)) $img > $out/$name.guest) & sleep 10;"
  b="$b python3 $att flood:$(python3 -c "print($rate / 20)") 10.77.0.1:7845 $crc 40 $list > $out/$name.att 2>&1 &"
  b="$b sleep 10; ip route replace 10.77.0.1/32 dev vlt0 src 10.77.2.250; t=\$(date +%s.%N);"
  b="$b $m guest 10.77.0.1:7845 10 $img > $out/$name.guest2; echo \"took \$(python3 -c \"import time; print(round(time.time() - \$t, 1))\")\" >> $out/$name.guest2; wait"
  "$link" --delay 30 --rate "$kbit" --seconds $((run + 2)) --warmup 0 -- sh -c "$a" -- sh -c "$b" > /dev/null
  local told
  told=$(grep -m1 -o 'online: \(no answer from\|the host is\)[^;]*' "$out/$name.guest2" || echo "no answer line")
  printf '%-28s %s | %s | second caller: %s, told on %s of %s tries\n' "$name" "$(grep '^host:' "$out/$name.host")" \
    "$(grep '^guest:' "$out/$name.guest" || echo 'guest: no report')" "$told" \
    "$(grep -c 'the host is already playing' "$out/$name.guest2" || true)" "$(grep -c 'connecting' "$out/$name.guest2")"
}

echo "== late links, a stranger knocking every 0.5 s =="
late rtt120-j15-l2 60 15 2 120
late rtt250-j30-l2 125 30 2 120
late rtt120-j15-l2-delay2 60 15 2 120 2
[ -n "${LONG:-}" ] && late rtt250-j30-l2-600s 125 30 2 600

echo "== early outages, a stranger knocking beside the host =="
for at in 5 10 15; do
  for d in 2.5 3 5; do hiccup "cut$d-at$at-beside" cut "$d" beside "$at" 45; done
done

echo "== hiccups of an honest game, 30 ms / 1 Mbit/s =="
for who in beside behind none; do
  for d in 1 1.5 3 5 10; do hiccup "cut$d-$who" cut "$d" "$who"; done
  for d in 2 3; do hiccup "pause$d-$who" pause "$d" "$who"; done
done
hiccup cut36-beside cut 36 beside
hiccup cut36-none cut 36 none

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
# Crowds of callers from addresses that have never failed: two hellos from each, idle, or
# with the first word after the image and then nothing.
for n in 50 64 100 250; do
  t=$([ $n -gt 100 ] && echo 125 || echo 65)
  play "crowd-idle-${n}addr" queue $n 2 0 $t
  play "crowd-word-${n}addr" play:0 $n 2 0 $t
done
# A few at a time, each reconnecting as soon as it is refused; and a chain of fresh
# addresses, two at a time, each playing 9 s and then standing still.
play blindread-bad-50addr-staggered blindread 50 1 0.3 90
play chain9s-50addr chain:9 50 2 0 90
play chain9s-250addr chain:9 250 2 0 90

echo "== callers beside attackers =="
GUEST24=1 play own24-fail-5addr-2conn play:0 5 2 0 90
GUEST24=1 play own24-fail-16addr play:0 16 1 0 90
NETS=1 play nets-idle-100 queue 100 2 0 125
NETS=1 play nets-idle-250 queue 250 2 0 125
# As many idle callers as the queue has places, one from each of as many networks: none is ever
# turned away, and the guest, who came after them, goes after them.
NETS=1 play nets-idle-64x1 queue 64 1 0 125
flood flood20 20
flood flood2000 2000
flood flood2000-100mbit 2000 100000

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
def paced(srcs, ports, rate):
    socks = []
    for a in srcs:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((a, 0)); socks.append(s)
    while time.time() < stop:
        for s in socks:
            for p in ports: s.sendto(announce("", p, b"fake" if p != 7845 else b"real"), ("127.0.0.1", 7847))
        time.sleep(1.0 / rate)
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
elif case in ("steady64-2s-forged5", "one64-2s-forged5", "spread64-2s-forged5"):
    # Fakes announcing as a host does, and copies of the real game from its own address: 64
    # fakes from 8 addresses, from one, or each from an address of its own.
    srcs, ports = {"steady64-2s-forged5": (["127.0.5.%d" % i for i in range(1, 9)], range(9000, 9008)),
                   "one64-2s-forged5": (["127.0.5.1"], range(9000, 9064)),
                   "spread64-2s-forged5": (["127.0.5.%d" % i for i in range(1, 65)], [9000])}[case]
    threading.Thread(target=paced, args=(srcs, ports, 2), daemon=True).start()
    threading.Thread(target=paced, args=(["127.0.0.1"], [7845], 5), daemon=True).start()
elif case == "fast64":
    # 64 fakes, each from an address of its own, ten times a second: heard before the host.
    threading.Thread(target=paced, args=(["127.0.5.%d" % i for i in range(1, 65)], [9000], 10), daemon=True).start()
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
for c in none steady64 fast64 forged8 flood200 steady64-2s-forged5 one64-2s-forged5 spread64-2s-forged5; do
  [[ $c == ${ONLY:-*} ]] || continue
  unshare --net python3 "$out/disc.py" "$dev" "$c"
done

# Ten kinds of knocking at 20 connections a second, each kind from an address of its own,
# for 10 minutes at a host waiting for player 2: the bytes it wrote by each minute.
if [[ log == ${ONLY:-} ]]; then
  echo "== the log under mixed knocking, 20 connections a second for 600 s =="
  cat > "$out/knock.py" <<'PY'
import socket, struct, sys, threading, time
crc, secs = int(sys.argv[1], 0), float(sys.argv[2])
until = time.time() + secs
def msg(kind, payload=b""): return struct.pack("<BI", kind, len(payload)) + payload
hello = msg(1, b"VLTNET01" + struct.pack("<I", crc))
kinds = [
    lambda s: s.sendall(msg(1, b"NOTVLT01" + struct.pack("<I", crc))),        # not this game
    lambda s: s.sendall(msg(1, b"VLTNET01" + struct.pack("<I", crc ^ 1))),    # another ROM
    lambda s: s.sendall(msg(9, b"x" * 12)),                                   # no hello at all
    lambda s: None,                                                           # closes at once
    lambda s: s.sendall(hello[:7]),                                           # half a hello
    lambda s: time.sleep(6),                                                  # says nothing
    lambda s: s.sendall(hello),                                               # hello, then gone
    lambda s: (s.sendall(hello), time.sleep(3)),                              # hello, reads nothing
    lambda s: (s.sendall(hello), time.sleep(1)),                              # a crowd of one address
    lambda s: s.sendall(hello + msg(5)),                                      # hello and goodbye
]
def one(k, addr):
    s = socket.socket(); s.settimeout(8)
    try:
        s.bind((addr, 0)); s.connect(("127.0.0.1", 7845)); kinds[k](s)
    except OSError:
        pass
    finally:
        s.close()
n = 0
t0 = time.time()
while time.time() < until:
    k = n % 10
    threading.Thread(target=one, args=(k, "127.0.1.%d" % (10 + k)), daemon=True).start()
    n += 1
    ahead = n / 20.0 - (time.time() - t0)
    if ahead > 0: time.sleep(ahead)
print("knock: %d connections" % n)
PY
  cat > "$out/log.sh" <<SH
ip link set lo up
for k in \$(seq 10 19); do ip addr add 127.0.1.\$k/32 dev lo; done
stdbuf -oL $m host 7845 605 $img > $out/log.host &
sleep 1
python3 $out/knock.py $crc 600 > $out/log.att &
for min in \$(seq 1 10); do sleep 60; echo "minute \$min: host wrote \$(grep -v '^host:' $out/log.host | wc -c) bytes"; done
wait
SH
  unshare --net sh "$out/log.sh"
fi
