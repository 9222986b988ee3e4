"""Drives Windows programs under Wine on a private X display.

A Session owns one Xvfb server and one private Wine prefix, cloned from a
template prefix that `make_template` boots once per test run. The Runner picks
which Wine and which build: 32-bit Wine and the win32 build wherever the kernel
runs 32-bit programs, else wine64 and the 64-bit test build (preset win64). Everything the
tests need goes through it: starting a program, the registry (Wine's own
`reg`), finding windows by title, pointer moves and clicks in a window's
client coordinates, typing and Alt accelerators, screenshots, pixels, and the
window and control list that zaplata-inspect.exe reports from inside Wine.

Waits poll with a deadline; nothing sleeps for a fixed time to let a program
catch up. The Session ends every process it started (wineserver, Xvfb) by pid
or by its own prefix.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SCREEN = "1024x768x24"
# No Mono or Gecko installer prompts; no Wine debug noise.
WINE_ENV = {
    "WINEARCH": "win32",
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
    "LANG": "C.UTF-8",
}


# Scenario name -> function(ctx); filled by the @scenario decorator.
REGISTRY = {}


def scenario(name):
    def register(fn):
        REGISTRY[name] = fn
        return fn
    return register


class HarnessError(AssertionError):
    """A check failed or something did not happen in time."""


def fail(message):
    raise HarnessError(message)


def check(condition, message):
    if not condition:
        fail(message)


def wait_until(what, probe, timeout=20.0, interval=0.1):
    """Polls probe() until it returns something truthy; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Runner:
    """Which Wine starts the Windows programs, and which build of them it runs."""

    def __init__(self, arch, wine, build, description):
        self.arch = arch  # the WINEARCH of its prefixes
        self.wine = wine  # the command that starts a Windows program
        self.build = Path(build)
        self.description = description

    def template(self, work):
        """The template prefix under a work folder: one per kind of prefix."""
        return Path(work) / ("prefix-template" if self.arch == "win32" else f"prefix-template-{self.arch}")


WINE64 = Path("/usr/lib/wine/wine64")
RUNNER = None  # set by use_runner; None means 32-bit Wine with the build run.py was given


def pick_runner(win32_dir, win64_dir):
    """(Runner, None), or (None, why no Wine test can run here).

    32-bit Wine with the win32 build where the kernel runs 32-bit programs;
    otherwise wine64 with the win64 build, when both are there."""
    reason = why_wine_cannot_run()
    if reason is None:
        return Runner("win32", ["wine"], win32_dir, f"32-bit Wine, win32 build ({win32_dir})"), None
    if not WINE64.exists():
        return None, f"{reason}, and there is no wine64 ({WINE64})"
    if not (Path(win64_dir) / "zaplata.exe").exists():
        return None, f"{reason}, and the win64 build is missing ({win64_dir}: cmake --build --preset win64)"
    return Runner("win64", [str(WINE64)], win64_dir,
                  f"Win64 build under wine64 ({win64_dir}): this kernel runs no 32-bit programs"), None


def use_runner(runner):
    global RUNNER
    RUNNER = runner


def runner_or_exit(win32_dir, win64_dir):
    """Picks the runner and uses it, for a driver a bench calls: prints which
    one once; exits with the reason when Wine cannot run here."""
    runner, reason = pick_runner(win32_dir, win64_dir)
    if reason:
        raise SystemExit(f"no Wine run possible: {reason}")
    use_runner(runner)
    print(f"runner: {runner.description}", flush=True)
    return runner


def wine_command():
    return RUNNER.wine if RUNNER else ["wine"]


def _wine_env(prefix, display=None):
    env = dict(os.environ)
    env.update(WINE_ENV)
    if RUNNER is not None:
        env["WINEARCH"] = RUNNER.arch
        if RUNNER.arch == "win64":
            env["WINELOADER"] = str(WINE64)  # what the programs it starts are started with
    # A person chasing a fault can ask for Wine's traces (ZAPLATA_WINEDEBUG=+listbox).
    env["WINEDEBUG"] = os.environ.get("ZAPLATA_WINEDEBUG", WINE_ENV["WINEDEBUG"])
    env["WINEPREFIX"] = str(prefix)
    if display is None:
        env.pop("DISPLAY", None)
    else:
        env["DISPLAY"] = display
    return env


# The exit code CTest reads as a skipped test.
SKIPPED = 77


