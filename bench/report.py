#!/usr/bin/env python3
"""Prints the benchmark tables (Markdown) from the results folder of run.sh."""
import csv
import json
import os
import re
import statistics
import sys

MIB = 1024 * 1024
PEERS = ("pillow", "convert", "ppmtopcx")


def load_json(path):
    with open(path) as f:
        return json.load(f)


def sides_of(res, prefix):
    found = []
    for name in os.listdir(res):
        m = re.fullmatch(prefix + r"-(\d+)\.json", name)
        if m:
            found.append(int(m.group(1)))
    return sorted(found)


def timing_tables(res, verdicts):
    out = ["## Whole-process time (hyperfine: median of the runs after one warm-up)", "",
           "| size | vmconvrt | Pillow | convert | ppmtopcx -8bit | vmconvrt / fastest peer |",
           "|---|---|---|---|---|---|"]
    for side in sides_of(res, "pcx"):
        results = {r["command"]: r for r in load_json(f"{res}/pcx-{side}.json")["results"]}
        medians = {name: results[name]["median"] for name in results}
        fastest = min(medians[p] for p in PEERS if p in medians)
        cells = [f"{medians[n]:.3f} s ({medians[n] / side / side * 1e9:.1f} ns/px)" if n in medians else "-"
                 for n in ("vmconvrt",) + PEERS]
        ratio = medians["vmconvrt"] / fastest
        out.append(f"| {side}x{side} | " + " | ".join(cells) + f" | {ratio:.3f} |")
        if side == 8192:
            verdicts.append(("picture file -> PCX at 8192^2: at most 0.5 x fastest peer",
                             f"{ratio:.3f}", ratio <= 0.5))
    out += ["", "| size | version 2 -> picture file /f | /r |", "|---|---|---|"]
    for side in sides_of(res, "v2"):
        results = {r["command"]: r["median"] for r in load_json(f"{res}/v2-{side}.json")["results"]}
        cells = [f"{results[n]:.3f} s ({results[n] / side / side * 1e9:.1f} ns/px)" for n in ("v2 /f", "v2 /r")]
        out.append(f"| {side}x{side} | " + " | ".join(cells) + " |")
    return out


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*([\d,]+)\s.*PROGRAM TOTALS", line)
            if m:
                return int(m.group(1).replace(",", ""))
    return None


def short_name(entry):
    """'dir/file.cpp:name(args) [binary]' as 'file.cpp:name'."""
    entry = re.sub(r"\s*\[[^\]]*\]$", "", entry)
    entry = entry.replace("(anonymous namespace)::", "")
    previous = None
    while previous != entry:  # argument lists, innermost first
        previous = entry
        entry = re.sub(r"\([^()]*\)", "", entry)
    entry = re.sub(r"<&([^>]*)>", r"<\1>", entry)
    where, _, name = entry.rpartition(":")
    name = re.sub(r"^(void|int|unsigned \w+) ", "", name)
    return f"{os.path.basename(where)}:{name}" if where else name


def top_functions(path, count=8):
    rows, started = [], False
    with open(path) as f:
        for line in f:
            if "file:function" in line:
                started = True
                continue
            if started:
                m = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*)", line)
                if m and line.strip() and not line.startswith("-"):
                    rows.append((int(m.group(1).replace(",", "")), short_name(m.group(2).strip())))
                if len(rows) == count:
                    break
    return rows


CALLGRIND_RUNS = [("pcx-1024", "picture file (packed) -> PCX", 1024),
                  ("pcx-raw-1024", "picture file (raw) -> PCX", 1024),
                  ("v2f-1024", "version 2 -> picture file /f", 1024),
                  ("v2r-1024", "version 2 -> picture file /r", 1024),
                  ("pcx-8192", "picture file (packed) -> PCX", 8192),
                  ("v2f-8192", "version 2 -> picture file /f", 8192),
                  ("v2r-8192", "version 2 -> picture file /r", 8192)]
TARGET_IR = {"pcx-8192": 12, "v2f-8192": 20}
SHOWN_IR = {"v2r-8192"}  # in the targets table, with no target


def callgrind_tables(res, verdicts):
    out = ["## Instructions (callgrind, whole process)", "",
           "| conversion | size | instructions | per pixel |", "|---|---|---|---|"]
    details = []
    for name, label, side in CALLGRIND_RUNS:
        path = f"{res}/cg-{name}.txt"
        if not os.path.exists(path):
            continue
        total = callgrind_total(path)
        per_pixel = total / side / side
        out.append(f"| {label} | {side}x{side} | {total:,} | {per_pixel:.2f} |")
        if name in TARGET_IR:
            verdicts.append((f"{label} at 8192^2: at most {TARGET_IR[name]} instructions/pixel",
                             f"{per_pixel:.2f}", per_pixel <= TARGET_IR[name]))
        elif name in SHOWN_IR:
            verdicts.append((f"{label} at 8192^2: instructions/pixel", f"{per_pixel:.2f}", None))
        details += ["", f"{label}, {side}x{side}: top functions (self instructions per pixel)", ""]
        for ir, function in top_functions(path):
            details.append(f"    {ir / side / side:7.2f}  {function}")
    return out + details


