#!/usr/bin/env python3
"""Hostile callers of an online game, for scripts/net-attacks.sh. Run them only inside a
network namespace of their own: they send to HOST and nowhere else.

  attacks.py KIND HOST:PORT CRC SECONDS ADDRESS[,ADDRESS...] [CONNECTIONS [STAGGER]]

Each address keeps CONNECTIONS callers (1 unless given), each opened again as soon as the
host closes it; with STAGGER, the addresses begin one after another, STAGGER seconds apart.
KIND is one of:
  queue       a right hello, then nothing
  play:S      a right hello, the whole image read, then S seconds of input words, then nothing
  blind       a right hello with the first input word and a message lockstep has not, at once;
              nothing read
  blindread   a right hello with the first input word; the image read; a message lockstep
              has not as soon as the host's first word comes
  knock[:S]   a right hello, then a wait for the host's answer or close, one at a time and at
              most 50 a second (or one each S seconds)
  flood:R     R connections a second from each address, each closed a second later without a
              word
  chain:S     CONNECTIONS callers at once, each from an address of the list not used before
              (the list is used again once every address has been): it says hello until it
              is seated, plays S seconds and then stands still until the host closes it
Prints how many connections each kind made.
"""

import socket
import struct
import sys
import threading
import time


def msg(kind, payload=b""):
    return struct.pack("<BI", kind, len(payload)) + payload


def word(frame):
    return msg(3, struct.pack("<IH", frame, 0))


def read_exactly(s, n, until):
    got = bytearray()
    while len(got) < n and time.time() < until:
        s.settimeout(max(0.05, until - time.time()))
        try:
            b = s.recv(min(65536, n - len(got)))
        except socket.timeout:
            continue
        if not b:
            return None
        got += b
    return bytes(got) if len(got) == n else None


def caller(kind, host, port, crc, until, addr, opened, next_addr=None):
    hello = msg(1, b"VLTNET01" + struct.pack("<I", crc))
    if next_addr:
        addr = next_addr()
    if kind.startswith("flood:"):
        return flood(float(kind.split(":")[1]), host, port, until, addr, opened)
    pause = float(kind.split(":")[1]) if kind.startswith("knock:") else 0.02
    kind = "knock" if kind.startswith("knock") else kind
    while time.time() < until:
        if kind == "knock":
            time.sleep(pause)
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            s.bind((addr, 0))
            s.settimeout(5)
            s.connect((host, port))
        except OSError:
            s.close()
            time.sleep(0.05)
            continue
        opened[0] += 1
        try:
            if kind == "blind":
                s.sendall(hello + word(2) + msg(9))
            elif kind == "blindread":
                s.sendall(hello + word(2))
            else:
                s.sendall(hello)
            if kind == "knock":
                # Any answer ends the knock: a refusal, a close, or the image of a free seat.
                read_exactly(s, 1, until)
                continue
            if kind in ("queue", "blind"):
                _closed_without_reading(s, until)
                continue
            head = read_exactly(s, 5, until)
            if not head or head[0] != 2:
                continue
            (length,) = struct.unpack("<I", head[1:5])
            body = read_exactly(s, length, until)
            if not body:
                continue
            delay = body[0]
            if kind == "blindread":
                # The host's first word says lockstep has begun.
                if read_exactly(s, 11, until):
                    s.sendall(msg(9))
                _closed_without_reading(s, until)
                continue
            seconds = float(kind.split(":")[1])
            s.sendall(word(delay))
            if next_addr:
                addr = next_addr()  # seated: the next seat is tried from a fresh address
            t0 = time.time()
            f = delay + 1
            s.setblocking(False)
            while time.time() - t0 < seconds and time.time() < until:
                s.sendall(word(f))
                f += 1
                try:
                    while s.recv(65536):
                        pass
                except BlockingIOError:
                    pass
                time.sleep(1 / 60.0988)
            s.setblocking(True)
            _closed_without_reading(s, until)
        except OSError:
            pass
        finally:
            s.close()


def flood(rate, host, port, until, addr, opened):
    """Connections at `rate` a second that say nothing, each closed a second later."""
    open_ = []
    t0, made = time.time(), 0
    while time.time() < until:
        made += 1
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((addr, 0))
            s.connect_ex((host, port))
            opened[0] += 1
        except OSError:
            pass
        open_.append((time.time(), s))
        while open_ and time.time() - open_[0][0] > 1:
            open_.pop(0)[1].close()
        ahead = made / rate - (time.time() - t0)
        if ahead > 0:
            time.sleep(ahead)
    for _, s in open_:
        s.close()


def _closed_without_reading(s, until):
    """Waits, reading nothing, until the host resets the connection or time is up."""
    while time.time() < until:
        try:
            s.settimeout(0.2)
            # A peek reads nothing away; an end, a reset or the host's refusal ends the wait.
            b = s.recv(1, socket.MSG_PEEK)
            # What was sent before a reset can still be peeked at: the reset shows as the error.
            if not b or b[0] == 6 or s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                return False
            time.sleep(0.2)
        except socket.timeout:
            pass
        except OSError:
            return False
    return False


def main():
    kind, where, crc, seconds, addrs = sys.argv[1:6]
    conns = int(sys.argv[6]) if len(sys.argv) > 6 else 1
    stagger = float(sys.argv[7]) if len(sys.argv) > 7 else 0
    host, port = where.rsplit(":", 1)
    until = time.time() + float(seconds)
    opened = [0]
    threads = []
    pool = addrs.split(",")

    def start(a, next_addr=None):
        t = threading.Thread(target=caller, args=(kind.replace("chain", "play"), host, int(port), int(crc, 0), until,
                                                  a, opened, next_addr), daemon=True)
        t.start()
        threads.append(t)

    if kind.startswith("chain:"):
        lock, used = threading.Lock(), [0]

        def next_addr():
            with lock:
                used[0] += 1
                return pool[(used[0] - 1) % len(pool)]

        for _ in range(conns):
            start(None, next_addr)
    else:
        for a in pool:
            for _ in range(conns):
                start(a)
            if stagger:
                time.sleep(stagger)
    for t in threads:
        t.join(float(seconds) + 15)
    print("attacks: %s from %d addresses, %d connections" % (kind, len(pool), opened[0]))


if __name__ == "__main__":
    main()
