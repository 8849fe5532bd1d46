#!/usr/bin/env python3
"""The export script against the real program.

Starts tavrel-headless from a scratch folder (its own copy, with a config.json that moves
it to a free port), drives the export script under Lua 5.1 with one fixed flight state
for a few seconds, and checks that the program's status line shows that state with the
right signs.

    run_export_test.py --program <tavrel-headless> --lua <lua5.1> --script <sim/Export.lua>
"""
import argparse
import json
import math
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

DRIVE_SECONDS = 2.5
DRIVE_FPS = 80

# What the simulator's export functions return. Signs are mixed, and every shown value is
# far enough from zero that its sign cannot come out wrong by rounding.
SIM = {
    "heading": 2.0, "pitch": 0.1, "bank": -0.2,        # LoGetSelfData [rad]
    "vx": 3.0, "vy": 1.0, "vz": 4.0,                   # LoGetVectorVelocity [m/s]
    "ax": 0.5, "ay": 1.0, "az": -0.3,                  # LoGetAccelerationUnits [g]
    "wx": 0.3, "wy": -0.4, "wz": 0.05,                 # LoGetAngularVelocity [rad/s]
    "px": 1234.5, "py": 250.3, "pz": -987.6,           # LoGetSelfData Position [m]
}

STATUS = re.compile(
    r"Vf=(?P<Vf>\S+) Vr=(?P<Vr>\S+) \| Af=(?P<Af>\S+) Ar=(?P<Ar>\S+) \| "
    r"Pitch=(?P<Pitch>\S+) Roll=(?P<Roll>\S+) Yaw=(?P<Yaw>\S+) \| "
    r"PitchRate=(?P<PitchRate>\S+) RollRate=(?P<RollRate>\S+) YawRate=(?P<YawRate>\S+) \| "
    r"X=(?P<X>\S+) Y=(?P<Y>\S+) Z=(?P<Z>\S+) \|")


def expected_status():
    """The status fields that SIM must produce: velocity and acceleration turned into the
    heading frame by the yaw, the rest as sent."""
    yaw = SIM["heading"]
    c, s = math.cos(yaw), math.sin(yaw)
    return {
        "Vf": c * SIM["vx"] + s * SIM["vz"], "Vr": -s * SIM["vx"] + c * SIM["vz"],
        "Af": c * SIM["ax"] + s * SIM["az"], "Ar": -s * SIM["ax"] + c * SIM["az"],
        "Pitch": SIM["pitch"], "Roll": SIM["bank"], "Yaw": yaw,
        "PitchRate": SIM["wz"], "RollRate": SIM["wx"], "YawRate": SIM["wy"],
        "X": SIM["px"], "Y": SIM["py"], "Z": SIM["pz"],
    }


def mismatches(fields, expected):
    """Fields of one status line that differ from the expected value in sign or beyond
    the rounding of their printed decimals."""
    wrong = []
    for name, want in expected.items():
        text = fields[name]
        tolerance = 0.051 if name in ("X", "Y", "Z") else 0.0051
        want_sign = "-" if want < 0 else "+"
        if text[0] != want_sign or abs(float(text) - want) > tolerance:
            wrong.append(f"{name}={text} (want {want:+.3f})")
    return wrong


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--lua", required=True)
    parser.add_argument("--script", required=True)
    args = parser.parse_args()

    if not os.path.isfile(args.program):
        print(f"no program at {args.program}")
        return 1

    work = tempfile.mkdtemp(prefix="tavrel-export-test-")
    program = None
    try:
        port = free_udp_port()
        exe = os.path.join(work, os.path.basename(args.program))
        shutil.copy2(args.program, exe)
        with open(os.path.join(work, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"UDP_PORT": port}, f)

        program = subprocess.Popen([exe], cwd=work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, bufsize=1)
        lines = []  # (arrival time, line)
        first_line = threading.Event()

        def collect():
            for line in program.stdout:
                lines.append((time.monotonic(), line.rstrip("\n")))
                first_line.set()

        def everything():
            state = "still runs" if program.poll() is None else f"ended with code {program.returncode}"
            return (f"the program {state}; everything it printed ({len(lines)} lines):\n"
                    + "\n".join(text for _, text in list(lines)))

        reader = threading.Thread(target=collect, daemon=True)
        reader.start()
        if not first_line.wait(10.0) or program.poll() is not None:
            print("the program did not start: " + everything())
            return 1

        drive_start = time.monotonic()
        try:
            drive = subprocess.run(
                [args.lua, os.path.join(HERE, "drive_export.lua"), args.script, str(port),
                 str(DRIVE_SECONDS), str(DRIVE_FPS)] + [f"{k}={v!r}" for k, v in SIM.items()],
                capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired as e:
            said = [out.decode(errors="replace") if isinstance(out, bytes) else out or "" for out in (e.stdout, e.stderr)]
            print(f"the export driver still ran after {e.timeout} s:\n" + "".join(said))
            print(everything())
            return 1
        if drive.returncode != 0:
            print("the export driver failed:\n" + drive.stdout + drive.stderr)
            print(everything())
            return 1
        time.sleep(1.5)  # one more status line after the last datagram

        expected = expected_status()
        statuses = []
        for arrived, text in list(lines):
            m = STATUS.search(text)
            if m and arrived > drive_start:
                statuses.append((text, mismatches(m.groupdict(), expected)))
        print(f"driver: {drive.stdout.strip()} at {DRIVE_FPS} per second for {DRIVE_SECONDS} s")
        good = [text for text, wrong in statuses if not wrong]
        if good:
            print("status line shows the flight state:\n" + good[-1])
            return 0
        print("no status line shows the flight state; expected "
              + " ".join(f"{k}={v:+.2f}" for k, v in expected.items()))
        for text, wrong in statuses:
            print(text)
            print("   wrong: " + ", ".join(wrong))
        print(everything())
        return 1
    finally:
        if program is not None:
            program.stdin.close()
            program.terminate()
            try:
                program.wait(5)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
