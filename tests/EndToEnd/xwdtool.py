#!/usr/bin/env python3
"""Reads an X window dump (xwd, 24/32 bits per pixel, true colour) without outside modules.

    xwdtool.py png DUMP OUT.png            writes the dump as a PNG file
    xwdtool.py stats DUMP X Y W H          prints "distinct=N" and the share of each colour
                                           family (green, blue, red, yellow, white, black) in a
                                           region (every second pixel of every second row)
    xwdtool.py screen OUT                  writes the screen as it shows now to the dump OUT (see
                                           grab_screen)
    xwdtool.py fields DUMP X Y W H         prints the rows of each text field's white background
                                           in a region, one "TOP BOTTOM" a line (see fields)
    xwdtool.py buttons DUMP X Y H          prints the window y of each push button's top and
                                           bottom edge (1 or 2 dark rows) crossed by the column X
                                           in the light band that ends at the first long dark run
                                           reaching Y + H (a play field), below any long dark run
                                           above it (a frame, a toast), one "TOP BOTTOM" a line;
                                           an edge without its partner prints "cut"
    xwdtool.py bands DUMP X Y W H FAMILY   prints the bands of rows in a region that hold something
                                           drawn (a pixel not light) and a pixel of the colour
                                           family FAMILY among it, one "TOP BOTTOM" a line (rows
                                           at most 3 apart are one band)
    xwdtool.py cursor                      prints the pointer's cursor as the screen of $DISPLAY
                                           shows it now: "WIDTH HEIGHT XHOT YHOT" (XFixes)
"""
import ctypes
import ctypes.util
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


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int), ('red_mask', ctypes.c_ulong),
                ('green_mask', ctypes.c_ulong), ('blue_mask', ctypes.c_ulong)]


def open_display():
    """Xlib, and a connection to $DISPLAY."""
    x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit('xwdtool: cannot open the display')
    return x11, display


def grab_screen(path):
    """Writes what the screen of $DISPLAY shows now (the root window's contents with every window
    on it, as one GetImage reads them) as an xwd dump.

    Not `xwd -root`: it puts the picture together window by window through each window's own
    colormap, and a window that lies wholly inside another of the same colormap, other than the
    screen's default, comes out black. Every Qt window has a colormap of its own, so the client's
    forms and menus over its main window would read as black there, while the screen shows them
    drawn."""
    x11, display = open_display()
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    screen = x11.XDefaultScreen(display)
    for name in ('XRootWindow', 'XDisplayWidth', 'XDisplayHeight'):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XRootWindow.restype = ctypes.c_ulong
    root = x11.XRootWindow(display, screen)
    width, height = x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen)
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    all_planes, z_pixmap = 0xffffffff, 2
    pointer = x11.XGetImage(display, root, 0, 0, width, height, all_planes, z_pixmap)
    if not pointer:
        raise SystemExit('xwdtool: the screen could not be read')
    image = pointer.contents
    pixels = ctypes.string_at(image.data, image.bytes_per_line * image.height)
    name = b'screen\0\0'
    header = struct.pack('>25I', 100 + len(name), 7, z_pixmap, image.depth, image.width, image.height, 0,
                         image.byte_order, image.bitmap_unit, image.bitmap_bit_order, image.bitmap_pad,
                         image.bits_per_pixel, image.bytes_per_line, 4, image.red_mask, image.green_mask,
                         image.blue_mask, 8, 0, 0, image.width, image.height, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + name + pixels)
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay(display)


def fields(width, height, pixel, x0, y0, w, h):
    """The text fields in a region: bands of rows each crossed by a white run (every channel at
    least 250) a quarter of the region wide or more (40 pixels at least), of 8 rows or more; the
    light grey of a form or a bar is no field. Their "TOP BOTTOM" rows in the dump."""
    least = max(40, w // 4)
    bands = []
    for y in range(max(0, y0), min(height, y0 + h)):
        run = longest = 0
        for x in range(max(0, x0), min(width, x0 + w)):
            run = run + 1 if min(pixel(x, y)) >= 250 else 0
            longest = max(longest, run)
        if longest < least:
            continue
        if bands and bands[-1][1] == y - 1:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    return [band for band in bands if band[1] - band[0] + 1 >= 8]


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
    # Last: a dark pixel of another family keeps it.
    if r < 40 and g < 40 and b < 40:
        return 'black'
    return 'other'


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [('x', ctypes.c_short), ('y', ctypes.c_short), ('width', ctypes.c_ushort),
                ('height', ctypes.c_ushort), ('xhot', ctypes.c_ushort), ('yhot', ctypes.c_ushort),
                ('cursor_serial', ctypes.c_ulong), ('pixels', ctypes.c_void_p)]


def cursor_shape():
    """The size and hot spot of the cursor the screen of $DISPLAY shows at the pointer now."""
    x11, display = open_display()
    xfixes = ctypes.CDLL(ctypes.util.find_library('Xfixes'))
    major, minor = ctypes.c_int(), ctypes.c_int()
    xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    if not xfixes.XFixesQueryVersion(display, ctypes.byref(major), ctypes.byref(minor)):
        raise SystemExit('xwdtool: the display has no XFixes')
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    pointer = xfixes.XFixesGetCursorImage(display)
    if not pointer:
        raise SystemExit('xwdtool: the cursor could not be read')
    image = pointer.contents
    shape = (image.width, image.height, image.xhot, image.yhot)
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFree(pointer)
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay(display)
    return shape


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
        for name in ('green', 'blue', 'red', 'yellow', 'white', 'black', 'other'):
            print('%s=%.4f' % (name, counts.get(name, 0) / max(1, total)))
        return 0
    if len(argv) == 2 and argv[1] == 'cursor':
        print('%d %d %d %d' % cursor_shape())
        return 0
    if len(argv) == 3 and argv[1] == 'screen':
        grab_screen(argv[2])
        return 0
    if len(argv) == 7 and argv[1] == 'fields':
        width, height, pixel = read_xwd(argv[2])
        for top, bottom in fields(width, height, pixel, *(int(v) for v in argv[3:7])):
            print('%d %d' % (top, bottom))
        return 0
    if len(argv) == 8 and argv[1] == 'bands':
        width, height, pixel = read_xwd(argv[2])
        x0, y0, w, h = (int(v) for v in argv[3:7])
        bands = []  # [first y, last y, holds FAMILY]
        for y in range(max(0, y0), min(height, y0 + h)):
            row = [pixel(x, y) for x in range(max(0, x0), min(width, x0 + w))]
            if all(min(rgb) >= 200 for rgb in row):
                continue
            holds = any(family(rgb) == argv[7] for rgb in row)
            if bands and y - bands[-1][1] <= 3:
                bands[-1][1] = y
                bands[-1][2] = bands[-1][2] or holds
            else:
                bands.append([y, y, holds])
        for top, bottom, holds in bands:
            if holds:
                print('%d %d' % (top, bottom))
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
