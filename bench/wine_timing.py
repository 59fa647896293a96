"""What bench/startup.py and bench/install_vs_curl.py share: the end-to-end
harness (e2e/harness/) on the import path, a clock on the update server's
request log, and medians.

The server (dadude-publish serve) writes one line per request as soon as it
has read the request, before it answers, and flushes it; a thread that looks
at the log every few milliseconds therefore dates each request to within that
step."""

import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH.parent / "e2e"))

import harness  # noqa: E402  (after the path is set)


class RequestClock:
    """Dates the lines of a server's request log as they appear."""

    def __init__(self, log_path, step=0.002):
        self.path = Path(log_path)
        self.step = step
        self.lines = []  # (time.time() when first seen, line)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        offset = 0
        pending = b""
        while not self._stop.is_set():
            try:
                with open(self.path, "rb") as log:
                    log.seek(offset)
                    data = log.read()
            except FileNotFoundError:
                data = b""
            if data:
                seen = time.time()
                offset += len(data)
                pending += data
                *whole, pending = pending.split(b"\n")
                for line in whole:
                    self.lines.append((seen, line.decode("utf-8", "replace")))
            time.sleep(self.step)

    def first(self, path, after):
        """When a request for path was first seen at or after the time after,
        or None."""
        for seen, line in list(self.lines):
            parts = line.split(" ")
            if seen >= after and len(parts) >= 2 and parts[1] == path:
                return seen
        return None

    def stop(self):
        self._stop.set()
        self._thread.join(2)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def commit_of_checkout():
    head = subprocess.run(["git", "-C", str(BENCH.parent), "rev-parse", "--short", "HEAD"],
                          stdout=subprocess.PIPE, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", str(BENCH.parent), "status", "--porcelain", "--untracked-files=no"],
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    return head + (" (with uncommitted changes)" if dirty else "")
