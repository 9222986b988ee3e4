"""The installer under Wine: the real zaplata.exe with a payload made by
zaplata-pack, driven as a player would drive it."""

import random
import time

import kit as K
from harness import bitmap_rgb, check, crop_rgb, scenario, wait_until

GAME = "C:\\Hry\\Ukázka"
REGISTRY_KEY = "HKLM\\Software\\Zaplata\\Ukázka"
REGISTRY_LOCATION = "Software\\Zaplata\\Ukázka\\Cesta"


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def start(s, kit, installer=None, cwd=None):
    """Starts the installer; returns the process and its main window, checked."""
    exe = kit.place_installer(s, installer)
    process = s.run(exe, cwd=cwd or s.drive_c)
    main = s.wait_window(K.CAPTION_RE, process=process)
    check(main.title == K.CAPTION, f"main window title {main.title!r}")
    # The background fills the client area exactly, whatever frame Wine draws.
    check(main.client[2:] == K.BACKGROUND, f"main window client area {main.client[2:]}, not {K.BACKGROUND}")
    s.check_x_geometry(main)
    return process, main


def click_glyph(s, main, rect):
    """In graphic mode a glyph takes clicks once the pointer has shown it."""
    x, y = centre(rect)
    s.move(main, x, y)
    s.click(main, x, y)


def form3(s, process):
    """The path entry window: no title, client area 400 x 88."""
    return s.wait_for("the path entry window",
                      lambda w: w.title == "" and w.client[2:] == (400, 88) and w.enabled, process=process)


def check_form3(w, text):
    check([(c["class"], c["text"]) for c in w.visible_controls()] ==
          [("Edit", text), ("Button", "&Nalistovat"), ("Button", "Z&rušit"), ("Button", "&Ok")],
          f"path entry window shows {[(c['class'], c['text']) for c in w.visible_controls()]}")


def check_box(box, title, text):
    check(box.title == title, f"box title {box.title!r}, expected {title!r}")
    check(text in box.texts(), f"box {title!r} says {box.texts()}, expected {text!r}")
    buttons = [c["text"] for c in box.children if c["class"] == "Button" and c["visible"]]
    check(buttons == ["OK"], f"box buttons {buttons}")


def finish_patched(s, process, kit, game_dir):
    code = process.wait(timeout=60)
    check(code == 0, f"installer exit code {code} after the patch run")
    K.check_tree(s.unix_path(game_dir), kit.new, f"game at {game_dir} after the patch")


def add_many_files(kit):
    """Enough new files that the run stays on the screen long enough to be seen."""
    for i in range(1500):
        target = kit.new / "many" / f"{i // 100:02d}" / f"file{i:04d}.txt"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(f"file {i}\n".encode() * (1 + i % 7))


@scenario("installer.registry_mode")
def registry_mode(ctx):
    kit = K.Kit(ctx, "--registry", REGISTRY_LOCATION, prepare=add_many_files)
    with ctx.session() as s:
        kit.install_old_game(s, GAME)
        s.reg_add(REGISTRY_KEY, "Cesta", "REG_SZ", GAME)
        process, main = start(s, kit)
        # Graphic buttons: the push buttons exist but are hidden.
        check(main.visible_controls() == [], f"visible controls in graphic mode: {main.visible_controls()}")
        s.screenshot("main-window")
        click_glyph(s, main, K.INSTALL)
        # The progress window is up for the length of the run: catch it.
        seen = wait_until("the progress window or the end of the run",
                          lambda: ("shown" if s.x_window_ids(K.PROGRESS_TITLE) else None)
                          or ("ended" if process.exited() else None), timeout=20, interval=0.02)
        check(seen == "shown", "the run ended without a progress window on the screen")
        s.screenshot("progress")
        progress = s.find_window(K.PROGRESS_TITLE)
        if progress is not None:  # the run may be over by now
            check(progress.client[2:] == (496, 47), f"progress window client area {progress.client[2:]}")
        finish_patched(s, process, kit, GAME)


