#!/usr/bin/env python3
"""Entry point of the Wine tests (CTest calls it; so can a person).

  run.py [paths] make-template      boot the Wine prefix every test clones
  run.py [paths] wine-unit          run the build's tests/zaplata_*_tests.exe under Wine
  run.py [paths] scenario NAME...   run end-to-end scenarios
  run.py --list                     the scenario names
  run.py demo INSTALLER KIT         run the demo installer (scripts/demo.sh calls this)

Paths: --win32 DIR (the win32 build), --win64 DIR (the 64-bit test build, run
under wine64 where the kernel cannot run 32-bit programs), --pack FILE
(zaplata-pack), --work DIR (prefixes and scratch files), --shots DIR
(screenshots). Set ZAPLATA_E2E_KEEP=1 to keep a scenario's prefix for a look
afterwards.
"""

import argparse
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import scenarios  # noqa: E402

SOURCE_DIR = Path(__file__).resolve().parents[2]


class Context:
    """What a scenario needs: the built programs and a way to open a session."""

    def __init__(self, args, name):
        self.name = name
        self.build = harness.RUNNER.build.resolve()
        self.pack = Path(args.pack).resolve() if args.pack else None
        self.work = Path(args.work).resolve() / "run" / name.replace(".", "-")
        self.shots = Path(args.shots).resolve()
        self.template = harness.RUNNER.template(Path(args.work).resolve())
        self.installer_stub = self.build / "zaplata.exe"
        self.probe = self.build / "tests" / "e2e" / "zaplata-probe.exe"
        self.inspector = self.build / "tests" / "e2e" / "zaplata-inspect.exe"

    def session(self):
        return harness.Session(self.name.replace(".", "-"), self.work, self.template, self.shots, self.inspector)

    def zaplata_pack(self, *args, check=True):
        harness.check(self.pack is not None and self.pack.exists(), f"missing zaplata-pack: {self.pack}")
        result = subprocess.run([str(self.pack), *map(str, args)], capture_output=True, text=True, timeout=300)
        if check and result.returncode != 0:
            harness.fail(f"zaplata-pack {' '.join(map(str, args))} exited with {result.returncode}:\n"
                         f"{result.stdout}{result.stderr}")
        return result


def run_scenario(args, name):
    fn = scenarios.REGISTRY.get(name)
    if fn is None:
        print(f"unknown scenario {name}; known: {', '.join(sorted(scenarios.REGISTRY))}")
        return False
    ctx = Context(args, name)
    if ctx.work.exists():
        shutil.rmtree(ctx.work)
    ctx.work.mkdir(parents=True)
    start = time.monotonic()
    try:
        fn(ctx)
    except Exception:  # every failure of a scenario is reported the same way
        traceback.print_exc(file=sys.stdout)
        print(f"FAIL {name} ({time.monotonic() - start:.1f} s)", flush=True)
        return False
    print(f"PASS {name} ({time.monotonic() - start:.1f} s)", flush=True)
    if not os.environ.get("ZAPLATA_E2E_KEEP"):
        shutil.rmtree(ctx.work, ignore_errors=True)
    return True


def wine_unit(args):
    """Every Windows unit suite under Wine, two at a time in one clone of the
    template; fails when any suite fails or when there is none."""
    build = harness.RUNNER.build
    suites = sorted((build / "tests").glob("zaplata_*_tests.exe"))
    if not suites:
        print(f"no zaplata_*_tests.exe under {build}/tests: build the {harness.RUNNER.arch} preset")
        return False
    work = Path(args.work) / "run" / "wine-unit"
    prefix = work / "prefix"
    harness.clone_prefix(harness.RUNNER.template(args.work), prefix)
    env = harness._wine_env(prefix)

    def one(exe):
        start = time.monotonic()
        # Output through a file: Wine's services inherit a pipe and hold it open.
        with tempfile.TemporaryFile() as f:
            try:
                code = subprocess.run([*harness.wine_command(), str(exe), "--gtest_brief=1"], env=env,
                                      stdin=subprocess.DEVNULL,
                                      stdout=f, stderr=subprocess.STDOUT, timeout=600, cwd=work).returncode
            except subprocess.TimeoutExpired:
                code = -1
            f.seek(0)
            out = f.read().decode("utf-8", "replace") + ("\ntimed out after 600 s" if code == -1 else "")
        return exe, code, out, time.monotonic() - start

    ok = True
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for exe, code, out, seconds in pool.map(one, suites):
                status = "PASS" if code == 0 else f"FAIL (exit {code})"
                print(f"{status} {exe.name} under Wine ({seconds:.1f} s)")
                if code != 0:
                    ok = False
                    print(out[-20000:])
                else:
                    summary = [line for line in out.splitlines() if "PASSED" in line or "tests ran" in line]
                    print("  " + " / ".join(summary))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
        shutil.rmtree(work, ignore_errors=True)
    return ok


