#!/usr/bin/env python3
"""Whether a screen region shows a picture drawn to fill it:
  picture_fill.py SCREENSHOT X Y WIDTH HEIGHT PICTURE
Both the region and the picture are averaged over the same grid of cells
(which also evens out dithering and smoothing); prints the mean difference of
the cells' colours, 0 to 255, and exits 0 when it is small. A picture shown
at another size, cut off or beside empty space differs in most cells."""
import subprocess
import sys

COLUMNS, ROWS = 6, 20
LIMIT = 24


def pixels(path):
    """width, height and the RGB bytes of any picture ImageMagick reads."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6 WIDTH HEIGHT MAXVAL, blank-separated
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    return int(fields[1]), int(fields[2]), data[at + 1:]


def cells(width, data, x, y, w, h):
    result = []
    for row in range(ROWS):
        for column in range(COLUMNS):
            x0, x1 = x + column * w // COLUMNS, x + (column + 1) * w // COLUMNS
            y0, y1 = y + row * h // ROWS, y + (row + 1) * h // ROWS
            total, count = [0, 0, 0], 0
            for yy in range(y0, y1):
                for xx in range(x0, x1):
                    at = (yy * width + xx) * 3
                    for c in range(3):
                        total[c] += data[at + c]
                    count += 1
            result.append([t / max(count, 1) for t in total])
    return result


def main():
    shot, x, y, w, h, picture = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
    screen_width, screen_height, screen = pixels(shot)
    if w <= 0 or h <= 0 or x < 0 or y < 0 or x + w > screen_width or y + h > screen_height:
        print("the region %d %d %d %d is not on the %dx%d screen" % (x, y, w, h, screen_width, screen_height))
        return 1
    picture_width, picture_height, source = pixels(picture)
    shown = cells(screen_width, screen, x, y, w, h)
    wanted = cells(picture_width, source, 0, 0, picture_width, picture_height)
    difference = sum(abs(a - b) for s, p in zip(shown, wanted) for a, b in zip(s, p)) / (3 * len(shown))
    print("%.1f" % difference)
    return 0 if difference < LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