def scale_table(res, verdicts):
    path = f"{res}/scale.csv"
    if not os.path.exists(path):
        return []
    runs = {}
    with open(path) as f:
        for row in csv.DictReader(f):
            runs.setdefault((row["conversion"], int(row["side"])), []).append(row)
    out = ["## Growth (whole process)", "",
           "Time: hyperfine median after a warm-up, of 10 runs up to 2048^2, 5 at 4096^2 and 8192^2, "
           "3 at 16384^2 (CPU: their mean). Deviations are from the median per-pixel figure over 4 to 256 M pixels. "
           "Beyond start-up: the wall time less that of a 16x16 run of the same conversion (the startup step), "
           "per pixel, and its deviations from their median over 1 to 256 M pixels.", "",
           "| conversion | pixels | wall | wall ns/px | dev | CPU ns/px | dev | beyond start-up ns/px | dev "
           "| peak RSS | RSS - pixel memory |",
           "|---|---|---|---|---|---|---|---|---|---|---|"]
    fixed = {}
    startup = f"{res}/startup.json"
    if os.path.exists(startup):
        fixed = {r["command"]: r["median"] for r in load_json(startup)["results"]}
    for conversion, label in (("pcx", "picture file -> PCX"), ("v2f", "version 2 -> /f")):
        figures = {}
        for side in sorted(s for c, s in runs if c == conversion):
            rows = runs[(conversion, side)]
            wall = statistics.median(float(r["wall_s"]) for r in rows)
            cpu = statistics.median(float(r["cpu_s"]) for r in rows)
            rss = max(int(r["maxrss_kb"]) for r in rows) * 1024
            figures[side] = (wall, wall / side / side * 1e9, cpu / side / side * 1e9, rss)
        in_range = [s for s in figures if s * s >= 4 * MIB]
        worst = {1: 0.0, 2: 0.0}
        reference = {k: statistics.median(figures[s][k] for s in in_range) for k in (1, 2)} if in_range else {}
        worst_extra = 0.0
        beyond = {s: (figures[s][0] - fixed[conversion]) / s / s * 1e9 for s in figures} if conversion in fixed else {}
        beyond_reference = statistics.median(beyond.values()) if beyond else 0
        for side, (wall, wall_ns, cpu_ns, rss) in figures.items():
            pixels = side * side  # one 8-bit plane in both conversions
            extra = (rss - pixels) / MIB
            worst_extra = max(worst_extra, extra)
            dev = {1: "", 2: ""}
            if side in in_range:
                for k, ns in ((1, wall_ns), (2, cpu_ns)):
                    d = ns / reference[k] - 1
                    worst[k] = max(worst[k], abs(d))
                    dev[k] = f"{d * 100:+.1f} %"
            beyond_cells = "| "
            if beyond:
                d = beyond[side] / beyond_reference - 1
                beyond_cells = f"{beyond[side]:.2f} | {d * 100:+.1f} %"
            out.append(f"| {label} | {pixels / MIB:.0f} M | {wall:.3f} s | {wall_ns:.2f} | {dev[1]} | "
                       f"{cpu_ns:.2f} | {dev[2]} | {beyond_cells} | {rss / MIB:.1f} MiB | {extra:+.1f} MiB |")
        if in_range:
            for k, what in ((1, "wall"), (2, "CPU")):
                verdicts.append((f"{label}: {what} time per pixel within +-30 % from 4 to 256 M pixels",
                                 f"worst {worst[k] * 100:.1f} %", worst[k] <= 0.30))
        verdicts.append((f"{label}: peak memory at most pixel memory + 16 MiB",
                         f"worst {worst_extra:+.1f} MiB", worst_extra <= 16))
    return out


def repeat_table(res):
    """Spread of many runs at 4 M pixels, and the fixed cost of a tiny run."""
    path, startup = f"{res}/repeat-2048.json", f"{res}/startup.json"
    if not os.path.exists(path):
        return []
    out = ["## Repeated runs at 2048x2048 (hyperfine -N, 3 warm-up runs, then 30)", "",
           "| conversion | median | quartiles | min - max | median ns/px |", "|---|---|---|---|---|"]
    for r in load_json(path)["results"]:
        t = sorted(r["times"])
        q1, _, q3 = statistics.quantiles(t, n=4)
        out.append(f"| {r['command']} | {r['median'] * 1e3:.2f} ms | {q1 * 1e3:.2f} - {q3 * 1e3:.2f} ms | "
                   f"{t[0] * 1e3:.2f} - {t[-1] * 1e3:.2f} ms | {r['median'] / 2048 / 2048 * 1e9:.3f} |")
    if os.path.exists(startup):
        cells = [f"{r['command']} {r['median'] * 1e3:.2f} ms" for r in load_json(startup)["results"]]
        out += ["", "Start-up (16x16 picture, median of 200 runs): " + ", ".join(cells) + "."]
    return out


