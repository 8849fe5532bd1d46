#!/usr/bin/env python3
"""tavrel.exe under Wine, driven from the host: what it imports, whether a
winmm.dll planted beside it runs, and what it leaves on the virtual joystick
when Ctrl+C ends it (Wine turns SIGINT into the console's Ctrl+C event).

Usage: program_end_test.py WINE OBJDUMP TAVREL_EXE VJOY_DOUBLE WINMM_MARKER IMPORTS_WINMM TYPE_KEY
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = {}
START_LIMIT = 60.0  # [s] Wine can be slow to start a program
CENTRE = 16383
DITHER = 17  # [counts] the neutral write is the centre, dithered by at most 0.001
VK_F24 = "87"
# Libraries that Windows always takes from its own folder, whatever lies beside the program.
SYSTEM_LIBRARIES = {"kernel32.dll", "user32.dll", "advapi32.dll", "ws2_32.dll", "msvcrt.dll", "ucrtbase.dll"}


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def folder_with(*files):
    folder = tempfile.mkdtemp(prefix="tavrel-wine-")
    for source, name in files:
        shutil.copy2(source, os.path.join(folder, name))
    return folder


def wine_env(overrides=""):
    env = dict(os.environ)
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=" + (";" + overrides if overrides else "")
    return env


class Running:
    """tavrel.exe in `folder`, its output collected by a thread."""

    def __init__(self, folder, env):
        self.output = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen([ARGS["wine"], "tavrel.exe"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.output.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def text(self):
        with self.lock:
            return "\n".join(self.output)

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.text():
                return True
            if self.proc.poll() is not None:
                time.sleep(0.2)
                return text in self.text()
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def set_axis_calls(log):
    """(usage, value) of every SetAxis in the stand-in's log, and the index of RelinquishVJD."""
    calls = []
    release = None
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            words = line.split()
            if words[:1] == ["SetAxis"]:
                calls.append((words[3], int(words[1])))
            elif words[:1] == ["RelinquishVJD"]:
                release = len(calls)
    return calls, release


class ProgramEnd(unittest.TestCase):
    def test_imports_only_libraries_that_come_from_the_system_folder(self):
        dump = subprocess.run([ARGS["objdump"], "-p", ARGS["tavrel"]], capture_output=True, text=True, check=True)
        names = {l.split("DLL Name:")[1].strip().lower() for l in dump.stdout.splitlines() if "DLL Name:" in l}
        self.assertTrue(names)
        self.assertNotIn("winmm.dll", names)
        self.assertEqual({n for n in names if n not in SYSTEM_LIBRARIES and not n.startswith("api-ms-win-")}, set())

    def test_a_winmm_dll_beside_the_program_is_never_loaded(self):
        # Native first, as Windows does for a library that is not a known one.
        env = wine_env("winmm=n,b")
        # The planted library does mark a program that imports it.
        control = folder_with((ARGS["imports_winmm"], "imports_winmm.exe"), (ARGS["winmm_marker"], "winmm.dll"))
        subprocess.run([ARGS["wine"], "imports_winmm.exe"], cwd=control, env=env, timeout=START_LIMIT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(os.path.exists(os.path.join(control, "winmm_was_loaded")),
                        "the planted library is not loaded even by a program that imports it")

        folder = folder_with((ARGS["tavrel"], "tavrel.exe"), (ARGS["vjoy_double"], "vJoyInterface.dll"),
                             (ARGS["winmm_marker"], "winmm.dll"))
        with open(os.path.join(folder, "config.json"), "w") as f:
            f.write('{"UDP_PORT": %d}' % free_port())
        program = Running(folder, env)
        try:
            self.assertTrue(program.wait_for(" Vf=", START_LIMIT), program.text())
            time.sleep(1.5)  # several seconds of sleeping ticks
        finally:
            program.stop()
        self.assertFalse(os.path.exists(os.path.join(folder, "winmm_was_loaded")), program.text())

    def test_ctrl_c_centres_every_axis_and_gives_the_device_back(self):
        folder = folder_with((ARGS["tavrel"], "tavrel.exe"), (ARGS["vjoy_double"], "vJoyInterface.dll"))
        port = free_port()
        with open(os.path.join(folder, "config.json"), "w") as f:
            f.write('{"UDP_PORT": %d, "TOGGLE_CYCLIC_HOTKEY": "F24"}' % port)
        log = os.path.join(folder, "vjoy_calls.log")
        program = Running(folder, wine_env())
        sending = threading.Event()
        sending.set()

        def send():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                while sending.is_set():
                    s.sendto(b'{"Roll": 0.0524}\n', ("127.0.0.1", port))  # a steady 3 degree bank
                    time.sleep(0.02)

        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        try:
            self.assertTrue(program.wait_for("Roll=+0.05", START_LIMIT), program.text())
            subprocess.run([ARGS["wine"], ARGS["type_key"], VK_F24], env=wine_env(), timeout=START_LIMIT, check=True)
            self.assertTrue(program.wait_for("[INFO] Cyclic assist: ON", 10.0), program.text())
            # The roll loop leans X against the bank.
            deadline = time.monotonic() + 20.0
            while time.monotonic() < deadline:
                calls, _ = set_axis_calls(log)
                if any(u == "0x30" and v < CENTRE - 300 for u, v in calls[-30:]):
                    break
                time.sleep(0.1)
            else:
                self.fail("X never left the centre: " + program.text())
            program.proc.send_signal(signal.SIGINT)
            code = program.proc.wait(15.0)
        finally:
            sending.clear()
            sender.join()
            program.stop()
        self.assertEqual(code, 0, program.text())
        calls, release = set_axis_calls(log)
        self.assertEqual(release, len(calls), "the device went back last")
        for usage in ("0x30", "0x31", "0x35"):
            last = [v for u, v in calls if u == usage][-1]
            self.assertLessEqual(abs(last - CENTRE), DITHER, "%s left at %d" % (usage, last))


if __name__ == "__main__":
    names = ["wine", "objdump", "tavrel", "vjoy_double", "winmm_marker", "imports_winmm", "type_key"]
    values, sys.argv[1:] = sys.argv[1:1 + len(names)], sys.argv[1 + len(names):]
    ARGS.update(zip(names, values))
    unittest.main(verbosity=2)
