#!/usr/bin/env python3
"""The update server's throughput on loopback: wrk against nginx with the
recommended configuration (publish/nginx/dadude.conf.in, started by
scripts/nginx-serve as the tests start it), serving a folder that
dadude-publish publishes with a vendor key made for the run, against the
same wrk and nginx serving the same sizes with nginx's defaults (the peer).

    bench/nginx_wrk.py [--runs 3] [--seconds 5] [--connections 16,64,256] [--json FILE]

What is asked for, each at each connection count, once per run, the
targets in a rotated order from run to run so that a busy moment of the
machine falls on each alike:
  version    the version file (32 bytes)
  statement  the release statement (launchersign.html)
  piece      a 1 MiB piece below files/
  empty      the peer: an empty file, nginx at its defaults
  piece-peer the peer: the same 1 MiB file, nginx at its defaults
Both servers run one worker and log every request, as the recommended
file does; wrk runs one thread (-t1) and keeps its connections alive. No
request asks for compression, as DAdude asks for none nginx gives.

Prints, per target and connection count, the median over the runs of
requests/s, bytes/s (bodies and headers, as wrk counts them), and the
latency percentiles, then the ratios to the peer. wrk (Debian's "wrk") is
installed with apt-get when it is missing and the script runs as root.
dadude-publish comes from build/native (built when missing) or --publish.
Only 127.0.0.1 is used; each wrk run is bounded by --seconds.
"""

import argparse
import pwd
import json
import os
import platform
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SERVE = ROOT / "scripts" / "nginx-serve"
MIB = 1 << 20
RELEASE_TAG = b"DAdude build release "

PEER_CONF = """worker_processes 1;
pid {run}/nginx.pid;
error_log {run}/error.log;
user {user};
events {{
    worker_connections 1024;
}}
http {{
    default_type application/octet-stream;
    access_log {run}/access.log;
    client_body_temp_path {run}/client_body;
    proxy_temp_path {run}/proxy;
    fastcgi_temp_path {run}/fastcgi;
    uwsgi_temp_path {run}/uwsgi;
    scgi_temp_path {run}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        sendfile on;
        tcp_nopush on;
        keepalive_timeout 65s;
        keepalive_requests 1000;
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_wrk():
    wrk = shutil.which("wrk")
    if wrk:
        return wrk
    if os.geteuid() != 0:
        sys.exit("nginx_wrk: wrk is missing (Debian package wrk); run as root to have it installed")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "wrk"]
    if subprocess.run(install, env=env, stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["apt-get", "update", "-qq"], env=env, check=True)
        subprocess.run(install, env=env, stdout=subprocess.DEVNULL, check=True)
    return shutil.which("wrk") or sys.exit("nginx_wrk: wrk did not install")


def find_publish(given):
    if given:
        return Path(given)
    tool = ROOT / "build" / "native" / "publish" / "dadude-publish"
    if not tool.exists():
        subprocess.run(["cmake", "--preset", "native"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "native", "-j2", "--target", "dadude-publish"], cwd=ROOT,
                       check=True, stdout=subprocess.DEVNULL)
    return tool


def publish_folder(tool, work):
    """A signed publication of a build of a little over 2 MiB in 1 MiB
    pieces; returns the folder and the first piece's path on the server."""
    keys, www = work / "keys", work / "www"
    subprocess.run([str(tool), "keygen", "--out", str(keys)], check=True, stdout=subprocess.DEVNULL)
    # Only the publishing tool reads this build: any bytes with the release
    # marker do.
    exe = work / "DAdude.exe"
    exe.write_bytes(b"MZ" + os.urandom(2 * MIB) + RELEASE_TAG + b"%020d" % 1)
    subprocess.run([str(tool), "publish", "--exe", str(exe), "--out", str(www), "--key", str(keys / "vendor.key"),
                    "--piece-size", str(MIB)], check=True, stdout=subprocess.DEVNULL)
    piece = (www / "launcherlist.html").read_bytes().decode().split("\r\n")[0]
    return www, piece


