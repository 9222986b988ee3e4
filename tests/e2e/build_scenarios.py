"""An installer made by zaplata-pack build from a manifest, run under Wine:
the sample kit's game patched by the real zaplata.exe."""

import shutil

from harness import check, scenario

# Push buttons and a registry location, so one click runs the whole patch.
MANIFEST = """
[window]
caption = "Záplata ze sestavy"
background = "skin/background.bmp"
[location]
registry = 'SOFTWARE\\Zaplata Build\\Hra\\Cesta'
[install]
caption = "I&nstalovat"
rect = [60, 240, 140, 40]
[exit]
caption = "&Konec"
rect = [440, 240, 140, 40]
[patch]
old = "old"
new = "new"
"""


@scenario("build.manifest_installer_patches_the_game")
def manifest_installer_patches_the_game(ctx):
    check(ctx.installer_stub.exists(), f"missing {ctx.installer_stub} (build the win32 preset)")
    kit = ctx.work / "kit"
    ctx.zaplata_pack("sample", kit)
    (kit / "manifest.toml").write_text(MANIFEST, encoding="utf-8")
    ctx.zaplata_pack("build", kit / "manifest.toml", "-o", kit / "setup.exe", "--stub", ctx.installer_stub)
    new_files = sorted(p.relative_to(kit / "new") for p in (kit / "new").rglob("*") if p.is_file())
    with ctx.session() as s:
        game = s.unix_path(r"C:\Hry\Sestaveno")
        shutil.copytree(kit / "old", game)
        s.reg_add(r"HKLM\Software\Zaplata Build\Hra", "Cesta", "REG_SZ", r"C:\Hry\Sestaveno")
        process = s.run(kit / "setup.exe")
        w = s.wait_window("^Záplata ze sestavy$", process=process)
        check(w.client[2:] == (640, 320), f"client size {w.client[2:]}, not the background's 640 x 320")
        s.screenshot("main")
        s.click_control(w, "I&nstalovat")
        if "CHECK" in ctx.zaplata_pack("inspect", kit / "setup.exe").stdout:
            # With a check entry the installer says that the patch is in before it ends.
            box = s.wait_window("^Information$", process=process, timeout=60)
            check("Úprava byla dokončena." in box.texts(), f"box says {box.texts()}")
            s.screenshot("done")
            s.click_control(box, "OK")
        check(process.wait(timeout=60) == 0, f"exit code {process.popen.returncode}")
        for relative in new_files:
            got = game / relative
            check(got.is_file() and got.read_bytes() == (kit / "new" / relative).read_bytes(),
                  f"{relative} is not the new version")
        leftovers = [str(p.relative_to(game)) for p in game.rglob("*.TempKDT")]
        check(not leftovers, f"backup files left behind: {leftovers}")
