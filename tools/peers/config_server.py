#!/usr/bin/env python3
"""Stand-in for the configuration server: plain TCP on 127.0.0.1, GBK texts,
"[]" between fields, no framing.

It answers each request ("lianjie[]" + key) with the scripted reply and each
backup request ("beiyonguc[]" + key) with the scripted backup record. Every
chunk it receives is recorded (--record, JSON lines) with its arrival time,
so tests compare the exact bytes of a connection.

Record lines, flushed as they happen:
  {"t": <unix time>, "event": "listening", "port": P}
  {"t": ..., "event": "connect", "conn": N}
  {"t": ..., "event": "data", "conn": N, "hex": "<bytes received>"}
  {"t": ..., "event": "sent", "conn": N, "hex": "<bytes sent>"}
  {"t": ..., "event": "close", "conn": N}

Options:
  --reply TEXT / --reply-hex HEX    answer to the request (TEXT is sent as GBK);
                                    without either the request goes unanswered
  --split-at N                      send the reply as two sends, cut after byte N;
                                    the second goes once --split-trigger FILE
                                    exists (else 0.5 s later)
  --backup-reply TEXT / --backup-reply-hex HEX
                                    answer to the backup request
  --down-until FILE                 the port is bound but refuses connections
                                    until FILE exists ("READY" comes at once)
"""

import argparse
import json
import os
import socket
import sys
import threading
import time

REQUEST = b"lianjie[]"
BACKUP_REQUEST = b"beiyonguc[]"


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, **entry):
        entry = {"t": time.time(), **entry}
        with self.lock:
            if self.file:
                self.file.write(json.dumps(entry) + "\n")
                self.file.flush()


def payload(text, hexed):
    if hexed is not None:
        return bytes.fromhex(hexed)
    if text is not None:
        return text.encode("gbk")
    return None


def wait_for_file(path, limit=None):
    start = time.time()
    while not os.path.exists(path):
        if limit is not None and time.time() - start > limit:
            return
        time.sleep(0.02)


def serve_connection(conn, conn_id, args, recorder, reply, backup_reply):
    recorder.write(event="connect", conn=conn_id)
    received = b""
    answered = {REQUEST: 0, BACKUP_REQUEST: 0}

    def send(data):
        conn.sendall(data)
        recorder.write(event="sent", conn=conn_id, hex=data.hex())

    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            recorder.write(event="data", conn=conn_id, hex=chunk.hex())
            received += chunk
            for marker, answer in ((REQUEST, reply), (BACKUP_REQUEST, backup_reply)):
                seen = received.count(marker)
                while answered[marker] < seen:
                    answered[marker] += 1
                    if answer is None:
                        continue
                    if marker is REQUEST and args.split_at is not None:
                        send(answer[: args.split_at])
                        if args.split_trigger:
                            wait_for_file(args.split_trigger, limit=120)
                        else:
                            time.sleep(0.5)
                        send(answer[args.split_at:])
                    else:
                        send(answer)
    except OSError:
        pass
    finally:
        recorder.write(event="close", conn=conn_id)
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--reply")
    parser.add_argument("--reply-hex")
    parser.add_argument("--split-at", type=int)
    parser.add_argument("--split-trigger")
    parser.add_argument("--backup-reply")
    parser.add_argument("--backup-reply-hex")
    parser.add_argument("--down-until")
    args = parser.parse_args()

    reply = payload(args.reply, args.reply_hex)
    backup_reply = payload(args.backup_reply, args.backup_reply_hex)
    recorder = Recorder(args.record)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    port = server.getsockname()[1]
    if args.down_until:
        # Bound but not listening: connects are refused until the file appears.
        print(f"READY {port}", flush=True)
        wait_for_file(args.down_until)
        server.listen(16)
    else:
        server.listen(16)
        print(f"READY {port}", flush=True)
    recorder.write(event="listening", port=port)

    conn_id = 0
    while True:
        conn, _ = server.accept()
        conn_id += 1
        threading.Thread(target=serve_connection, args=(conn, conn_id, args, recorder, reply, backup_reply),
                         daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