def micro_table(res):
    path = f"{res}/micro.json"
    if not os.path.exists(path):
        return []
    out = ["## Microbenchmarks (Google Benchmark, 1024-pixel rows or 1024x1024 data)", "",
           "| benchmark | time per iteration | throughput |", "|---|---|---|"]
    for b in load_json(path)["benchmarks"]:
        rate = ""
        if "bytes_per_second" in b:
            rate = f"{1e9 / b['bytes_per_second']:.2f} ns/byte"
        elif "items_per_second" in b:
            rate = f"{1e9 / b['items_per_second']:.2f} ns/pixel"
        out.append(f"| {b['name']} | {b['real_time']:.1f} {b['time_unit']} | {rate} |")
    return out


# The library step's figures, as library.csv names them: label, unit, and a
# test of the target where there is one.
LIBRARY_FIGURES = [
    ("cores", "cores of this machine", "", None),
    ("pcx_program_ms", "8192^2 picture file -> PCX, the program on files (median of 10)", "ms", None),
    ("pcx_library_ms", "8192^2 picture file -> PCX through vmc_decode + vmc_encode in memory (median of 10)", "ms", None),
    ("pcx_ratio", "8192^2 picture file -> PCX, library in memory / program on files", "", ("at most 0.6", lambda v: v <= 0.6)),
    ("png_cold_us", "320x200 picture file -> PNG in process, cold (first call, median of 30 processes)", "us",
     None),
    ("png_warm_us", "320x200 picture file -> PNG in process, warmed (median of 2,000 calls)", "us", ("at most 50 us", lambda v: v <= 50)),
    ("png_encode_us", "320x200 PNG encoding alone, warmed", "us", None),
    ("folder_pcx_8_speedup", "folder's screens to PCX, 8 threads over 1", "x", ("at least 6", lambda v: v >= 6)),
    ("folder_png_8_speedup", "folder's screens to PNG, 8 threads over 1", "x", ("at least 6", lambda v: v >= 6)),
    ("peak_png_kb", "peak memory, picture file -> PNG at 8192^2", "kB", ("at most 8 MiB", lambda v: v <= 8192)),
    ("peak_gif_kb", "peak memory, picture file -> GIF at 8192^2", "kB", ("at most 8 MiB", lambda v: v <= 8192)),
    ("peak_tif_kb", "peak memory, picture file -> TIFF at 8192^2", "kB", ("at most 8 MiB", lambda v: v <= 8192)),
    ("ir_pcx_drawing", "instructions/pixel beyond start-up, PCX, drawing", "", None),
    ("ir_f_drawing", "instructions/pixel beyond start-up, /f, drawing", "", ("at most 5", lambda v: v <= 5)),
    ("ir_r_drawing", "instructions/pixel beyond start-up, /r, drawing", "", ("at most 8", lambda v: v <= 8)),
    ("ir_pcx_bands", "instructions/pixel beyond start-up, PCX, bands", "", None),
    ("ir_f_bands", "instructions/pixel beyond start-up, /f, bands", "", ("at most 5", lambda v: v <= 5)),
    ("ir_r_bands", "instructions/pixel beyond start-up, /r, bands", "", ("at most 8", lambda v: v <= 8)),
    ("startup_ratio", "16x16 run against /bin/true (interleaved medians)", "x", ("at most 1.5", lambda v: v <= 1.5)),
]


def library_table(res, verdicts):
    path = f"{res}/library.csv"
    if not os.path.exists(path):
        return []
    with open(path) as f:
        values = {row["figure"]: row["value"] for row in csv.DictReader(f)}
    out = ["## The C library side by side with the program (library step)", "",
           "| figure | value |", "|---|---|"]
    for key, label, unit, target in LIBRARY_FIGURES:
        if key not in values:
            continue
        out.append(f"| {label} | {values[key]} {unit} |")
        if target is not None:
            verdicts.append((f"{label}: {target[0]}", values[key], target[1](float(values[key]))))
    threads = sorted({k for k in values if k.startswith("folder_") and k.endswith("_ms") and "_cpu" not in k})
    if threads:
        out += ["", "| folder job in one process | " + " | ".join(k[7:-3] for k in threads) + " |",
                "|---|" + "---|" * len(threads),
                "| ms | " + " | ".join(values[k] for k in threads) + " |",
                "| speed-up | " + " | ".join(values[k[:-3] + "_speedup"] for k in threads) + " |",
                "| CPU ms | " + " | ".join(values.get(k[:-3] + "_cpu_ms", "-") for k in threads) + " |"]
    return out


