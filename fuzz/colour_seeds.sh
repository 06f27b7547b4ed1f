#!/usr/bin/env bash
# The seeds of fuzz_bmp, fuzz_jpeg and fuzz_webp: small pictures written by
# Pillow, ImageMagick, netpbm, cjpeg, cwebp and img2webp into fuzz/corpus/.
set -euo pipefail
corpus=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p "$corpus/bmp" "$corpus/jpeg" "$corpus/webp"
/usr/bin/python3 - <<'PY'
from PIL import Image
im = Image.new('RGBA', (13, 9))
px = im.load()
for y in range(9):
    for x in range(13):
        px[x, y] = (x * 19, y * 28, (x * y) % 7 * 36, 0 if (x + y) % 5 == 0 else 255)
im.save('a.png')
im.convert('RGB').save('rgb.ppm')
for f in range(3):
    im.rotate(90 * f, expand=False).save('frame%d.png' % f)
for mode in ('1', 'L', 'P', 'RGB', 'RGBA'):
    im.convert(mode).save('pil-%s.bmp' % mode)
PY
cp pil-*.bmp "$corpus/bmp/"
convert rgb.ppm -type Palette -compress RLE BMP3:"$corpus/bmp/im-rle8.bmp"
convert rgb.ppm -colors 12 -compress RLE BMP3:"$corpus/bmp/im-rle8-12.bmp"
# RLE4, which none of them writes: runs, an absolute run, a move, line ends.
/usr/bin/python3 - "$corpus/bmp/rle4.bmp" <<'PY'
import struct, sys
data = bytes([5, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 2, 1, 1, 3, 0x45, 0, 1])
palette = b''.join(struct.pack('<BBBx', i * 16, 255 - i * 16, i * 5) for i in range(16))
offset = 14 + 40 + len(palette)
header = b'BM' + struct.pack('<IHHI', offset + len(data), 0, 0, offset)
info = struct.pack('<IiiHHIIiiII', 40, 6, 4, 1, 4, 2, len(data), 2835, 2835, 16, 0)
open(sys.argv[1], 'wb').write(header + info + palette + data)
PY
convert rgb.ppm -define bmp:subtype=RGB565 BMP:"$corpus/bmp/im-565.bmp"
convert a.png BMP:"$corpus/bmp/im-alpha.bmp"
ppmtobmp -bpp 24 rgb.ppm > "$corpus/bmp/netpbm-24.bmp" 2>/dev/null
cjpeg -quality 80 rgb.ppm > "$corpus/jpeg/baseline.jpg"
cjpeg -progressive rgb.ppm > "$corpus/jpeg/progressive.jpg"
cjpeg -grayscale -restart 1 rgb.ppm > "$corpus/jpeg/grey-restarts.jpg"
convert rgb.ppm -colorspace CMYK "$corpus/jpeg/cmyk.jpg"
cwebp -quiet -q 70 a.png -o "$corpus/webp/lossy-alpha.webp"
cwebp -quiet -lossless a.png -o "$corpus/webp/lossless.webp"
img2webp -lossy frame0.png -lossless frame1.png frame2.png -o "$corpus/webp/animated.webp" > /dev/null 2>&1
