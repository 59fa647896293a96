"""The shipped win32 DAdude.exe under 32-bit Wine: it reaches the filled main
window, and a newer 32-bit build published on the update server replaces it,
leaving the previous build as the .bak and showing the new build's main window.

Run by scripts/win32-smoke, which makes 32-bit Wine start on this machine
(emulated) and gives these scenarios a Wine prefix of their own: a 64-bit
prefix, so Wine's own processes and the driver stay native, and only the
program under test runs emulated. Every start of it takes a minute or more,
so the waits here are long.

A failed attempt ends with exit code 1 when the emulation may have caused it
and another attempt may pass, and with 3 when it would repeat (see
win32_faults.py); scripts/win32-smoke retries only the first.
"""

import functools
import os
import shutil
import sys
import time
import traceback
from pathlib import Path

from harness import MAIN_TITLE, UPDATE_TITLE, ScenarioFailure, check, check_equal, new_build, run_scenarios, windows_path
from win32_faults import repeating_fault

EXE_VARIABLE = "DADUDE_WIN32_EXE"
LIST_ID = 1000
NOT_INSTALLED = "未安装"
SAMPLE = Path(__file__).resolve().parent / "sample-catalogue"
# Seconds for one emulated start to reach a window (about one minute here),
# and for the old build to take two pieces of a few hundred kilobytes from
# the loopback server and hand over to the new one (seconds here). Generous,
# yet short enough that a start the emulation wedged is given up and tried
# again soon.
START = 300
UPDATE = 180
IMAGE_FILE_MACHINE_I386 = 0x14C
LOADER32 = Path("/usr/lib/wine/wine")


def machine_of(exe):
    """The PE header's machine field."""
    data = Path(exe).read_bytes()
    pe = int.from_bytes(data[0x3C:0x40], "little")
    check_equal(data[pe:pe + 4], b"PE\0\0", f"{exe} is a PE image")
    return int.from_bytes(data[pe + 4:pe + 6], "little")


def serve_sample_catalogue(s):
    """The sample catalogue beside the update files: three products."""
    rows = []
    for line in (SAMPLE / "listAll.html").read_bytes().decode("utf-8").split("\r\n"):
        if line:
            name, exe = line.split("----")
            rows.append([name, exe, NOT_INSTALLED])
            shutil.copyfile(SAMPLE / exe, s.server_dir / exe)
    shutil.copyfile(SAMPLE / "listAll.html", s.server_dir / "listAll.html")
    return rows


def first_load_address(elf):
    """The address of the first loadable segment of a 32-bit ELF file."""
    data = Path(elf).read_bytes()
    check(data[:5] == b"\x7fELF\x01", f"{elf} is a 32-bit ELF file")
    phoff = int.from_bytes(data[0x1C:0x20], "little")
    size = int.from_bytes(data[0x2A:0x2C], "little")
    for i in range(int.from_bytes(data[0x2C:0x2E], "little")):
        header = data[phoff + i * size:phoff + (i + 1) * size]
        if int.from_bytes(header[0:4], "little") == 1:  # PT_LOAD
            return int.from_bytes(header[8:12], "little")
    raise ScenarioFailure(f"{elf} has no loadable segment")


def emulated_processes(exe):
    """The Linux processes of the emulator that run exe: {pid: command line}."""
    wanted = windows_path(exe).lower()
    found = {}
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            args = [a.decode("utf-8", "replace") for a in (proc / "cmdline").read_bytes().split(b"\0")]
        except OSError:
            continue
        if args and "qemu-i386" in args[0] and any(wanted in a.lower() for a in args):
            found[proc] = args
    return found


def host_offset(exe):
    """How far above its own addresses the emulator keeps the memory of the
    process running exe. Wine's server reads and writes another process's
    memory at host addresses, so the driver adds this to the addresses of
    the structures it passes to the program's list."""
    for proc in emulated_processes(exe):
        try:
            maps = (proc / "maps").read_text().splitlines()
        except OSError:
            continue
        for line in maps:
            fields = line.split()
            if len(fields) >= 6 and fields[5] == str(LOADER32) and int(fields[2], 16) == 0:
                return int(fields[0].split("-")[0], 16) - first_load_address(LOADER32)
    raise ScenarioFailure(f"no emulated process runs {exe}")


def wait_for_window(s, title, **fields):
    """The window titled title, looked for in turns of ten seconds: an emulated
    start takes minutes, and when the program ends on the way (the emulation
    has been seen to crash) the wait stops early instead of running out."""
    exe = s.app_dir / "DAdude.exe"
    end = time.time() + START
    gone_since = None
    while time.time() < end:
        answer = s.driver.call("find_window", check_ok=False, title=title, timeout=10000, **fields)
        if answer.get("ok"):
            return answer
        if emulated_processes(exe):
            gone_since = None
        elif gone_since is None:
            gone_since = time.time()
        elif time.time() - gone_since > 20:
            raise ScenarioFailure(f"the program ended before its window {title!r} appeared")
    raise ScenarioFailure(f"no window {title!r} within {START} s")


