#!/usr/bin/env python3
"""Makes the demo game archive that the peer kit publishes.

The archive holds one folder, "Morwent", with the game program
bin/morwent-game (a shell script that writes "game ran" and the folder it was
started in to game_ran.txt in its working directory, then ends), a readme,
and a data file of random text big enough that downloading and unpacking
each take a few seconds, so the window's progress can be watched. 7-Zip
(7zz) packs it with LZMA2 at its fastest level.

  demo_game.py DIR [--data-mb N]    prints the archive's path

The archive is made once and kept in DIR; it is made again when missing or
when it was made with other settings.
"""

import argparse
import base64
import json
import os
import random
import shutil
import subprocess
import sys

ARCHIVE_NAME = "Morwent.7z"
CLIENT_FOLDER = "Morwent"
# As the configuration server writes it: "#" stands for the folder separator.
CLIENT_EXE_PATH = "bin#morwent-game"
MARKER = "game_ran.txt"
FORMAT = 1  # bump when the contents change

GAME = """#!/bin/sh
# Morwent demo client: leaves a mark that it ran, and where, then ends.
printf 'game ran\\n%s\\n' "$(pwd)" > game_ran.txt
"""

README = """Morwent demo client, published by the local peer kit.
bin/morwent-game is the game; data/world.pak is filler so that progress shows.
"""


def make_archive(directory, data_mb=64):
    os.makedirs(directory, exist_ok=True)
    archive = os.path.join(directory, ARCHIVE_NAME)
    stamp_path = os.path.join(directory, "demo.json")
    stamp = {"format": FORMAT, "data_mb": data_mb}
    try:
        with open(stamp_path) as f:
            if json.load(f) == stamp and os.path.exists(archive):
                return archive
    except (OSError, ValueError):
        pass

    work = os.path.join(directory, "src")
    shutil.rmtree(work, ignore_errors=True)
    game_dir = os.path.join(work, CLIENT_FOLDER)
    os.makedirs(os.path.join(game_dir, "bin"))
    os.makedirs(os.path.join(game_dir, "data"))
    exe = os.path.join(game_dir, "bin", "morwent-game")
    with open(exe, "w") as f:
        f.write(GAME)
    os.chmod(exe, 0o755)
    with open(os.path.join(game_dir, "README.txt"), "w") as f:
        f.write(README)
    # Random text: LZMA2 keeps about three quarters of it and needs a while
    # to unpack it, unlike zeros (instant) or random bytes (stored as is).
    rng = random.Random(20261215)
    with open(os.path.join(game_dir, "data", "world.pak"), "wb") as f:
        for _ in range(data_mb):
            f.write(base64.b64encode(rng.randbytes(786432)))  # 1 MiB of text

    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["7zz", "a", "-bso0", "-bsp0", "-mx=1", "-mmt=on", "--", archive, CLIENT_FOLDER],
                   cwd=work, check=True)
    shutil.rmtree(work, ignore_errors=True)
    with open(stamp_path, "w") as f:
        json.dump(stamp, f)
    return archive


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--data-mb", type=int, default=64)
    args = parser.parse_args()
    print(make_archive(args.dir, args.data_mb))


if __name__ == "__main__":
    sys.exit(main())
