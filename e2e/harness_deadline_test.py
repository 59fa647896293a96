"""The scenario runner stops a scenario that runs over its time, wherever it
waits, reports it failed, leaves none of its processes behind, and the next
scenario starts with a driver that answers.

The driver here is a small Python program that speaks the driver's protocol
(one JSON line each way) and never answers a "hang" request, as the real
driver does not while it waits on a window that never comes; no Wine is
needed."""

import contextlib
import io
import os
import sys
import tempfile
import time
import unittest
from pathlib import Path

from harness import BUILD, ScenarioFailure
from harness.driver import Driver
from harness.scenario import run_group

PEER = r'''
import json, os, sys, time
print(json.dumps({"ready": True}), flush=True)
for line in sys.stdin:
    request = json.loads(line)
    if request["cmd"] == "quit":
        break
    if request["cmd"] == "hang":
        time.sleep(3600)
    print(json.dumps({"seq": request.get("seq"), "ok": True, "pid": os.getpid()}), flush=True)
'''

LIMIT = 2  # seconds each scenario may take
LONG = 30  # how long a scenario waits when nothing stops it


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A child that was killed but not yet reaped still answers; its state says.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1].startswith("Z")
    except (FileNotFoundError, IndexError):
        return True


class Deadline(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="dadude-deadline-"))
        BUILD.mkdir(exist_ok=True)  # the driver's working folder, as run_scenarios makes it
        peer = self.folder / "peer.py"
        peer.write_text(PEER)
        self.driver = Driver(None, self.folder / "driver.log", command=[sys.executable, str(peer)])
        self.addCleanup(self.driver.close)
        self.exe = self.folder / "program.exe"
        self.exe.write_bytes(b"MZ")

    def run_pair(self, over):
        """Runs over (a scenario that would wait LONG seconds) and then one
        that asks the driver; returns the failures, the printed lines, the
        seconds taken and what the scenarios saw."""
        seen = {}

        def over_its_time(s):
            seen["child"] = s.start_process(["sleep", "600"]).process.pid
            seen["driver"] = self.driver.process.pid
            over(s)
            seen["finished"] = True

        def next_one(s):
            answer = s.driver.call("ping")
            seen["next_driver"] = answer["pid"]

        out = io.StringIO()
        started = time.time()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            failures = run_group("harness_deadline_test", [over_its_time, next_one], LIMIT, self.exe, self.driver)
        return failures, out.getvalue().splitlines(), time.time() - started, seen

    def test_a_scenario_over_its_time_is_stopped_wherever_it_waits(self):
        def swallow_failures(wait):
            def waits(s):
                try:
                    wait(s)
                except Exception:  # a scenario's own handler must not keep it alive
                    pass
            return waits

        cases = [
            ("sleeping", lambda s: time.sleep(LONG)),
            ("in a driver call that is never answered", lambda s: s.driver.call("hang", timeout=LONG * 1000)),
            ("polling a condition", lambda s: s.wait_until(lambda: False, LONG, "nothing")),
            ("waiting for its program", lambda s: s.apps[0].wait(LONG)),
            ("behind an except Exception", swallow_failures(lambda s: time.sleep(LONG))),
            ("waiting on a subprocess", lambda s: s.start_process(["sleep", str(LONG)]).process.wait()),
        ]
        for what, over in cases:
            with self.subTest(what):
                failures, lines, seconds, seen = self.run_pair(over)
                self.assertEqual(failures, ["over_its_time"], lines)
                self.assertNotIn("finished", seen)
                self.assertLess(seconds, LONG / 2, lines)
                verdict = [line for line in lines if line.startswith("FAIL harness_deadline_test.over_its_time")]
                self.assertEqual(len(verdict), 1, lines)
                self.assertIn(f"over its time limit of {LIMIT} s", verdict[0])
                self.assertIn("PASS harness_deadline_test.next_one", "\n".join(lines))
                self.assertTrue(gone(seen["child"]), f"the scenario's child {seen['child']} still runs")
                self.assertTrue(gone(seen["driver"]), "the driver that held the call still runs")
                self.assertNotEqual(seen["next_driver"], seen["driver"])

    def test_a_scenario_within_its_time_passes_and_its_child_is_stopped(self):
        failures, lines, _, seen = self.run_pair(lambda s: time.sleep(0.1))
        self.assertEqual(failures, [], lines)
        self.assertTrue(seen["finished"])
        self.assertTrue(gone(seen["child"]))
        # The driver was not restarted for a scenario that kept its time.
        self.assertEqual(seen["next_driver"], seen["driver"])

    def test_a_failure_is_still_reported_as_a_failure(self):
        def fails(s):
            raise ScenarioFailure("the window's text: expected 'a', got 'b'")
        failures, lines, _, seen = self.run_pair(fails)
        self.assertEqual(failures, ["over_its_time"])
        self.assertIn("FAIL harness_deadline_test.over_its_time: the window's text: expected 'a', got 'b'", lines)
        self.assertTrue(gone(seen["child"]))


if __name__ == "__main__":
    unittest.main()
