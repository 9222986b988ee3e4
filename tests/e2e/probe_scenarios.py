"""The harness proving itself on zaplata-probe.exe, a window whose behaviour is
known: a UTF-8 title, a 640 x 320 client area, an edit box, buttons with
accelerators, a square that turns red under the pointer and an error box."""

from harness import check, scenario

TITLE = "Zkouška – žluťoučký kůň"
BLUE, RED = (0, 0, 255), (255, 0, 0)


def start_probe(s, ctx, *args):
    check(ctx.probe.exists(), f"missing {ctx.probe} (build the win32 preset)")
    process = s.run(ctx.probe, *args)
    window = s.wait_window(TITLE, process=process)
    return process, window


@scenario("probe.window_typing_accelerator")
def window_typing_accelerator(ctx):
    with ctx.session() as s:
        process, w = start_probe(s, ctx, r"C:\typed.txt")
        check(w.title == TITLE, f"title {w.title!r}")
        check(w.client[2:] == (640, 320), f"client size {w.client[2:]}")
        s.check_x_geometry(w)
        check([c["text"] for c in w.visible_controls()] == ["", "&Hotovo", "&Chyba", "&Konec"],
              f"controls {w.texts()}")
        s.click_control(w, cls="Edit")
        s.type("C:\\Hry\\příšerně žluťoučký kůň úpěl ďábelsky")
        s.screenshot("typed")
        s.key("alt+h")
        check(process.wait() == 42, f"exit code {process.popen.returncode}, not 42 from the Alt+H button")
        typed = s.unix_path(r"C:\typed.txt").read_text(encoding="utf-8")
        check(typed == "C:\\Hry\\příšerně žluťoučký kůň úpěl ďábelsky", f"edit box held {typed!r}")


@scenario("probe.hover_and_exit")
def hover_and_exit(ctx):
    with ctx.session() as s:
        process, w = start_probe(s, ctx)
        s.move(w, 10, 300)
        s.wait_pixel(w, 432, 132, BLUE, "square before hovering")
        # The square spans x 400..463, y 100..163: each step changes its colour,
        # so a late repaint cannot pass for the right one.
        for x, y, colour in [(400, 100, RED), (464, 130, BLUE), (463, 163, RED), (430, 99, BLUE)]:
            s.move(w, x, y)
            s.wait_pixel(w, 432, 132, colour, f"square with the pointer at ({x}, {y})")
        s.move(w, 420, 120)
        s.screenshot("hover")
        s.click_control(w, "&Konec")
        check(process.wait() == 0, f"exit code {process.popen.returncode}")


@scenario("probe.error_box_and_registry")
def error_box_and_registry(ctx):
    with ctx.session() as s:
        s.reg_add(r"HKLM\Software\Zaplata Test\Hra", "Cesta", "REG_SZ", r"C:\Hry\Žluťoučký")
        s.reg_add(r"HKLM\Software\Zaplata Test\Hra", None, "REG_EXPAND_SZ", "%WINDIR%")
        out = s.reg_export(r"HKLM\Software\Zaplata Test\Hra")
        check('"Cesta"="C:\\\\Hry\\\\Žluťoučký"' in out and '@=hex(2):' in out, f"reg export gave {out!r}")

        process, w = start_probe(s, ctx)
        s.click(w, 300, 200)  # activates the window
        s.key("alt+c")
        box = s.wait_window("^Error$")
        check("Soubor je poškozen." in box.texts(), f"box texts {box.texts()}")
        check([c["text"] for c in box.children if c["class"] == "Button"] == ["OK"], f"box {box.texts()}")
        check(not s.refresh(w).enabled, "main window still enabled under the box")
        s.screenshot("error-box")
        s.click_control(box, "OK")
        check(process.wait() == 1, f"exit code {process.popen.returncode}")
        s.wait_no_window(TITLE)