@scenario("installer.registry_warning")
def registry_warning(ctx):
    kit = K.Kit(ctx, "--registry", REGISTRY_LOCATION)
    with ctx.session() as s:
        kit.install_old_game(s, GAME)
        s.reg_add(REGISTRY_KEY, "Jiná", "REG_SZ", GAME)  # the key is there, the value is not
        process, main = start(s, kit)
        # After a failed lookup the location is empty: the second click reads
        # the unnamed value of HKEY_LOCAL_MACHINE itself and warns again.
        for attempt in (1, 2):
            click_glyph(s, main, K.INSTALL)
            box = s.wait_window("^Warning$", process=process)
            check_box(box, "Warning", "Hra není správně nainstalována.")
            s.screenshot(f"warning-{attempt}")
            s.click_control(box, "OK")
            s.wait_no_window("^Warning$")
            s.wait_state(main, "main window enabled after the warning", lambda w: w.enabled)
        click_glyph(s, main, K.EXIT)
        code = process.wait()
        check(code == 0, f"exit code {code} after the exit glyph")
        K.check_tree(s.unix_path(GAME), kit.old, "game after two warnings")


@scenario("installer.registry_wrong_type")
def registry_wrong_type(ctx):
    kit = K.Kit(ctx, "--registry", REGISTRY_LOCATION)
    with ctx.session() as s:
        s.reg_add(REGISTRY_KEY, "Cesta", "REG_DWORD", "7")
        process, main = start(s, kit)
        click_glyph(s, main, K.INSTALL)
        # Not the warning: the default error box, titled with the application's title.
        box = s.wait_window(f"^{K.APP_TITLE}$", process=process)
        # The message ends in a quote, which sorts before the full stop: none is added.
        check_box(box, K.APP_TITLE, "Invalid data type for 'Cesta'")
        s.screenshot("wrong-type")
        s.click_control(box, "OK")
        s.wait_state(main, "main window enabled after the error", lambda w: w.enabled)
        click_glyph(s, main, K.EXIT)
        check(process.wait() == 0, f"exit code {process.popen.returncode}")


@scenario("installer.dialog_typed_path")
def dialog_typed_path(ctx):
    kit = K.Kit(ctx)
    target = "C:\\Hry\\Jiná hra"
    with ctx.session() as s:
        kit.install_old_game(s, target)
        process, main = start(s, kit)
        click_glyph(s, main, K.INSTALL)
        entry = form3(s, process)
        check_form3(entry, K.SUGGESTED_DIR)
        check(not s.refresh(main).enabled, "main window enabled while the path entry is up")
        s.screenshot("path-entry")
        # The edit box has the focus: replace the suggestion, then Alt+O clicks "&Ok".
        s.key("End", "shift+Home")
        s.type(target)
        entry = s.wait_state(entry, "typed path in the edit box",
                             lambda w: w.control(cls="Edit")["text"] == target)
        s.screenshot("typed-path")
        s.key("alt+o")
        finish_patched(s, process, kit, target)
        check(not s.unix_path(K.SUGGESTED_DIR).exists(), "the suggested directory was created")


