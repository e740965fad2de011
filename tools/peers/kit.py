#!/usr/bin/env python3
"""The whole local peer kit, on the fixed addresses of a build's profile.

  kit.py --build DIR [--rate BYTES_PER_SECOND] [--data-mb N]

Starts, each as its own process and on 127.0.0.1 only:
  - the file server, on an ephemeral port, publishing the demo game archive
    (demo_game.py), throttled so the download can be watched;
  - the configuration server stand-in on configuration lines 1 and 2,
    answering the request with a record whose two share lines name the
    archive as a fixed direct link ("guding");
  - the music service stand-in on the port of music_base_url;
  - the link-parse service stand-in (HTTPS) on parse_service_host, with a
    fresh test CA written to the profile's ca_file.
Addresses come from the profile the build was configured with (CMakeCache
MORWENT_PROFILE, else profiles/default.profile). Records and logs go to
DIR/peer-kit/records and DIR/peer-kit/logs. Runs until interrupted.

As a module: `with Kit(build_dir) as kit: ...` (see Kit).
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import demo_game  # noqa: E402
import parse_service  # noqa: E402


class KitError(Exception):
    pass


def profile_path(build_dir):
    cache = os.path.join(build_dir, "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"MORWENT_PROFILE:FILEPATH=(.*)$", line.rstrip("\n"))
                if m and m.group(1):
                    return m.group(1)
    except OSError:
        pass
    return os.path.join(ROOT, "profiles", "default.profile")


def read_profile(build_dir):
    """The settings of the build's profile, "@PEER_DIR@" filled in."""
    peer_dir = os.path.join(build_dir, "peer-kit")
    settings = {}
    with open(profile_path(build_dir), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^\s*([a-z0-9_]+)\s*=\s*(.*?)\s*$", line)
            if m and not line.lstrip().startswith("#"):
                settings[m.group(1)] = m.group(2).replace("@PEER_DIR@", peer_dir)
    return settings


def host_port(address):
    """(host, port) of "host:port" or "scheme://host:port"."""
    address = re.sub(r"^[a-z]+://", "", address).split("/")[0]
    host, _, port = address.rpartition(":")
    return host, int(port)


def stop_process(proc):
    """Asks a child to end, then insists after ten seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Peer:
    def __init__(self, name, proc, port, log_path):
        self.name, self.proc, self.port, self.log_path = name, proc, port, log_path

    def stop(self):
        stop_process(self.proc)


def start_peer(name, script, args, log_dir, timeout=180):
    """Starts tools/peers/<script> and waits for its "READY <port>"."""
    log_path = os.path.join(log_dir, name + ".log")
    log = open(log_path, "wb")
    proc = subprocess.Popen([sys.executable, "-u", os.path.join(HERE, script)] + args,
                            stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL)
    log.close()
    line = b""
    deadline = time.time() + timeout
    while b"\n" not in line and time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.5)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 256)
            if not chunk:
                break
            line += chunk
        elif proc.poll() is not None:
            break
    m = re.match(rb"READY (\d+)\n", line)
    if not m:
        proc.kill()
        proc.wait()
        with open(log_path, "rb") as f:
            tail = f.read()[-2000:].decode("utf-8", "replace")
        raise KitError(f"{name} ({script} {' '.join(args)}) did not come up:\n{tail}")
    # Nothing more comes on standard output; keep the pipe from filling anyway.
    proc.stdout.close()
    return Peer(name, proc, int(m.group(1)), log_path)


# Share line 1 of the demo is a "Quark" line: the link-parse stand-in
# (--quark-demo) resolves it to the archive with a Referer and a Cookie,
# which the download then carries. Share line 2 stays a fixed link.
QUARK_DEMO_LINK = "https://pan.quark.example/s/morwent"


def config_record(url, line1_kind="Quark"):
    """The twelve fields: share line 1 a "Quark" line (or a fixed link when
    line1_kind is "guding"), share line 2 the archive as a fixed link."""
    line1_link = QUARK_DEMO_LINK if line1_kind == "Quark" else url
    fields = [
        line1_kind, line1_link, "0", "demo-start-key-1", "demo-sign",
        demo_game.ARCHIVE_NAME, demo_game.CLIENT_FOLDER, demo_game.CLIENT_EXE_PATH,
        url, "0", "guding", "demo-start-key-2",
    ]
    return "[]".join(fields)


class Kit:
    """Starts the peers on enter and stops them on exit.

    After start(): .archive (path of the published archive), .url (its
    direct link), .record (the configuration record), .records (paths of the
    request records by peer name), .settings (the profile), .peers.
    """

    def __init__(self, build_dir, rate=8 * 1024 * 1024, data_mb=64, log=print):
        self.build_dir = os.path.abspath(build_dir)
        self.dir = os.path.join(self.build_dir, "peer-kit")
        self.rate = rate
        self.data_mb = data_mb
        self.log = log
        self.peers = []
        self.records = {}

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def _start(self, name, script, args):
        record = os.path.join(self.dir, "records", name + ".jsonl")
        if os.path.exists(record):
            os.remove(record)
        self.records[name] = record
        peer = start_peer(name, script, args + ["--record", record], os.path.join(self.dir, "logs"))
        self.peers.append(peer)
        self.log(f"  {name:<14} 127.0.0.1:{peer.port}")
        return peer

    def start(self):
        self.settings = read_profile(self.build_dir)
        for sub in ("records", "logs"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        self.log("Demo game archive ...")
        self.archive = demo_game.make_archive(os.path.join(self.dir, "demo"), self.data_mb)
        self.log(f"  {self.archive} ({os.path.getsize(self.archive) // (1024 * 1024)} MiB)")
        self.log("Peer kit:")
        try:
            files = self._start("file_server", "file_server.py",
                                ["--port", "0", "--root", os.path.dirname(self.archive), "--rate", str(self.rate)])
            self.url = f"http://127.0.0.1:{files.port}/files/{demo_game.ARCHIVE_NAME}"
            self.record = config_record(self.url)
            for n, key in ((1, "config_line1"), (2, "config_line2")):
                host, port = host_port(self.settings[key])
                self._start(f"config_line{n}", "config_server.py", ["--port", str(port), "--reply", self.record])
            _, music_port = host_port(self.settings["music_base_url"])
            self._start("music", "music_peer.py", ["--port", str(music_port)])
            _, parse_port = host_port(self.settings["parse_service_host"])
            args = ["--port", str(parse_port), "--tls-auto", os.path.join(self.dir, "tls")]
            if self.settings.get("ca_file"):
                args += ["--ca-file", self.settings["ca_file"]]
            args += parse_service.quark_demo_args(self.url)
            self._start("parse_service", "parse_service.py", args)
        except Exception:
            self.stop()
            raise

    def stop(self):
        for peer in reversed(self.peers):
            peer.stop()
        self.peers = []


def download_header_problems(records_path, referer=parse_service.DEMO_REFERER, cookie=parse_service.DEMO_COOKIE):
    """The file server's GET requests (from its record) that lack the Quark
    demo's Referer, Cookie or a User-Agent line; [] when every one has them."""
    problems = []
    with open(records_path, encoding="utf-8") as f:
        for line in f:
            try:
                r = json.loads(line)
            except ValueError:
                continue
            if r.get("method") != "GET":
                continue
            lines = r.get("header_lines", [])
            if ("Referer: " + referer not in lines or "Cookie: " + cookie not in lines
                    or not any(h.startswith("User-Agent: ") for h in lines)):
                problems.append(r)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rate", type=int, default=8 * 1024 * 1024)
    parser.add_argument("--data-mb", type=int, default=64)
    args = parser.parse_args()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    try:
        with Kit(args.build, args.rate, args.data_mb) as kit:
            print(f"Record: {kit.record}")
            print("Running; Ctrl-C stops the kit.", flush=True)
            while not stop:
                time.sleep(0.5)
    except KitError as e:
        print(f"kit: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
