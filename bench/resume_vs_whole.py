#!/usr/bin/env python3
"""A product installed through the real program under Wine over a link that
breaks every connection after a fixed number of bytes, against the same
product installed over the same link unbroken, in the same run.

Run from the checkout, after the native and win64 builds of the test command
(it needs about 3 times the product's size free below build/):

    DADUDE_EXE=build/win64/DAdude.exe \\
    DADUDE_DRIVER=build/win64/e2e/dadude_driver.exe \\
    DADUDE_PUBLISH=build/native/publish/dadude-publish \\
    /usr/bin/python3 bench/resume_vs_whole.py [--mib 256] [--cut-mib 32] [--json FILE]

dadude-publish serve answers behind a relay on 127.0.0.1:5173 (the harness's
CuttingRelay), which counts every byte it hands to the program. For the
unbroken install the relay lets connections run; for the broken one it
closes each connection once it has carried --cut-mib MiB. Each install's time
runs from the menu choice "下载" to the program file under its own name; the
bytes fetched are what crossed the relay meanwhile (headers included). The
broken install must bring the product whole, fetch at most 1.05 times its
size, and leave its row reading "已安装".
"""

import argparse
import json
import os
import sys
import time
from pathlib import Path

from wine_timing import commit_of_checkout, harness
from install_vs_curl import choose_download, file_md5, make_product, watch_install

from test_catalogue import INSTALL_DIR, INSTALLED, MainWindow, catalogue, remove_shortcuts  # noqa: E402

MIB = 1 << 20
GOAL_FETCHED_RATIO = 1.05
UNBROKEN = 1 << 62


def install(s, w, relay, server, row, name, size, digest, cut_after):
    relay.cut_after = cut_after
    sent_before = relay.sent
    asked_before = len(server.requests())
    chosen = choose_download(w, row)
    marks = watch_install(INSTALL_DIR / name, size, timeout=1800)
    seconds = marks["in_place"] - chosen
    w.wait_state(row, INSTALLED, timeout=60)
    harness.check_equal(file_md5(INSTALL_DIR / name), digest, f"MD5 of the installed {name}")
    answers = [line.split(" ", 2)[2] for line in server.requests()[asked_before:]
               if line.startswith(f"GET /{name} ")]
    return {"seconds": seconds, "fetched": relay.sent - sent_before, "answers": answers}


def measure(s, options):
    size = options.mib * MIB
    product = s.dir / "product.bin"
    print(f"     writing {options.mib} MiB of random bytes", flush=True)
    digest = make_product(product, options.mib)
    names = {1: "whole.exe", 2: "broken.exe"}
    remove_shortcuts(["整段.lnk", "断续.lnk"])
    server = harness.Server(s.server_dir, s.dir / "server0.log", cut_after=UNBROKEN)
    for name in names.values():
        os.link(product, s.server_dir / name)
    w = MainWindow(s, catalogue(["整段----whole.exe", "断续----broken.exe"]), server=server)
    try:
        w.s.wait_until(lambda: len(w.cells()) == 2, 30, "the catalogue rows")
        whole = install(s, w, server.proxy, server, 1, names[1], size, digest, UNBROKEN)
        broken = install(s, w, server.proxy, server, 2, names[2], size, digest, options.cut_mib * MIB)
    finally:
        for name in names.values():
            for path in (s.server_dir / name, INSTALL_DIR / name):
                if path.exists():
                    path.unlink()
        product.unlink()
        remove_shortcuts(["整段.lnk", "断续.lnk"])
    ratio = broken["fetched"] / size
    print(f"unbroken: {whole['seconds']:.2f} s, {whole['fetched']} bytes fetched, answers {whole['answers']}")
    print(f"broken every {options.cut_mib} MiB: {broken['seconds']:.2f} s, {broken['fetched']} bytes fetched "
          f"({ratio:.4f} x the size, goal <= {GOAL_FETCHED_RATIO}: "
          f"{'met' if ratio <= GOAL_FETCHED_RATIO else 'missed'}), {len(broken['answers'])} answers")
    print(f"time against the unbroken install: {broken['seconds'] / whole['seconds']:.2f} x")
    harness.check(ratio <= GOAL_FETCHED_RATIO, f"fetched {ratio:.4f} x the size")
    if options.json:
        Path(options.json).write_text(json.dumps({
            "date": time.strftime("%Y-%m-%d %H:%M"), "commit": commit_of_checkout(), "mib": options.mib,
            "cut_mib": options.cut_mib, "whole": whole, "broken": broken}, indent=1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--cut-mib", type=int, default=32)
    parser.add_argument("--json", help="also write the figures to this file")
    options = parser.parse_args()
    sys.argv = [sys.argv[0]]  # the harness reads scenario names from the arguments

    def resume_vs_whole(s):
        measure(s, options)

    harness.run_scenarios([resume_vs_whole], time_limit=3600)


if __name__ == "__main__":
    main()