def start_peer(work, piece_file):
    """nginx at its defaults (one worker, a request log, sendfile and
    keep-alive as in the recommended file) serving an empty file and a copy
    of the piece."""
    root, run = work / "peer-www", work / "peer-run"
    root.mkdir()
    run.mkdir()
    (root / "empty.html").write_bytes(b"")
    shutil.copyfile(piece_file, root / "piece.bin")
    port = free_port()
    user = pwd.getpwuid(os.geteuid()).pw_name
    (run / "nginx.conf").write_text(PEER_CONF.format(run=run, user=user, port=port, root=root))
    subprocess.run(["/usr/sbin/nginx", "-q", "-c", str(run / "nginx.conf"), "-p", str(run), "-e",
                    str(run / "error.log")], check=True)
    return port, run


def start_recommended(www, work):
    run = work / "run"
    port = free_port()
    subprocess.run([str(SERVE), "start", str(www), str(run), str(port)], check=True, stdout=subprocess.DEVNULL)
    return port, run


def stop(run):
    subprocess.run([str(SERVE), "stop", str(run)], timeout=30)


def wait_listening(port):
    for _ in range(50):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"nginx_wrk: nothing listens on 127.0.0.1:{port}")


UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}
TIME_UNITS = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}


def seconds(text):
    match = re.fullmatch(r"([\d.]+)(us|ms|s|m|h)", text)
    if not match:
        raise ValueError(f"no time: {text!r}")
    return float(match.group(1)) * TIME_UNITS[match.group(2)]


