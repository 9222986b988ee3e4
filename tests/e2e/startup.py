#!/usr/bin/env python3
"""Times a Windows program under Wine from its start until its main window is
mapped on the X display, and reads the peak memory of its process; used by
bench/startup.sh. Prints one line per run and a summary line:

  startup.py [--win32 DIR] [--win64 DIR] [--work DIR] [--runs N] INSTALLER TITLE EXIT_X EXIT_Y

TITLE is a regular expression for the main window's title; (EXIT_X, EXIT_Y) a
point in its client area that ends the program when clicked (the exit glyph).
Each run also times zaplata-probe.exe the same way, as the cost of Wine itself.
"""

import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402

SOURCE_DIR = Path(__file__).resolve().parents[2]


def peak_kib(pid):
    """VmHWM of a live process, in KiB (0 when it is gone)."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def windows_process(name):
    """Pids of the Unix processes that run the Windows program `name`."""
    out = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                if name.lower() in (d / "cmdline").read_bytes().decode("utf-8", "replace").lower():
                    out.append(int(d.name))
            except OSError:
                pass
    return out


def timed_start(s, exe_windows_path, title, exit_point=None):
    """Starts the program under /usr/bin/time; returns (seconds to the window,
    peak RSS in KiB of the process, as /usr/bin/time and /proc saw it)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.monotonic()
        popen = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name, *harness.wine_command(),
                                  exe_windows_path],
                                 env=s.env(), cwd=s.drive_c, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        name = exe_windows_path.rsplit("\\", 1)[-1]
        hwm = 0
        deadline = start + 300
        while not s.x_window_ids(title):
            if popen.poll() is not None:
                harness.fail(f"{name} exited with {popen.returncode} before its window appeared")
            if time.monotonic() > deadline:
                popen.kill()
                harness.fail(f"no window {title!r} within 300 s")
            for pid in windows_process(name):
                hwm = max(hwm, peak_kib(pid))
            time.sleep(0.005)
        seconds = time.monotonic() - start
        for pid in windows_process(name):
            hwm = max(hwm, peak_kib(pid))
        window = s.wait_window(title)
        if exit_point is None:
            s.key("alt+k")  # the probe's "&Konec"
        else:
            s.click(window, *exit_point)
        code = popen.wait(timeout=60)
        harness.check(code == 0, f"{name} exited with {code}")
        rss = int(report.read().split()[-1] or 0)
    return seconds, max(rss, hwm), rss, hwm


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--win32", default=str(SOURCE_DIR / "build" / "win32"))
    p.add_argument("--win64", default=str(SOURCE_DIR / "build" / "win64"))
    p.add_argument("--work", default=str(SOURCE_DIR / "build" / "bench" / "startup" / "wine"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("installer")
    p.add_argument("title")
    p.add_argument("exit_x", type=int)
    p.add_argument("exit_y", type=int)
    args = p.parse_args()

    work = Path(args.work).resolve()
    runner = harness.runner_or_exit(Path(args.win32), Path(args.win64))
    template = runner.template(work)
    if not (template / "system.reg").exists():
        harness.make_template(template)
    build = runner.build.resolve()
    probe = build / "tests" / "e2e" / "zaplata-probe.exe"
    session = harness.Session("startup", work / "run", template, work / "shots",
                              build / "tests" / "e2e" / "zaplata-inspect.exe")
    installer_times, probe_times, peaks = [], [], []
    with session as s:
        shutil.copy(args.installer, s.drive_c / "zaplata-bench.exe")
        shutil.copy(probe, s.drive_c / "zaplata-probe.exe")
        # Warm: Wine's services up and the installer read once, as the native decode has it.
        s.wine("reg", "query", "HKLM\\Software")
        (s.drive_c / "zaplata-bench.exe").read_bytes()
        for run in range(args.runs):
            seconds, peak, rss, hwm = timed_start(s, "C:\\zaplata-bench.exe", args.title, (args.exit_x, args.exit_y))
            probe_seconds, *_ = timed_start(s, "C:\\zaplata-probe.exe", "^Zkouška")
            installer_times.append(seconds)
            probe_times.append(probe_seconds)
            peaks.append(peak)
            print(f"run {run + 1}: installer window after {seconds:.2f} s, peak {peak / 1024:.1f} MiB "
                  f"(time: {rss / 1024:.1f}, /proc: {hwm / 1024:.1f}); probe window after {probe_seconds:.2f} s",
                  flush=True)
    print(f"summary: installer {statistics.median(installer_times):.3f} s (median), "
          f"probe {statistics.median(probe_times):.3f} s, peak {max(peaks) / 1024:.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
