"""An installer made by zaplata-pack build from a manifest, run under Wine:
the sample kit's game patched by the real zaplata.exe."""

import shutil

import kit as K
from harness import check, scenario

CAPTION = "Záplata ze sestavy"
GAME = r"C:\Hry\Sestaveno"
# Push buttons and a registry location, so one click runs the whole patch.
MANIFEST = K.manifest(CAPTION, "registry = 'SOFTWARE\\Zaplata Build\\Hra\\Cesta'")


def patch_through_registry(ctx, kit, installer):
    """Runs installer (built from MANIFEST) on a copy of the kit's old game
    found through the registry, clicks install and checks the box, the exit
    code and that every new file is in place with no backup left behind."""
    new_files = sorted(p.relative_to(kit / "new") for p in (kit / "new").rglob("*") if p.is_file())
    with ctx.session() as s:
        game = s.unix_path(GAME)
        shutil.copytree(kit / "old", game)
        s.reg_add(r"HKLM\Software\Zaplata Build\Hra", "Cesta", "REG_SZ", GAME)
        process = s.run(installer)
        w = s.wait_window(f"^{CAPTION}$", process=process)
        check(w.client[2:] == (640, 320), f"client size {w.client[2:]}, not the background's 640 x 320")
        s.screenshot("main")
        s.click_control(w, "I&nstalovat")
        # A built installer carries a check entry, so it says that the patch is in before it ends.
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


@scenario("build.manifest_installer_patches_the_game")
def manifest_installer_patches_the_game(ctx):
    kit, installer = K.built_installer(ctx, MANIFEST)
    patch_through_registry(ctx, kit, installer)
