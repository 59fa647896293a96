#!/usr/bin/env python3
"""A product list that scales, under Wine: from process start to the last row
of a 5,000-product catalogue shown, against the same for the three products
of the sample catalogue, starts interleaved; and the program's CPU time while
it sits idle after the fill.

Run from the checkout, after the native and win64 builds of the test command:

    DADUDE_EXE=build/win64/DAdude.exe \\
    DADUDE_DRIVER=build/win64/e2e/dadude_driver.exe \\
    DADUDE_PUBLISH=build/native/publish/dadude-publish \\
    /usr/bin/python3 bench/list_scale.py [--runs 5] [--rows 5000] [--idle 10] [--json FILE]

It runs under the end-to-end harness (e2e/harness/), as bench/startup.py
does: its Wine prefix, display, driver and lock on port 5173. DAdude is
served its own build (so the update check finds it current) by
`dadude-publish serve`, and before each start the catalogue of that start is
put in place as listAll.html (outside the time): e2e/sample-catalogue's three
products, or ROWS lines "产品N----pN.exe" (UTF-8, CR LF), none installed.

A start is timed from just before the Wine loader is started to the driver's
answer that the list holds all of its catalogue's rows (LVM_GETITEMCOUNT of
the product list, asked about every 10 ms). The program writes each row's
three cells before it counts the row in the list, so the last row counted is
the last row shown whole; the first start of each catalogue, not counted,
reads every cell of every row across processes and checks them. Then, for
IDLE seconds, the CPU time of the Linux process of the Wine loader that runs
DAdude.exe (user + system, all its threads, from /proc/PID/stat) is taken
as a share of one core. One start of each catalogue is made first and not
counted (it loads Wine's files into the cache); starts alternate which
catalogue goes first. The ratio is the median of the large catalogue's times
over the median of the small one's; goals: at most 1.25, and at most 2 % of a
core idle after the fill.
"""

import argparse
import json
import os
import shutil
import sys
import time
from pathlib import Path

from wine_timing import BENCH, commit_of_checkout, harness, median

LIST_ID = 1000
NOT_INSTALLED = "未安装"
GOAL_RATIO = 1.25
GOAL_IDLE_PERCENT = 2.0
SAMPLE = BENCH.parent / "e2e" / "sample-catalogue"


def sample_rows():
    lines = (SAMPLE / "listAll.html").read_bytes().decode("utf-8").split("\r\n")
    return [line.split("----")[:2] + [NOT_INSTALLED] for line in lines if line]


def large_rows(count):
    return [[f"产品{i}", f"p{i}.exe", NOT_INSTALLED] for i in range(1, count + 1)]


def catalogue_bytes(rows):
    return "".join(f"{name}----{exe}\r\n" for name, exe, _ in rows).encode("utf-8")


def program_pid(app):
    """The Linux process that runs DAdude.exe: the launcher script execs the
    Wine loader, which keeps its process ID."""
    pid = app.process.pid
    cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace")
    harness.check("DAdude.exe" in cmdline, f"process {pid} runs {cmdline!r}, not DAdude.exe")
    return pid


