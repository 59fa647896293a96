#!/usr/bin/env python3
"""Start-up time under Wine: from process start to the main window filled
with the catalogue's rows, against a minimal Win32 program that opens one
window, measured the same way in the same run, starts interleaved.

Run from the checkout, after the native and win64 builds of the test command:

    DADUDE_EXE=build/win64/DAdude.exe \\
    DADUDE_DRIVER=build/win64/e2e/dadude_driver.exe \\
    DADUDE_PUBLISH=build/native/publish/dadude-publish \\
    /usr/bin/python3 bench/startup.py [--runs 10] [--json FILE] [--against OTHER_DADUDE_EXE]

It runs under the end-to-end harness (e2e/harness/): its Wine prefix, its
display, its driver and its lock on port 5173, so it waits while scenarios
run. The minimal program (bench/minimal_window_win.c) is compiled with the
mingw compiler into build/bench/. DAdude is served its own build (so the
update check finds it current) and the sample catalogue of three products.

Every start is timed from just before the Wine loader is started to the
driver's answer that the window is visible (the driver looks every 50 ms) or,
for DAdude's rows, that the list holds three rows (asked every ~10 ms). The
server's request log dates the version and catalogue requests. One start of
each program is made first and not counted: it loads Wine's files from disk
into the cache for both alike. Starts alternate which program goes first.

With --against, a second build of DAdude (an earlier commit's win64 exe)
takes the minimal program's place, measured the same way: the change of the
filled window's time between the two builds. Each build is published on the
server just before its own start (outside the time), so that each finds
itself current and neither updates itself.
"""

import argparse
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

from wine_timing import BENCH, RequestClock, commit_of_checkout, harness, median

MINIMAL_TITLE = "Minimal window"
LIST_ID = 1000
WAITING_TEXT = "连接至更新服务...."
GOAL_FIXED_WAIT = 0.8  # the update window's fixed wait
GOAL_AGAINST_MS = 50  # the most a change may add to the filled window's time
GOAL_SLACK = 0.5


def build_minimal(out_dir):
    source = BENCH / "minimal_window_win.c"
    exe = Path(out_dir) / "minimal_window.exe"
    if not exe.exists() or exe.stat().st_mtime < source.stat().st_mtime:
        exe.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-Wall", "-Wextra", "-Werror", "-static", "-mwindows",
                        str(source), "-o", str(exe)], check=True)
    return exe


def end(s, app, hwnd):
    """Closes the window as the close box does and waits for the process; a
    program that does not end is killed (and the start reported)."""
    s.driver.call("close", check_ok=False, hwnd=hwnd)
    if app.wait(30) is None:
        print("     a program did not end within 30 s of its window's closing: killed", flush=True)
        app.kill()


def start_minimal(s, exe):
    t0 = time.time()
    app = s.start(exe)
    window = s.driver.find_window(MINIMAL_TITLE, visible=True, timeout=60000)
    visible = time.time() - t0
    end(s, app, window["hwnd"])
    return {"window_visible": visible}


def start_dadude(s, clock, exe=None):
    d = s.driver
    if exe is not None:  # the build that starts is the one served
        s.publish(exe)
    t0 = time.time()
    app = s.start(exe)
    update = d.find_window(harness.UPDATE_TITLE, visible=True, timeout=60000)
    t = {"update_visible": time.time() - t0}
    watch_start = time.time()
    watched = d.call("watch_text", hwnd=update["hwnd"], id=harness.STATUS_ID, until_hidden=True, interval=10,
                     timeout=60000)
    t["update_hidden"] = time.time() - t0
    # A text's time is when the driver first read it: the texts set before
    # the watch began all date from its start.
    for text, ms in zip(watched["texts"], watched["times"]):
        if text == WAITING_TEXT:
            t["waiting_text_seen"] = watch_start + ms / 1000.0 - t0
    main = d.find_window(harness.MAIN_TITLE, visible=True, timeout=60000)
    t["main_visible"] = time.time() - t0
    while True:
        rows = d.call("lv_info", hwnd=main["hwnd"], id=LIST_ID)["rows"]
        if rows >= 3:
            break
        if time.time() - t0 > 60:
            raise harness.ScenarioFailure(f"the list holds {rows} rows after 60 s")
        time.sleep(0.01)
    t["rows_filled"] = time.time() - t0
    for key, path in (("version_request", "/launcherversion.html"), ("catalogue_request", "/listAll.html")):
        seen = clock.first(path, t0)
        t[key] = None if seen is None else seen - t0
    t["texts"] = list(zip(watched["texts"], watched["times"]))
    end(s, app, main["hwnd"])
    return t


STAGES = [  # DAdude's marks in the order they happen
    ("update_visible", "update window visible"),
    ("waiting_text_seen", f"\"{WAITING_TEXT}\" seen"),
    ("version_request", "version request seen by the server"),
    ("update_hidden", "update window hidden"),
    ("main_visible", "main window visible"),
    ("catalogue_request", "catalogue request seen by the server"),
    ("rows_filled", "3 rows filled"),
]


