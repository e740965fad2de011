#!/usr/bin/env python3
"""The main job: the whole road of one installer run against the local peer
kit, from the configuration request to the started game.

  main_job.py --build DIR [--timeout SECONDS] [--headless]

Starts the peer kit (kit.py), copies the built program DIR/src/app/morwent
into a fresh folder DIR/main-job/installer (its own folder is where it
saves and unpacks the game) and runs it with a private home, DIR/main-job/home,
so the player's real desktop and caches are not touched.

Without a display (or with --headless) it runs the program on its own Xvfb
and plays the player's part: once the configuration record has gone out it
presses the start button, then watches the download and the extraction and
leaves screenshots of each stage in DIR/screenshots/. With a display the
player presses the button.

It then checks what the road left behind (the request the configuration
server received, the downloaded archive, the unpacked files, the game's own
mark that it ran, the desktop launcher, the program ending by itself with
code 0), prints it, and exits 0 only when everything is there. It fails
loudly, with a non-zero exit, when the road does not complete in time.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import demo_game  # noqa: E402
from kit import Kit, KitError, stop_process  # noqa: E402

SHORTCUT_NAME = "Morwent[盾].desktop"
# The start button's centre in the window (client coordinates).
START_BUTTON = (336 + 128 // 2, 434 + 48 // 2)
WINDOW_AT = (50, 50)


class RoadError(Exception):
    pass


def say(text=""):
    print(text, flush=True)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def read_records(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


class Xvfb:
    """A private X server; the display number is chosen by the server."""

    def __init__(self, log_path):
        read_fd, write_fd = os.pipe()
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 64)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip().isdigit():
            self.stop()
            raise RoadError(f"Xvfb did not start (see {log_path})")
        self.display = ":" + number.strip().decode()

    def stop(self):
        stop_process(self.proc)
        self.log.close()


class Screens:
    """Screenshots of the whole screen, taken without holding up the watch."""

    def __init__(self, directory, display):
        self.dir, self.display = directory, display
        self.pending = []
        self.taken = []
        os.makedirs(directory, exist_ok=True)
        for old in os.listdir(directory):
            if old.startswith("main-job-"):
                os.remove(os.path.join(directory, old))

    def take(self, name):
        path = os.path.join(self.dir, f"main-job-{name}.png")
        proc = subprocess.Popen(["import", "-display", self.display, "-window", "root", path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pending.append((proc, path))

    def finish(self):
        for proc, path in self.pending:
            try:
                proc.wait(120)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            if proc.returncode == 0 and os.path.exists(path):
                self.taken.append(path)
        self.pending = []


def xdotool(display, *args):
    env = dict(os.environ, DISPLAY=display)
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=60)
    return result.stdout


def start_button_position(display):
    """Screen position of the start button: from the main window's place
    (an 800 x 500 window titled Morwent), else from where it is put."""
    for window in xdotool(display, "search", "--onlyvisible", "--name", "^Morwent$").split():
        geometry = xdotool(display, "getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
        if values.get("WIDTH") == "800" and values.get("HEIGHT") == "500":
            return int(values["X"]) + START_BUTTON[0], int(values["Y"]) + START_BUTTON[1]
    return WINDOW_AT[0] + START_BUTTON[0], WINDOW_AT[1] + START_BUTTON[1]


def private_home(job_dir):
    home = os.path.join(job_dir, "home")
    for sub in (".config", ".cache", ".local/share", "Desktop", "runtime"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\n')
    return home


def child_environment(home, display):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM")}
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "DISPLAY": display,
        "LANG": os.environ.get("LANG", "C.UTF-8"),
    })
    return env


class Road:
    def __init__(self, build_dir, kit, timeout, headless):
        self.build = build_dir
        self.kit = kit
        self.timeout = timeout
        self.headless = headless
        self.job = os.path.join(build_dir, "main-job")
        self.installer_dir = os.path.join(self.job, "installer")
        self.installed = os.path.join(self.installer_dir, demo_game.CLIENT_FOLDER)
        self.archive = os.path.join(self.installer_dir, demo_game.ARCHIVE_NAME)
        self.marker = os.path.join(self.installed, demo_game.MARKER)
        self.proc = None
        self.exit_code = None

    def prepare(self):
        program = os.path.join(self.build, "src", "app", "morwent")
        if not os.access(program, os.X_OK):
            raise RoadError(f"{program} is missing: build the program first (scripts/build)")
        shutil.rmtree(self.job, ignore_errors=True)
        os.makedirs(self.installer_dir)
        self.program = os.path.join(self.installer_dir, "morwent")
        shutil.copy2(program, self.program)
        self.home = private_home(self.job)

    def start_program(self, display):
        self.log_path = os.path.join(self.job, "morwent.log")
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([self.program], cwd=self.installer_dir, env=child_environment(self.home, display),
                                     stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        log.close()

    def config_sent(self):
        return any(r.get("event") == "sent" for name in ("config_line1", "config_line2")
                   for r in read_records(self.kit.records[name]))

    def download_requested(self):
        return any(r.get("method") == "GET" for r in read_records(self.kit.records["file_server"]))

    def downloading(self):
        return os.path.exists(self.archive + ".aria2")

    def archive_complete(self):
        try:
            return os.path.getsize(self.archive) == os.path.getsize(self.kit.archive)
        except OSError:
            return False

    def extracting(self):
        return os.path.exists(os.path.join(self.installed, "data", "world.pak")) and not os.path.exists(self.marker)

    def ended(self):
        if self.proc.poll() is not None:
            self.exit_code = self.proc.returncode
            return True
        return False

    def wait_for(self, what, condition, deadline, step=0.05):
        while not condition():
            if self.ended():
                raise RoadError(f"the program ended (code {self.exit_code}) while waiting for {what}")
            if time.time() > deadline:
                raise RoadError(f"timed out waiting for {what}")
            time.sleep(step)

    def play(self, display, screens):
        """The player's part under Xvfb."""
        deadline = time.time() + self.timeout
        self.wait_for("the configuration record to go out", self.config_sent, deadline)
        say("  configuration record delivered; the link is resolved at once")
        time.sleep(0.5)  # let the window draw the enabled button before the picture
        screens.take("1-ready")
        # The button is enabled as soon as the record is handled; a click
        # that comes too early finds it disabled and is simply repeated.
        clicks = 0
        while not self.download_requested():
            if time.time() > deadline:
                raise RoadError("the start button never started the download")
            x, y = start_button_position(display)
            xdotool(display, "mousemove", str(x), str(y), "click", "1")
            clicks += 1
            say(f"  pressed the start button at ({x}, {y})")
            try:
                self.wait_for("the download to start", self.download_requested, min(deadline, time.time() + 5))
            except RoadError:
                if self.ended() or time.time() > deadline:
                    raise
        started = time.time()
        say("  download started")
        expected = os.path.getsize(self.kit.archive) / self.kit.rate
        shot = False
        finished_at = None
        while not (self.extracting() or os.path.exists(self.marker)):
            if self.ended():
                raise RoadError(f"the program ended (code {self.exit_code}) during the download")
            if time.time() > deadline:
                raise RoadError("timed out during the download")
            if not shot and self.downloading() and time.time() - started > 0.4 * expected:
                screens.take("2-download")
                shot = True
            if finished_at is None and not self.downloading() and self.archive_complete():
                finished_at = time.time()
                say("  download complete")
            if finished_at is not None and time.time() - finished_at > 120:
                raise RoadError("the download completed but no extraction started")
            time.sleep(0.05)
        if not shot:
            screens.take("2-download")
        if self.extracting():
            say("  extracting")
            screens.take("3-extraction")
        self.wait_for("the game to start", lambda: os.path.exists(self.marker), deadline)
        say("  the game started")
        screens.take("4-installed")

    def wait_end(self, deadline):
        while not self.ended():
            if time.time() > deadline:
                raise RoadError("the program did not end by itself after the install")
            time.sleep(0.1)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def check(road, kit):
    """What the road left behind; returns the failed checks."""
    failed = []

    def expect(ok, text, detail=""):
        say(f"  [{'ok' if ok else 'FAILED'}] {text}" + (f": {detail}" if detail else ""))
        if not ok:
            failed.append(text)

    access_key = kit.settings.get("access_key", "")
    received = b"".join(bytes.fromhex(r["hex"]) for r in read_records(kit.records["config_line1"])
                        if r.get("event") == "data")
    if not received:
        received = b"".join(bytes.fromhex(r["hex"]) for r in read_records(kit.records["config_line2"])
                            if r.get("event") == "data")
    expect(received == b"lianjie[]" + access_key.encode(), "configuration server received the request",
           repr(received.decode("gbk", "replace")))
    gets = [r.get("path") for r in read_records(kit.records["file_server"]) if r.get("method") == "GET"]
    expect(bool(gets), "file server served the archive", f"{len(gets)} request(s) for {sorted(set(gets))}")
    same = os.path.exists(road.archive) and sha256(road.archive) == sha256(kit.archive)
    expect(same, "downloaded archive equals the published one", road.archive)
    game = os.path.join(road.installed, "bin", "morwent-game")
    data = os.path.join(road.installed, "data", "world.pak")
    expect(os.access(game, os.X_OK) and os.path.exists(data), "game unpacked", road.installed)
    mark = open(road.marker).read().split("\n") if os.path.exists(road.marker) else []
    expect(mark[:1] == ["game ran"] and os.path.realpath(mark[1]) == os.path.realpath(road.installed)
           if len(mark) > 1 else False, "the game ran in its folder", road.marker)
    shortcut = os.path.join(road.home, "Desktop", SHORTCUT_NAME)
    entry = open(shortcut, encoding="utf-8").read() if os.path.exists(shortcut) else ""
    expect(f'\nExec="{game}"\n' in entry and os.access(shortcut, os.X_OK), "desktop launcher written", shortcut)
    expect(road.exit_code == 0, "the program ended by itself with code 0", str(road.exit_code))
    return failed, entry


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--timeout", type=float, default=900, help="seconds for the whole road")
    parser.add_argument("--headless", action="store_true", help="use a private Xvfb even when a display exists")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    headless = args.headless or not os.environ.get("DISPLAY")

    xvfb = None
    road = None
    screens = None
    try:
        with Kit(build, log=say) as kit:
            road = Road(build, kit, args.timeout if headless else max(args.timeout, 3600), headless)
            road.prepare()
            if headless:
                xvfb = Xvfb(os.path.join(road.job, "xvfb.log"))
                display = xvfb.display
                screens = Screens(os.path.join(build, "screenshots"), display)
                say(f"Installer on Xvfb {display} (no display to show it on)")
            else:
                display = os.environ["DISPLAY"]
                say(f"Installer on display {display}: press the start button once it is enabled.")
            road.start_program(display)
            say(f"  program: {road.program}")
            say(f"  private home: {road.home}")
            deadline = time.time() + road.timeout
            if headless:
                road.play(display, screens)
            else:
                road.wait_for("the game to start", lambda: os.path.exists(road.marker), deadline, step=0.2)
            road.wait_end(deadline + 60)
            say("  the program ended by itself")
            if screens:
                screens.finish()
            say()
            say("What the road left behind:")
            failed, entry = check(road, kit)
            say()
            say(f"Game installed in: {road.installed}")
            say(f"Desktop launcher:  {os.path.join(road.home, 'Desktop', SHORTCUT_NAME)}")
            for line in entry.splitlines():
                say(f"    {line}")
            if screens:
                say("Screenshots:")
                for path in screens.taken:
                    say(f"    {path}")
            if failed:
                say(f"\nMAIN JOB FAILED: {', '.join(failed)}")
                return 1
            say("\nMain job complete: the game was downloaded, unpacked, started and linked on the desktop.")
            return 0
    except (KitError, RoadError) as e:
        say(f"\nMAIN JOB FAILED: {e}")
        if road and getattr(road, "log_path", None) and os.path.exists(road.log_path):
            with open(road.log_path, "rb") as f:
                tail = f.read()[-3000:].decode("utf-8", "replace")
            say(f"Last output of the program ({road.log_path}):\n{tail}")
        if screens:
            screens.take("failure")
            screens.finish()
            for path in screens.taken:
                say(f"    screenshot: {path}")
        return 1
    finally:
        if road:
            road.stop()
        if xvfb:
            xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
