#!/usr/bin/env python3
"""Draws the client's 16 x 16 block textures and writes them as PNG files into assets/.

Each picture comes from a fixed seed, so running this again gives the same bytes.
"""
import math
import pathlib
import random
import struct
import zlib

SIZE = 16


def png_bytes(pixels):
    """pixels: SIZE rows of SIZE (r, g, b) tuples, top row first."""
    raw = b"".join(b"\x00" + bytes(c for rgb in row for c in rgb) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def clamp(v):
    return max(0, min(255, int(round(v))))


def shade(rgb, factor):
    return tuple(clamp(c * factor) for c in rgb)


def lava(rng):
    # Dark crust broken by glowing channels that wander across the tile.
    px = [[shade((120, 24, 8), rng.uniform(0.8, 1.15)) for _ in range(SIZE)] for _ in range(SIZE)]
    for start in (2, 7, 12):
        x = start
        for y in range(SIZE):
            x = (x + rng.choice((-1, 0, 0, 1))) % SIZE
            px[y][x] = (255, rng.randint(150, 200), 30)
            px[y][(x + 1) % SIZE] = (235, rng.randint(90, 130), 16)
    for _ in range(6):
        px[rng.randrange(SIZE)][rng.randrange(SIZE)] = (255, 230, 90)
    return px


def bark(rng):
    # Vertical ridges with darker grooves between them and a few knots.
    px = []
    ridge = [rng.uniform(0.75, 1.1) for _ in range(SIZE)]
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            groove = 0.6 if x % 4 == 0 else 1.0
            row.append(shade((104, 72, 42), ridge[x] * groove * rng.uniform(0.92, 1.08)))
        px.append(row)
    for kx, ky in ((6, 4), (11, 11)):
        px[ky][kx] = (58, 38, 20)
        px[ky][kx + 1] = (70, 46, 26)
    return px


def leaf(rng):
    # Clusters of leaves in several greens with dark gaps between them.
    greens = [(46, 110, 36), (60, 138, 44), (78, 160, 56), (36, 88, 28)]
    px = [[rng.choice(greens) for _ in range(SIZE)] for _ in range(SIZE)]
    for _ in range(22):
        px[rng.randrange(SIZE)][rng.randrange(SIZE)] = (20, 52, 18)
    for _ in range(8):
        px[rng.randrange(SIZE)][rng.randrange(SIZE)] = (120, 190, 80)
    return px


def water(rng):
    # Deep blue with lighter wave crests running across it.
    px = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            wave = math.sin((x + 2 * y) * math.pi / 4)
            base = (30, 80, 170) if wave < 0.7 else (80, 140, 215)
            row.append(shade(base, rng.uniform(0.92, 1.06)))
        px.append(row)
    return px


def grass(rng):
    # A field of blades: mid green with lighter tips and darker roots.
    px = [[shade((82, 150, 52), rng.uniform(0.85, 1.1)) for _ in range(SIZE)] for _ in range(SIZE)]
    for _ in range(26):
        x, y = rng.randrange(SIZE), rng.randrange(SIZE - 1)
        px[y][x] = (128, 196, 78)
        px[y + 1][x] = (56, 112, 36)
    return px


TEXTURES = {"lava.png": (lava, 11), "bark.png": (bark, 12), "leaf.png": (leaf, 13),
            "water.png": (water, 14), "grass.png": (grass, 15)}


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent / "assets"
    folder.mkdir(exist_ok=True)
    for name, (draw, seed) in TEXTURES.items():
        (folder / name).write_bytes(png_bytes(draw(random.Random(seed))))
        print(folder / name)


if __name__ == "__main__":
    main()
