"""The start-up check of an installer made by `zaplata-pack build`: one byte
changed inside any entry of its payload (left uncompressed, so the change
passes every structural test of the container) is a damaged payload."""

import shutil
import struct

import kit as K
from harness import check, scenario

CAPTION = "Záplata s kontrolou obsahu"

MANIFEST = K.manifest(CAPTION, "directory = 'C:\\Hry\\Obsah'", extra="compress = false")


def entry_spans(data, offset):
    """{name: (start, size)} of every entry of the plain collection at offset + 2."""
    at = offset + 2 + 8
    (count,) = struct.unpack_from("<i", data, at)
    at += 4
    spans = {}
    for _ in range(count):
        (length,) = struct.unpack_from("<H", data, at)
        name = data[at + 2:at + 2 + length].decode("cp1250")
        at += 2 + length
        (size,) = struct.unpack_from("<i", data, at)
        at += 4
        spans[name] = (at, size)
        at += size
    return spans


@scenario("installer.checked_changed_byte")
def checked_changed_byte(ctx):
    kit, installer = K.built_installer(ctx, MANIFEST)
    data = installer.read_bytes()
    offset = int(next(line.split()[2] for line in ctx.zaplata_pack("inspect", installer).stdout.splitlines()
                      if line.startswith("payload offset:")))
    check(data[offset] == 0x20, f"the payload should be uncompressed, mark {data[offset]:#x}")
    spans = entry_spans(data, offset)
    check(sorted(spans) == ["CHECK", "DATA", "HEAD"], f"entries {sorted(spans)}")

    # The undamaged installer opens its window.
    with ctx.session() as s:
        process = s.run(place(s, installer))
        main = s.wait_window(f"^{CAPTION}$", process=process)
        s.click_control(main, "&Konec")
        check(process.wait() == 0, "the undamaged installer did not end with 0")

    for name, (start, size) in sorted(spans.items()):
        damaged = bytearray(data)
        damaged[start + size // 2] ^= 0x01
        path = kit / f"changed-{name}.exe"
        path.write_bytes(bytes(damaged))
        with ctx.session() as s:
            process = s.run(place(s, path))
            box = s.wait_window("^Error$", process=process)
            texts = [c["text"] for c in box.children if c["class"].lower() == "static" and c["text"]]
            check(texts == ["Soubor je poškozen."], f"{name}: box texts {texts}")
            others = [w for w in s.windows() if w.hwnd != box.hwnd]
            check(others == [], f"{name}: windows besides the box: {others}")
            s.screenshot(f"changed-byte-{name}")
            s.click_control(box, "OK")
            code = process.wait()
            check(code == 1, f"{name}: exit code {code}, expected 1")


def place(session, installer):
    shutil.copy(installer, session.drive_c / K.EXE_NAME)
    return "C:\\" + K.EXE_NAME
