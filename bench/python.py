#!/usr/bin/env python3
"""The Python module and its Pillow plugin against their references, side by
side in one run: Image.open(st).load() of a screen's picture file against
Pillow's own Image.open(png).load() of the same picture as a PNG, one of each
a round; and vmconvrt.decode of a large picture file against the C
interface's decoding (bench_capi), one of each a round. Prints a line for
each figure and writes them as JSON.

  python.py --capi BENCH_CAPI --out FILE.json [--rounds N] [--large-rounds N]
            --screen NAME ST PNG [--screen ...] --large ST

The module and its library come from PYTHONPATH and VMCONVRT_LIBRARY.
"""
import argparse
import json
import statistics
import subprocess
import sys
import time

import PIL
from PIL import Image

import vmconvrt
import vmconvrt.pillow  # noqa: F401 (registers the plugin)

WARM_UP = 20


def load_time(path):
    start = time.perf_counter()
    with Image.open(path) as im:
        im.load()
    return time.perf_counter() - start


def screen(name, st, png, rounds):
    for _ in range(WARM_UP):
        load_time(st), load_time(png)
    ours, pillows = [], []
    for _ in range(rounds):
        ours.append(load_time(st))
        pillows.append(load_time(png))
    with Image.open(st) as im:
        size = im.size
    return {"name": name, "size": size, "plugin_ms": statistics.median(ours) * 1e3,
            "pillow_png_ms": statistics.median(pillows) * 1e3}


def capi_time(capi, path):
    run = subprocess.run([capi, path, "1"], stdout=subprocess.PIPE, check=True)
    return float(run.stdout.split()[-1])


def large(capi, path, rounds):
    with open(path, "rb") as file:
        data = file.read()
    vmconvrt.decode(data)
    module, c = [], []
    for _ in range(rounds):
        c.append(capi_time(capi, path))
        start = time.perf_counter()
        picture = vmconvrt.decode(data)
        module.append(time.perf_counter() - start)
        del picture
    return {"path": path, "module_ms": statistics.median(module) * 1e3, "capi_ms": statistics.median(c) * 1e3,
            "module_best_ms": min(module) * 1e3, "capi_best_ms": min(c) * 1e3}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--capi", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=400)
    parser.add_argument("--large-rounds", type=int, default=15)
    parser.add_argument("--screen", nargs=3, action="append", default=[], metavar=("NAME", "ST", "PNG"))
    parser.add_argument("--large", required=True)
    args = parser.parse_args()
    results = {"python": sys.version.split()[0], "pillow": PIL.__version__, "vmconvrt": vmconvrt.__version__,
               "screens": [screen(name, st, png, args.rounds) for name, st, png in args.screen],
               "large": large(args.capi, args.large, args.large_rounds)}
    for s in results["screens"]:
        print(f"{s['name']} {s['size'][0]}x{s['size'][1]}: Image.open(st).load() {s['plugin_ms']:.3f} ms, "
              f"Image.open(png).load() {s['pillow_png_ms']:.3f} ms, "
              f"ratio {s['plugin_ms'] / s['pillow_png_ms']:.2f} (medians of {args.rounds} rounds)")
    g = results["large"]
    print(f"{g['path']}: vmconvrt.decode {g['module_ms']:.1f} ms, C interface {g['capi_ms']:.1f} ms, "
          f"ratio {g['module_ms'] / g['capi_ms']:.3f} (medians of {args.large_rounds} rounds; best "
          f"{g['module_best_ms']:.1f} / {g['capi_best_ms']:.1f} ms)")
    with open(args.out, "w") as file:
        json.dump(results, file, indent=1)


if __name__ == "__main__":
    main()
