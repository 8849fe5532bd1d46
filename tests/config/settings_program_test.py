#!/usr/bin/env python3
"""tavrel-headless started beside a config.json whose UDP_PORT is nested 65 546
levels deep: an error message that quotes the start of the value, and exit
code 1, never a crash. Usage: settings_program_test.py <tavrel-headless>"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

EXE = None  # set from the command line
DEPTH = 65546


class NestedSetting(unittest.TestCase):
    def run_program(self, config_bytes):
        folder = tempfile.mkdtemp(prefix="tavrel-settings-")
        self.addCleanup(shutil.rmtree, folder, True)
        exe = os.path.join(folder, "tavrel-headless")
        shutil.copy2(EXE, exe)
        path = os.path.join(folder, "config.json")
        with open(path, "wb") as f:
            f.write(config_bytes)
        # The error comes before anything else is opened; 60 s covers a busy machine.
        proc = subprocess.run([exe], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, cwd=folder, timeout=60)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), config_bytes, "the file must be left as it is")
        return proc.returncode, proc.stdout.decode("utf-8", "replace").splitlines()

    def test_deeply_nested_value_is_an_ordinary_conversion_error(self):
        nested = b"[" * DEPTH + b"]" * DEPTH
        code, lines = self.run_program(b'{"UDP_PORT": ' + nested + b"}")
        self.assertEqual(code, 1, lines)
        errors = [l for l in lines if l.startswith("[ERROR] ")]
        self.assertEqual(len(errors), 2, lines)
        self.assertIn("UDP_PORT", errors[0])
        self.assertIn("[[[[[[[[[[...", errors[0])  # a bounded excerpt, not 131 KB of brackets
        self.assertLess(len(errors[0]), 200)
        self.assertEqual(errors[1], "[ERROR] Tavrel stopped.")


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
