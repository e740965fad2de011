#!/usr/bin/env python3
"""Download throughput through the program versus aria2c alone.

Serves one file (1 GiB by default) from tools/peers/file_server.py on
127.0.0.1 (kernel sendfile), then, alternating for --rounds rounds:
  - the program: bench binary download_bench (aria2 launched as at start-up,
    the start button pressed, the driver polling once a second);
  - aria2c alone with the same download options.
A download's time runs from its start (button press / aria2c spawn) to the
last write of the file (its mtime), so the driver's once-a-second poll does
not blur the engine's speed; the time until the driver saw the end is
printed as well. The program's CPU time covers the whole run of the
driver, from the press until it saw the end.

usage: bench/download_bench.py --bench-bin BUILD/bench/download_bench [--size BYTES] [--rounds N] [--dir DIR]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The options the program's aria2 runs the download with: its start-up
# switches, the global options it sets, and the start button's per-download ones.
ARIA2_ALONE = [
    "--quiet=true", "--no-conf=true", "--check-certificate=true", "--disable-ipv6=true",
    "--continue=true", "--auto-file-renaming=false", "--max-concurrent-downloads=999",
    "--check-integrity=true", "--lowest-speed-limit=0", "--min-split-size=1M",
    "--max-connection-per-server=16", "--max-file-not-found=0", "--uri-selector=feedback",
    "--stream-piece-selector=default", "--max-download-limit=0", "--max-overall-download-limit=0",
    "--async-dns=true", "--auto-save-interval=0",
    "--split=128", "--file-allocation=trunc", "--max-tries=0", "--referer=", "--user-agent=",
]


def start_server(root):
    p = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools/peers/file_server.py"), "--port", "0",
                          "--root", root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = p.stdout.readline()
    if not line.startswith("READY "):
        p.kill()
        sys.exit("file server did not start")
    return p, int(line.split()[1])


def run_program(bench_bin, url, out_dir, engine_dir, port):
    out = "program.bin"
    r = subprocess.run([bench_bin, "--engine", engine_dir, "--url", url, "--dir", out_dir, "--out", out,
                        "--port", str(port)], capture_output=True, text=True, timeout=1800)
    if r.returncode != 0:
        sys.exit("program run failed: " + r.stderr)
    info = json.loads(r.stdout.strip().splitlines()[-1])
    path = os.path.join(out_dir, out)
    info["size"] = os.path.getsize(path)
    info["done"] = os.stat(path).st_mtime
    os.remove(path)
    return info


def run_alone(url, out_dir):
    out = "alone.bin"
    start = time.time()
    r = subprocess.run(["aria2c", *ARIA2_ALONE, "--dir", out_dir, "--out", out, url], timeout=1800)
    exited = time.time()
    if r.returncode != 0:
        sys.exit("aria2c failed")
    path = os.path.join(out_dir, out)
    info = {"start": start, "done": os.stat(path).st_mtime, "exited": exited, "size": os.path.getsize(path)}
    os.remove(path)
    return info


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench-bin", required=True)
    ap.add_argument("--size", type=int, default=1 << 30)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    ap.add_argument("--port", type=int, default=21108, help="aria2 RPC port of the program run")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="morwent-bench-", dir=args.dir)
    engine_dir = work
    try:
        serve_root = os.path.join(work, "serve")
        out_dir = os.path.join(work, "out")
        # Apart from the data: /dev/shm may forbid running programs.
        engine_dir = tempfile.mkdtemp(prefix="morwent-bench-engine-")
        for d in (serve_root, out_dir):
            os.makedirs(d, mode=0o700)
        # A real file, so sendfile serves it; its pages stay cached between runs.
        with open(os.path.join(serve_root, "game.bin"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(args.size // len(block)):
                f.write(block)
            f.write(block[: args.size % len(block)])
        server, port = start_server(serve_root)
        url = f"http://127.0.0.1:{port}/files/game.bin"
        try:
            prog, alone = [], []
            # One untimed download first: the first one on a fresh server
            # pays for warming up (server threads, page cache, tmpfs pages).
            run_alone(url, out_dir)
            # Alternating who goes first, so a load change on the machine
            # does not always fall on the same side.
            for i in range(args.rounds):
                if i % 2 == 0:
                    prog.append(run_program(args.bench_bin, url, out_dir, engine_dir, args.port))
                    alone.append(run_alone(url, out_dir))
                else:
                    alone.append(run_alone(url, out_dir))
                    prog.append(run_program(args.bench_bin, url, out_dir, engine_dir, args.port))
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(engine_dir, ignore_errors=True)

    def mib_s(size, seconds):
        return size / (1 << 20) / seconds

    prog_tp = [mib_s(p["size"], p["done"] - p["click"]) for p in prog]
    alone_tp = [mib_s(a["size"], a["done"] - a["start"]) for a in alone]
    seen_tp = [mib_s(p["size"], p["seen_done"] - p["click"]) for p in prog]
    cpu_pct = [100 * p["cpu_s"] / (p["seen_done"] - p["click"]) for p in prog]
    for i in range(args.rounds):
        print(f"round {i + 1}: program {prog_tp[i]:8.1f} MiB/s (until the driver saw it: {seen_tp[i]:8.1f}), "
              f"aria2c alone {alone_tp[i]:8.1f} MiB/s, program CPU {cpu_pct[i]:.2f}% of one core")
    ratio = statistics.median(p / a for p, a in zip(prog_tp, alone_tp))
    seen_ratio = statistics.median(p / a for p, a in zip(seen_tp, alone_tp))
    cpu = max(cpu_pct)
    print(f"throughput ratio program/aria2c alone (median of rounds): {ratio:.3f} (target >= 0.95); "
          f"including the driver's poll delay: {seen_ratio:.3f}")
    print(f"program CPU while aria2 downloads: {cpu:.2f}% of one core at most (target < 1%)")


if __name__ == "__main__":
    main()
