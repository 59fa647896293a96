#!/usr/bin/env python3
"""Twenty products of 20 MiB each, all started at once, installed through the
real program under Wine: every one must install whole, and the process's
peak private memory must stay within 64 MiB.

Run from the checkout, after the native and win64 builds of the test command:

    DADUDE_EXE=build/win64/DAdude.exe \\
    DADUDE_DRIVER=build/win64/e2e/dadude_driver.exe \\
    DADUDE_PUBLISH=build/native/publish/dadude-publish \\
    /usr/bin/python3 bench/many_installs.py [--products 20] [--mib 20] [--seconds 15]

The products come from the scenarios' scripted loopback server, which sends
each body in 20 parts spread over --seconds, so that all the downloads run
at the same time: "下载" is chosen on every row, one after another, within a
few seconds, long before the first one ends. Each row's file is random bytes
of its own; the installed files are compared with them by MD5.

Memory: the Linux process of the Wine loader that runs DAdude.exe, read from
/proc every 10 ms (see install_vs_curl.py). RssAnon, the anonymous resident
memory, stands for the private memory; VmHWM, which also counts Wine's and
the program's mapped files, is printed as an upper bound.
"""

import argparse
import hashlib
import os
import sys
import time

from wine_timing import harness  # puts e2e/ on the import path

from install_vs_curl import MIB, MemoryWatch, choose_download, file_md5, program_pid  # noqa: E402
from test_catalogue import INSTALL_DIR, INSTALLED, MainWindow, ScriptedServer, catalogue, remove_shortcuts  # noqa: E402

GOAL_PRIVATE_MIB = 64


def measure(s, options):
    names = [f"many{i}.exe" for i in range(1, options.products + 1)]
    files, digests = {}, {}
    for name in names:
        data = os.urandom(options.mib * MIB)
        files[name] = data
        digests[name] = hashlib.md5(data).hexdigest()
    lines = [f"并发{i}----{name}" for i, name in enumerate(names, 1)]
    shortcuts = [f"并发{i}.lnk" for i in range(1, options.products + 1)]
    remove_shortcuts(shortcuts)
    server = ScriptedServer(s.server_dir, drip={name: options.seconds for name in names})
    w = MainWindow(s, catalogue(lines), files=files, server=server)
    del files
    memory = MemoryWatch(program_pid(w.app))
    try:
        w.s.wait_until(lambda: len(w.cells()) == options.products, 30, "the catalogue rows")
        before = memory.reset()
        started = time.time()
        for row in range(1, options.products + 1):
            choose_download(w, row)
        chosen = time.time() - started
        print(f"     {options.products} downloads chosen within {chosen:.1f} s; each body takes "
              f"{options.seconds} s to arrive", flush=True)
        harness.check(chosen < options.seconds, "the downloads did not all run at once: the menu was too slow")
        for row in range(1, options.products + 1):
            w.wait_state(row, INSTALLED, timeout=options.seconds * 4 + 60)
        ended = time.time() - started
        peaks = memory.peaks()
        for name in names:
            harness.check_equal(file_md5(INSTALL_DIR / name), digests[name], f"MD5 of the installed {name}")
    finally:
        memory.stop()
        remove_shortcuts(shortcuts)
        for name in names:
            if (INSTALL_DIR / name).exists():
                (INSTALL_DIR / name).unlink()
    anon = peaks["RssAnon"] / 1024
    print(f"\n{options.products} products of {options.mib} MiB installed whole in {ended:.1f} s; "
          f"RssAnon {before['RssAnon'] / 1024:.1f} -> peak {anon:.1f} MiB (goal <= {GOAL_PRIVATE_MIB}: "
          f"{'met' if anon <= GOAL_PRIVATE_MIB else 'missed'}); VmHWM peak {peaks['VmHWM'] / 1024:.1f} MiB "
          f"(upper bound)", flush=True)
    harness.check(anon <= GOAL_PRIVATE_MIB, f"peak private memory {anon:.1f} MiB is over {GOAL_PRIVATE_MIB} MiB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--products", type=int, default=20)
    parser.add_argument("--mib", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=15)
    options = parser.parse_args()
    sys.argv = [sys.argv[0]]  # the harness reads scenario names from the arguments

    def many_installs(s):
        measure(s, options)

    harness.run_scenarios([many_installs], time_limit=1800)


if __name__ == "__main__":
    main()
