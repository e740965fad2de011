#!/usr/bin/env python3
"""Stand-in for the public music service.

GET /song/media/outer/url?id=<id>.mp3 answers 302 to /media/<id>.mp3, which
serves a short MP3 made when the peer starts (a quiet tone, --seconds long,
encoded with lame, or GStreamer when lame is missing).

--missing    the redirect target answers 404 with an HTML page instead
--record F   one JSON object per request: method, path, query, headers
"""

import argparse
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

RATE = 44100


def make_wav(path, seconds):
    frames = int(RATE * seconds)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        # 441 Hz: exactly 100 samples a period, so one period repeats.
        period = b"".join(struct.pack("<h", int(3000 * math.sin(2 * math.pi * i / 100))) for i in range(100))
        out.writeframes(period * (frames // 100))


def make_mp3(seconds):
    work = tempfile.mkdtemp(prefix="music-peer-")
    try:
        mp3 = os.path.join(work, "track.mp3")
        if shutil.which("lame"):
            wav = os.path.join(work, "track.wav")
            make_wav(wav, seconds)
            subprocess.run(["lame", "--quiet", "-b", "64", wav, mp3], check=True)
        else:
            buffers = str(int(seconds * RATE / 1024) + 1)
            subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=" + buffers, "volume=0.1",
                            "!", "audioconvert", "!", "lamemp3enc", "!", "filesink", "location=" + mp3],
                           check=True)
        with open(mp3, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Handler(BaseHTTPRequestHandler):
    server_version = "MusicPeer/1"

    def log_message(self, fmt, *args):
        sys.stderr.write("music_peer: " + (fmt % args) + "\n")

    def record(self, parts):
        if not self.server.record_path:
            return
        entry = {"method": self.command, "path": parts.path, "query": parts.query,
                 "headers": {k: v for k, v in self.headers.items()}}
        with self.server.record_lock, open(self.server.record_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()

    def send(self, status, body, content_type, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        parts = urlsplit(self.path)
        self.record(parts)
        if parts.path == "/song/media/outer/url":
            ids = parse_qs(parts.query).get("id", [])
            if len(ids) == 1 and ids[0].endswith(".mp3") and ids[0][:-4].isdigit():
                self.send(302, b"", "text/html", [("Location", "/media/" + ids[0])])
                return
        elif parts.path.startswith("/media/") and parts.path.endswith(".mp3") and not self.server.missing:
            self.send(200, self.server.mp3, "audio/mpeg")
            return
        self.send(404, b"<html><body>404 Not Found</body></html>", "text/html")

    do_HEAD = do_GET


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=28080)
    parser.add_argument("--record")
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--missing", action="store_true")
    args = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.mp3 = make_mp3(args.seconds)
    server.missing = args.missing
    server.record_path = args.record
    server.record_lock = threading.Lock()
    print("READY %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
