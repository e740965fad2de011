#!/usr/bin/env python3
"""Stand-in for the link-parse service: HTTPS on 127.0.0.1, POST /vip_analysis
with a small JSON-like body naming the drive in "Netdisk". Every request is
recorded exactly as http_peer.py records it (header lines in order, body
bytes as latin-1; --record-dir keeps each request's raw bytes).

  parse_service.py --port 0 [--record FILE] [--record-dir DIR] [--script JSON|FILE]
                   [--tls-auto DIR [--ca-file PATH] | --tls-cert PEM --tls-key KEY]
                   [--plain]

--tls-auto DIR makes a fresh test CA and server certificate in DIR before
listening; --ca-file PATH also copies the CA certificate there (the file a
build's ca_file setting names). --plain serves plain HTTP (for tests of a
client that must refuse it).

Script: a list of rules (or {"rules": [...]}) as in http_peer.py, with one
more match key and one more answer key:
  "netdisk"   the rule matches only bodies whose Netdisk value is this text
  "share_link"  ... and whose ShareLink value is this text
  "reply"     builds the service's answer:
                {"msg": "OK", "download": URL, "cookie": C, "referer": R,
                 "style": "text" | "json", "escape_slashes": false}
              "text" writes the members the way the text-reading kinds
              look for them ({"code":200,"msg":..,"data":{"Download":..,
              "Cookie":..,"Referer":..}}, Referer last, members left out
              when not given); "json" writes {"code":200,"msg":..,"data":
              {"Download":..}} as JSON. escape_slashes writes every "/" of
              the values as "\\/", as many services do.
Without a matching rule the answer is {"code":404,"msg":"no rule"}.

--quark-demo URL answers every "Quark" request with "OK", the direct link
URL and the demo cookie and referer below (text style), after any --script
rules: the peer kit's demo uses it so the download carries that header
block. As a module, quark_demo_args(url) gives these arguments and
kit_args(peer_dir, url) all a kit needs (test CA made in peer_dir, its
certificate copied to peer_dir/ca.pem, the file a build's ca_file names).
"""

import json
import os
import re
import shutil
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import http_peer  # noqa: E402

DEMO_REFERER = "https://drive.quark.example/s/morwent"
DEMO_COOKIE = "__pus=morwent-demo; __kp=7"
NETDISK = re.compile(r'"Netdisk":\s*"([^"]*)"')
SHARE_LINK = re.compile(r'"ShareLink":\s*"([^"]*)"')
_current = threading.local()


def quoted(value, escape_slashes):
    text = json.dumps(value, ensure_ascii=False)
    return text.replace("/", "\\/") if escape_slashes else text


def build_reply(reply):
    esc = bool(reply.get("escape_slashes"))
    msg = reply.get("msg", "OK")
    members = []
    if "download" in reply:
        members.append('"Download":' + quoted(reply["download"], esc))
    if reply.get("style", "text") == "text":
        if "cookie" in reply:
            members.append('"Cookie":' + quoted(reply["cookie"], esc))
        if "referer" in reply:
            members.append('"Referer":' + quoted(reply["referer"], esc))
    return '{"code":200,"msg":%s,"data":{%s}}' % (quoted(msg, esc), ",".join(members))


class Recorder(http_peer.Recorder):
    def write(self, entry, raw):
        # The handler picks its rule on the same thread right after recording.
        _current.body = entry.get("body", "")
        super().write(entry, raw)


class Script(http_peer.Script):
    def __init__(self, source, extra_rules=()):
        super().__init__(source)
        self.extra_rules = list(extra_rules)  # tried after the script's own, kept across reloads

    def pick(self, method, target, path):
        body = getattr(_current, "body", "")
        found = NETDISK.search(body)
        netdisk = found.group(1).encode("latin-1").decode("gbk", "replace") if found else None
        found = SHARE_LINK.search(body)
        share_link = found.group(1).encode("latin-1").decode("gbk", "replace") if found else None
        with self.lock:
            if self.path:
                self._reload()
            for index, rule in enumerate(self.rules + self.extra_rules):
                if "netdisk" in rule and rule["netdisk"] != netdisk:
                    continue
                if "share_link" in rule and rule["share_link"] != share_link:
                    continue
                if "method" in rule and rule["method"] != method:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
                    continue
                if "times" in rule and self.used.get(index, 0) >= rule["times"]:
                    continue
                self.used[index] = self.used.get(index, 0) + 1
                if "reply" in rule:
                    rule = dict(rule, body=build_reply(rule["reply"]))
                return rule
        return {"status": 404, "body": '{"code":404,"msg":"no rule"}'}


def quark_demo_rules(download_url):
    return [{"netdisk": "Quark", "reply": {"style": "text", "msg": "OK", "download": download_url,
                                           "cookie": DEMO_COOKIE, "referer": DEMO_REFERER}}]


def quark_demo_args(download_url):
    """Arguments that make this peer resolve every "Quark" line to download_url."""
    return ["--quark-demo", download_url]


def kit_args(peer_dir, download_url):
    """Arguments for the peer kit: HTTPS with a fresh test CA whose certificate
    lands in peer_dir/ca.pem, and the Quark demo reply."""
    return (["--tls-auto", os.path.join(peer_dir, "parse-service-tls"), "--ca-file", os.path.join(peer_dir, "ca.pem")]
            + quark_demo_args(download_url))


def tls_context_for(tls_auto, ca_file, cert, key, name):
    """A server context, making a test CA first with tls_auto; None when
    neither a directory nor a certificate is given."""
    if tls_auto:
        from testca import make_test_ca
        paths = make_test_ca(tls_auto, name=name)
        cert, key = paths["cert"], paths["key"]
        if ca_file:
            os.makedirs(os.path.dirname(os.path.abspath(ca_file)), exist_ok=True)
            shutil.copyfile(paths["ca"], ca_file + ".tmp")
            os.replace(ca_file + ".tmp", ca_file)
    if not cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def serve(port, script, recorder, tls_context):
    """Runs an http_peer server with the given script and recorder."""
    http_peer.serve(port, script, recorder, tls_context)


def main():
    import argparse
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--record-dir")
    parser.add_argument("--script")
    parser.add_argument("--tls-auto")
    parser.add_argument("--ca-file")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--quark-demo")
    a = parser.parse_args()

    tls_context = None if a.plain else tls_context_for(a.tls_auto, a.ca_file, a.tls_cert, a.tls_key,
                                                         "parse-service")
    script = Script(a.script, quark_demo_rules(a.quark_demo) if a.quark_demo else ())
    serve(a.port, script, Recorder(a.record, a.record_dir), tls_context)


if __name__ == "__main__":
    main()
