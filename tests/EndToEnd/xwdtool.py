#!/usr/bin/env python3
"""Reads an X window dump (xwd, 24/32 bits per pixel, true colour) without outside modules.

    xwdtool.py png DUMP OUT.png            writes the dump as a PNG file
    xwdtool.py stats DUMP X Y W H          prints "distinct=N" and the share of each colour
                                           family (green, blue, red, yellow, white) in a region
                                           (every second pixel of every second row)
    xwdtool.py buttons DUMP X Y H          prints the window y of each push button's top and
                                           bottom edge (1 or 2 dark rows) crossed by the column X
                                           in the light band that ends at the first long dark run
                                           reaching Y + H (a play field), below any long dark run
                                           above it (a frame, a toast), one "TOP BOTTOM" a line;
                                           an edge without its partner prints "cut"
"""
import struct
import sys
import zlib


def read_xwd(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = struct.unpack('>25I', data[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32) or depth < 24:
        raise SystemExit('xwdtool: only true-colour dumps of 24 or 32 bits per pixel are read')
    start = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    order = '<' if byte_order == 0 else '>'
    shifts = [(m & -m).bit_length() - 1 for m in masks]

    def pixel(x, y):
        offset = start + y * bytes_per_line + x * step
        raw = data[offset:offset + step]
        value = int.from_bytes(raw, 'little' if order == '<' else 'big')
        return tuple((value & m) >> s for m, s in zip(masks, shifts))

    return width, height, pixel


def family(rgb):
    r, g, b = rgb
    if r > 200 and g > 200 and b > 200:
        return 'white'
    if g > r + 30 and g > b + 30:
        return 'green'
    if b > r + 30 and b > g + 10:
        return 'blue'
    if r > 150 and g > 120 and b < 100:
        return 'yellow'
    if r > g + 60 and r > b + 60:
        return 'red'
    return 'other'


def main(argv):
    if len(argv) >= 4 and argv[1] == 'png':
        width, height, pixel = read_xwd(argv[2])
        rows = b''.join(b'\0' + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

        def chunk(kind, body):
            return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
        png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
        png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
        with open(argv[3], 'wb') as f:
            f.write(png)
        return 0
    if len(argv) == 7 and argv[1] == 'stats':
        width, height, pixel = read_xwd(argv[2])
        x0, y0, w, h = (int(v) for v in argv[3:7])
        counts, distinct = {}, set()
        total = 0
        for y in range(max(0, y0), min(height, y0 + h), 2):
            for x in range(max(0, x0), min(width, x0 + w), 2):
                rgb = pixel(x, y)
                distinct.add(rgb)
                counts[family(rgb)] = counts.get(family(rgb), 0) + 1
                total += 1
        print('distinct=%d' % len(distinct))
        for name in ('green', 'blue', 'red', 'yellow', 'white', 'other'):
            print('%s=%.4f' % (name, counts.get(name, 0) / max(1, total)))
        return 0
    if len(argv) == 6 and argv[1] == 'buttons':
        width, height, pixel = read_xwd(argv[2])
        x, y0, h = (int(v) for v in argv[3:6])
        if not 0 <= x < width:
            return 1
        rows = [(y, min(pixel(x, y)) >= 200) for y in range(max(0, y0), min(height, y0 + h))]
        runs = []  # [light, first y, last y]
        for y, light in rows:
            if runs and runs[-1][0] == light:
                runs[-1][2] = y
            else:
                runs.append([light, y, y])
        # The light band: after the last long dark run above the one that runs to the end.
        if not runs or runs[-1][0]:
            return 1
        end = len(runs) - 1
        start = 0
        for i in range(end - 1, -1, -1):
            if not runs[i][0] and runs[i][2] - runs[i][1] + 1 > 2:
                start = i + 1
                break
        edges = [run for run in runs[start:end] if not run[0]]
        # Edges pair up from the bottom, where the band's content hangs: a lone edge left at the
        # top belongs to a button the band's upper edge cuts.
        pairs = []
        while len(edges) >= 2:
            bottom = edges.pop()
            top = edges.pop()
            pairs.append('%d %d' % (top[1], bottom[2]))
        if edges:
            pairs.append('cut')
        for line in reversed(pairs):
            print(line)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
