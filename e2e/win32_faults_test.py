"""The smoke tier's verdict on failed attempts, on lines seen in real runs."""

import unittest

from win32_faults import repeating_fault

KERNEL32 = "wine: could not load kernel32.dll, status c0000135\n"
IMPORT = ("0108:err:module:import_dll Library WINHTTP.dll (which is needed by L\"Z:\\\\app\\\\DAdude.exe\") "
          "not found\n0108:err:module:LdrInitializeThunk Importing dlls for L\"Z:\\\\app\\\\DAdude.exe\" failed, "
          "status c0000135\n")
QEMU = "qemu: uncaught target signal 11 (Segmentation fault) - core dumped\n"
PTHREAD_EXIT = ("libgcc_s.so.1 must be installed for pthread_exit to work\n"
                "wine client error:118: write: Bad file descriptor\n")
ILLEGAL = "wine: Unhandled illegal instruction at address 7BC4D2A1 (thread 0104), starting debugger...\n"


class Verdicts(unittest.TestCase):
    def test_table(self):
        # message, logs, program still running, repeats?
        cases = [
            ("the program ended before its window 'DAdude' appeared", KERNEL32, False, True),
            ("the program ended before its window 'DAdude' appeared", IMPORT, False, True),
            ("the program ended before its window 'DAdude' appeared", "", False, False),
            ("no window 'DAdude' within 300 s", "", True, False),
            ("no window 'DAdude' within 300 s", "wine: Bad EXE format for Z:\\app\\DAdude.exe.\n", False, True),
            ("no window 'DAdude' within 300 s", "wine: cannot find L\"Z:\\\\app\\\\DAdude.exe\"\n", False, True),
            ("driver wait_gone failed: the window still exists (request {})", "", True, False),
            ("driver wait_exit failed: still running (request {})", "", True, False),
            ("the old build's exit code: got 3221225501, expected 0", QEMU, False, False),
            ("the old build's exit code: got 3221225501, expected 0", ILLEGAL, False, False),
            ("the old build's exit code: expected 0, got 3", PTHREAD_EXIT, False, False),
            ("the old build's exit code: expected 0, got 2147483651", "*** stack smashing detected ***: terminated\n",
             False, False),
            ("the old build's exit code: got 1, expected 0", "", False, True),
            ("driver lv_cells failed: no such window (request {})", "", False, False),
            ("driver lv_cells failed: no such window (request {})", "", True, True),
            ("the main window's row count: got 0, expected 3", "", False, False),
            ("the main window's row count: got 0, expected 3", "", True, True),
            ("the main window's rows: got [['a', 'b', 'c']], expected [['x', 'y', 'z']]", "", True, True),
            ("the exe is the new build: got b'MZ..', expected b'MZ..'", "", True, True),
        ]
        for message, logs, running, repeats in cases:
            with self.subTest(message=message, logs=logs[:30], running=running):
                verdict = repeating_fault(message, logs, running)
                self.assertEqual(verdict is not None, repeats, verdict)

    def test_the_loader_line_is_quoted(self):
        self.assertIn("could not load kernel32.dll, status c0000135",
                      repeating_fault("the program ended before its window", "starting\n" + KERNEL32, False))
        self.assertIn("WINHTTP.dll", repeating_fault("x", IMPORT, False))


if __name__ == "__main__":
    unittest.main()
