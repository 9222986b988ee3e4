#!/usr/bin/env python3
"""Fails when a linked zaplata.exe imports a window-system library.

The program loads user32, gdi32 and comctl32 itself once its payload is being
loaded (ui/win32/GuiLibraries.h), so that their start-up under Wine runs
beside that load. One direct call of theirs anywhere in the program would
bring back the import, and the system's loader would start them before the
entry again, silently. On failure the file is removed, as by pe-layout.py.

usage: gui-imports.py IMAGE
"""

import os
import struct
import sys

LOADED_BY_THE_PROGRAM = {"user32.dll", "gdi32.dll", "comctl32.dll", "uxtheme.dll", "shell32.dll", "imm32.dll"}
IMPORT_DIRECTORY = 1


def imported_dlls(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional = pe + 24
    table = optional + struct.unpack_from("<H", data, pe + 20)[0]
    # The data directories begin 96 bytes into a PE32 optional header, 112 into
    # a PE32+ one (the 64-bit test build).
    directories = 112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96
    rva, size = struct.unpack_from("<II", data, optional + directories + 8 * IMPORT_DIRECTORY)
    spans = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(address):
        for virtual_size, virtual, raw_size, raw in spans:
            if virtual <= address < virtual + max(virtual_size, raw_size):
                return address - virtual + raw
        raise ValueError(f"address {address:#x} lies in no section")

    names = []
    if not rva:
        return names
    at = offset(rva)
    while True:
        descriptor = struct.unpack_from("<IIIII", data, at)
        if not any(descriptor):
            return names
        start = offset(descriptor[3])
        names.append(data[start:data.index(b"\0", start)].decode("latin-1"))
        at += 20


def main():
    image = sys.argv[1]
    with open(image, "rb") as f:
        data = f.read()
    found = sorted(n for n in imported_dlls(data) if n.lower() in LOADED_BY_THE_PROGRAM)
    if found:
        os.remove(image)
        print(f"{image}: imports {', '.join(found)}; call them through ui/win32/GuiLibraries.h", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
