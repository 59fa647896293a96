"""The driver program (e2e/driver/driver_win.cpp) under Wine: one JSON
request per line on its input, one JSON answer per line on its output."""

import json
import queue
import subprocess
import threading

from .base import BUILD, ScenarioFailure, check
from .wine import WINE64_RUN


class DriverError(ScenarioFailure):
    def __init__(self, request, answer):
        super().__init__(f"driver {request.get('cmd')} failed: {answer.get('error')} (request {request})")
        self.answer = answer


class Driver:
    """The driver program, started once per scenario file; one JSON line each way."""

    def __init__(self, driver_exe, log_path, command=None):
        """command, when given, is what starts the driver (a list); by
        default the 64-bit Wine loader runs driver_exe."""
        self.command = command or [str(WINE64_RUN), str(driver_exe)]
        self.log = open(log_path, "a", encoding="utf-8")
        self.seq = 0
        self._start()

    def _start(self):
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        cwd=str(BUILD))
        # Each start has its own queue: lines of a driver that was replaced
        # never reach its successor's callers.
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, args=(self.process, self.lines), daemon=True)
        self.reader.start()
        ready = self._next(120)
        check(ready.get("ready"), f"driver did not start: {ready}")

    @staticmethod
    def _read(process, lines):
        for raw in process.stdout:
            lines.put(raw.decode("utf-8", "replace"))
        lines.put(None)

    def restart(self):
        """Ends the driver at once and starts it again: a request still in
        flight (a scenario whose time ran out in the middle of a call) is
        dropped with it, and the next request finds a driver that waits on
        nothing."""
        self._kill()
        self.log.write("-- driver restarted\n")
        self._start()

    def _kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(30)
        for end in (self.process.stdin, self.process.stdout):
            if end is self.process.stdout:
                self.reader.join(10)  # it reads to the end the kill made
            try:
                end.close()
            except OSError:
                pass

    def _next(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise ScenarioFailure(f"driver gave no answer within {timeout} s")
        if line is None:
            raise ScenarioFailure("driver ended unexpectedly")
        return json.loads(line)

    def call(self, cmd, check_ok=True, **fields):
        """Sends one request; returns the answer. A failed answer raises
        DriverError unless check_ok is False."""
        self.seq += 1
        request = {"cmd": cmd, "seq": self.seq, **fields}
        self.log.write(">> " + json.dumps(request, ensure_ascii=False) + "\n")
        self.process.stdin.write((json.dumps(request) + "\n").encode("utf-8"))
        self.process.stdin.flush()
        wait = fields.get("timeout", 5000) / 1000.0 + 30
        while True:
            answer = self._next(wait)
            if answer.get("seq") == self.seq:
                break
        self.log.write("<< " + json.dumps(answer, ensure_ascii=False) + "\n")
        self.log.flush()
        if check_ok and not answer.get("ok"):
            raise DriverError(request, answer)
        return answer

    # Conveniences over call().
    def find_window(self, title, timeout=10000, **fields):
        return self.call("find_window", title=title, timeout=timeout, **fields)

    def text(self, hwnd, control_id=None):
        fields = {"hwnd": hwnd}
        if control_id is not None:
            fields["id"] = control_id
        return self.call("text", **fields)["text"]

    def control(self, hwnd, control_id):
        return self.call("control", hwnd=hwnd, id=control_id)

    def wait_text(self, hwnd, control_id, timeout=10000, **condition):
        return self.call("wait_text", hwnd=hwnd, id=control_id, timeout=timeout, **condition)["text"]

    def message_box(self, title=None, timeout=10000, **fields):
        if title is not None:
            fields["title"] = title
        return self.call("message_box", timeout=timeout, **fields)

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b'{"cmd":"quit"}\n')
                self.process.stdin.flush()
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        self._kill()
        self.log.close()