def report(minimal, dadude):
    m = median([r["window_visible"] for r in minimal])
    print(f"\nmedian of {len(minimal)} starts each (seconds from process start)")
    print(f"  minimal program, window visible            {m:7.3f}")
    # In the order of their medians (the catalogue request may come before
    # the driver sees the main window), each with the step from the one before.
    marks = [(median([r.get(key) for r in dadude]), label) for key, label in STAGES]
    previous = 0.0
    for value, label in sorted(marks, key=lambda mark: (mark[0] is None, mark[0] or 0)):
        if value is None:
            print(f"  DAdude, {label:37s}    n/a")
            continue
        print(f"  DAdude, {label:37s} {value:7.3f}  (+{value - previous:.3f})")
        previous = value
    filled = median([r["rows_filled"] for r in dadude])
    goal = m + GOAL_FIXED_WAIT + GOAL_SLACK
    verdict = "met" if filled <= goal else "missed"
    print(f"goal: minimal + {GOAL_FIXED_WAIT} s + {GOAL_SLACK} s = {goal:.3f} s; DAdude {filled:.3f} s: {verdict} "
          f"(over the minimal program: {filled - m:.3f} s)")
    return {"minimal_median": m, "dadude_median": filled, "goal": goal}


def interleaved(runs, first, second, line):
    """runs starts of each of two programs, taking turns at going first; the
    results of each, in order, with a line printed per round."""
    firsts, seconds = [], []
    for i in range(runs):
        order = [(first, firsts), (second, seconds)]
        if i % 2:
            order.reverse()
        for start, results in order:
            results.append(start())
        print(f"  start {i + 1}: {line(firsts[-1], seconds[-1])}", flush=True)
    return firsts, seconds


def report_against(other, dadude, against):
    o = median([r["rows_filled"] for r in other])
    d = median([r["rows_filled"] for r in dadude])
    print(f"\nmedian of {len(dadude)} starts each, process start to 3 rows filled: this build {d:.3f} s, "
          f"{against} {o:.3f} s; difference {(d - o) * 1000:+.0f} ms (goal: within {GOAL_AGAINST_MS} ms: "
          f"{'met' if d - o <= GOAL_AGAINST_MS / 1000 else 'missed'})")
    return {"dadude_median": d, "against_median": o, "difference_ms": (d - o) * 1000}


def measure_against(s, runs, json_path, against):
    exe = s.install()
    other = s.install(against, name="DAdude-against.exe")
    other_dir = s.dir / "against"
    other_dir.mkdir()
    other_exe = other_dir / "DAdude.exe"  # its own folder: the program works in its exe's folder
    shutil.move(str(other), other_exe)
    sample = BENCH.parent / "e2e" / "sample-catalogue"
    for name in ["listAll.html", "recorder.exe", "theme.exe", "backup.exe"]:
        shutil.copyfile(sample / name, s.server_dir / name)
    s.publish(exe)
    s.server()
    clock = RequestClock(s.servers[0].log_path)
    try:
        start_dadude(s, clock, exe)  # not counted: fills the file cache
        start_dadude(s, clock, other_exe)
        others, dadude = interleaved(runs, lambda: start_dadude(s, clock, other_exe),
                                     lambda: start_dadude(s, clock, exe),
                                     lambda o, d: f"{against} filled {o['rows_filled']:.3f} s, this build "
                                                  f"filled {d['rows_filled']:.3f} s")
    finally:
        clock.stop()
    summary = report_against(others, dadude, against)
    if json_path:
        Path(json_path).write_text(json.dumps({"date": time.strftime("%Y-%m-%d %H:%M"),
                                               "commit": commit_of_checkout(), "against": against,
                                               "summary": summary, "other": others, "dadude": dadude},
                                              ensure_ascii=False, indent=1))


def measure(s, runs, json_path):
    exe = s.install()
    s.publish(exe)
    sample = BENCH.parent / "e2e" / "sample-catalogue"
    for name in ["listAll.html", "recorder.exe", "theme.exe", "backup.exe"]:
        shutil.copyfile(sample / name, s.server_dir / name)
    minimal_exe = build_minimal(harness.BUILD / "bench")
    minimal_copy = s.dir / "minimal" / "minimal_window.exe"
    minimal_copy.parent.mkdir()
    shutil.copyfile(minimal_exe, minimal_copy)
    s.server()
    clock = RequestClock(s.servers[0].log_path)
    try:
        start_minimal(s, minimal_copy)  # not counted: fills the file cache
        start_dadude(s, clock)
        minimal, dadude = interleaved(runs, lambda: start_minimal(s, minimal_copy), lambda: start_dadude(s, clock),
                                      lambda m, d: f"minimal {m['window_visible']:.3f} s, DAdude filled "
                                                   f"{d['rows_filled']:.3f} s (main window {d['main_visible']:.3f} s)")
    finally:
        clock.stop()
    summary = report(minimal, dadude)
    if json_path:
        Path(json_path).write_text(json.dumps({"date": time.strftime("%Y-%m-%d %H:%M"),
                                               "commit": commit_of_checkout(), "summary": summary,
                                               "minimal": minimal, "dadude": dadude}, ensure_ascii=False, indent=1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--json", help="also write every start's marks to this file")
    parser.add_argument("--against", help="another build of DAdude.exe to compare with, in place of the "
                                          "minimal program")
    options = parser.parse_args()
    sys.argv = [sys.argv[0]]  # the harness reads scenario names from the arguments

    def startup(s):
        if options.against:
            measure_against(s, options.runs, options.json, options.against)
        else:
            measure(s, options.runs, options.json)

    harness.run_scenarios([startup], time_limit=3600)


if __name__ == "__main__":
    main()