def cpu_seconds(pid):
    """User and system time of every thread of the process so far."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    fields = stat[stat.rindex(")") + 2:].split()  # after the command name, which may hold spaces
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def end(s, app, hwnd):
    s.driver.call("close", check_ok=False, hwnd=hwnd)
    if app.wait(30) is None:
        print("     a program did not end within 30 s of its window's closing: killed", flush=True)
        app.kill()


def start_dadude(s, catalogue, expected, idle_seconds, check_cells=False, shots=None):
    d = s.driver
    shutil.copyfile(catalogue, s.server_dir / "listAll.html")
    t0 = time.time()
    app = s.start()
    main = d.find_window(harness.MAIN_TITLE, visible=True, timeout=60000)
    count = len(expected)
    while True:
        rows = d.call("lv_info", hwnd=main["hwnd"], id=LIST_ID)["rows"]
        if rows >= count:
            break
        if time.time() - t0 > 120:
            raise harness.ScenarioFailure(f"the list holds {rows} of {count} rows after 120 s")
        time.sleep(0.01)
    result = {"rows": rows, "filled": time.time() - t0}
    pid = program_pid(app)
    before, started = cpu_seconds(pid), time.time()
    time.sleep(idle_seconds)
    used, spent = cpu_seconds(pid) - before, time.time() - started
    result["idle_cpu_percent"] = 100.0 * used / spent
    harness.check_equal(rows, count, "rows in the list")
    if check_cells:
        cells = d.call("lv_cells", hwnd=main["hwnd"], id=LIST_ID)["cells"]
        harness.check(cells == expected, f"the list's cells: {len(cells)} rows, first {cells[:1]}, "
                                         f"last {cells[-1:]}")
    if shots is not None:
        shots.append(s.screenshot(f"{count}-rows-top"))
        d.call("lv_select", hwnd=main["hwnd"], id=LIST_ID, row=count)
        time.sleep(0.5)
        shots.append(s.screenshot(f"{count}-rows-end"))
    end(s, app, main["hwnd"])
    return result


def measure(s, options):
    exe = s.install()
    s.publish(exe)
    small_rows, big_rows = sample_rows(), large_rows(options.rows)
    small, big = s.dir / "small.html", s.dir / "large.html"
    shutil.copyfile(SAMPLE / "listAll.html", small)
    big.write_bytes(catalogue_bytes(big_rows))
    s.server()
    shots = []
    start_dadude(s, small, small_rows, 1, check_cells=True)  # not counted: fills the file cache
    start_dadude(s, big, big_rows, 1, check_cells=True, shots=shots)
    smalls, bigs = [], []
    for i in range(options.runs):
        order = [(small, small_rows, smalls), (big, big_rows, bigs)]
        if i % 2:
            order.reverse()
        for catalogue, rows, results in order:
            results.append(start_dadude(s, catalogue, rows, options.idle))
        print(f"  start {i + 1}: {len(small_rows)} rows {smalls[-1]['filled']:.3f} s, {options.rows} rows {bigs[-1]['filled']:.3f} s;"
              f" idle after the fill {smalls[-1]['idle_cpu_percent']:.2f} % and "
              f"{bigs[-1]['idle_cpu_percent']:.2f} % of a core", flush=True)
    m_small, m_big = median([r["filled"] for r in smalls]), median([r["filled"] for r in bigs])
    ratio = m_big / m_small
    idle = median([r["idle_cpu_percent"] for r in bigs])
    idle_max = max(r["idle_cpu_percent"] for r in bigs)
    print(f"\nmedian of {options.runs} starts each, process start to the last row shown: "
          f"{len(small_rows)} rows {m_small:.3f} s, {options.rows} rows {m_big:.3f} s")
    print(f"ratio {ratio:.3f} (goal at most {GOAL_RATIO}: {'met' if ratio <= GOAL_RATIO else 'missed'})")
    print(f"idle CPU over {options.idle} s after the fill of {options.rows} rows: median {idle:.2f} %, "
          f"highest {idle_max:.2f} % of a core (goal at most {GOAL_IDLE_PERCENT} %: "
          f"{'met' if idle_max <= GOAL_IDLE_PERCENT else 'missed'})")
    print("screenshots: " + ", ".join(str(p) for p in shots), flush=True)
    if options.json:
        Path(options.json).write_text(json.dumps({
            "date": time.strftime("%Y-%m-%d %H:%M"), "commit": commit_of_checkout(), "rows": options.rows,
            "summary": {"small_median": m_small, "large_median": m_big, "ratio": ratio,
                        "idle_cpu_percent_median": idle, "idle_cpu_percent_max": idle_max},
            "small": smalls, "large": bigs, "screenshots": [str(p) for p in shots]},
            ensure_ascii=False, indent=1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rows", type=int, default=5000)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of idle CPU measured after each fill")
    parser.add_argument("--json", help="also write every start's figures to this file")
    options = parser.parse_args()
    sys.argv = [sys.argv[0]]  # the harness reads scenario names from the arguments

    def list_scale(s):
        measure(s, options)

    harness.run_scenarios([list_scale], time_limit=3600)


if __name__ == "__main__":
    main()
