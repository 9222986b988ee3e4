"""The installer with a check entry under Wine: an installer made by
`zaplata-pack build` (which writes the check entry) run on a game that is
already patched, on one where the run fails halfway and is undone, and on
a folder that is not there."""

import shutil

import kit as K
from harness import check, scenario, wait_until

CAPTION = "Záplata se kontrolou"
GAME = "C:\\Hry\\Kontrola"
REGISTRY_KEY = "HKLM\\Software\\Zaplata Kontrola\\Hra"

# Push buttons and a registry location, so one click runs the whole patch and
# the keyboard can leave the program.
MANIFEST = K.manifest(CAPTION, "registry = 'SOFTWARE\\Zaplata Kontrola\\Hra\\Cesta'")


def build_installer(ctx):
    """The sample kit and an installer built from it; returns (kit dir, installer)."""
    kit, installer = K.built_installer(ctx, MANIFEST)
    entries = ctx.zaplata_pack("inspect", installer).stdout
    check("CHECK" in entries, f"the built installer has no check entry:\n{entries}")
    return kit, installer


def start(s, installer, game_tree):
    """Puts game_tree at GAME, points the registry there and clicks install."""
    shutil.copytree(game_tree, s.unix_path(GAME))
    return start_in(s, installer)


def start_in(s, installer):
    """Points the registry at the game at GAME and clicks install."""
    s.reg_add(REGISTRY_KEY, "Cesta", "REG_SZ", GAME)
    process = s.run(installer)
    main = s.wait_window(f"^{CAPTION}$", process=process)
    s.click_control(main, "I&nstalovat")
    return process, main, s.unix_path(GAME)


def box_text(box):
    """The message of a box: its static text that is not the icon."""
    texts = [c["text"] for c in box.children if c["class"].lower() == "static" and c["text"]]
    check(len(texts) == 1, f"box {box.title!r} has texts {box.texts()}")
    return texts[0]


def check_refusal(s, process, main, want, shot):
    """The error box of a refused folder says want; after it the main window
    takes input again and its exit key ends the program with exit code 2."""
    box = s.wait_window("^Error$", process=process)
    check(box_text(box) == want, f"box says {box_text(box)!r}, expected {want!r}")
    s.screenshot(shot)
    s.click_control(box, "OK")
    s.wait_state(main, "main window enabled after the refusal", lambda w: w.enabled)
    s.key("alt+k")
    code = process.wait()
    check(code == 2, f"exit code {code} after the refusal, expected 2")


@scenario("installer.checked_second_run")
def checked_second_run(ctx):
    kit, installer = build_installer(ctx)
    with ctx.session() as s:
        process, main, game = start(s, installer, kit / "new")
        box = s.wait_window("^Information$", process=process)
        check(box_text(box) == "Hra je již opravena.", f"box says {box_text(box)!r}")
        s.screenshot("already-patched")
        s.click_control(box, "OK")
        code = process.wait()
        check(code == 0, f"exit code {code} on a patched game, expected 0")
        K.check_tree(game, kit / "new", "patched game after a second run")


@scenario("installer.checked_failing_run_undone")
def checked_failing_run_undone(ctx):
    kit, installer = build_installer(ctx)
    # A backup left by a run of a plain installer that was killed: the file is
    # in its old state, so the check lets the run start, but the run cannot
    # set hra.exe aside under that name once it has changed the data files.
    old = ctx.work / "old-with-leftover"
    shutil.copytree(kit / "old", old)
    (old / "hra.exe.TempKDT").write_bytes(b"left by an interrupted run")
    with ctx.session() as s:
        process, main, game = start(s, installer, old)
        box = s.wait_window("^Error$", process=process)
        text = box_text(box)
        first = "Úprava se nezdařila, hra zůstala v původním stavu."
        check(text.startswith(first + "\n") and len(text) > len(first) + 1,
              f"box says {text!r}, expected {first!r} and the reason below it")
        s.screenshot("run-undone")
        s.click_control(box, "OK")
        s.wait_no_window("^Error$")
        s.wait_state(main, "main window enabled after the failed run", lambda w: w.enabled)
        # The main window has the keyboard without a click.
        s.key("alt+k")
        code = process.wait()
        check(code == 2, f"exit code {code} after a failed run, expected 2")
        K.check_tree(game, old, "game after the failed run")


@scenario("installer.checked_missing_folder")
def checked_missing_folder(ctx):
    kit, installer = build_installer(ctx)
    with ctx.session() as s:
        # The registry names a folder that is not there: nothing may be created.
        missing = "C:\\Hry\\Chybí"
        s.reg_add(REGISTRY_KEY, "Cesta", "REG_SZ", missing)
        process = s.run(installer)
        main = s.wait_window(f"^{CAPTION}$", process=process)
        s.click_control(main, "I&nstalovat")
        check_refusal(s, process, main, "Tato složka neobsahuje hru, pro kterou je oprava určena:\n" + missing,
                      "missing-folder")
        check(not s.unix_path(missing).exists(), f"{missing} was created")


@scenario("installer.checked_file_in_use_then_read_only")
def checked_file_in_use_then_read_only(ctx):
    # The patch removes a file that another program holds open; the player's
    # copy of the game comes from a disc, so hra.exe is read-only.
    def prepare(kit):
        (kit / "old" / "zbytky").mkdir()
        (kit / "old" / "zbytky" / "stary.dat").write_bytes(b"only the old game has this")

    kit, installer = K.built_installer(ctx, MANIFEST + "delete_removed = true\n", prepare)
    with ctx.session() as s:
        game = s.unix_path(GAME)
        shutil.copytree(kit / "old", game)
        (game / "hra.exe").chmod(0o444)
        held = GAME + "\\zbytky\\stary.dat"
        marker = ctx.work / "held"
        marker.unlink(missing_ok=True)
        holder = s.run(s.inspector, "--hold", held, "Z:" + str(marker).replace("/", "\\"))
        wait_until("the file held open", lambda: marker.exists() or holder.popen.poll() is not None, 30)
        check(holder.popen.poll() is None, f"the holder ended with {holder.popen.returncode}")
        process, main, _ = start_in(s, installer)
        # The file in use is found before anything changes.
        check_refusal(s, process, main, "Soubor je jen pro čtení nebo ho používá jiný program:\n" + held,
                      "file-in-use")
        K.check_tree(game, kit / "old", "game after the refusal")
        # Once the other program lets it go, the run goes through; hra.exe's
        # backup takes its read-only mark along and is deleted all the same.
        holder.popen.kill()
        holder.popen.wait(timeout=10)
        process, main, _ = start_in(s, installer)
        box = s.wait_window("^Information$", process=process)
        check(box_text(box) == "Úprava byla dokončena.", f"box says {box_text(box)!r}")
        s.click_control(box, "OK")
        code = process.wait()
        check(code == 0, f"exit code {code} after the run, expected 0")
        (game / "zbytky").rmdir()  # removing files leaves their folder, empty
        K.check_tree(game, kit / "new", "patched game")