def python_table(res, verdicts):
    path = f"{res}/python.json"
    if not os.path.exists(path):
        return []
    r = load_json(path)
    out = [f"## The Python module (Python {r['python']}, Pillow {r['pillow']}; medians, one of each a round)", "",
           "| figure | ours | reference | ratio |", "|---|---|---|---|"]
    for s in r["screens"]:
        ratio = s["plugin_ms"] / s["pillow_png_ms"]
        out.append(f"| Image.open(st).load(), {s['name']} {s['size'][0]}x{s['size'][1]}, against "
                   f"Image.open(png).load() | {s['plugin_ms']:.3f} ms | {s['pillow_png_ms']:.3f} ms | {ratio:.2f} |")
        verdicts.append((f"Pillow load of a {s['name']} screen: at most Pillow's PNG", f"{ratio:.2f}", ratio <= 1))
    g = r["large"]
    ratio = g["module_ms"] / g["capi_ms"]
    out.append(f"| vmconvrt.decode of {os.path.basename(g['path'])}, against the C interface | "
               f"{g['module_ms']:.1f} ms | {g['capi_ms']:.1f} ms | {ratio:.3f} |")
    verdicts.append(("vmconvrt.decode at 8192^2: at most 1.2 x the C interface", f"{ratio:.3f}", ratio <= 1.2))
    return out


def gifsize_table(res, verdicts):
    path = f"{res}/gifsize.txt"
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = [line.split() for line in f if line.strip()]
    names = next(line[2:] for line in lines if line[0] == "columns:")
    rows = [line for line in lines if line[0] != "columns:"]
    out = ["## GIF sizes against Pillow's (bytes; Pillow interlaces unless told not to)", "",
           "| picture | " + " | ".join(names) + " | vmconvrt / Pillow | vmconvrt / Pillow flat |",
           "|---|" + "---|" * (len(names) + 2)]
    for row in rows:
        sizes = [int(v) for v in row[1:]]
        ours, pillow, flat = sizes[0], sizes[-2], sizes[-1]
        out.append(f"| {row[0]} | " + " | ".join(f"{v:,}" for v in sizes) +
                   f" | {ours / pillow:.3f} | {ours / flat:.3f} |")
        if row[0] == "rects":
            verdicts.append(("GIF of the rectangles at 8192^2: no larger than Pillow's", f"{ours / pillow:.3f}",
                             ours <= pillow))
    timing = f"{res}/gifsize-time.json"
    if os.path.exists(timing):
        medians = {r["command"]: r["median"] for r in load_json(timing)["results"]}
        out += ["", "Picture file -> GIF of the rectangles (median of 5): " +
                ", ".join(f"{name} {median:.3f} s" for name, median in medians.items()) + "."]
    return out


def gifread_table(res):
    path = f"{res}/gifread.txt"
    if not os.path.exists(path):
        return []
    names = {"bitmap": "2 colours (1 bit)", "cga4": "4 colours (2 bits)", "picture": "256 colours (8 bits)"}
    out = ["## Reading GIFs of 16384^2 into picture files (median of 3 runs)", "",
           "| GIF | program | GIF bytes | wall | CPU | peak |", "|---|---|---|---|---|---|"]
    with open(path) as f:
        for line in f:
            kind, program, size, wall, cpu, peak = line.split()
            out.append(f"| {names.get(kind, kind)} | {program} | {int(size):,} | {float(wall):.3f} s | "
                       f"{float(cpu):.3f} s | {int(peak) / 1024:.1f} MiB |")
    return out


def main():
    res = sys.argv[1] if len(sys.argv) > 1 else "/tmp/vmconvrt-bench/results"
    verdicts = []
    sections = [timing_tables(res, verdicts) if sides_of(res, "pcx") else [],
                callgrind_tables(res, verdicts), scale_table(res, verdicts), repeat_table(res),
                library_table(res, verdicts), micro_table(res), python_table(res, verdicts),
                gifsize_table(res, verdicts), gifread_table(res)]
    body = []
    for section in sections:
        if section:
            body += section + [""]
    head = ["## Targets", "", "| target | figure | met |", "|---|---|---|"]
    met = {True: "yes", False: "NO", None: "(no target)"}
    head += [f"| {t} | {figure} | {met[ok]} |" for t, figure, ok in verdicts]
    print("\n".join(head + [""] + body))


if __name__ == "__main__":
    main()
