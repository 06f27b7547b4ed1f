"""Pictures of today for the page's tests, made with Pillow into the folder
given: a JPEG, a JPEG-compressed TIFF and an animated WebP of more colours
than a layout holds, a BMP of five, a PNG with transparent pixels, and a
BMP of 40,000 colours, each in a cell of its own (the cells the colour
reduction hands over)."""
import math
import pathlib
import sys

from PIL import Image


def smooth(width, height, phase=0.0):
    """Gradients crossed by waves: thousands of colours, as a photograph has."""
    image = Image.new("RGB", (width, height))
    image.putdata([(int(255 * x / (width - 1)),
                    int(127.5 + 127.5 * math.sin(phase + x / 5 + y / 7)),
                    int(255 * y / (height - 1)))
                   for y in range(height) for x in range(width)])
    return image


def stripes(width, height):
    colours = [(200, 30, 40), (30, 160, 60), (40, 60, 200), (240, 220, 30), (20, 20, 20)]
    image = Image.new("RGB", (width, height))
    image.putdata([colours[(x + y // 3) // 6 % len(colours)] for y in range(height) for x in range(width)])
    return image


def with_holes(image, step):
    """Every step-th pixel on a diagonal band transparent, some half so."""
    rgba = image.convert("RGBA")
    rgba.putdata([(r, g, b, 0 if (x + y) % step == 0 else 128 if (x - y) % step == 0 else 255)
                  for (r, g, b), (x, y) in zip(image.getdata(), ((x, y) for y in range(image.height)
                                                                 for x in range(image.width)))])
    return rgba


folder = pathlib.Path(sys.argv[1])
smooth(96, 64).save(folder / "photo.jpg", quality=90)
smooth(80, 48, 1.0).save(folder / "photo.tif", compression="jpeg", quality=90)
stripes(60, 36).save(folder / "stripes.bmp")
frames = [with_holes(smooth(48, 32, phase), 5) for phase in (0.0, 2.0, 4.0)]
frames[0].save(folder / "anim.webp", save_all=True, append_images=frames[1:], duration=100, loop=0,
               quality=80)
cells = Image.new("RGB", (200, 200))
cells.putdata([(i % 64 * 4 + 2, i // 64 % 64 * 4 + 2, i // 4096 * 4 + 2) for i in range(200 * 200)])
cells.save(folder / "cells.bmp")
# Four colours at three levels of alpha: few enough for any reading.
with_holes(stripes(40, 24).quantize(4).convert("RGB"), 4).save(folder / "clear.png")
