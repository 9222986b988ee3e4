#!/usr/bin/env python3
"""Writes a synthetic old/new game tree pair: big paks with scattered edits and
content moved between them, many small files edited, replaced, renamed,
moved, copied, deleted and added. Content is cut from the benchmark corpus
(XOR-ed with a per-file byte where the corpus runs out, so repeats stay
compressible but no file is a trivial copy of another). The same arguments
give the same trees.

  python3 bench/gametree.py CORPUS OUT_DIR TOTAL_MB
"""
import os
import random
import sys

corpus_path, out, total_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
corpus = open(corpus_path, 'rb').read()
r = random.Random(20261218 + total_mb)
total = total_mb * 1000 * 1000
cursor = [0]


def take(size):
    """The next size bytes of the corpus, varied once it wraps around."""
    out_bytes = bytearray()
    while len(out_bytes) < size:
        at = cursor[0] % len(corpus)
        lap = cursor[0] // len(corpus)
        piece = corpus[at:at + size - len(out_bytes)]
        if lap:
            key = (lap * 0x9D) & 0xFF or 1
            piece = piece.translate(bytes(b ^ key for b in range(256)))
        out_bytes += piece
        cursor[0] += len(piece)
    return bytes(out_bytes)


def edit(data, edits, rnd):
    """Scattered overwrites, insertions and deletions of a few bytes to a few KB."""
    n = len(data)
    spots = sorted(rnd.randrange(n) for _ in range(edits))
    out_parts, at = [], 0
    for pos in spots:
        if pos < at:
            continue
        out_parts.append(data[at:pos])
        at = pos
        kind = rnd.random()
        if kind < 0.5:
            size = rnd.randint(1, 64)
            out_parts.append(rnd.randbytes(size))
            at = pos + size
        elif kind < 0.75:
            out_parts.append(take(rnd.randint(1, 2048)))
        else:
            at = pos + rnd.randint(1, 2048)
    out_parts.append(data[at:])
    return b''.join(out_parts)


def write(root, name, data):
    path = os.path.join(out, root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


# Old tree: 60 % in four paks, the rest in small files under a few directories.
paks = {}
for k in range(4):
    paks[f'data/pak{k}.pak'] = take(total * 15 // 100)
small = {}
left = total - sum(len(v) for v in paks.values())
dirs = [f'{a}/{b}' for a in ('textures', 'sounds', 'maps', 'scripts') for b in range(8)]
while left > 0:
    size = min(left, int(r.lognormvariate(9.5, 1.2)) + 100)
    name = f'{r.choice(dirs)}/f{len(small):05d}.dat'
    small[name] = take(size)
    left -= size
for name, data in {**paks, **small}.items():
    write('old', name, data)

# New tree.
new = {}
names = list(paks)
moved = {}
for k, name in enumerate(names):
    data = paks[name]
    # A block of this pak moves to the next one.
    at = r.randrange(len(data) // 2)
    size = len(data) // 50
    moved[names[(k + 1) % len(names)]] = data[at:at + size]
    new[name] = data[:at] + data[at + size:]
for name in names:
    data = new[name]
    cut = r.randrange(len(data))
    new[name] = edit(data[:cut] + moved[name] + data[cut:], 400 * total_mb // 100, r)
for name, data in small.items():
    roll = r.random()
    if roll < 0.30:
        new[name] = edit(data, r.randint(1, 4), r)
    elif roll < 0.35:
        new[name] = take(len(data))                      # replaced
    elif roll < 0.40:
        new[name.replace('/f', '/moved/f')] = data       # moved to another directory
    elif roll < 0.43:
        pass                                              # deleted
    elif roll < 0.45:
        new[name] = data
        new[name.replace('.dat', '.copy.dat')] = data    # copied under a second name
    else:
        new[name] = data
for k in range(len(small) // 30):
    new[f'{r.choice(dirs)}/added{k:05d}.dat'] = take(int(r.lognormvariate(9.5, 1.2)) + 100)
for name, data in new.items():
    write('new', name, data)
