#!/usr/bin/python3
"""The colour benchmark: ten photographs (Debian's mate-backgrounds), scaled
to 640 x 480 and at full size, reduced to 256 and to 16 colours by our
reader (bench_colors: JPEG -> picture file's pixels -> palette PNG), by
ImageMagick (convert IN -colors N -dither FloydSteinberg PNG8:OUT.png) and by
Pillow (quantize(N, dither=FLOYDSTEINBERG), saved as PNG); the mean
CIEDE2000 of each result against the photograph as decoded; then the time of
each full-size photograph to 256 colours, and whether our result is the same
bytes on every run and with any number of OpenMP threads.

    bench/quality.py BENCH_COLORS WORK [quality|speed|picture ...]

Prints the tables of bench/RESULTS.md; writes the side-by-side picture
into WORK (bench/colors-side-by-side.png is a copy)."""

import glob
import hashlib
import multiprocessing
import os
import subprocess
import sys
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ciede2000 import mean_ciede2000  # noqa: E402

PHOTOS = sorted(glob.glob('/usr/share/backgrounds/mate/nature/*.jpg'))[:10]
CONVERT = '/usr/bin/convert'
COLOURS = (256, 16)
SIZES = ('640x480', 'full')


def name_of(photo):
    return os.path.splitext(os.path.basename(photo))[0]


def input_of(work, photo, size):
    """The photograph at its size: the file itself, or a JPEG of it scaled."""
    if size == 'full':
        return photo
    path = os.path.join(work, 'inputs', name_of(photo) + '-640x480.jpg')
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        Image.open(photo).convert('RGB').resize((640, 480), Image.LANCZOS).save(path, quality=95)
    return path


def ours(program, source, out, colours, extra=()):
    run = subprocess.run([program, source, out, '--colors=%d' % colours, *extra], capture_output=True, text=True,
                         check=True)
    return run.stdout.strip()


def imagemagick(source, out, colours):
    subprocess.run([CONVERT, source, '-colors', str(colours), '-dither', 'FloydSteinberg', 'PNG8:' + out], check=True)


def pillow(source, out, colours):
    Image.open(source).quantize(colours, dither=Image.Dither.FLOYDSTEINBERG).save(out)


def pillow_dithered(source, out, colours):
    """Pillow's own Floyd-Steinberg: quantize() dithers only onto a given palette."""
    image = Image.open(source).convert('RGB')
    palette = image.quantize(colours)
    image.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(out)


def as_picture_file(path):
    """A palette PNG as a picture file keeps it: each level's top six bits."""
    image = Image.open(path)
    if image.mode != 'P':
        pixels = np.asarray(image.convert('RGB'))
        return (pixels >> 2 << 2) | (pixels >> 6)
    palette = np.array(image.getpalette()[:768], dtype=np.uint8).reshape(-1, 3)
    stored = (palette >> 2 << 2) | (palette >> 6)
    return stored[np.asarray(image)]


def rgb(path):
    return np.asarray(Image.open(path).convert('RGB'))


def quality_of(job):
    program, work, photo, size, colours = job
    source = input_of(work, photo, size)
    base = os.path.join(work, 'out', '%s-%s-%d' % (name_of(photo), size, colours))
    os.makedirs(os.path.dirname(base), exist_ok=True)
    original = rgb(source)
    ours(program, source, base + '-ours.png', colours)
    ours(program, source, base + '-flat.png', colours, ['--no-dither'])
    imagemagick(source, base + '-im.png', colours)
    pillow(source, base + '-pil.png', colours)
    pillow_dithered(source, base + '-pilfs.png', colours)
    return {
        'photo': name_of(photo), 'size': size, 'colours': colours,
        'ours': mean_ciede2000(original, rgb(base + '-ours.png')),
        'flat': mean_ciede2000(original, rgb(base + '-flat.png')),
        'floor': mean_ciede2000(original, (original >> 2 << 2) | (original >> 6)),
        'im': mean_ciede2000(original, rgb(base + '-im.png')),
        'pil': mean_ciede2000(original, rgb(base + '-pil.png')),
        'pilfs': mean_ciede2000(original, rgb(base + '-pilfs.png')),
        'im_stored': mean_ciede2000(original, as_picture_file(base + '-im.png')),
        'pil_stored': mean_ciede2000(original, as_picture_file(base + '-pil.png')),
    }


