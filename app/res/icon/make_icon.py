#!/usr/bin/env python3
# Draws the updater's icon (a logger with a firmware arrow) with ImageMagick and assembles
# flashmere.ico and the desktop's hicolor PNGs. Run once by hand; the outputs are committed, so
# the build needs neither ImageMagick nor this script.
#
# The .ico holds 16, 24, 32 and 48 pixels at 8, 24 and 32 bits per pixel, 16 and 32 also at
# 4 bits per pixel (palette images, BMP with an AND mask), and 256 pixels at 32 bits as PNG.
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MASTER = 256
HICOLOR = [16, 24, 32, 48, 64, 128, 256]
ENTRIES = [(16, 4), (32, 4)] + [(s, d) for s in (16, 24, 32, 48) for d in (8, 24, 32)] + [(256, 32)]


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout


def draw_master(path):
    # Rounded teal tile, a white logger body with its display, a small amber LED, and an amber
    # arrow into the logger: new firmware going in.
    s = MASTER
    run("convert", "(", "-size", f"{s}x{s}", "gradient:#2bb3a3-#11566f", ")",
        "(", "-size", f"{s}x{s}", "xc:none", "-fill", "white",
        "-draw", f"roundrectangle 8,8 {s - 9},{s - 9} 44,44", ")",
        "-compose", "DstIn", "-composite", "-compose", "Over",
        "-fill", "#0b2f3c", "-draw", "roundrectangle 58,92 198,236 22,22",
        "-fill", "#f4f7f8", "-draw", "roundrectangle 52,84 192,228 22,22",
        "-fill", "#11566f", "-draw", "roundrectangle 74,106 170,160 8,8",
        "-stroke", "#7fe3d2", "-strokewidth", "6", "-fill", "none",
        "-draw", "polyline 82,146 100,126 118,140 136,118 160,132",
        "-stroke", "none", "-fill", "#ffb02e", "-draw", "circle 86,196 86,206",
        "-fill", "#c9d3d7", "-draw", "roundrectangle 112,188 172,204 6,6",
        "-fill", "#ffb02e", "-stroke", "#0b2f3c", "-strokewidth", "5",
        "-draw", "polygon 104,22 152,22 152,58 178,58 128,100 78,58 104,58",
        path)


def scaled(master, size, out):
    # Small sizes get a little sharpening so the arrow and the display stay readable.
    extra = ["-unsharp", "0x0.75+0.75+0.008"] if size <= 32 else []
    run("convert", master, "-filter", "Lanczos", "-resize", f"{size}x{size}", *extra,
        "PNG32:" + out)


def rgba(png, size):
    data = run("convert", png, "-depth", "8", "rgba:-")
    assert len(data) == size * size * 4
    return [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]


def quantised(png, size, colours):
    # Palette images keep one-bit transparency: the AND mask says which pixels show through.
    data = run("convert", png, "-background", "#11566f", "-alpha", "remove",
               "+dither", "-colors", str(colours), "-depth", "8", "rgb:-")
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def and_mask(pixels, size):
    row_bytes = ((size + 31) // 32) * 4
    out = bytearray()
    for y in reversed(range(size)):
        row = bytearray(row_bytes)
        for x in range(size):
            if pixels[y * size + x][3] < 128:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def bmp_entry(png, size, depth):
    alpha = rgba(png, size)
    header_height = size * 2  # image and mask
    if depth == 32:
        body = bytearray()
        for y in reversed(range(size)):
            for x in range(size):
                r, g, b, a = alpha[y * size + x]
                body += bytes((b, g, r, a))
        palette = b""
    elif depth == 24:
        body = bytearray()
        row_bytes = ((size * 3 + 3) // 4) * 4
        for y in reversed(range(size)):
            row = bytearray()
            for x in range(size):
                r, g, b, a = alpha[y * size + x]
                row += bytes((b, g, r)) if a >= 128 else bytes(3)
            body += row + bytes(row_bytes - len(row))
        palette = b""
    else:
        # Masked pixels are black, so the screen shows through unchanged (AND, then XOR).
        colours = 1 << depth
        rgb = [c if alpha[i][3] >= 128 else (0, 0, 0)
               for i, c in enumerate(quantised(png, size, colours - 1))]
        table = sorted(set(rgb))
        assert len(table) <= colours, (size, depth, len(table))
        index = {c: i for i, c in enumerate(table)}
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in table)
        palette += bytes(4 * (colours - len(table)))
        body = bytearray()
        row_bytes = ((size * depth + 31) // 32) * 4
        for y in reversed(range(size)):
            row = bytearray(row_bytes)
            for x in range(size):
                i = index[rgb[y * size + x]]
                if depth == 8:
                    row[x] = i
                else:
                    row[x // 2] |= i << (4 if x % 2 == 0 else 0)
            body += row
    header = struct.pack("<IiiHHIIiiII", 40, size, header_height, 1, depth, 0,
                         len(body) + len(and_mask(alpha, size)), 0, 0,
                         (1 << depth) if depth <= 8 else 0, 0)
    return header + palette + bytes(body) + and_mask(alpha, size)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        master = os.path.join(tmp, "master.png")
        draw_master(master)
        pngs = {}
        for size in sorted(set(HICOLOR) | {s for s, _ in ENTRIES}):
            pngs[size] = os.path.join(tmp, f"{size}.png")
            scaled(master, size, pngs[size])
        for size in HICOLOR:
            folder = os.path.join(HERE, "hicolor", f"{size}x{size}", "apps")
            os.makedirs(folder, exist_ok=True)
            run("convert", pngs[size], "-strip", "PNG32:" + os.path.join(folder, "flashmere.png"))

        images = []
        for size, depth in ENTRIES:
            if size == 256:
                strip = os.path.join(tmp, "256s.png")
                run("convert", pngs[size], "-strip", "PNG32:" + strip)
                with open(strip, "rb") as f:
                    images.append((size, depth, f.read()))
            else:
                images.append((size, depth, bmp_entry(pngs[size], size, depth)))

        out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
        offset = 6 + 16 * len(images)
        for size, depth, blob in images:
            colours = (1 << depth) if depth < 8 else 0
            out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, depth,
                               len(blob), offset)
            offset += len(blob)
        for _, _, blob in images:
            out += blob
        with open(os.path.join(HERE, "flashmere.ico"), "wb") as f:
            f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