@scenario("installer.dialog_chooser")
def dialog_chooser(ctx):
    kit = K.Kit(ctx, "--location", "C:\\Jinde")
    with ctx.session() as s:
        kit.install_old_game(s, GAME)
        # The chooser starts in the working directory the program was started in.
        process, main = start(s, kit, cwd=s.unix_path("C:\\Hry"))
        click_glyph(s, main, K.INSTALL)
        entry = form3(s, process)
        check_form3(entry, "C:\\Jinde")
        s.key("alt+n")
        chooser = s.wait_window(K.CHOOSER_TITLE, process=process)
        check(chooser.client[2:] == (168, 240), f"chooser client area {chooser.client[2:]}")
        check(not s.refresh(entry).enabled, "path entry enabled while the chooser is up")
        listbox = chooser.control(cls="ListBox")
        check(listbox["items"] == ["C:\\", "Hry", "Ukázka"], f"directory list {listbox['items']}")
        check([c["text"] for c in chooser.visible_controls()][2:] == ["&Ok", "&Zrušit"],
              f"chooser controls {chooser.texts()}")
        s.screenshot("chooser")
        # Open "Ukázka" with a double click on its row (16 pixels a row).
        lx, ly, lw, _ = listbox["rect"]
        row = listbox["items"].index("Ukázka")
        s.double_click(chooser, lx + 30, ly + 2 + row * 16 + 8)
        # Opened: its levels, then its subdirectories.
        chooser = s.wait_state(chooser, "Ukázka opened in the chooser",
                               lambda w: w.control(cls="ListBox")["items"] == ["C:\\", "Hry", "Ukázka", "data",
                                                                             "Uložené hry"])
        s.screenshot("chooser-opened")
        s.click_control(chooser, "&Ok")
        s.wait_no_window(K.CHOOSER_TITLE)
        entry = s.wait_state(entry, "chosen directory in the edit box",
                             lambda w: w.enabled and w.control(cls="Edit")["text"] == GAME)
        s.screenshot("chosen")
        # The path entry has the keyboard again once the chooser is gone.
        s.key("alt+o")
        finish_patched(s, process, kit, GAME)


@scenario("installer.dialog_cancel")
def dialog_cancel(ctx):
    kit = K.Kit(ctx)
    with ctx.session() as s:
        kit.install_old_game(s, GAME)
        process, main = start(s, kit)
        click_glyph(s, main, K.INSTALL)
        entry = form3(s, process)
        check_form3(entry, K.SUGGESTED_DIR)
        s.click_control(entry, "Z&rušit")
        s.wait_state(main, "main window enabled after Cancel", lambda w: w.enabled)
        wait_until("the path entry window to go", lambda: all(w.hwnd != entry.hwnd for w in s.windows()), 10)
        # The next opening shows an empty edit box; Ok on it changes nothing.
        click_glyph(s, main, K.INSTALL)
        entry = form3(s, process)
        check_form3(entry, "")
        s.click_control(entry, "&Ok")
        time.sleep(0.5)  # give a wrongly accepted Ok the time to start a run
        entry = s.refresh(entry)
        check(entry.visible and entry.enabled, "path entry closed by Ok with an empty path")
        check(not s.refresh(main).enabled, "main window enabled after Ok with an empty path")
        s.screenshot("empty-path")
        s.key("alt+r")
        s.wait_state(main, "main window enabled after Alt+R", lambda w: w.enabled)
        # The desktop's close shortcut: the path entry's cancel, the main window's exit.
        click_glyph(s, main, K.INSTALL)
        entry = form3(s, process)
        s.key("alt+F4")
        s.wait_state(main, "main window enabled after Alt+F4 on the path entry", lambda w: w.enabled)
        wait_until("the path entry window to go", lambda: all(w.hwnd != entry.hwnd for w in s.windows()), 10)
        s.click(main, 320, 60)  # the background: takes the keyboard, does nothing
        s.key("alt+F4")
        check(process.wait() == 0, f"exit code {process.popen.returncode} after Alt+F4")
        K.check_tree(s.unix_path(GAME), kit.old, "game after Cancel")


