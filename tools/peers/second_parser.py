#!/usr/bin/env python3
"""Stand-in for the second link parser: GET /parser?url=<link>&pwd=<code>
answered with a redirect to the file server, which the download engine
follows. HTTPS by default, like the real one.

  second_parser.py --port 0 [--record FILE] [--record-dir DIR] --redirect URL
                   [--tls-auto DIR [--ca-file PATH] | --tls-cert PEM --tls-key KEY | --plain]

--redirect URL   the Location of every /parser answer (302)
--tls-auto DIR   makes a fresh test CA and server certificate in DIR;
                 --ca-file PATH also copies the CA certificate there
--plain          plain HTTP
Other paths get 404. Every request is recorded as http_peer.py records it.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import http_peer  # noqa: E402
from parse_service import serve, tls_context_for  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--record-dir")
    parser.add_argument("--redirect", required=True)
    parser.add_argument("--tls-auto")
    parser.add_argument("--ca-file")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--plain", action="store_true")
    a = parser.parse_args()

    tls_context = None if a.plain else tls_context_for(a.tls_auto, a.ca_file, a.tls_cert, a.tls_key,
                                                         "second-parser")
    if tls_context is None and not a.plain:
        parser.error("give --tls-auto, --tls-cert/--tls-key or --plain")
    rules = [{"path": "/parser", "redirect": a.redirect}]
    serve(a.port, http_peer.Script(json.dumps(rules)), http_peer.Recorder(a.record, a.record_dir), tls_context)


if __name__ == "__main__":
    main()
