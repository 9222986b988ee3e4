"""The progress window under Wine as the player sees it when a run ends: a
checked run says it is done in a box while the window still shows the last
file and the full bar."""

import shutil

import kit as K
from harness import check, scenario

CAPTION = "Záplata s průběhem"
GAME = r"C:\Hry\Průběh"
REGISTRY_KEY = r"HKLM\Software\Zaplata Průběh\Hra"
MANIFEST = K.manifest(CAPTION, "registry = 'SOFTWARE\\Zaplata Průběh\\Hra\\Cesta'")
# The name's row in the progress window's client area: top and height.
NAME_ROW = (7, 13)


def pixels(rgb):
    """The pixels of a grabbed picture, as 3-byte strings."""
    return [rgb[i:i + 3] for i in range(0, len(rgb), 3)]


@scenario("progress.shorter_name_leaves_nothing_behind")
def shorter_name_leaves_nothing_behind(ctx):
    kit = ctx.work / "kit"
    if kit.exists():
        shutil.rmtree(kit)
    ctx.zaplata_pack("sample", kit)
    # A name wider than most of the window, then a short one: the last file shown.
    (kit / "new" / ("dlouhý název souboru " * 4 + ".txt")).write_bytes(b"long\n")
    (kit / "new" / "zz.txt").write_bytes(b"short\n")
    (kit / "manifest.toml").write_text(MANIFEST, encoding="utf-8")
    installer = kit / "setup.exe"
    ctx.zaplata_pack("build", kit / "manifest.toml", "-o", installer, "--stub", ctx.installer_stub)
    with ctx.session() as s:
        shutil.copytree(kit / "old", s.unix_path(GAME))
        s.reg_add(REGISTRY_KEY, "Cesta", "REG_SZ", GAME)
        process = s.run(installer)
        main = s.wait_window(f"^{CAPTION}$", process=process)
        s.click_control(main, "I&nstalovat")
        box = s.wait_window("^Information$", process=process, timeout=60)
        progress = s.find_window(K.PROGRESS_TITLE)
        check(progress is not None, "the progress window is gone before the box at the end of the run")
        s.screenshot("done")
        # The box sits in the middle of the screen, over the progress window:
        # look only right of it, where the long name ran on.
        box_right = box.outer[0] + box.outer[2] - progress.client[0]
        check(box_right < 440, f"the box covers the progress window up to x {box_right}")
        left, top, height = max(box_right, 200), NAME_ROW[0], NAME_ROW[1]
        face = s.grab(progress, 2, 2, 1, 1)
        strip = s.grab(progress, left, top, 488 - left, height)
        stale = sum(1 for p in pixels(strip) if p != face)
        check(stale == 0, f"{stale} pixels of an earlier name right of x {left} in the name's row")
        text = s.grab(progress, 8, top, 40, height)
        check(any(p != face for p in pixels(text)), "no name in the progress window")
        s.click_control(box, "OK")
        check(process.wait(timeout=60) == 0, f"exit code {process.popen.returncode}")