@scenario("installer.hover_graphic_mode")
def hover_graphic_mode(ctx):
    kit = K.Kit(ctx)
    bw, bh, background = bitmap_rgb(kit.skin / "background.bmp")
    check((bw, bh) == K.BACKGROUND, f"background.bmp is {bw} x {bh}")

    def composed(glyph_file, rect):
        """The glyph over the background, its bottom-left colour left out."""
        gw, gh, glyph = bitmap_rgb(kit.skin / glyph_file)
        check((gw, gh) == rect[2:], f"{glyph_file} is {gw} x {gh}, not {rect[2:]}")
        key = glyph[(gh - 1) * gw * 3:(gh - 1) * gw * 3 + 3]
        under = crop_rgb(background, bw, rect)
        return b"".join(under[i:i + 3] if glyph[i:i + 3] == key else glyph[i:i + 3]
                        for i in range(0, len(glyph), 3))

    shown = {"install": composed("install.bmp", K.INSTALL), "exit": composed("exit.bmp", K.EXIT)}
    plain = {"install": crop_rgb(background, bw, K.INSTALL), "exit": crop_rgb(background, bw, K.EXIT)}
    check(shown["install"] != plain["install"], "the Install glyph looks like the background")
    ix, iy, iw, ih = K.INSTALL
    # Pointer position -> which glyph shows. Edges: left and top inside, right and bottom outside.
    steps = [
        ("background", (320, 60), None),
        ("install top-left", (ix, iy), "install"),
        ("background", (320, 60), None),
        ("install bottom-right", (ix + iw - 1, iy + ih - 1), "install"),
        ("right of install", (ix + iw, iy + ih - 1), None),
        ("exit", centre(K.EXIT), "exit"),
        ("below exit", (K.EXIT[0] + 5, K.EXIT[1] + K.EXIT[3]), None),
    ]
    with ctx.session() as s:
        process, main = start(s, kit)
        s.wait_region(main, (0, 0, bw, bh), background, "the background picture before any hover")
        for label, (x, y), glyph in steps:
            s.move(main, x, y)
            for name, rect in (("install", K.INSTALL), ("exit", K.EXIT)):
                want = shown[name] if glyph == name else plain[name]
                s.wait_region(main, rect, want, f"pointer at {label} ({x}, {y}): {name} glyph "
                              f"{'shown' if glyph == name else 'hidden'}")
            if glyph:
                s.screenshot(f"hover-{glyph}")
        click_glyph(s, main, K.EXIT)
        check(process.wait() == 0, f"exit code {process.popen.returncode}")


@scenario("installer.text_mode_keyboard")
def text_mode_keyboard(ctx):
    kit = K.Kit(ctx, "--text-buttons", "--info")
    with ctx.session() as s:
        kit.install_old_game(s, GAME)
        process, main = start(s, kit)
        got = sorted((c["text"], tuple(c["rect"])) for c in main.visible_controls())
        want = sorted([("I&nstalovat", K.INSTALL), ("&Konec", K.EXIT), ("In&fo", K.INFO)])
        check(got == want, f"text-mode buttons {got}, expected {want}")
        s.screenshot("text-mode")
        s.click_control(main, "In&fo")  # does nothing
        time.sleep(0.3)
        check(len([w for w in s.windows() if w.info["pid"] == main.info["pid"]]) == 1,
              "the Info button opened a window")
        s.key("alt+n")
        entry = form3(s, process)
        check_form3(entry, K.SUGGESTED_DIR)
        s.key("alt+r")
        s.wait_state(main, "main window enabled after Alt+R", lambda w: w.enabled)
        s.key("alt+k")
        check(process.wait() == 0, f"exit code {process.popen.returncode} after Alt+K")
        K.check_tree(s.unix_path(GAME), kit.old, "game after leaving")


