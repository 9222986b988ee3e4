"""Installers for the scenarios, made by the project's own tool: the demo kit
of `zaplata-pack sample` (skin, old and new game), its patch script from
`zaplata-pack diff`, packed and attached to the built stub.

The layout below is what `zaplata-pack sample --help` promises for the kit.
"""

import filecmp
import shutil
from pathlib import Path

from harness import check, fail

CAPTION = "Záplata – ukázka"
CAPTION_RE = "^Záplata – ukázka$"
SUGGESTED_DIR = "C:\\Hry\\Ukázka"
INSTALL = (60, 240, 140, 40)   # left, top, width, height in the main window's client area
EXIT = (440, 240, 140, 40)
INFO = (250, 240, 140, 40)
BACKGROUND = (640, 320)
EXE_NAME = "zaplata-demo.exe"
APP_TITLE = "zaplata-demo"     # the application's title: the program's file name without extension
PROGRESS_TITLE = "^Průběh úpravy$"
CHOOSER_TITLE = "^Výběr adresáře$"


def manifest(caption, location, background="skin/background.bmp", extra=""):
    """A build manifest for the sample kit: push buttons, the kit's old and new
    games; location is the [location] line (registry = '...' or directory = '...')."""
    return f"""
[window]
caption = "{caption}"
background = "{background}"
[location]
{location}
[install]
caption = "I&nstalovat"
rect = [60, 240, 140, 40]
[exit]
caption = "&Konec"
rect = [440, 240, 140, 40]
[patch]
old = "old"
new = "new"
{extra}
"""


def built_installer(ctx, manifest_text, prepare=None):
    """A fresh sample kit under ctx.work/kit and setup.exe built from it by
    `zaplata-pack build`; returns (kit dir, installer). prepare(kit), when
    given, may change the old and new games first."""
    check(ctx.installer_stub.exists(), f"missing {ctx.installer_stub} (build the win32 preset)")
    kit = ctx.work / "kit"
    if kit.exists():
        shutil.rmtree(kit)
    ctx.zaplata_pack("sample", kit)
    if prepare:
        prepare(kit)
    (kit / "manifest.toml").write_text(manifest_text, encoding="utf-8")
    installer = kit / "setup.exe"
    ctx.zaplata_pack("build", kit / "manifest.toml", "-o", installer, "--stub", ctx.installer_stub)
    return kit, installer


class Kit:
    """A demo kit and the installer made from it, under ctx.work/kit."""

    def __init__(self, ctx, *sample_args, prepare=None):
        """prepare(kit), when given, may change the old and new games before the diff."""
        self.ctx = ctx
        self.dir = ctx.work / "kit"
        if self.dir.exists():
            shutil.rmtree(self.dir)
        ctx.zaplata_pack("sample", self.dir, *sample_args)
        self.old = self.dir / "old"
        self.new = self.dir / "new"
        self.skin = self.dir / "skin"
        self.script = self.dir / "DATA"
        if prepare is not None:
            prepare(self)
        ctx.zaplata_pack("diff", self.old, self.new, "-o", self.script)
        self.container = self.dir / "payload.zpc"
        self.pack(self.container)
        self.installer = self.dir / EXE_NAME
        ctx.zaplata_pack("attach", ctx.installer_stub, self.container, "-o", self.installer)

    def pack(self, out):
        self.ctx.zaplata_pack("pack", "--compress", "-o", out, f"DATA={self.script}", f"HEAD={self.dir / 'HEAD'}")

    def payload_offset(self, installer=None):
        out = self.ctx.zaplata_pack("inspect", installer or self.installer).stdout
        for line in out.splitlines():
            if line.startswith("payload offset:"):
                return int(line.split()[2])
        fail(f"zaplata-pack inspect printed no payload offset:\n{out}")

    def place_installer(self, session, installer=None):
        """Copies the installer to C:\\ of the session; returns its Windows path."""
        shutil.copy(installer or self.installer, session.drive_c / EXE_NAME)
        return "C:\\" + EXE_NAME

    def install_old_game(self, session, windows_dir):
        """Puts the game before the patch at windows_dir inside the session."""
        target = session.unix_path(windows_dir)
        if target.exists():
            shutil.rmtree(target)
        shutil.copytree(self.old, target)
        return target


def read_tree(root):
    """{relative path: bytes} of every file below root (directories as None)."""
    root = Path(root)
    out = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        out[rel] = None if p.is_dir() else p.read_bytes()
    return out


def check_tree(got_root, want_root, what):
    got, want = read_tree(got_root), read_tree(want_root)
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    differ = sorted(k for k in set(got) & set(want) if got[k] != want[k])
    check(not (missing or extra or differ),
          f"{what}: missing {missing}, unexpected {extra}, different {differ}")


def tree_differences(got_root, want_root):
    """(missing, unexpected, different) relative paths of two trees, comparing
    file bytes piece by piece (for trees too large to hold in memory)."""
    def listing(root):
        return {p.relative_to(root).as_posix(): p.is_dir() for p in Path(root).rglob("*")}
    got, want = listing(got_root), listing(want_root)
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    different = sorted(k for k in set(got) & set(want)
                       if got[k] != want[k] or (not got[k] and not filecmp.cmp(Path(got_root) / k, Path(want_root) / k,
                                                                            shallow=False)))
    return missing, extra, different