def why_wine_cannot_run():
    """Why this machine cannot start zaplata.exe under Wine at all, or None.

    32-bit Wine is itself a 32-bit x86 Linux program: a kernel built without
    32-bit emulation (some virtual machines' kernels) refuses to start it, and
    no test of ours could tell a fault of the installer from that."""
    loader = Path("/lib/ld-linux.so.2")
    if not loader.exists():
        return None  # wine32 missing: let Wine itself say so, as a failure
    try:
        subprocess.run([str(loader), "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
    except OSError as e:
        return (f"this kernel cannot start 32-bit x86 programs ({loader}: {e.strerror}), "
                "so 32-bit Wine cannot run here")
    return None


def make_template(prefix):
    """Boots a fresh prefix of the runner's kind at `prefix` (removing an old one)."""
    prefix = Path(prefix)
    if prefix.exists():
        shutil.rmtree(prefix)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    env = _wine_env(prefix)
    subprocess.run([*wine_command(), "wineboot", "-i"], env=env, check=True, timeout=300,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Registry files are written when wineserver quits.
    subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=120)
    check((prefix / "system.reg").exists(), f"wineboot made no registry in {prefix}")
    if env["WINEARCH"] == "win32":
        check(not (prefix / "drive_c" / "windows" / "syswow64").exists(),
              f"{prefix} is not a 32-bit prefix")
    else:
        check("#arch=win64" in (prefix / "system.reg").read_text(errors="replace"),
              f"{prefix} is not a 64-bit prefix")


def clone_prefix(template, prefix):
    """A private copy of the template: files hard-linked, registry copied.

    Wine rewrites only the *.reg files of a prefix (by writing a new file), so
    sharing the rest between clones is safe and takes no time or space.
    """
    template, prefix = Path(template), Path(prefix)
    check((template / "system.reg").exists(),
          f"no Wine prefix template at {template} (the wine.prefix test makes it)")
    if prefix.exists():
        shutil.rmtree(prefix)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cp", "-al", str(template), str(prefix)], check=True)
    for reg in prefix.glob("*.reg"):
        data = reg.read_bytes()
        reg.unlink()
        reg.write_bytes(data)


class Process:
    """A Windows program started under Wine."""

    def __init__(self, popen, name):
        self.popen = popen
        self.name = name

    def exited(self):
        return self.popen.poll() is not None

    def wait(self, timeout=30.0):
        """The program's exit code; fails when it does not end in time."""
        try:
            return self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            fail(f"{self.name} did not exit within {timeout:.0f} s")


class Window:
    """A top-level window as zaplata-inspect reported it."""

    def __init__(self, info):
        self.info = info
        self.hwnd = info["hwnd"]
        self.title = info["title"]
        self.visible = info["visible"]
        self.enabled = info["enabled"]
        # Client area in screen coordinates: x, y, width, height.
        self.client = tuple(info["client"])
        self.outer = tuple(info["outer"])
        self.children = info["children"]

    def control(self, text=None, cls=None):
        """The first child with this text (exact) and/or class; fails if none."""
        for c in self.children:
            if (text is None or c["text"] == text) and (cls is None or c["class"].lower() == cls.lower()):
                return c
        fail(f"window {self.title!r} has no control text={text!r} class={cls!r}; "
             f"it has {[(c['class'], c['text']) for c in self.children]}")

    def visible_controls(self):
        return [c for c in self.children if c["visible"]]

    def texts(self):
        return [c["text"] for c in self.children]

    def __repr__(self):
        return f"Window({self.title!r}, client={self.client}, enabled={self.enabled})"


class Session:
    """One Xvfb display and one private Wine prefix; use as a context manager."""

    def __init__(self, name, work_dir, template, shots_dir, inspector):
        self.name = name
        self.work_dir = Path(work_dir)
        self.template = Path(template)
        self.shots_dir = Path(shots_dir)
        self.inspector = Path(inspector)
        self.prefix = self.work_dir / "prefix"
        self.display = None
        self.xvfb = None
        self.processes = []
        self.shot_count = 0

    # -- life cycle ---------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        self.work_dir.mkdir(parents=True, exist_ok=True)
        self.shots_dir.mkdir(parents=True, exist_ok=True)
        clone_prefix(self.template, self.prefix)
        self.display = self._start_xvfb()
        self._map_czech_keys()
        # There is no window manager on this display: Wine must not wait for
        # one (it gives each hidden window two seconds to be withdrawn), and it
        # draws the title bar and frame itself, as on Windows, so screenshots
        # show them and each X window covers its window's outer rectangle.
        self.reg_add(r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "N")
        self.reg_add(r"HKCU\Software\Wine\X11 Driver", "Decorated", "REG_SZ", "N")
        check(self.inspector.exists(), f"missing {self.inspector} (build the win32 preset)")

    def _start_xvfb(self):
        # Xvfb picks a free display itself and writes its number to the pipe.
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.xvfb.poll() is not None:
                    fail("Xvfb did not start")
                chunk = pipe.read(1)
                if not chunk:
                    fail("Xvfb did not report its display")
                number += chunk
        return ":" + number.decode().strip()

    # Czech letters on keys of their own, set before Wine reads the keymap:
    # otherwise xdotool remaps a spare key for each such letter as it types,
    # and Wine, reading the new mapping late, drops some of them. Wine turns
    # only the lower key codes into characters (here: those below 168), and
    # Xvfb leaves seven of them free, so each carries two small letters (the
    # second with Shift); capitals with diacritics cannot be typed.
    CZECH_LETTERS = "ěščřžýáíéúůťďň"

    def _map_czech_keys(self):
        out = subprocess.run(["xmodmap", "-pke"], env=self.env(), capture_output=True, text=True,
                             check=True, timeout=10).stdout
        free = [int(line.split()[1]) for line in out.splitlines()
                if line.startswith("keycode") and line.rstrip().endswith("=") and 8 < int(line.split()[1]) < 168]
        pairs = ["ecaron scaron", "ccaron rcaron", "zcaron yacute", "aacute iacute", "eacute uacute",
                 "uring tcaron", "dcaron ncaron"]
        check(len(free) >= len(pairs), f"only {len(free)} free key codes on {self.display}: {free}")
        script = "".join(f"keycode {code} = {syms}\n" for code, syms in zip(free, pairs))
        subprocess.run(["xmodmap", "-"], input=script, text=True, env=self.env(), check=True, timeout=10)

    def close(self):
        if self.prefix.exists():
            subprocess.run(["wineserver", "-k"], env=self.env(), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                subprocess.run(["wineserver", "-w"], env=self.env(), timeout=30)
            except subprocess.TimeoutExpired:
                pass
        for p in self.processes:
            if p.popen.poll() is None:
                p.popen.kill()
                p.popen.wait(timeout=10)
        if self.xvfb is not None and self.xvfb.poll() is None:
            self.xvfb.send_signal(signal.SIGTERM)
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait(timeout=10)
        if self.prefix.exists() and not os.environ.get("ZAPLATA_E2E_KEEP"):
            shutil.rmtree(self.prefix, ignore_errors=True)

    def env(self):
        return _wine_env(self.prefix, self.display)

    # -- files and programs -------------------------------------------------

    @property
    def drive_c(self):
        return self.prefix / "drive_c"

    def unix_path(self, windows_path):
        """The Unix path of a C:\\ path inside the prefix."""
        check(re.match(r"^[cC]:\\", windows_path), f"not a C: path: {windows_path}")
        return self.drive_c.joinpath(*[p for p in windows_path[3:].split("\\") if p])

    def run(self, exe, *args, cwd=None):
        """Starts a Windows program; returns a Process at once."""
        # Wine's traces (ZAPLATA_WINEDEBUG) go to the file ZAPLATA_WINELOG names, if any.
        log = os.environ.get("ZAPLATA_WINELOG")
        stderr = open(log, "ab") if log else subprocess.DEVNULL
        popen = subprocess.Popen([*wine_command(), str(exe), *map(str, args)], env=self.env(), cwd=cwd,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=stderr)
        if log:
            stderr.close()
        process = Process(popen, Path(exe).name)
        self.processes.append(process)
        return process

    def wine(self, *args, timeout=60):
        """Runs a Windows program to its end (reg, the inspector); returns its
        output. Output goes through a file, not a pipe: the Wine services the
        first program starts inherit its handles and would hold a pipe open.

        Every program run this way only sets or reads state, so running it
        again is harmless. On a loaded machine wine64 now and then ends such a
        program with exit code 1 before it has printed a thing (seen on reg
        add and on the inspector, about once in a few hundred starts); that is
        retried, with a line saying so. A program that failed and said why is
        not: that is a real answer."""
        command = ' '.join(map(str, args))
        for attempt in range(1, 4):
            with tempfile.TemporaryFile() as out:
                try:
                    result = subprocess.run([*wine_command(), *map(str, args)], env=self.env(), timeout=timeout,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
                except subprocess.TimeoutExpired:
                    fail(f"wine {command} did not end within {timeout} s")
                out.seek(0)
                text = out.read().decode("utf-8", "replace")
            if result.returncode == 0:
                return text
            if text.strip() or attempt == 3:
                break
            print(f"note: wine {command} exited with {result.returncode} and printed nothing "
                  f"(attempt {attempt}); running it again", flush=True)
            time.sleep(0.5)
        fail(f"wine {command} exited with {result.returncode}: {text}")

    # -- registry -----------------------------------------------------------
    # A 32-bit prefix has one registry view: /reg:32 and /reg:64 do not apply.
    # In a 64-bit prefix reg.exe and the 64-bit installer share the 64-bit view.

    def reg_add(self, key, name, kind, data):
        """Sets a value with Wine's reg; name None sets the key's unnamed value."""
        args = ["reg", "add", key]
        args += ["/ve"] if name is None else ["/v", name]
        args += ["/t", kind, "/d", str(data), "/f"]
        self.wine(*args)

    def reg_export(self, key):
        """The key as a .reg text. reg query would print through the console
        code page, which loses Czech letters; an export file keeps UTF-16."""
        path = self.work_dir / "export.reg"
        path.unlink(missing_ok=True)
        self.wine("reg", "export", key, "Z:" + str(path).replace("/", "\\"), "/y")
        return path.read_bytes().decode("utf-16")

    # -- windows ------------------------------------------------------------

    def windows(self, all_windows=False):
        """The top-level windows inside Wine (visible ones unless all_windows)."""
        text = self.wine(self.inspector, *(["--all"] if all_windows else []))
        out = []
        for line in text.splitlines():
            line = line.strip()
            if line.startswith("{"):
                w = Window(json.loads(line))
                # Wine's own helper windows are never the program's.
                if w.info["class"] not in ("IME", "tooltips_class32"):
                    out.append(w)
        return out

    def find_window(self, title):
        """The visible window whose title matches the regular expression, or None."""
        for w in self.windows():
            if re.search(title, w.title):
                return w
        return None

    def x_window_ids(self, title):
        """X windows (mapped) whose name matches the regular expression."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                                env=self.env(), capture_output=True, timeout=10)
        return [int(x) for x in result.stdout.split()]

    def wait_window(self, title, timeout=30.0, enabled=None, process=None):
        """Waits until a window with this title is mapped on the X display and
        known to Wine (and, if asked, enabled or disabled); returns it."""
        def probe():
            if process is not None and process.exited():
                fail(f"{process.name} exited with {process.popen.returncode} "
                     f"before a window {title!r} appeared")
            if not self.x_window_ids(title):
                return None
            w = self.find_window(title)
            if w is not None and enabled is not None and w.enabled != enabled:
                return None
            return w
        return wait_until(f"window {title!r}", probe, timeout, interval=0.2)

    def wait_for(self, what, predicate, timeout=30.0, process=None):
        """Waits until some visible window satisfies predicate(window); returns it."""
        def probe():
            if process is not None and process.exited():
                fail(f"{process.name} exited with {process.popen.returncode} while waiting for {what}")
            return next((w for w in self.windows() if predicate(w)), None)
        return wait_until(what, probe, timeout, interval=0.2)

    def wait_state(self, window, what, predicate, timeout=15.0):
        """Waits until the window (as it is now) satisfies predicate; returns it."""
        return wait_until(what, lambda: (lambda w: w if predicate(w) else None)(self.refresh(window)),
                          timeout, interval=0.2)

    def wait_no_window(self, title, timeout=30.0):
        wait_until(f"window {title!r} to go", lambda: not self.x_window_ids(title), timeout)

    def refresh(self, window):
        """The window as it is now (fails if it is gone)."""
        for w in self.windows(all_windows=True):
            if w.hwnd == window.hwnd:
                return w
        fail(f"window {window.title!r} is gone")

    def check_x_geometry(self, window):
        """The X window of a top-level window covers exactly the outer
        rectangle Wine gives it (the X side agrees with Wine's)."""
        got = self.x_geometry("^" + re.escape(window.title) + "$")
        check(got == window.outer, f"X window of {window.title!r} is {got}, Wine says {window.outer}")

    def x_geometry(self, title):
        """(x, y, width, height) of the one mapped X window with this title."""
        ids = self.x_window_ids(title)
        check(len(ids) == 1, f"expected one X window named {title!r}, found {len(ids)}")
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(ids[0])],
                             env=self.env(), capture_output=True, text=True, timeout=10).stdout
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    # -- pointer and keyboard -------------------------------------------------

    def _xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env(), check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pointer(self):
        """The pointer's position on the screen."""
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env(), capture_output=True,
                             text=True, check=True, timeout=10).stdout
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(g["X"]), int(g["Y"])

    def move(self, window, x, y):
        """Moves the pointer to (x, y) in the window's client coordinates."""
        cx, cy = window.client[:2]
        target = (cx + x, cy + y)
        # xdotool's --sync waits for a motion event, which never comes when
        # the pointer is already there.
        if self.pointer() != target:
            self._xdotool("mousemove", "--sync", *target)

    def click(self, window, x, y):
        """A left click at (x, y) in the window's client coordinates."""
        self.move(window, x, y)
        self._xdotool("click", "1")

    def double_click(self, window, x, y):
        self.move(window, x, y)
        self._xdotool("click", "--repeat", "2", "--delay", "80", "1")

    def click_control(self, window, text=None, cls=None):
        """Clicks the middle of a child control found by its text."""
        c = window.control(text=text, cls=cls)
        check(c["visible"], f"control {text!r} of {window.title!r} is not visible")
        x, y, w, h = c["rect"]
        self.click(window, x + w // 2, y + h // 2)

    def type(self, text):
        """Types text through the X keyboard into whatever has the focus."""
        odd = [c for c in text if ord(c) > 126 and c not in self.CZECH_LETTERS]
        check(not odd, f"cannot type {odd}: only ASCII and {self.CZECH_LETTERS}")
        self._xdotool("type", "--delay", "30", text)

    def key(self, *keys):
        """Presses key combinations such as 'alt+n', 'Tab', 'Return'."""
        self._xdotool("key", "--delay", "50", *keys)

    # -- pictures -------------------------------------------------------------

    def screenshot(self, label):
        """Saves the whole screen under the shots folder and returns the path."""
        self.shot_count += 1
        path = self.shots_dir / f"{self.name}-{self.shot_count:02d}-{label}.png"
        subprocess.run(["import", "-display", self.display, "-window", "root", str(path)],
                       check=True, timeout=30, env=self.env())
        print(f"screenshot: {path}")
        return path

    def grab(self, window, x, y, w, h):
        """The RGB bytes of a rectangle in the window's client coordinates."""
        cx, cy = window.client[:2]
        out = subprocess.run(
            ["import", "-display", self.display, "-window", "root",
             "-crop", f"{w}x{h}+{cx + x}+{cy + y}", "-depth", "8", "rgb:-"],
            check=True, capture_output=True, timeout=30, env=self.env()).stdout
        check(len(out) == w * h * 3, f"grab returned {len(out)} bytes for {w}x{h}")
        return out

    def wait_region(self, window, rect, expected, what, timeout=10.0):
        """Waits until a rectangle of the client area shows exactly these RGB
        bytes; on failure says how many pixels differ and saves a screenshot."""
        x, y, w, h = rect
        last = [b""]

        def probe():
            last[0] = self.grab(window, x, y, w, h)
            return last[0] == expected
        try:
            wait_until(what, probe, timeout, interval=0.05)
        except HarnessError:
            wrong = sum(1 for i in range(0, len(expected), 3) if last[0][i:i + 3] != expected[i:i + 3])
            shot = self.screenshot("mismatch")
            fail(f"{what}: {wrong} of {w * h} pixels differ in {rect} (see {shot})")

    def wait_pixel(self, window, x, y, colour, what, timeout=10.0):
        """Waits until the pixel at (x, y) of the client area has this colour:
        a program paints after the event that changed it, not at once."""
        self.wait_region(window, (x, y, 1, 1), bytes(colour), what, timeout)


def crop_rgb(rgb, width, rect):
    """The RGB bytes of rect (x, y, w, h) inside a top-down RGB picture."""
    x, y, w, h = rect
    return b"".join(rgb[((y + row) * width + x) * 3:((y + row) * width + x + w) * 3] for row in range(h))


def bitmap_rgb(path):
    """(width, height, RGB bytes top-down) of a picture file, via ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", str(path)], check=True,
                          capture_output=True, text=True, timeout=30).stdout.split()
    rgb = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], check=True,
                         capture_output=True, timeout=30).stdout
    return int(size[0]), int(size[1]), rgb


def main(argv):
    """`harness.py runner [WIN32_DIR WIN64_DIR]`, for the shell scripts: prints
    ARCH, BUILD, the Wine command and the description, separated by tabs, or
    `skip` and the reason."""
    root = Path(__file__).resolve().parents[2]
    if not argv or argv[0] != "runner" or len(argv) not in (1, 3):
        print(main.__doc__, file=sys.stderr)
        return 2
    win32_dir, win64_dir = (Path(a) for a in argv[1:]) if len(argv) == 3 else (root / "build" / "win32",
                                                                               root / "build" / "win64")
    runner, reason = pick_runner(win32_dir, win64_dir)
    if reason:
        print(f"skip\t{reason}")
    else:
        print("\t".join([runner.arch, str(runner.build), " ".join(runner.wine), runner.description]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
