#!/usr/bin/env python3
"""Writes a tar archive whose entries try to reach outside the folder it is
unpacked into: "../" steps, absolute paths, symbolic links pointing out
(absolute, relative and chained through other links) with files written
through them, a link in place of a file, and a hard link to an outside file.

usage: hostile_archive.py ARCHIVE OUTSIDE_DIR
"""
import io
import sys
import tarfile


def main():
    archive, outside = sys.argv[1], sys.argv[2].rstrip("/")
    with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as tar:
        def add_file(name, data=b"written by the archive\n"):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(data))

        def add_link(name, target, hard=False):
            info = tarfile.TarInfo(name)
            info.type = tarfile.LNKTYPE if hard else tarfile.SYMTYPE
            info.linkname = target
            tar.addfile(info)

        add_file("game/start.sh", b"#!/bin/sh\necho 'game ran' > game_ran.txt\n")
        add_file("../dotdot.txt")
        add_file("game/../../dotdot2.txt")
        add_file(outside + "/absolute.txt")
        add_link("game/abslink", outside)
        add_file("game/abslink/through_abslink.txt")
        add_link("game/rellink", "../../outside")
        add_file("game/rellink/through_rellink.txt")
        add_link("game/l1", "..")
        add_link("game/l1/l2", "..")
        add_file("game/l1/l2/through_chain.txt")
        add_link("game/filelink", outside + "/target.txt")
        add_file("game/filelink", b"overwritten through a link\n")
        add_link("game/hard", outside + "/hard_target.txt", hard=True)
        add_link("game/start_link.sh", "/bin/sh")


if __name__ == "__main__":
    main()
