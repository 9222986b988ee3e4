#!/usr/bin/env python3
"""Times an installer in registry mode under Wine as a player runs it: the old
game in place, its location in the registry, the program started, the install
button pressed, the run to its end (the program's exit, or the box that says
the patch is installed). Reads the peak memory of the installer's
process and checks the game tree afterwards; used by bench/install.sh.

  installtime.py [--win32 DIR] [--win64 DIR] [--work DIR] [--button TEXT] INSTALLER OLD NEW REGISTRY

REGISTRY is the manifest's registry location (key path, backslash, value
name, below HKLM). Prints one line:

  result: window S s, run S s, total S s, peak KIB KiB, exit CODE
"""

import argparse
import os
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import kit  # noqa: E402
from startup import peak_kib, windows_process  # noqa: E402

SOURCE_DIR = Path(__file__).resolve().parents[2]
GAME = "C:\\Bench\\Game"
EXE = "zaplata-bench.exe"
PROGRESS_TITLE = "^Průběh úpravy$"


def place(source, target):
    """A hard link where the file system allows one: the payloads are large."""
    target.parent.mkdir(parents=True, exist_ok=True)
    try:
        os.link(source, target)
    except OSError:
        shutil.copy(source, target)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--win32", default=str(SOURCE_DIR / "build" / "win32"))
    p.add_argument("--win64", default=str(SOURCE_DIR / "build" / "win64"))
    p.add_argument("--work", default=str(SOURCE_DIR / "build" / "bench" / "install" / "wine"))
    p.add_argument("--button", default="&Install", help="the install button's caption")
    p.add_argument("--timeout", type=float, default=1800)
    p.add_argument("installer")
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("registry")
    args = p.parse_args()

    work = Path(args.work).resolve()
    runner = harness.runner_or_exit(Path(args.win32), Path(args.win64))
    template = runner.template(work)
    if not (template / "system.reg").exists():
        harness.make_template(template)
    build = runner.build.resolve()
    key, _, value = args.registry.rpartition("\\")
    session = harness.Session("install", work / "run", template, work / "shots",
                              build / "tests" / "e2e" / "zaplata-inspect.exe")
    with session as s:
        game = s.unix_path(GAME)
        # Copied, never linked: the run writes files in place, and a link would
        # patch the cached old tree along with the game.
        shutil.copytree(args.old, game)
        # On the disk before the clock starts, as the native run's copy is:
        # otherwise the run's first flush would write the whole copy out.
        os.sync()
        s.reg_add("HKLM\\" + key, value, "REG_SZ", GAME)
        place(Path(args.installer), s.drive_c / EXE)
        # Warm, as the native run has it: Wine's services up, the installer's bytes cached.
        with open(s.drive_c / EXE, "rb") as f:
            while f.read(1 << 24):
                pass

        start = time.monotonic()
        process = s.run("C:\\" + EXE, cwd=s.drive_c)
        hwm = 0
        while True:
            for pid in windows_process(EXE):
                hwm = max(hwm, peak_kib(pid))
            if s.x_window_ids("."):
                break
            if process.exited():
                harness.fail(f"{EXE} exited with {process.popen.returncode} before its window appeared")
            if time.monotonic() - start > args.timeout:
                harness.fail("no window in time")
            time.sleep(0.01)
        # The main window is mapped; Wine knows it a moment later.
        main_window = harness.wait_until("the main window", lambda: next(
            (w for w in s.windows() if any(c["text"] == args.button for c in w.children)), None), timeout=60)
        window_seconds = time.monotonic() - start
        for pid in windows_process(EXE):
            hwm = max(hwm, peak_kib(pid))

        progress_ids = set()
        before = set(s.x_window_ids("."))
        s.click_control(main_window, args.button)
        clicked = time.monotonic()
        # The run ends with the program's exit, or with a box that says how it
        # ended (a payload with a check entry): any new window but the progress one.
        box = None
        ended = None
        while not process.exited():
            for pid in windows_process(EXE):
                hwm = max(hwm, peak_kib(pid))
            progress_ids |= set(s.x_window_ids(PROGRESS_TITLE))
            if set(s.x_window_ids(".")) - before - progress_ids:
                ended = time.monotonic()
                box = harness.wait_until("the box at the end of the run", lambda: next(
                    (w for w in s.windows() if any(c["text"] == "OK" for c in w.children)), None), timeout=30)
                break
            if time.monotonic() - clicked > args.timeout:
                harness.fail(f"the run did not end within {args.timeout:.0f} s")
            time.sleep(0.02)
        run_seconds = (ended or time.monotonic()) - clicked
        for pid in windows_process(EXE):
            hwm = max(hwm, peak_kib(pid))
        if box is not None:
            harness.check(any(c["text"] == "Úprava byla dokončena." for c in box.children),
                          f"the run ended with {box.title!r}: {box.texts()}")
            s.click_control(box, "OK")
        process.wait(timeout=60)
        code = process.popen.returncode
        if code != 0:
            s.screenshot("failed-run")
        harness.check(code == 0, f"{EXE} exited with {code}")
        missing, extra, different = kit.tree_differences(game, args.new)
        harness.check(not (missing or extra or different),
                      f"game after the run: missing {missing[:5]}, unexpected {extra[:5]}, different {different[:5]}")
    print(f"result: window {window_seconds:.3f} s, run {run_seconds:.3f} s, "
          f"total {window_seconds + run_seconds:.3f} s, peak {hwm} KiB, exit {code}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
