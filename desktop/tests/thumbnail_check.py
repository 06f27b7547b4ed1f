#!/usr/bin/env python3
"""Thumbnails of the sample at the four sizes the desktop asks for.

  thumbnail_check.py factory SAMPLE WORK
      GNOME's own thumbnail factory (GnomeDesktop through python3-gi), with
      the thumbnailers installed under /usr/share/thumbnailers, the cache in
      WORK; where the factory cannot run (no GnomeDesktop, or no sandbox for
      bwrap), the installed entry's Exec line instead.
  thumbnail_check.py exec ENTRY SAMPLE WORK BINDIR
      the Exec line of the entry ENTRY run as the factory runs it, with the
      programs of BINDIR.

Each thumbnail must fit its size in the picture's shape and show its colours:
the sample's sky in the top left corner, its grass in the bottom left. The
PNG is read here with zlib alone. Prints which way the thumbnails were made.
"""
import hashlib
import os
import shlex
import struct
import subprocess
import sys
import zlib

SIZES = {"normal": 128, "large": 256, "x-large": 512, "xx-large": 1024}
# The sample is a 320 x 200 screen: a 4:3 picture.
SHAPES = {128: (128, 96), 256: (256, 192), 512: (512, 384), 1024: (1024, 768)}
SKY, GRASS = (85, 85, 255), (85, 255, 85)
MIME = "image/x-vellumark-v2"


def read_png(path):
    """Width, height and rows of RGB of an 8-bit PNG, RGB or RGBA."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is no PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if depth != 8 or color not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: depth {depth}, colour type {color}, interlace {interlace}")
    step = 3 if color == 2 else 4
    raw, stride = zlib.decompress(idat), width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def check(path, size):
    width, height, rows = read_png(path)
    problems = []
    if (width, height) != SHAPES[size]:
        problems.append(f"{width} x {height}, not {SHAPES[size][0]} x {SHAPES[size][1]}")
    if rows[0][0] != SKY:
        problems.append(f"top left {rows[0][0]}, not the sky {SKY}")
    if rows[-1][0] != GRASS:
        problems.append(f"bottom left {rows[-1][0]}, not the grass {GRASS}")
    return f"{size}: {', '.join(problems)}" if problems else None


def exec_line(entry):
    with open(entry) as f:
        for line in f:
            if line.startswith("Exec="):
                return line[len("Exec="):].strip()
    raise ValueError(f"{entry} has no Exec line")


def by_exec(entry, sample, work, bindir):
    """The factory's substitutions, run from / with a bare environment."""
    failures = []
    for size in SIZES.values():
        output = os.path.join(work, f"exec-{size}.png")
        if os.path.exists(output):
            os.remove(output)  # a run that writes nothing must not pass on the last one's
        fields = {"%s": str(size), "%i": sample, "%o": output, "%u": "file://" + sample, "%%": "%"}
        argv = [fields.get(word, word) for word in shlex.split(exec_line(entry))]
        run = subprocess.run(argv, cwd="/", env={"PATH": bindir}, capture_output=True, text=True)
        if run.returncode != 0 or run.stdout or run.stderr:
            failures.append(f"{size}: status {run.returncode}, said {run.stdout + run.stderr!r}")
        elif not os.path.exists(output):
            failures.append(f"{size}: no {output}")
        else:
            failures.append(check(output, size))
    return [f for f in failures if f]


def by_factory(sample, work):
    """None when the factory cannot run here, with the reason; else the failures."""
    try:
        import gi
        gi.require_version("GnomeDesktop", "3.0")
        from gi.repository import GLib, GnomeDesktop
    except (ImportError, ValueError) as why:
        return None, f"no GnomeDesktop ({why})"
    # The factory runs thumbnailers in bwrap's sandbox: where none can be
    # made, the factory cannot run; where one can, its failure is ours.
    try:
        probe = subprocess.run(["bwrap", "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
                                "--symlink", "usr/lib64", "/lib64", "--proc", "/proc", "--dev", "/dev",
                                "--unshare-all", "--die-with-parent", "/usr/bin/true"],
                               capture_output=True, text=True)
    except FileNotFoundError:
        return None, "no bwrap (bubblewrap)"
    if probe.returncode != 0:
        return None, f"bwrap cannot make a sandbox: {probe.stderr.strip()}"
    uri = "file://" + sample
    mtime = int(os.stat(sample).st_mtime)
    failures = []
    for folder, size in SIZES.items():
        size_enum = getattr(GnomeDesktop.DesktopThumbnailSize, folder.upper().replace("-", ""))
        factory = GnomeDesktop.DesktopThumbnailFactory.new(size_enum)
        if not factory.can_thumbnail(uri, MIME, mtime):
            failures.append(f"{size}: the factory finds no thumbnailer for {MIME}")
            continue
        try:
            pixbuf = factory.generate_thumbnail(uri, MIME)
        except GLib.Error as why:
            failures.append(f"{size}: the factory failed: {why.message}")
            continue
        factory.save_thumbnail(pixbuf, uri, mtime)
        name = hashlib.md5(uri.encode()).hexdigest() + ".png"
        saved = os.path.join(work, "cache", "thumbnails", folder, name)
        if factory.lookup(uri, mtime) != saved or not os.path.exists(saved):
            failures.append(f"{size}: no thumbnail at {saved}")
        else:
            failures.append(check(saved, size))
    return [f for f in failures if f], None


def main():
    mode = sys.argv[1]
    os.makedirs(sys.argv[3] if mode == "factory" else sys.argv[4], exist_ok=True)
    if mode == "factory":
        sample, work = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
        os.environ.update(XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_DATA_HOME=os.path.join(work, "data"),
                          XDG_CONFIG_HOME=os.path.join(work, "config"), GIO_USE_VFS="local")
        failures, why_not = by_factory(sample, work)
        if failures is None:
            print(f"thumbnails: the GNOME factory cannot run here ({why_not}); the Exec line as it runs it")
            failures = by_exec("/usr/share/thumbnailers/vmconvrt.thumbnailer", sample, work, "/usr/bin:/bin")
            way = "the installed Exec line"
        else:
            way = "the GNOME thumbnail factory"
    else:
        entry, sample, work, bindir = sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4], sys.argv[5]
        failures, way = by_exec(entry, sample, work, bindir), "the Exec line"
    if failures:
        print(f"thumbnails by {way}:", *failures, sep="\n  ", file=sys.stderr)
        return 1
    print(f"thumbnails by {way} at {', '.join(str(s) for s in SIZES.values())}: each fits, sky and grass as shown")
    return 0


if __name__ == "__main__":
    sys.exit(main())
