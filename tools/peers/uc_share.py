#!/usr/bin/env python3
"""Stand-in for the backup UC share service: plain HTTP on 127.0.0.1,
POST /ucdrive_share with the body "{" + link + "+" + code + "}" in UTF-8.
It answers with a text that names the direct link and the cookie:

  { link: "<URL>", cookie: "<COOKIE>" }

  uc_share.py --port 0 [--record FILE] [--record-dir DIR] --link URL [--cookie C] [--fail-first N]
              [--script JSON|FILE]

--fail-first N   the first N requests get 503 "busy" (no link), later ones
                 the link: shows a client's second attempt
--script         rules as in http_peer.py, tried before the ones above
Every request is recorded as http_peer.py records it.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import http_peer  # noqa: E402
from parse_service import serve  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--record-dir")
    parser.add_argument("--link", default="")
    parser.add_argument("--cookie")
    parser.add_argument("--fail-first", type=int, default=0)
    parser.add_argument("--script")
    a = parser.parse_args()

    rules = http_peer.Script(a.script).rules if a.script else []
    if a.fail_first > 0:
        rules.append({"path": "/ucdrive_share", "times": a.fail_first, "status": 503, "body": "busy"})
    body = '{ link: "%s"' % a.link
    if a.cookie is not None:
        body += ', cookie: "%s"' % a.cookie
    rules.append({"path": "/ucdrive_share", "body": body + " }"})
    serve(a.port, http_peer.Script(json.dumps(rules)), http_peer.Recorder(a.record, a.record_dir), None)


if __name__ == "__main__":
    main()
