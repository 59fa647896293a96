#!/usr/bin/env python3
"""A 1 GiB product installed through the real program under Wine, against a
minimal WinHTTP download loop in the same Wine (bench/winhttp_loop_win.c:
the platform's own limit, since Wine's WinHTTP reads 8 KiB at a time) and
curl, fetching the same file from the same server in the same run.

Run from the checkout, after the native and win64 builds of the test command
(it needs about 3 GiB free below build/ while it runs, and removes its files):

    DADUDE_EXE=build/win64/DAdude.exe \\
    DADUDE_DRIVER=build/win64/e2e/dadude_driver.exe \\
    DADUDE_PUBLISH=build/native/publish/dadude-publish \\
    /usr/bin/python3 bench/install_vs_curl.py [--mib 1024] [--rounds 3] [--trace] [--json FILE]

It runs under the end-to-end harness (e2e/harness/) and starts DAdude as
the catalogue scenarios do, against dadude-publish serve on 127.0.0.1:5173,
with one catalogue row per round; each row names a hard link to the same
file of random bytes. A round installs one row ("下载" from the row's popup
menu, chosen through the driver), has the WinHTTP loop (its own time, from
opening its session to its last write) and curl fetch the file into the
same file system; the three take turns going first.

DAdude's time runs from the driver's answer that the menu item was chosen
(or from the product's request, when the server saw it first) to the program
file under its own name in C:\\RArade\\ (looked for every 5 ms).
Between them: the request seen by the server (its log, dated as it appears),
the temporary file's first bytes and its full length. The full length marks
the end of receiving and writing; what follows is the flush and the rename.

Memory: the Linux process of the Wine loader that runs DAdude.exe, read from
/proc every 10 ms. Its peak resident size (VmHWM, reset through clear_refs
before each install) is an upper bound of the private memory: it also counts
Wine's and the program's mapped files. RssAnon, the anonymous resident
memory, is the nearer figure; both are printed, before and at peak.

--trace adds one more install, not counted, with strace on the process,
timing the system calls that carry the body: socket reads, file writes and
the flush (strace slows the process; the split is what it shows).
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

from wine_timing import BENCH, RequestClock, commit_of_checkout, harness, median

# wine_timing has put e2e/ on the import path.
from test_catalogue import (DOWNLOAD, INSTALL_DIR, INSTALLED, LIST_ID, MainWindow, catalogue,  # noqa: E402
                            remove_shortcuts)

MIB = 1 << 20
GOAL_PEAK_MIB = 64
GOAL_TIME_RATIO = 1.1  # against the WinHTTP loop


def make_product(path, mib):
    """mib MiB of random bytes, on disk before anything is timed; returns its MD5."""
    digest = hashlib.md5()
    with open(path, "wb") as out:
        for _ in range(mib):
            block = os.urandom(MIB)
            digest.update(block)
            out.write(block)
        out.flush()
        os.fsync(out.fileno())
    return digest.hexdigest()


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(8 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def program_pid(app):
    """The Linux process that runs DAdude.exe: the launcher script execs the
    Wine loader, which keeps its process ID."""
    pid = app.process.pid
    cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
    harness.check("DAdude.exe" in cmdline, f"process {pid} runs {cmdline!r}, not DAdude.exe")
    return pid


class MemoryWatch:
    """Samples /proc/PID/status every 10 ms; reset() starts a new peak."""

    FIELDS = ("VmRSS", "VmHWM", "RssAnon")

    def __init__(self, pid):
        self.pid = pid
        self.lock = threading.Lock()
        self.peak = {}
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def read(self):
        values = {}
        for line in Path(f"/proc/{self.pid}/status").read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in self.FIELDS:
                values[name] = int(rest.split()[0])  # kB
        return values

    def _run(self):
        while not self.stop_event.is_set():
            try:
                values = self.read()
            except OSError:
                return
            with self.lock:
                for name, kib in values.items():
                    self.peak[name] = max(self.peak.get(name, 0), kib)
            time.sleep(0.01)

    def reset(self):
        Path(f"/proc/{self.pid}/clear_refs").write_text("5")  # VmHWM starts again from VmRSS
        now = self.read()
        with self.lock:
            self.peak = dict(now)
        return now

    def peaks(self):
        with self.lock:
            values = dict(self.peak)
        values["VmHWM"] = max(values.get("VmHWM", 0), self.read()["VmHWM"])
        return values

    def stop(self):
        self.stop_event.set()
        self.thread.join(2)


def watch_install(target, size, timeout):
    """Times of the temporary file's first bytes and full length and of the
    program file under its own name, looked for every 5 ms."""
    marks = {}
    end = time.time() + timeout
    while time.time() < end:
        now = time.time()
        if target.exists() and target.stat().st_size == size:
            marks["in_place"] = now
            return marks
        for part in target.parent.glob(target.name + "*.part"):
            try:
                length = part.stat().st_size
            except OSError:
                continue
            if length > 0:
                marks.setdefault("first_bytes", now)
            if length >= size:
                marks.setdefault("part_full", now)
        time.sleep(0.005)
    raise harness.ScenarioFailure(f"{target} not in place within {timeout} s (marks {marks})")


def choose_download(w, row, menu_open=None):
    """Right click on row and choose "下载"; returns when the driver has chosen
    it. menu_open runs while the menu is open, before the choice."""
    w.d.call("lv_select", hwnd=w.hwnd, id=LIST_ID, row=row)
    w.d.call("lv_rclick", hwnd=w.hwnd, id=LIST_ID, row=row)
    w.d.call("menu", pid=w.pid, timeout=10000)
    if menu_open:
        menu_open()
    w.d.call("menu_choose", index=DOWNLOAD, pid=w.pid, timeout=10000)
    return time.time()


def install_round(s, w, clock, memory, row, size, digest, trace_log=None):
    target = INSTALL_DIR / f"big{row}.exe"
    before = memory.reset()
    asked = time.time()  # curl's request for the same path came before this
    tracer = []
    # The driver reads and writes the list's memory to select a row, which a
    # traced process does not allow: the tracing starts with the menu open.
    start_trace = (lambda: tracer.append(SyscallTrace(memory.pid, trace_log))) if trace_log else None
    chosen = choose_download(w, row, start_trace)
    marks = watch_install(target, size, timeout=900)
    peaks = memory.peaks()
    trace = tracer[0].finish() if tracer else None
    request = clock.first(f"/big{row}.exe", asked)
    # The driver answers a little after the menu has closed, and the request
    # may be seen first: the time then runs from the request.
    if request is not None and request < chosen:
        chosen = request
    w.wait_state(row, INSTALLED, timeout=60)
    harness.check_equal(file_md5(target), digest, f"MD5 of the installed {target.name}")
    target.unlink()
    remove_shortcuts([f"大文件{row}.lnk"])
    result = {
        "seconds": marks["in_place"] - chosen,
        "request": None if request is None else request - chosen,
        "first_bytes": marks.get("first_bytes", marks["in_place"]) - chosen,
        "part_full": marks.get("part_full", marks["in_place"]) - chosen,
        "rss_before_mib": before["VmRSS"] / 1024, "anon_before_mib": before["RssAnon"] / 1024,
        "hwm_mib": peaks["VmHWM"] / 1024, "anon_peak_mib": peaks["RssAnon"] / 1024,
    }
    if trace:
        result["trace"] = trace
    return result


def curl_round(s, url, size):
    out = s.dir / "curl-out.bin"
    started = time.perf_counter()
    fetched = subprocess.run(["curl", "-sS", "-f", "-o", str(out), url])
    seconds = time.perf_counter() - started
    harness.check(fetched.returncode == 0 and out.stat().st_size == size, f"curl failed ({fetched.returncode})")
    flush_started = time.perf_counter()
    with open(out, "rb+") as f:
        os.fsync(f.fileno())
    flush = time.perf_counter() - flush_started
    out.unlink()
    return {"seconds": seconds, "fsync": flush}


class SyscallTrace:
    """strace on every thread of the process, for the calls that move the body."""

    CALLS = "recvfrom,recvmsg,read,readv,write,writev,pwrite64,pwritev,fsync,fdatasync"

    def __init__(self, pid, log):
        self.log = Path(log)
        self.process = subprocess.Popen(["strace", "-f", "-qq", "-T", "-e", f"trace={self.CALLS}", "-o",
                                         str(self.log), "-p", str(pid)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)  # attached to every thread

    def finish(self):
        self.process.terminate()
        self.process.wait(30)
        # "PID call(args) = result <seconds>", or a call's end after another
        # thread's line: "PID <... call resumed>...) = result <seconds>".
        pattern = re.compile(r"^(\d+)\s+(?:<\.\.\. )?(\w+)[( ].*=\s+(-?\d+)(?: .*)?\s+<([\d.]+)>$")
        calls = []
        for line in self.log.read_text(errors="replace").splitlines():
            found = pattern.match(line)
            if not found:
                continue
            thread, call, result, seconds = found.group(1), found.group(2), int(found.group(3)), float(found.group(4))
            if call in ("fsync", "fdatasync"):
                kind = "flush"
            elif result >= 4096 and call in ("recvfrom", "recvmsg"):
                kind = "receive (socket reads of 4 KiB or more)"
            elif result >= 4096 and call in ("write", "writev", "pwrite64", "pwritev"):
                kind = "write (file writes of 4 KiB or more)"
            else:
                kind = "other calls of the same thread (Wine server requests, empty socket reads)"
            calls.append((thread, kind, result, seconds))
        # Only the thread that moved the body: the others wait on their own.
        movers = {thread for thread, kind, _, _ in calls if not kind.startswith("other")}
        sums = {}
        for thread, kind, result, seconds in calls:
            if thread not in movers:
                continue
            entry = sums.setdefault(kind, {"calls": 0, "seconds": 0.0, "bytes": 0})
            entry["calls"] += 1
            entry["seconds"] += seconds
            entry["bytes"] += max(result, 0)
        return sums


def loop_round(s, url, size):
    loop = Path(os.environ["DADUDE_DRIVER"]).parent / "dadude_winhttp_loop.exe"
    harness.check(loop.is_file(), f"{loop} is missing: build the win64 preset")
    out = s.dir / "loop-out.bin"
    ran = subprocess.run([str(harness.WINE64_RUN), str(loop), url, harness.windows_path(out)],
                         capture_output=True, text=True)
    fields = ran.stdout.split()
    harness.check(ran.returncode == 0 and len(fields) == 2 and int(fields[0]) == size and out.stat().st_size == size,
                  f"the WinHTTP loop failed ({ran.returncode}, {ran.stdout!r}, {ran.stderr[-300:]!r})")
    out.unlink()
    return {"seconds": float(fields[1])}


def measure(s, options):
    size = options.mib * MIB
    free = shutil.disk_usage(s.dir).free
    harness.check(free > 3 * size + (1 << 30), f"{free / MIB:.0f} MiB free below {s.dir}: too little")
    product = s.dir / "product.bin"
    print(f"     writing {options.mib} MiB of random bytes", flush=True)
    digest = make_product(product, options.mib)
    rows = options.rounds + (1 if options.trace else 0)
    lines = [f"大文件{i}----big{i}.exe" for i in range(1, rows + 1)]
    remove_shortcuts([f"大文件{i}.lnk" for i in range(1, rows + 1)])
    w = MainWindow(s, catalogue(lines))
    for i in range(1, rows + 1):
        os.link(product, s.server_dir / f"big{i}.exe")
    clock = RequestClock(s.servers[0].log_path)
    memory = MemoryWatch(program_pid(w.app))
    installs, curls, loops = [], [], []
    try:
        w.s.wait_until(lambda: len(w.cells()) == rows, 30, "the catalogue rows")
        for i in range(1, options.rounds + 1):
            order = ["dadude", "loop", "curl"]
            order = order[(i - 1) % 3:] + order[:(i - 1) % 3]
            url = f"http://127.0.0.1:{harness.PORT}/big{i}.exe"
            for name in order:
                if name == "dadude":
                    installs.append(install_round(s, w, clock, memory, i, size, digest))
                elif name == "loop":
                    loops.append(loop_round(s, url, size))
                else:
                    curls.append(curl_round(s, url, size))
            r, c, l = installs[-1], curls[-1], loops[-1]
            print(f"  round {i}: DAdude {r['seconds']:.2f} s, WinHTTP loop {l['seconds']:.2f} s "
                  f"(request {r['request']:.3f}, first bytes "
                  f"{r['first_bytes']:.3f}, full length {r['part_full']:.2f}), curl {c['seconds']:.2f} s "
                  f"(+ fsync {c['fsync']:.2f}); DAdude VmHWM {r['hwm_mib']:.1f} MiB, RssAnon "
                  f"{r['anon_before_mib']:.1f} -> {r['anon_peak_mib']:.1f} MiB", flush=True)
        traced = None
        if options.trace:
            traced = install_round(s, w, clock, memory, rows, size, digest, s.dir / "strace.log")
            print(f"  traced install (not counted): {traced['seconds']:.2f} s", flush=True)
            for kind, entry in traced["trace"].items():
                print(f"    {kind}: {entry['calls']} calls, {entry['seconds']:.2f} s, {entry['bytes'] / MIB:.0f} MiB",
                      flush=True)
    finally:
        memory.stop()
        clock.stop()
        for i in range(1, rows + 1):
            link = s.server_dir / f"big{i}.exe"
            if link.exists():
                link.unlink()
        product.unlink()
        for stray in INSTALL_DIR.glob("big*"):
            stray.unlink()
    summary = report(installs, curls, loops)
    if options.json:
        Path(options.json).write_text(json.dumps({
            "date": time.strftime("%Y-%m-%d %H:%M"), "commit": commit_of_checkout(), "mib": options.mib,
            "summary": summary, "installs": installs, "curl": curls, "winhttp_loop": loops, "traced": traced}, indent=1))


def report(installs, curls, loops):
    t = median([r["seconds"] for r in installs])
    c = median([r["seconds"] for r in curls])
    lp = median([r["seconds"] for r in loops])
    cf = median([r["seconds"] + r["fsync"] for r in curls])
    hwm = max(r["hwm_mib"] for r in installs)
    anon = max(r["anon_peak_mib"] for r in installs)
    print(f"\nmedian of {len(installs)} rounds: DAdude {t:.2f} s, WinHTTP loop {lp:.2f} s, ratio {t / lp:.2f} "
          f"(goal <= {GOAL_TIME_RATIO}: {'met' if t / lp <= GOAL_TIME_RATIO else 'missed'}); for reference: "
          f"curl {c:.2f} s, ratio {t / c:.2f}; curl with an fsync of its file {cf:.2f} s, ratio {t / cf:.2f}")
    split = {key: median([r[key] for r in installs]) for key in ("request", "first_bytes", "part_full", "seconds")}
    print(f"DAdude's split (medians): menu choice to request {split['request']:.3f} s, to first bytes on disk "
          f"{split['first_bytes']:.3f} s; receive and write {split['part_full'] - split['first_bytes']:.2f} s; "
          f"flush and rename {split['seconds'] - split['part_full']:.2f} s")
    print(f"peak memory of the process over the rounds: VmHWM {hwm:.1f} MiB (upper bound, goal <= {GOAL_PEAK_MIB}: "
          f"{'met' if hwm <= GOAL_PEAK_MIB else 'missed'}), RssAnon {anon:.1f} MiB")
    return {"dadude_median": t, "winhttp_loop_median": lp, "loop_ratio": t / lp, "curl_median": c,
            "curl_fsync_median": cf, "curl_ratio": t / c, "vmhwm_max_mib": hwm,
            "rssanon_max_mib": anon, "split": split}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--trace", action="store_true", help="one more install under strace, for the split")
    parser.add_argument("--json", help="also write every round's figures to this file")
    options = parser.parse_args()
    sys.argv = [sys.argv[0]]  # the harness reads scenario names from the arguments

    def install_vs_curl(s):
        measure(s, options)

    harness.run_scenarios([install_vs_curl], time_limit=7200)


if __name__ == "__main__":
    main()