def quality(program, work):
    jobs = [(program, work, p, s, c) for s in SIZES for c in COLOURS for p in PHOTOS]
    with multiprocessing.Pool(min(6, os.cpu_count() or 1)) as pool:
        rows = pool.map(quality_of, jobs)
    print('### Colour difference: mean CIEDE2000 against the photograph (lower is better)\n')
    print('Ours: the picture file\'s pixels (6-bit levels), dithered (the default) and with --dither=none. '
          'ImageMagick and Pillow: their PNGs as written (8-bit palettes); in brackets, the same palettes as a '
          'picture file keeps them (each level >> 2). Pillow FS: Pillow\'s own dithering onto its palette, for '
          'reference. 6-bit: the photograph itself in 6-bit levels, the least any picture file can differ by. '
          '"Best": ours (dithered) at most both others\' figures in brackets; "best 8-bit": at most their '
          'figures as written.\n')
    for size in SIZES:
        for colours in COLOURS:
            print('#### %s, %d colours\n' % ('640 x 480' if size != 'full' else 'full size', colours))
            print('| Photo | Ours | Ours, no dither | ImageMagick | Pillow | Pillow FS | 6-bit | Best | Best 8-bit |')
            print('|---|---:|---:|---:|---:|---:|---:|---|---|')
            wins = wins_8bit = 0
            chosen = [r for r in rows if r['size'] == size and r['colours'] == colours]
            for r in chosen:
                best = r['ours'] <= r['im_stored'] and r['ours'] <= r['pil_stored']
                best_8bit = r['ours'] <= r['im'] and r['ours'] <= r['pil']
                wins += best
                wins_8bit += best_8bit
                print('| %s | %.3f | %.3f | %.3f (%.3f) | %.3f (%.3f) | %.3f | %.3f | %s | %s |' % (
                    r['photo'], r['ours'], r['flat'], r['im'], r['im_stored'], r['pil'], r['pil_stored'], r['pilfs'],
                    r['floor'], 'yes' if best else '**no**', 'yes' if best_8bit else 'no'))
            mean = lambda key: sum(r[key] for r in chosen) / len(chosen)  # noqa: E731
            print('| mean | %.3f | %.3f | %.3f (%.3f) | %.3f (%.3f) | %.3f | %.3f | %d of %d | %d of %d |\n' % (
                mean('ours'), mean('flat'), mean('im'), mean('im_stored'), mean('pil'), mean('pil_stored'),
                mean('pilfs'), mean('floor'), wins, len(chosen), wins_8bit, len(chosen)))


def best_of(runs, step):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        step()
        times.append(time.perf_counter() - start)
    return min(times)


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def speed(program, work, runs=3):
    out = os.path.join(work, 'speed')
    os.makedirs(out, exist_ok=True)
    print('### Time: a full-size photograph to a 256-colour palette PNG (best of %d, seconds)\n' % runs)
    print('Ours and ImageMagick: the whole process. Pillow: in the interpreter, from opening the file to '
          'the saved PNG (the interpreter\'s start not counted).\n')
    print('| Photo | Pixels | Ours | ImageMagick | Pillow | Ours / faster | Same bytes |')
    print('|---|---:|---:|---:|---:|---:|---|')
    ratios = []
    for photo in PHOTOS:
        size = Image.open(photo).size
        ours_png = os.path.join(out, name_of(photo) + '-ours.png')
        t_ours = best_of(runs, lambda: ours(program, photo, ours_png, 256))
        t_im = best_of(runs, lambda: imagemagick(photo, os.path.join(out, 'im.png'), 256))
        t_pil = best_of(runs, lambda: pillow(photo, os.path.join(out, 'pil.png'), 256))
        first = digest(ours_png)
        again = os.path.join(out, 'again.png')
        same = True
        for threads in ('1', '2', str(os.cpu_count() or 4)):
            subprocess.run([program, photo, again, '--colors=256'], check=True, capture_output=True,
                           env=dict(os.environ, OMP_NUM_THREADS=threads))
            same = same and digest(again) == first
        ratio = t_ours / min(t_im, t_pil)
        ratios.append(ratio)
        print('| %s | %d x %d | %.3f | %.3f | %.3f | %.2f | %s |' % (name_of(photo), size[0], size[1], t_ours, t_im,
                                                                   t_pil, ratio, 'yes' if same else '**no**'))
    print('| worst | | | | | %.2f | |\n' % max(ratios))


def picture(program, work, photo_name='GreenMeadow', colours=16):
    """One photograph's three results beside the original, at 640 x 480."""
    photo = [p for p in PHOTOS if name_of(p) == photo_name][0]
    source = input_of(work, photo, '640x480')
    base = os.path.join(work, 'side')
    os.makedirs(base, exist_ok=True)
    ours(program, source, base + '/ours.png', colours)
    imagemagick(source, base + '/im.png', colours)
    pillow(source, base + '/pil.png', colours)
    panels = [Image.open(source).convert('RGB')] + [Image.open(base + f).convert('RGB')
                                                     for f in ('/ours.png', '/im.png', '/pil.png')]
    sheet = Image.new('RGB', (2 * 640 + 8, 2 * 480 + 8), (255, 255, 255))
    for i, panel in enumerate(panels):
        sheet.paste(panel, ((i % 2) * 648, (i // 2) * 488))
    path = os.path.join(work, 'colors-side-by-side.png')
    sheet.save(path)
    print('Side by side (%s, %d colours): %s' % (photo_name, colours, path))


def main():
    program, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    steps = sys.argv[3:] or ['quality', 'speed', 'picture']
    os.makedirs(work, exist_ok=True)
    for step in steps:
        {'quality': quality, 'speed': speed, 'picture': picture}[step](program, work)


if __name__ == '__main__':
    main()
