#!/usr/bin/env python3
"""Makes a throw-away certificate authority and a server certificate signed
by it, for HTTPS peers under test. Uses the openssl command line tool.

  testca.py DIR [--name NAME] [--ip 127.0.0.1 ...] [--dns localhost ...] [--days N]

writes into DIR (created if missing):
  NAME-ca.pem      the CA certificate (hand it to the client as extra trust)
  NAME-ca.key      the CA key
  NAME-server.pem  the server certificate, then the CA certificate (a chain)
  NAME-server.key  the server key
NAME defaults to "test". Without --ip/--dns the server certificate names
127.0.0.1 and localhost. Prints the four paths, one a line, when done.

As a module: make_test_ca(dir, name="test", ips=..., dnss=...) returns a
dict with the keys "ca", "ca_key", "cert", "key".
"""

import argparse
import os
import subprocess
import sys
import tempfile


def _run(args):
    subprocess.run(["openssl"] + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_test_ca(directory, name="test", ips=("127.0.0.1",), dnss=("localhost",), days=2):
    os.makedirs(directory, exist_ok=True)
    paths = {
        "ca": os.path.join(directory, name + "-ca.pem"),
        "ca_key": os.path.join(directory, name + "-ca.key"),
        "cert": os.path.join(directory, name + "-server.pem"),
        "key": os.path.join(directory, name + "-server.key"),
    }
    _run(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-keyout", paths["ca_key"], "-out", paths["ca"], "-days", str(days),
          "-subj", "/CN=Morwent Test CA " + name,
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    alt = ",".join(["IP:" + ip for ip in ips] + ["DNS:" + d for d in dnss])
    with tempfile.TemporaryDirectory() as tmp:
        csr = os.path.join(tmp, "server.csr")
        ext = os.path.join(tmp, "server.ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + alt + "\n")
        _run(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", paths["key"], "-out", csr, "-subj", "/CN=" + (ips[0] if ips else dnss[0])])
        leaf = os.path.join(tmp, "leaf.pem")
        _run(["x509", "-req", "-in", csr, "-CA", paths["ca"], "-CAkey", paths["ca_key"],
              "-CAcreateserial", "-CAserial", os.path.join(tmp, "ca.srl"),
              "-out", leaf, "-days", str(days), "-extfile", ext])
        with open(paths["cert"], "wb") as out:
            for part in (leaf, paths["ca"]):
                with open(part, "rb") as f:
                    out.write(f.read())
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dir")
    parser.add_argument("--name", default="test")
    parser.add_argument("--ip", action="append")
    parser.add_argument("--dns", action="append")
    parser.add_argument("--days", type=int, default=2)
    a = parser.parse_args()
    ips = a.ip if (a.ip or a.dns) else ["127.0.0.1"]
    dnss = a.dns if (a.ip or a.dns) else ["localhost"]
    try:
        paths = make_test_ca(a.dir, a.name, ips or [], dnss or [], a.days)
    except subprocess.CalledProcessError as e:
        sys.stderr.write("openssl failed: %s\n" % e.stderr.decode(errors="replace"))
        return 1
    for key in ("ca", "ca_key", "cert", "key"):
        print(paths[key])
    return 0


if __name__ == "__main__":
    sys.exit(main())