def wait_for_filled_main_window(s, rows, **fields):
    """The visible main window, once its list shows every catalogue row."""
    main = wait_for_window(s, MAIN_TITLE, visible=True, **fields)
    # The row count comes by plain messages; the cells need a buffer in the
    # program's memory, made by the emulated program itself: asked for once.
    count = None
    end = time.time() + 120
    while time.time() < end:
        count = s.driver.call("lv_info", hwnd=main["hwnd"], id=LIST_ID)["rows"]
        if count == len(rows):
            break
        time.sleep(1)
    check_equal(count, len(rows), "the main window's row count")
    offset = host_offset(s.app_dir / "DAdude.exe")
    cells = s.driver.call("lv_cells", hwnd=main["hwnd"], id=LIST_ID, host_offset=offset, timeout=60000)["cells"]
    check_equal(cells, rows, "the main window's rows")
    return main


REPEATING = []


def verdict(function):
    """Runs a scenario; a failure that would repeat is marked as such."""
    @functools.wraps(function)
    def run(s):
        try:
            function(s)
        except Exception as error:
            logs = "".join(p.read_text(errors="replace") for p in sorted(s.dir.glob("app*.log")))
            running = bool(emulated_processes(s.app_dir / "DAdude.exe"))
            why = repeating_fault(str(error), logs, running)
            if why is None:
                raise
            if not isinstance(error, ScenarioFailure):
                traceback.print_exc()
            REPEATING.append(function.__name__)
            raise ScenarioFailure(f"{error} [not retried: {why}]") from error
    return run


@verdict
def the_win32_build_reaches_the_filled_main_window(s):
    check_equal(machine_of(s.source_exe), IMAGE_FILE_MACHINE_I386, "the program under test is a 32-bit build")
    exe = s.install()
    s.publish(exe)
    rows = serve_sample_catalogue(s)
    server = s.server()
    s.start()
    wait_for_filled_main_window(s, rows)
    s.screenshot("main-window")
    paths = server.paths()
    check("/launcherlist.html" not in paths, f"no list request for a current build: {paths}")
    check("/listAll.html" in paths, f"the catalogue is asked for: {paths}")


@verdict
def a_newer_win32_build_replaces_it_and_starts(s):
    s.install()
    old = s.source_exe  # the installed copy changes when the update goes through
    new = new_build(old, s.dir / "new.exe", "win32-smoke")
    s.publish(new, piece_size=(new.stat().st_size + 1) // 2)
    rows = serve_sample_catalogue(s)
    server = s.server()
    s.start()
    window = wait_for_window(s, UPDATE_TITLE, visible=True)
    s.driver.call("watch", pid=window["pid"])
    s.driver.call("wait_gone", hwnd=window["hwnd"], timeout=UPDATE * 1000)
    check_equal(s.driver.call("wait_exit", pid=window["pid"], timeout=120000)["exit_code"], 0,
                "the old build's exit code")
    check_equal((s.app_dir / "DAdude.exe").read_bytes(), new.read_bytes(), "the exe is the new build")
    check_equal((s.app_dir / "DAdude.exe.bak").read_bytes(), old.read_bytes(), "the .bak is the previous build")
    check(not (s.app_dir / "DAdude.exe.new").exists(), "no .new is left")
    pieces = [p for p in server.paths() if p.startswith("/files/")]
    check_equal(len(pieces), 2, f"both pieces are downloaded ({server.paths()})")

    main = wait_for_filled_main_window(s, rows)
    check(main["pid"] != window["pid"], "the main window belongs to the restarted build")
    running = [p["path"] for p in s.driver.call("processes", under=s.app_dir_windows())["processes"]]
    check_equal(len(running), 1, f"one process of the program runs: {running}")
    check(running[0].lower().endswith("\\dadude.exe"), f"the restarted process is DAdude.exe: {running}")
    s.screenshot("after-update")


if __name__ == "__main__":
    # Wine's errors about libraries it cannot load reach the program's log.
    os.environ["WINEDEBUG"] = "-all,err+module"
    try:
        run_scenarios([
            the_win32_build_reaches_the_filled_main_window,
            a_newer_win32_build_replaces_it_and_starts,
        ], time_limit=2 * START)
    except SystemExit as end:
        if end.code and REPEATING:
            sys.exit(3)
        raise
