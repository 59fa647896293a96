#!/usr/bin/env python3
"""Runs dadude_bench round after round and prints every ratio against its goal.

    bench/ratios.py BENCH [--rounds N] [--min-time S] [--baseline OLD_BENCH]

One round runs every case once, case by case, so the two sides of a ratio
run seconds apart. A ratio is taken within each round and then summarised
over the rounds (median, lowest, highest): on a shared machine a pair
measured together is disturbed alike, while the best of each side taken from
different moments is not a ratio of anything that happened.

--baseline names a dadude_bench built from the code before a change (same
bench source); its FindText_avx2 and FindTextBackward cases then run in every
round right next to the new build's, giving "the AVX2 path against its
numbers before" and the backward search against its own before.

Throughput is bytes per CPU second as Google Benchmark reports it.
"""
import argparse
import datetime
import json
import statistics
import subprocess

HAYSTACKS = ["random", "english", "html", "gbk"]
LENGTHS = [2, 8, 32]
LARGE = [f"{h}_absent_n{n}" for h in HAYSTACKS for n in LENGTHS]
HEADERS = "headers_absent_n10"
# Needles that occur: near the end of each large haystack, and dense.
PRESENT = [f"{h}_last_n8" for h in HAYSTACKS] + ["paths_dense_n1", "path_dense_n1"]
PATHS = ["avx512", "avx2", "sse2", "scalar"]


def run(binary, min_time, pattern=None):
    args = [binary, "--benchmark_format=json", f"--benchmark_min_time={min_time}"]
    if pattern:
        args.append(f"--benchmark_filter={pattern}")
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    got = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred") or "bytes_per_second" not in b:
            continue
        got[b["name"]] = b["bytes_per_second"]
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--min-time", default="0.1")
    ap.add_argument("--baseline")
    a = ap.parse_args()

    rounds = []  # per round: {case name: bytes/s}, the baseline's under "old:"
    for i in range(a.rounds):
        r = run(a.binary, a.min_time)
        if a.baseline:
            # Alternate which build goes first, so a trend in the machine's
            # load does not favour one side.
            pair = [("old:", a.baseline), ("again:", a.binary)]
            for prefix, binary in pair if i % 2 == 0 else pair[::-1]:
                for name, v in run(binary, a.min_time, "^(FindText_avx2|FindTextBackward)/").items():
                    r[prefix + name] = v
        rounds.append(r)

    rows = []

    def ratio(what, num, den, goal=None):
        values = [r[num] / r[den] for r in rounds if num in r and den in r]
        if not values:
            rows.append((what, "not measured", "", "", goal_text(goal), ""))
            return
        med = statistics.median(values)
        met = "" if goal is None else ("met" if med >= goal else "NOT met")
        if goal is not None and len(values) > 1:
            met += f" ({sum(v >= goal for v in values)}/{len(values)} rounds)"
        rows.append((what, f"{med:.2f}", f"{min(values):.2f}", f"{max(values):.2f}", goal_text(goal), met))

    def goal_text(goal):
        return "" if goal is None else f"≥ {goal}"

    for c in LARGE:
        if c.endswith(("n8", "n32")):
            ratio(f"FindText / memchr, {c}", f"FindText/{c}", f"memchr/{c.split('_')[0]}", 0.75)
    for c in LARGE:
        ratio(f"FindText / strstr, {c}", f"FindText/{c}", f"strstr/{c}", 1.3)
    ratio(f"FindText / strstr, {HEADERS}", f"FindText/{HEADERS}", f"strstr/{HEADERS}", 1.0)
    for c in LARGE + [HEADERS]:
        ratio(f"FindTextBackward / FindText, {c}", f"FindTextBackward/{c}", f"FindText/{c}", 0.9)
    for c in PRESENT:
        if "_last_" in c:  # a forward search for a dense needle stops at its first byte
            ratio(f"FindTextBackward / FindText, {c}", f"FindTextBackward/{c}", f"FindText/{c}")
    if a.baseline:
        for c in LARGE + [HEADERS] + PRESENT:
            ratio(f"FindTextBackward / before, {c}", f"again:FindTextBackward/{c}", f"old:FindTextBackward/{c}")
    for c in LARGE + [HEADERS]:
        ratio(f"FindText_icase / FindText, {c}", f"FindText_icase/{c}", f"FindText/{c}", 0.9)
    if a.baseline:
        for c in LARGE + [HEADERS]:
            ratio(f"FindText_avx2 / before, {c}", f"again:FindText_avx2/{c}", f"old:FindText_avx2/{c}", 0.95)
    for c in LARGE + [HEADERS]:
        ratio(f"FindText_avx512 / FindText_avx2, {c}", f"FindText_avx512/{c}", f"FindText_avx2/{c}")
    for c in LARGE:
        ratio(f"FindText_avx512 / memchr, {c}", f"FindText_avx512/{c}", f"memchr/{c.split('_')[0]}")
    ratio("Md5Hex / OpenSSL MD5, 64 MiB", "Md5Hex/64MiB", "OpenSSL_MD5/64MiB")

    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    print(f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit {commit}"
          f"{' with uncommitted changes' if dirty else ''}, {a.rounds} rounds, min time {a.min_time} s per case")
    print()
    print("| ratio | median | lowest | highest | goal | |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    names = sorted({n for r in rounds for n in r if not n.startswith(("old:", "again:"))})
    print(f"| case | GB/s, median of {a.rounds} |")
    print("|---|---|")
    for name in names:
        values = [r[name] for r in rounds if name in r]
        print(f"| {name} | {statistics.median(values) / 1e9:.2f} |")


if __name__ == "__main__":
    main()
