#!/usr/bin/env python3
"""Gives a linked zaplata.exe the image layout its start-up relies on.

The start-up finds the payload through two header fields read at fixed file
offsets, so the image must have its PE signature at 0x100, a 0xE0-byte
optional header, the section that ends last as the last table entry, and
nothing after that section's raw data. It must also be large-address-aware, so
that a 32-bit installer on a 64-bit system has 4 GiB of address space for the
payload's decoding and the run rather than 2 GiB. The 64-bit test build (for
machines that run no 32-bit programs) is a PE32+ image: x86-64, a 0xF0-byte
optional header, the fields 16 bytes further on, and large-address-aware as
well, without which a 64-bit process is held below 2 GiB. GNU ld writes the PE headers at 0x80;
this moves them to 0x100 inside the header space, points e_lfanew there,
recomputes the checksum and then checks every requirement. On any failure the
file is removed, so that a broken stub is never left behind.

usage: pe-layout.py IMAGE
"""

import os
import struct
import sys

PE_OFFSET = 0x100
OPTIONAL_HEADER = PE_OFFSET + 24
SECTION_ENTRY = 40
CHECKSUM_FIELD = 24 + 64  # within the PE headers: signature, COFF header, then the optional header's field
DEBUG_DIRECTORY = 6
LARGE_ADDRESS_AWARE = 0x0020  # IMAGE_FILE_LARGE_ADDRESS_AWARE in the COFF Characteristics


class Layout:
    def __init__(self, name, magic, machine, machine_name, optional_size, directories):
        self.name, self.magic, self.machine, self.machine_name = name, magic, machine, machine_name
        self.optional_size = optional_size
        self.directories = directories  # offset of the data directories in the optional header
        self.section_table = OPTIONAL_HEADER + optional_size


PE32 = Layout("PE32", 0x10B, 0x14C, "i386", 0xE0, 96)
PE32_PLUS = Layout("PE32+", 0x20B, 0x8664, "x86-64", 0xF0, 112)


class LayoutError(Exception):
    pass


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def pe_checksum(data, checksum_at):
    buf = bytearray(data)
    buf[checksum_at:checksum_at + 4] = b"\0" * 4  # the field itself counts as zero
    if len(buf) & 1:
        buf += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", buf):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def sections(data, pe):
    count = u16(data, pe + 6)
    table = pe + 24 + u16(data, pe + 20)
    out = []
    for i in range(count):
        at = table + i * SECTION_ENTRY
        name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
        out.append((name, u32(data, at + 16), u32(data, at + 20)))  # name, SizeOfRawData, PointerToRawData
    return out


def move_headers(data):
    if data[:2] != b"MZ":
        raise LayoutError("not an executable (no MZ header)")
    pe = u32(data, 0x3C)
    if pe == PE_OFFSET:
        return data
    if pe > PE_OFFSET or pe < 0x40:
        raise LayoutError(f"PE headers at 0x{pe:X}, cannot move them to 0x{PE_OFFSET:X}")
    if data[pe:pe + 4] != b"PE\0\0":
        raise LayoutError(f"no PE signature at e_lfanew 0x{pe:X}")
    length = 24 + u16(data, pe + 20) + u16(data, pe + 6) * SECTION_ENTRY
    size_of_headers = u32(data, pe + 24 + 60)
    if PE_OFFSET + length > size_of_headers:
        raise LayoutError(f"headers of {length} bytes do not fit below SizeOfHeaders 0x{size_of_headers:X} at 0x{PE_OFFSET:X}")
    if any(data[pe + length:PE_OFFSET + length]):
        raise LayoutError("the header space after the section table is not empty")
    out = bytearray(data)
    headers = bytes(data[pe:pe + length])
    out[pe:PE_OFFSET + length] = b"\0" * (PE_OFFSET + length - pe)
    out[PE_OFFSET:PE_OFFSET + length] = headers
    struct.pack_into("<I", out, 0x3C, PE_OFFSET)
    return bytes(out)


def fix_checksum(data):
    at = PE_OFFSET + CHECKSUM_FIELD
    if u32(data, at) == 0:
        return data  # the linker wrote none; the loader does not ask for one
    out = bytearray(data)
    struct.pack_into("<I", out, at, pe_checksum(data, at))
    return bytes(out)


def check(data):
    if len(data) < PE32.section_table or data[:2] != b"MZ":
        raise LayoutError("not an executable")
    if u32(data, 0x3C) != PE_OFFSET:
        raise LayoutError(f"e_lfanew is 0x{u32(data, 0x3C):X}, not 0x{PE_OFFSET:X}")
    if data[PE_OFFSET:PE_OFFSET + 4] != b"PE\0\0":
        raise LayoutError(f"no PE signature at 0x{PE_OFFSET:X}")
    layout = PE32_PLUS if u16(data, OPTIONAL_HEADER) == PE32_PLUS.magic else PE32
    if len(data) < layout.section_table:
        raise LayoutError("not an executable")
    if u16(data, PE_OFFSET + 4) != layout.machine:
        raise LayoutError(f"not an {layout.machine_name} image")
    if not u16(data, PE_OFFSET + 22) & LARGE_ADDRESS_AWARE:
        raise LayoutError("the image is not large-address-aware (link with --large-address-aware)")
    if u16(data, PE_OFFSET + 20) != layout.optional_size:
        raise LayoutError(f"optional header of 0x{u16(data, PE_OFFSET + 20):X} bytes, not 0x{layout.optional_size:X}")
    if u16(data, OPTIONAL_HEADER) != layout.magic:
        raise LayoutError("not a PE32 optional header")
    if u32(data, PE_OFFSET + 12) or u32(data, PE_OFFSET + 16):
        raise LayoutError("the image has a symbol table (link with -s)")
    debug_entry = OPTIONAL_HEADER + layout.directories + DEBUG_DIRECTORY * 8
    if u32(data, debug_entry) or u32(data, debug_entry + 4):
        raise LayoutError("the image has a debug directory")
    table = sections(data, PE_OFFSET)
    if not table:
        raise LayoutError("the image has no sections")
    if layout.section_table + len(table) * SECTION_ENTRY > u32(data, OPTIONAL_HEADER + 60):
        raise LayoutError("the section table runs past SizeOfHeaders")
    for name, _, _ in table:
        if name.startswith(".debug") or name.startswith("/"):
            raise LayoutError(f"the image has a debug or long-named section {name}")
    ends = [(pointer + size, name) for name, size, pointer in table if size]
    last_name, last_size, last_pointer = table[-1]
    last_end = last_pointer + last_size
    if max(ends)[0] != last_end:
        raise LayoutError(f"section {max(ends)[1]} ends last but {last_name} is last in the table")
    # The same fields the start-up reads at fixed offsets.
    n = u16(data, 262)
    fields = (496 if layout is PE32_PLUS else 480) + 40 * n
    fixed = (u32(data, fields) + u32(data, fields + 4)) & 0xFFFFFFFF
    if fixed != last_end:
        raise LayoutError("the fixed-offset fields do not give the end of the last section")
    if len(data) != last_end:
        raise LayoutError(f"{len(data) - last_end} bytes after the last section's raw data")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        data = fix_checksum(move_headers(data))
        check(data)
    except (LayoutError, struct.error) as e:
        print(f"pe-layout: {path}: {e}", file=sys.stderr)
        os.remove(path)
        return 1
    with open(path, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
