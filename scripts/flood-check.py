#!/usr/bin/env python3
"""Flood check: tavrel-headless keeps its tick rate and its memory while its
telemetry port is flooded over the loopback.

Builds tavrel-headless (default preset), runs a copy of it in a folder of its
own on a free port, counts its ticks (three `@axis` lines each) for a few
seconds at rest, then floods the port for 20 s with export lines as fast as
one sender can, sampling the tick count and the resident memory every second.
Prints the figures; exits 1 when the tick rate under flood falls more than
3 % below the rate at rest, or the resident memory grows by more than 1 MiB.

Usage: python3 scripts/flood-check.py [--seconds 20] [--no-build]
"""
import argparse
import json
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE = os.path.join(ROOT, "build", "default", "src", "app", "tavrel-headless")

# As the export script writes them: fifteen values with 17 significant digits.
LINE = ('{"Vx":4.0998670007328694,"Vy":-0.21017740700446069,"Vz":-2.6999950000416665,'
        '"Ax":0.00020999984565001389,"Ay":1.0001999999833334,"Az":-0.010999994500000458,'
        '"Pitch":0.052099999833333339,"Roll":-0.030999240471391234,"Yaw":2.6000100000000001,'
        '"PitchRate":0.012999350002708321,"RollRate":-0.00014699998799500042,'
        '"YawRate":-0.0016999150007083316,"PosX":-281634.15900000001,"PosY":1523.5979,'
        '"PosZ":647120.87300000002}\n')


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def flood(port, seconds, sent):
    """Sends one-line and ten-line datagrams in turn for `seconds`; counts lines."""
    one = LINE.encode()
    ten = (LINE * 10).encode()
    lines = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for _ in range(200):
                try:
                    s.sendto(one, ("127.0.0.1", port))
                    s.sendto(ten, ("127.0.0.1", port))
                    lines += 11
                except OSError:
                    pass  # a full socket buffer: the receiver is behind, which is the point
    sent.value = lines


class Program:
    def __init__(self, port):
        self.dir = tempfile.mkdtemp(prefix="tavrel-flood-")
        exe = os.path.join(self.dir, "tavrel-headless")
        shutil.copy2(EXE, exe)
        with open(os.path.join(self.dir, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"UDP_HOST": "127.0.0.1", "UDP_PORT": port}, f)
        self.axis_lines = 0
        self.status = ""
        self.proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, cwd=self.dir)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace")
            if line.startswith("@axis"):
                self.axis_lines += 1
            elif line.startswith(" Vf="):
                self.status = line.strip()

    def ticks(self):
        return self.axis_lines / 3.0

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def rate(program, seconds):
    start = program.ticks()
    time.sleep(seconds)
    return (program.ticks() - start) / seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=20.0, help="length of the flood [s]")
    parser.add_argument("--no-build", action="store_true", help="use the tavrel-headless already built")
    args = parser.parse_args()

    if not args.no_build:
        subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "default", "--target", "tavrel-headless"], cwd=ROOT,
                       check=True, stdout=subprocess.DEVNULL)

    port = free_port()
    program = Program(port)
    try:
        time.sleep(2.0)  # start-up
        if program.proc.poll() is not None:
            sys.exit("tavrel-headless ended at start-up")
        at_rest = rate(program, 5.0)
        print("at rest:      %.2f ticks/s, resident %d KiB" % (at_rest, rss_kib(program.proc.pid)), flush=True)

        sent = multiprocessing.Value("q", 0)
        sender = multiprocessing.Process(target=flood, args=(port, args.seconds, sent))
        t0 = time.monotonic()
        ticks0 = program.ticks()
        sender.start()
        samples = []  # (seconds into the flood, ticks, resident KiB)
        while sender.is_alive():
            time.sleep(1.0)
            samples.append((time.monotonic() - t0, program.ticks(), rss_kib(program.proc.pid)))
        sender.join()
        elapsed = time.monotonic() - t0
        flooded = (program.ticks() - ticks0) / elapsed
        per_second = [(b[1] - a[1]) / (b[0] - a[0]) for a, b in zip(samples, samples[1:])]
        rss = [s[2] for s in samples]
        # The first seconds fill the socket buffer and warm the allocator;
        # growth is judged from the third sample on.
        growth = rss[-1] - rss[min(2, len(rss) - 1)]
        time.sleep(1.2)  # one more status line, from the flood's values
        applied = "X=-281634.2" in program.status
        alive = program.proc.poll() is None

        print("flood:        %d lines sent in %.1f s (%.0f lines/s, in one- and ten-line datagrams)"
              % (sent.value, elapsed, sent.value / elapsed))
        print("under flood:  %.2f ticks/s (each second: min %.1f, max %.1f)"
              % (flooded, min(per_second), max(per_second)))
        print("resident:     %d KiB at 1 s, %d KiB at the end, %d KiB at most; growth from 3 s on: %+d KiB"
              % (rss[0], rss[-1], max(rss), growth))
        print("status line:  %s" % program.status)
        ok = alive and applied and flooded >= 0.97 * at_rest and growth <= 1024
        if not alive:
            print("tavrel-headless ended during the flood")
        if not applied:
            print("the status line does not show the flood's values")
        print("flood check: %s" % ("passed" if ok else "FAILED"))
        return 0 if ok else 1
    finally:
        program.close()


if __name__ == "__main__":
    sys.exit(main())
