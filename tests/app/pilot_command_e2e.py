#!/usr/bin/env python3
"""End to end: what tavrel-headless leaves on the virtual joystick when it is
told to end (real signals), and what a step of the system's time of day does
to it (libfaketime)."""
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_e2e  # noqa: E402
from headless_e2e import Program, free_port  # noqa: E402

CENTRE = 16383
DITHER = 17  # [counts] the neutral write is the centre, dithered by at most 0.001
F_SETPIPE_SZ = 1031  # Linux fcntl command
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


def config(port):
    return {"UDP_HOST": "127.0.0.1", "UDP_PORT": port, "VJOY_DEVICE_ID": 3}


class Telemetry:
    """The simulator's export at 100 Hz, banked 3 degrees, until stopped."""

    def __init__(self, program):
        self.program = program
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            self.program.telemetry('{"Roll": 0.0524, "Yaw": 0.3}\n')
            time.sleep(0.01)

    def close(self):
        self.stop.set()
        self.thread.join()


def axis_writes(lines):
    """(axis, value) of every axis line, in order."""
    out = []
    for line in lines:
        if line.startswith("@axis "):
            _, axis, value = line.split()
            out.append((axis, int(value)))
    return out


class Ending(unittest.TestCase):
    def fly_deflected_then(self, sig, paused):
        p = Program(config(free_port()))
        telemetry = Telemetry(p)
        try:
            p.status()
            p.send("@key press f8")
            p.send("@key press f9")
            p.send("@pad ABS_X 20000")
            p.send("@pad ABS_RX -15000")
            # Both axes well away from the centre.
            p.wait_for(lambda l: l.startswith("@axis X ") and int(l.split()[2]) > CENTRE + 5000)
            p.wait_for(lambda l: l.startswith("@axis Rz ") and int(l.split()[2]) < CENTRE - 3000)
            if paused:
                p.send("@key down left ctrl")
                p.status()
            p.proc.send_signal(sig)
            code, _ = p.finish()
        finally:
            telemetry.close()
        self.check_ended_at_centre(p, code)

    def check_ended_at_centre(self, p, code):
        lines = p.seen
        self.assertEqual(code, 0, p.describe())
        self.assertIn("@release 3", lines, p.describe())
        after_release = lines[lines.index("@release 3"):]
        self.assertEqual(axis_writes(after_release), [], "written after the device went back")
        writes = axis_writes(lines[:lines.index("@release 3")])
        for axis in ("X", "Y", "Rz"):
            last = [v for a, v in writes if a == axis][-1]
            self.assertLessEqual(abs(last - CENTRE), DITHER, "%s left at %d" % (axis, last))

    def test_every_signal_centres_the_axes_and_gives_the_device_back(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for paused in (False, True):
                with self.subTest(signal=sig.name, paused=paused):
                    self.fly_deflected_then(sig, paused)

    def test_lines_queued_behind_a_stuck_console_come_out_before_the_end(self):
        p = Program(config(free_port()))
        # A pipe of one page fills within two seconds of axis lines; then the
        # program's console writer waits and its lines queue up.
        fcntl.fcntl(p.proc.stdout.fileno(), F_SETPIPE_SZ, 4096)
        p.status()
        p.reading.clear()
        time.sleep(3.0)
        p.send("@key press f9")
        time.sleep(0.5)  # the beep, then the message joins the queue
        p.proc.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        p.reading.set()
        code, _ = p.finish()
        self.assertIn("[INFO] Cyclic assist: ON (manual/auto)", p.seen)
        self.check_ended_at_centre(p, code)


class ClockStep(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(FAKETIME_LIBRARY):
            self.skipTest("libfaketime is not installed")
        self.offset_file = os.path.join(tempfile.mkdtemp(prefix="tavrel-clock-"), "offset")
        self.set_offset("+0")

    def set_offset(self, offset):
        with open(self.offset_file, "w", encoding="utf-8") as f:
            f.write(offset + "\n")

    def test_a_step_of_the_time_of_day_moves_nothing(self):
        env = dict(os.environ, LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME_TIMESTAMP_FILE=self.offset_file,
                   FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
        # AddressSanitizer wants to be the first library; the stand-in only
        # takes the time functions, which it leaves alone.
        env["ASAN_OPTIONS"] = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if o)
        # The stand-in really steps the time of day of a program it runs.
        self.set_offset("+1h")
        stepped = float(subprocess.run([sys.executable, "-c", "import time; print(time.time())"], env=env,
                                       capture_output=True, text=True, check=True).stdout)
        self.assertGreater(stepped - time.time(), 3500)
        self.set_offset("+0")

        p = Program(config(free_port()), env=env)
        try:
            p.status()
            start = len(p.seen)
            # Full right stick while the clock jumps an hour ahead: the rate
            # limiter takes its usual second or so to get there.
            p.send("@pad ABS_X 32767")
            self.set_offset("+1h")
            p.wait_for(lambda l: l.startswith("@axis X ") and int(l.split()[2]) >= 32000, timeout=5.0)
            # Then full left while it jumps two hours back.
            p.send("@pad ABS_X -32767")
            self.set_offset("-1h")
            p.wait_for(lambda l: l.startswith("@axis X ") and int(l.split()[2]) <= 700, timeout=5.0)
            stamps = []
            deadline = time.monotonic() + 3.5
            while time.monotonic() < deadline:
                p.wait_for(lambda l: l.startswith(" Vf="), timeout=3.0)
                stamps.append(time.monotonic())
        finally:
            p.proc.kill()
            p.proc.wait()
        xs = [v for a, v in axis_writes(p.seen[start:]) if a == "X"]
        steps = [abs(b - a) for a, b in zip(xs, xs[1:])]
        # At 1 /s up and 2 /s down, with the curve's steepest slope, one tick
        # moves the axis by well under 2000 counts; a tick an hour long would
        # take it from the centre to the end at once.
        self.assertLess(max(steps), 2000, xs)
        self.assertGreater(len(xs), 60, "the ramps took at least a second in all")
        gaps = [b - a for a, b in zip(stamps, stamps[1:])]
        self.assertTrue(gaps and all(0.5 < g < 2.0 for g in gaps), gaps)


if __name__ == "__main__":
    headless_e2e.EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
