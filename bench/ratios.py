#!/usr/bin/env python3
"""Runs dadude_bench and prints the ratios against their goals as a Markdown table.

    bench/ratios.py build/native/bench/dadude_bench [repetitions]

Each case runs `repetitions` times (default 5) and its best throughput counts:
on a shared machine the fastest run is the one least disturbed by others.
"""
import json
import subprocess
import sys

HAYSTACKS = ["ascii_absent_n8", "ascii_absent_n32", "gbk_absent_n8", "gbk_absent_n32", "short_headers"]
PATHS = ["avx2", "sse2", "scalar"]


def run(binary, repetitions):
    out = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
         "--benchmark_min_time=0.3"],
        check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or "bytes_per_second" not in b:
            continue
        name = b.get("run_name", b["name"])
        best[name] = max(best.get(name, 0.0), b["bytes_per_second"])
    return best


def main():
    binary = sys.argv[1]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    r = run(binary, repetitions)
    rows = []

    def goal(what, num, den, want):
        if num not in r or den not in r:
            rows.append((what, "n/a", f"≥ {want}", "not measured"))
            return
        ratio = r[num] / r[den]
        rows.append((what, f"{ratio:.2f}", f"≥ {want}", "met" if ratio >= want else "NOT met"))

    for h in HAYSTACKS[:2]:
        goal(f"FindText_avx2 / strstr, {h}", f"FindText_avx2/{h}", f"strstr/{h}", 0.7)
    for h in HAYSTACKS[2:4]:
        goal(f"FindText_avx2 / strstr, {h}", f"FindText_avx2/{h}", f"strstr/{h}", 0.9)
    goal("FindText_avx2 / memmem, ascii_absent_n8", "FindText_avx2/ascii_absent_n8", "memmem/ascii_absent_n8", 4)
    goal("FindText_avx2 / strstr, short_headers", "FindText_avx2/short_headers", "strstr/short_headers", 1.0)
    for p in PATHS:
        for h in HAYSTACKS:
            goal(f"FindTextBackward_{p} / FindText_{p}, {h}", f"FindTextBackward_{p}/{h}", f"FindText_{p}/{h}", 0.8)
    for h in HAYSTACKS:
        goal(f"FindText_icase_avx2 / FindText_avx2, {h}", f"FindText_icase_avx2/{h}", f"FindText_avx2/{h}", 0.85)
        goal(f"FindText_icase_avx2 / strcasestr, {h}", f"FindText_icase_avx2/{h}", f"strcasestr/{h}", 4)
    for h in HAYSTACKS:
        goal(f"FindText_sse2 / FindText_avx2, {h}", f"FindText_sse2/{h}", f"FindText_avx2/{h}", 0.45)
    goal("Md5Hex / OpenSSL_MD5, 64 MiB", "Md5Hex/64MiB", "OpenSSL_MD5/64MiB", 0.95)

    print("| ratio | measured | goal | |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()
    print("| case | GB/s (best of %d) |" % repetitions)
    print("|---|---|")
    for name in sorted(r):
        print(f"| {name} | {r[name] / 1e9:.2f} |")


if __name__ == "__main__":
    main()
