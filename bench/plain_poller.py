#!/usr/bin/env python3
"""The plain script an integrator would write, as the service benchmark's
baseline: every period it writes each meter's address byte, and prints every
block it reads, in the program's traffic log format, so that both are counted
by the same reader. Descriptors are read and written directly (pyserial's
select() stops at 1024 descriptors); poll() waits for the replies.

    plain_poller.py --ports DIR --meters N --period MS
"""
import argparse
import os
import select
import signal
import sys
import termios
import time


def open_port(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    attrs = termios.tcgetattr(fd)
    attrs[0] = 0                                   # iflag: raw input
    attrs[1] = 0                                   # oflag: raw output
    attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
    attrs[3] = 0                                   # lflag: no echo, no canonical mode
    attrs[4] = attrs[5] = termios.B9600
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ports", required=True)
    ap.add_argument("--meters", type=int, required=True)
    ap.add_argument("--period", type=int, required=True)
    args = ap.parse_args()

    fds = {}
    for port in range(args.meters):
        fds[open_port(os.path.join(args.ports, "com%d" % port))] = port
    poller = select.poll()
    for fd in fds:
        poller.register(fd, select.POLLIN)

    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    out = sys.stdout
    request = b"\x01"
    period = args.period / 1000.0
    next_pass = time.monotonic()
    while running[0]:
        now = time.monotonic()
        if now >= next_pass:
            stamp = time.strftime("%H:%M:%S")
            for fd, port in fds.items():
                os.write(fd, request)
                out.write("[%s]:com%d-->01\n" % (stamp, port))
            next_pass = now + period  # a late pass is not caught up, as in the program
        try:
            ready = poller.poll(max(0.0, next_pass - time.monotonic()) * 1000.0)
        except InterruptedError:
            continue
        stamp = time.strftime("%H:%M:%S")
        for fd, _ in ready:
            try:
                data = os.read(fd, 128)
            except BlockingIOError:
                continue
            out.write("[%s]:com%d <--%s \n" % (stamp, fds[fd], data.hex(" ").upper()))
    out.flush()


if __name__ == "__main__":
    main()
