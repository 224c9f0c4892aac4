#!/usr/bin/env python3
"""Summarises a screenshot read as binary PPM from standard input.

Prints the share of pixels that are exactly the clear colour given as the first argument
(r,g,b), then the share of every colour family among all pixels: grey for unsaturated ones,
otherwise by hue. Lighting shades a block but keeps its family, so the number of families seen
tells how many kinds of blocks are on screen.
"""
import colorsys
import sys

FAMILIES = [(15, "red"), (45, "orange"), (70, "yellow"), (170, "green"), (260, "blue"),
            (345, "purple"), (361, "red")]


def read_ppm(data):
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise SystemExit("expected an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def family(r, g, b):
    h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
    if s < 0.15 or l < 0.06 or l > 0.94:
        return "grey"
    degrees = h * 360
    for limit, name in FAMILIES:
        if degrees < limit:
            return name
    return "red"


def main():
    clear = tuple(int(part) for part in sys.argv[1].split(","))
    width, height, pixels = read_ppm(sys.stdin.buffer.read())
    counts = {}
    clear_count = 0
    total = 0
    # Every second pixel of every second row is plenty for shares of a few per mille.
    for y in range(0, height, 2):
        row = y * width * 3
        for x in range(0, width, 2):
            at = row + x * 3
            pixel = (pixels[at], pixels[at + 1], pixels[at + 2])
            total += 1
            if pixel == clear:
                clear_count += 1
                continue
            name = family(*pixel)
            counts[name] = counts.get(name, 0) + 1
    print(f"clear {clear_count / total:.4f}")
    for name in sorted(counts, key=counts.get, reverse=True):
        print(f"{name} {counts[name] / total:.4f}")


if __name__ == "__main__":
    main()