@scenario("installer.damaged_payload")
def damaged_payload(ctx):
    kit = K.Kit(ctx)
    offset = kit.payload_offset()
    data = kit.installer.read_bytes()
    mark = data[offset]
    check(mark in (0x20, 0x26), f"compression mark {mark:#x}")
    damages = [
        # the compression mark turned round: a compressed body read as a plain
        # collection (or a plain one decoded) does not give the signature
        ("mark", data[:offset] + bytes([mark ^ 0x20 ^ 0x26]) + data[offset + 1:]),
        # the payload cut short in the middle
        ("truncated", data[:offset + (len(data) - offset) // 2]),
    ]
    for name, damaged in damages:
        installer = kit.dir / f"damaged-{name}.exe"
        installer.write_bytes(damaged)
        with ctx.session() as s:
            exe = kit.place_installer(s, installer)
            process = s.run(exe)
            box = s.wait_window("^Error$", process=process)
            check_box(box, "Error", "Soubor je poškozen.")
            others = [w for w in s.windows() if w.hwnd != box.hwnd]
            check(others == [], f"{name}: windows besides the box: {others}")
            s.screenshot(f"damaged-{name}")
            s.click_control(box, "OK")
            code = process.wait()
            check(code == 1, f"{name}: exit code {code}, expected 1")


@scenario("installer.failing_patch_run")
def failing_patch_run(ctx):
    # A payload without a check entry: no undo, but the program can be left by
    # the keyboard after the error box, and the failure shows in the exit code.
    kit = K.Kit(ctx, "--registry", REGISTRY_LOCATION, "--text-buttons")
    with ctx.session() as s:
        game = kit.install_old_game(s, GAME)
        (game / "hra.exe").unlink()  # rebuilt from its old version, which is missing
        s.reg_add(REGISTRY_KEY, "Cesta", "REG_SZ", GAME)
        process, main = start(s, kit)
        s.click_control(main, "I&nstalovat")
        box = s.wait_window(f"^{K.APP_TITLE}$", process=process)
        check_box(box, K.APP_TITLE, "File not found.")
        s.screenshot("patch-error")
        s.click_control(box, "OK")
        s.wait_no_window(f"^{K.APP_TITLE}$")
        check(not s.x_window_ids(K.PROGRESS_TITLE), "progress window still shown after the error")
        main = s.wait_state(main, "main window enabled after the failed run", lambda w: w.enabled)
        s.screenshot("after-error")
        # The install button is disabled now: its accelerator starts nothing.
        s.key("alt+n")
        time.sleep(0.5)
        check([w.title for w in s.windows()] == [K.CAPTION], f"windows after Alt+N: "
              f"{[w.title for w in s.windows()]}")
        # The main window has the keyboard without a click.
        s.key("alt+k")
        code = process.wait()
        check(code == 2, f"exit code {code} after Alt+K following a failed run, expected 2")
        # Records before the failing one took effect; nothing was restored.
        new, old = K.read_tree(kit.new), K.read_tree(kit.old)
        got = K.read_tree(game)
        for name in ("data/nová mapa.dat", "data/texty.txt"):
            check(got.get(name) == new[name], f"{name} was not patched before the failure")
        check(got.get("readme.txt") == old["readme.txt"], "readme.txt changed after the failure")
        check("hra.exe" not in got and not any(k.endswith(".TempKDT") for k in got),
              f"files after the failure: {sorted(got)}")


@scenario("installer.large_payload")
def large_payload(ctx):
    """A compressed payload whose script carries a 256 MiB file that does not
    compress: the start-up decodes it once without keeping it, the run decodes
    it again from the program's file as it writes the game."""
    size = 256 * 1024 * 1024

    def add_big_file(kit):
        # Bytes like a game's packed assets, the same every run.
        rng = random.Random(20261218)
        with open(kit.new / "data" / "velký.pak", "wb") as f:
            for _ in range(size // (16 << 20)):
                f.write(rng.randbytes(16 << 20))
    kit = K.Kit(ctx, "--registry", REGISTRY_LOCATION, prepare=add_big_file)
    check(kit.installer.stat().st_size > size, f"installer of {kit.installer.stat().st_size} bytes")
    with ctx.session() as s:
        kit.install_old_game(s, GAME)
        s.reg_add(REGISTRY_KEY, "Cesta", "REG_SZ", GAME)
        process, main = start(s, kit)
        click_glyph(s, main, K.INSTALL)
        code = process.wait(timeout=180)
        check(code == 0, f"installer exit code {code} after the patch run")
        missing, extra, different = K.tree_differences(s.unix_path(GAME), kit.new)
        check(not (missing or extra or different),
              f"game after the patch: missing {missing}, unexpected {extra}, different {different}")
