#!/usr/bin/env python3
"""End to end: the flight-data check of tavrel-headless. The flight bench flies
its hand-flown circuit and records the telemetry, once with the right signs and
once with each of the export's sign constants flipped; each recording is sent
to a copy of the program over UDP in real time, all copies side by side."""
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import headless_e2e
from headless_e2e import Program, free_port

FLIGHTBENCH = None  # set from the command line

CONSTANTS = {"ROLL_SIGN": "Roll", "ROLL_RATE_SIGN": "RollRate", "PITCH_SIGN": "Pitch",
             "PITCH_RATE_SIGN": "PitchRate", "YAW_SIGN": "Yaw", "YAW_RATE_SIGN": "YawRate"}


def record(folder, flip):
    """The circuit's telemetry as (time, line) pairs, with `flip` (or nothing) flipped."""
    path = os.path.join(folder, "circuit-%s.txt" % (flip or "right"))
    command = [FLIGHTBENCH, "--scenario", "circuit", "--telemetry", path, "--out", folder]
    if flip:
        command += ["--flip", flip]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    samples = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            at, payload = line.rstrip("\n").split(" ", 1)
            samples.append((float(at), payload.encode()))
    return samples


def replay(port, samples):
    """Sends each line at its time, as the simulator's script would."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        start = time.monotonic()
        first = samples[0][0]
        for at, payload in samples:
            delay = start + (at - first) - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            s.sendto(payload, ("127.0.0.1", port))


def drain(program):
    lines = []
    while True:
        try:
            line = program.lines.get_nowait()
        except queue.Empty:
            return lines
        if line is None:
            return lines
        lines.append(line)


class FlightDataCheck(unittest.TestCase):
    def test_each_flipped_sign_is_named_and_right_signs_are_confirmed(self):
        folder = tempfile.mkdtemp(prefix="tavrel-check-")
        programs = {}
        try:
            cases = [None] + sorted(CONSTANTS)
            recordings = {flip: record(folder, flip) for flip in cases}
            for flip in cases:
                programs[flip] = Program({"UDP_PORT": free_port()})
            for p in programs.values():
                p.status()  # running and listening
            senders = [threading.Thread(target=replay, args=(programs[flip].port, recordings[flip]))
                       for flip in cases]
            for t in senders:
                t.start()
            for t in senders:
                t.join()
            time.sleep(1.5)  # the last samples through the loop

            for flip in cases:
                lines = drain(programs[flip])
                with self.subTest(flip=flip or "right signs"):
                    self.assertTrue(lines, "the program said nothing")
                    # When the recording ends, the program says once that the data stopped.
                    stopped = [l for l in lines if l.startswith("[WARN] Flight data stopped")]
                    self.assertEqual(len(stopped), 1, stopped)
                    warnings = [l for l in lines if l.startswith("[WARN]") and l not in stopped]
                    infos = [l for l in lines if l.startswith("[INFO] Flight data")]
                    if flip is None:
                        self.assertEqual(warnings, [])
                        self.assertEqual(len(infos), 1, infos)
                        self.assertTrue(infos[0].startswith("[INFO] Flight data agrees with itself"), infos[0])
                        continue
                    self.assertEqual(infos, [])
                    self.assertEqual(len(warnings), 1, warnings)
                    self.assertTrue(warnings[0].startswith("[WARN] Flight data: %s " % CONSTANTS[flip]), warnings[0])
                    self.assertIn("Flip %s in Scripts/Tavrel/Export.lua" % flip, warnings[0])
        finally:
            for p in programs.values():
                p.close()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    headless_e2e.EXE = os.path.abspath(sys.argv.pop(1))
    FLIGHTBENCH = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