def demo(args, installer, kit_dir):
    """The demo installer under Wine, with the sample game before the patch at
    the directory the skin suggests. On the user's display (DISPLAY set) it
    waits for the person to finish; without one it runs on a private Xvfb,
    saves screenshots of the main window, leaves by the exit glyph and ends."""
    import kit as K
    installer, kit_dir = Path(installer).resolve(), Path(kit_dir).resolve()
    work = Path(args.work).resolve()
    win64 = harness.RUNNER.arch == "win64"
    template = work / ("demo-prefix-template-win64" if win64 else "demo-prefix-template")
    if not (template / "system.reg").exists():
        print(f"demo: booting a {'64' if win64 else '32'}-bit Wine prefix at {template} (once)", flush=True)
        harness.make_template(template)

    if os.environ.get("DISPLAY"):
        prefix = work / ("demo-prefix-win64" if win64 else "demo-prefix")
        if not prefix.exists():
            harness.clone_prefix(template, prefix)
        env = harness._wine_env(prefix, os.environ["DISPLAY"])
        drive_c = prefix / "drive_c"
        game = drive_c / "Hry" / "Ukázka"
        if game.exists():
            shutil.rmtree(game)
        shutil.copytree(kit_dir / "old", game)
        shutil.copy(installer, drive_c / K.EXE_NAME)
        print(f"demo: the game before the patch is at {K.SUGGESTED_DIR} ({game})")
        print(f"demo: starting {K.EXE_NAME} on display {os.environ['DISPLAY']}: press Instalovat, then Ok "
              f"to patch the game, or Konec to leave", flush=True)
        code = subprocess.run([*harness.wine_command(), "C:\\" + K.EXE_NAME], env=env, cwd=drive_c,
                              stdin=subprocess.DEVNULL).returncode
        same = K.read_tree(game) == K.read_tree(kit_dir / "new")
        print(f"demo: the installer exited with {code}; the game at {K.SUGGESTED_DIR} is "
              f"{'patched (equal to the new version)' if same else 'not patched'}")
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return code == 0

    shots = Path(args.shots).resolve()
    session = harness.Session("demo", work / "demo-run", template, shots, harness.RUNNER.build.resolve()
                              / "tests" / "e2e" / "zaplata-inspect.exe")
    with session as s:
        game = s.unix_path(K.SUGGESTED_DIR)
        shutil.copytree(kit_dir / "old", game)
        shutil.copy(installer, s.drive_c / K.EXE_NAME)
        print(f"demo: no DISPLAY: running {K.EXE_NAME} on a private X display ({s.display})", flush=True)
        process = s.run("C:\\" + K.EXE_NAME, cwd=s.drive_c)
        main = s.wait_window(K.CAPTION_RE, process=process, timeout=60)
        print(f"demo: main window {main.title!r}, client area {main.client[2]} x {main.client[3]}")
        s.move(main, 320, 60)
        first = s.screenshot("main-window")
        x, y, w, h = K.INSTALL
        s.move(main, x + w // 2, y + h // 2)
        hover = s.screenshot("install-glyph")
        x, y, w, h = K.EXIT
        s.move(main, x + w // 2, y + h // 2)
        s.click(main, x + w // 2, y + h // 2)
        code = process.wait(timeout=30)
        for shot, name in ((first, "screenshot.png"), (hover, "screenshot-hover.png")):
            shutil.copy(shot, installer.parent / name)
        print(f"demo: screenshot of the main window: {installer.parent / 'screenshot.png'}")
        print(f"demo: with the pointer on the install glyph: {installer.parent / 'screenshot-hover.png'}")
        print(f"demo: left by the exit glyph; the installer exited with {code}")
        return code == 0


def main():
    # A test runner's time-out sends SIGTERM: leave through the sessions'
    # clean-up (wineserver, Xvfb) instead of dying in place.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--win32", default=str(SOURCE_DIR / "build" / "win32"))
    p.add_argument("--win64", default=str(SOURCE_DIR / "build" / "win64"))
    p.add_argument("--pack", default=str(SOURCE_DIR / "build" / "native" / "zaplata-pack"))
    p.add_argument("--work", default=str(SOURCE_DIR / "build" / "native" / "e2e"))
    p.add_argument("--shots", default=str(SOURCE_DIR / "build" / "e2e-shots"))
    p.add_argument("--list", action="store_true")
    p.add_argument("command", nargs="?")
    p.add_argument("names", nargs="*")
    args = p.parse_args()

    if args.list:
        print("\n".join(sorted(scenarios.REGISTRY)))
        return 0
    if args.command in ("make-template", "wine-unit", "scenario", "demo"):
        runner, reason = harness.pick_runner(Path(args.win32), Path(args.win64))
        if reason:
            print(f"SKIP: {reason}")
            # The demo is asked for by a person, who should not read a skip as a run.
            return 1 if args.command == "demo" else harness.SKIPPED
        harness.use_runner(runner)
        print(f"runner: {runner.description}", flush=True)
    if args.command == "make-template":
        start = time.monotonic()
        harness.make_template(harness.RUNNER.template(args.work))
        print(f"PASS Wine prefix booted in {time.monotonic() - start:.1f} s")
        return 0
    if args.command == "wine-unit":
        return 0 if wine_unit(args) else 1
    if args.command == "demo" and len(args.names) == 2:
        return 0 if demo(args, *args.names) else 1
    if args.command == "scenario" and args.names:
        results = [run_scenario(args, n) for n in args.names]
        return 0 if all(results) else 1
    p.print_usage()
    return 2


if __name__ == "__main__":
    sys.exit(main())