def parse_wrk(out):
    """requests/s, bytes/s, latency percentiles (s) and the errors wrk
    counted, from wrk --latency's report."""
    result = {"errors": 0, "non_2xx_3xx": 0}
    for line in out.splitlines():
        line = line.strip()
        match = re.fullmatch(r"(50|75|90|99)%\s+(\S+)", line)
        if match:
            result[f"p{match.group(1)}"] = seconds(match.group(2))
        match = re.fullmatch(r"Requests/sec:\s+([\d.]+)", line)
        if match:
            result["requests_per_s"] = float(match.group(1))
        match = re.fullmatch(r"Transfer/sec:\s+([\d.]+)([KMGT]?)B", line)
        if match:
            result["bytes_per_s"] = float(match.group(1)) * UNITS[match.group(2)]
        match = re.fullmatch(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", line)
        if match:
            result["errors"] = sum(int(n) for n in match.groups())
        match = re.fullmatch(r"Non-2xx or 3xx responses: (\d+)", line)
        if match:
            result["non_2xx_3xx"] = int(match.group(1))
    missing = {"requests_per_s", "bytes_per_s", "p50", "p99"} - result.keys()
    if missing:
        raise ValueError(f"wrk's report lacks {sorted(missing)}:\n{out}")
    return result


def run_wrk(wrk, url, connections, duration):
    out = subprocess.run([wrk, "-t1", f"-c{connections}", f"-d{duration}s", "--latency", "--timeout", "10s", url],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=duration + 60,
                         check=True).stdout
    return parse_wrk(out)


def check_served(url, expected):
    with urllib.request.urlopen(url, timeout=10) as answer:
        body = answer.read()
        if answer.status != 200 or body != expected:
            sys.exit(f"nginx_wrk: {url} answered {answer.status} with {len(body)} bytes, not the file")


def machine():
    model = ""
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    nginx = subprocess.run(["/usr/sbin/nginx", "-v"], stderr=subprocess.PIPE, text=True).stderr.strip()
    return {"cores": os.cpu_count(), "cpu": model, "kernel": platform.release(), "nginx": nginx}


def median_of(runs, key):
    return statistics.median(run[key] for run in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=5, help="each wrk run's length")
    parser.add_argument("--connections", default="16,64,256")
    parser.add_argument("--publish", help="the dadude-publish to use (default: build/native's, built when missing)")
    parser.add_argument("--json", help="write every run's figures here")
    args = parser.parse_args()
    if not 1 <= args.runs <= 20 or not 1 <= args.seconds <= 60:
        sys.exit("nginx_wrk: --runs from 1 to 20, --seconds from 1 to 60")
    counts = [int(c) for c in args.connections.split(",")]
    if any(not 1 <= c <= 512 for c in counts):
        sys.exit("nginx_wrk: connection counts from 1 to 512")
    wrk = find_wrk()
    tool = find_publish(args.publish)
    work = Path(tempfile.mkdtemp(prefix="dadude-wrk-"))
    runs_dirs = []
    try:
        www, piece = publish_folder(tool, work)
        port, run = start_recommended(www, work)
        runs_dirs.append(run)
        peer_port, peer_run = start_peer(work, www / piece.lstrip("/"))
        runs_dirs.append(peer_run)
        wait_listening(port)
        wait_listening(peer_port)
        base, peer = f"http://127.0.0.1:{port}", f"http://127.0.0.1:{peer_port}"
        targets = {
            "version": (base + "/launcherversion.html", www / "launcherversion.html"),
            "statement": (base + "/launchersign.html", www / "launchersign.html"),
            "piece": (base + piece, www / piece.lstrip("/")),
            "empty": (peer + "/empty.html", peer_run.parent / "peer-www" / "empty.html"),
            "piece-peer": (peer + "/piece.bin", peer_run.parent / "peer-www" / "piece.bin"),
        }
        sizes = {name: path.stat().st_size for name, (_, path) in targets.items()}
        for url, path in targets.values():
            check_served(url, path.read_bytes())
        info = machine()
        info["wrk"] = wrk
        info["load_before"] = os.getloadavg()
        print(f"machine: {info['cores']} cores, {info['cpu']}, Linux {info['kernel']}, {info['nginx']}; "
              f"load {info['load_before'][0]:.2f}")
        print("sizes: " + ", ".join(f"{name} {size} B" for name, size in sizes.items()))
        # A short run of each first, not counted: the files in the page
        # cache, the connections' first accept.
        for url, _ in targets.values():
            run_wrk(wrk, url, 16, 1)
        results = {name: {c: [] for c in counts} for name in targets}
        names = list(targets)
        for r in range(args.runs):
            for c in counts:
                order = names[r % len(names):] + names[:r % len(names)]
                for name in order:
                    result = run_wrk(wrk, targets[name][0], c, args.seconds)
                    results[name][c].append(result)
                    # The request logs hold a line per request: emptied
                    # between runs (nginx appends to them).
                    for d in runs_dirs:
                        open(d / "access.log", "w").close()
                    flag = "" if not result["errors"] and not result["non_2xx_3xx"] else \
                        f"  errors {result['errors']}, non-2xx/3xx {result['non_2xx_3xx']}"
                    print(f"run {r + 1} c{c:<4} {name:<11} {result['requests_per_s']:>10.0f} req/s "
                          f"{result['bytes_per_s'] / MIB:>9.1f} MiB/s p50 {result['p50'] * 1e3:.3f} ms "
                          f"p99 {result['p99'] * 1e3:.3f} ms{flag}", flush=True)
        info["load_after"] = os.getloadavg()
        print(f"\nmedians of {args.runs} runs of {args.seconds} s (load at the end {info['load_after'][0]:.2f})")
        print(f"{'target':<11} {'conns':>5} {'req/s':>9} {'MiB/s':>8} {'B/answer':>9} {'p50 ms':>8} {'p90 ms':>8} "
              f"{'p99 ms':>8} {'errors':>6}")
        for name in names:
            for c in counts:
                rs = results[name][c]
                rps, bps = median_of(rs, "requests_per_s"), median_of(rs, "bytes_per_s")
                errors = sum(x["errors"] + x["non_2xx_3xx"] for x in rs)
                print(f"{name:<11} {c:>5} {rps:>9.0f} {bps / MIB:>8.1f} {bps / rps:>9.0f} "
                      f"{median_of(rs, 'p50') * 1e3:>8.3f} {median_of(rs, 'p90') * 1e3:>8.3f} "
                      f"{median_of(rs, 'p99') * 1e3:>8.3f} {errors:>6}")
        print("\nratios of the medians (requests/s)")
        for name, against in [("version", "empty"), ("statement", "empty"), ("piece", "piece-peer"),
                              ("piece", "empty")]:
            ratios = [median_of(results[name][c], "requests_per_s") / median_of(results[against][c], "requests_per_s")
                      for c in counts]
            print(f"{name} / {against}: " + ", ".join(f"c{c} {ratio:.2f}" for c, ratio in zip(counts, ratios)))
        if args.json:
            Path(args.json).write_text(json.dumps({"machine": info, "sizes": sizes, "runs": args.runs,
                                                   "seconds": args.seconds, "results": results}, indent=1))
    finally:
        for d in runs_dirs:
            stop(d)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
