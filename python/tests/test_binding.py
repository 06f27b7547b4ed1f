"""The module over libvmconvrt: the program's bytes for every conversion, its
messages with the library's statuses, bytes-like inputs, progress, threads."""

import array
import mmap
import os
import re
import struct
import subprocess
import sys
import threading
import unittest
import zlib

import support
import vmconvrt

FORMATS = ("st", "pcx", "png", "gif", "tif")


def inputs():
    """Every kind the library reads: the corpus, and PCX, PNG and GIF as the program writes them."""
    names = dict(support.corpus())
    for source, target in (("vga13.st", "in.pcx"), ("ega10-packed.st", "in.png"), ("cga4.st", "in.gif")):
        support.run_program(source, target)
        names[target] = support.LAYOUTS[source.split(".")[0].split("-")[0]]
    return names


def program_message(name, *options):
    """What the program prints last for a failed conversion of name (after
    the old program's own dialogue, if it showed one)."""
    if os.path.exists(support.path("failed-output.st")):
        os.remove(support.path("failed-output.st"))
    run = subprocess.run([support.PROGRAM, *options, name, "failed-output.st"], cwd=support.WORK,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert run.returncode != 0, name
    return run.stderr.decode().rstrip("\n")


class Conversions(unittest.TestCase):
    def test_every_input_into_every_format_gives_the_programs_bytes(self):
        for name, layout in inputs().items():
            data = support.read(name)
            for colors in (256, 16) if name.endswith(".pic") else (None,):
                picture = vmconvrt.decode(data, colors=colors)
                self.assertEqual(picture.layout, "4plane" if colors == 16 else layout, name)
                self.assertEqual(len(picture.indices), picture.width * picture.height)
                for format in FORMATS:
                    with self.subTest(input=name, colors=colors, format=format):
                        option = "/r" if colors == 16 else "/f"
                        expected = support.run_program(name, f"out.{format}", option)
                        self.assertEqual(vmconvrt.encode(picture, format), expected)

    def test_every_kind_is_identified(self):
        support.corpus()
        cases = {"house.pic": "v2", "vga13.st": "picture"}
        for format, kind in (("pcx", "pcx"), ("png", "png"), ("gif", "gif"), ("tif", "tiff")):
            cases[f"out.{format}"] = kind
            support.run_program("vga13.st", f"out.{format}")
        for name, kind in cases.items():
            self.assertEqual(vmconvrt.identify(support.read(name)), kind, name)
        self.assertIsNone(vmconvrt.identify(b"just some text, not a picture"))
        self.assertIsNone(vmconvrt.identify(b"\xEF\xBE"))  # too short to tell

    def test_a_new_picture_keeps_its_indices_and_its_palette_as_six_bit_levels(self):
        palette = bytes([0, 0, 0, 255, 255, 255, 8, 130, 251, 3, 4, 5])
        picture = vmconvrt.Picture(4, 2, "2bit", bytes([0, 1, 2, 3, 3, 2, 1, 0]), palette)
        back = vmconvrt.decode(vmconvrt.encode(picture, "png"))
        self.assertEqual((back.width, back.height, back.layout), (4, 2, "2bit"))
        self.assertEqual(back.indices, picture.indices)
        self.assertEqual(back.palette, bytes([0, 0, 0, 255, 255, 255, 8, 130, 251, 0, 4, 4]))

    def test_the_version_is_the_programs(self):
        run = subprocess.run([support.PROGRAM, "--version"], stdout=subprocess.PIPE, check=True)
        self.assertRegex(vmconvrt.__version__, r"^\d+\.\d+\.\d+$")
        self.assertIn(vmconvrt.__version__, run.stdout.decode())


class Inputs(unittest.TestCase):
    def test_any_bytes_like_object_is_read_in_place(self):
        data = support.read(next(iter(support.corpus())))
        expected = vmconvrt.decode(data)
        padded = b"--" + data + b"--"
        with open(support.path("house.pic"), "rb") as file, \
                mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            for given in (bytearray(data), memoryview(data), memoryview(padded)[2:-2],
                          array.array("B", data), mapped):
                with self.subTest(kind=type(given).__name__):
                    self.assertEqual(vmconvrt.decode(given).indices, expected.indices)

    def test_paths_and_scattered_buffers_are_refused(self):
        with self.assertRaises(TypeError):
            vmconvrt.decode(support.path("house.pic"))
        with self.assertRaises((BufferError, TypeError)):
            vmconvrt.decode(memoryview(bytes(100))[::2])
        with self.assertRaises(TypeError):
            vmconvrt.identify(None)


class Failures(unittest.TestCase):
    def assertFails(self, status, message, call, *arguments, **options):
        with self.assertRaises(vmconvrt.Error) as caught:
            call(*arguments, **options)
        self.assertEqual(caught.exception.status, status)
        if isinstance(message, re.Pattern):
            self.assertRegex(str(caught.exception), message)
        else:
            self.assertEqual(str(caught.exception), message)
        self.assertIsInstance(caught.exception, OSError)
        return caught.exception

    def test_read_failures_give_the_programs_message(self):
        support.corpus()
        house = support.read("house.pic")
        cut = support.read("vga13-packed.st")[:200]
        cases = [  # file, its bytes, the status, the program's options
            ("junk.bin", b"nothing that any reader knows" * 4, "format", ()),
            ("cut.st", cut, "format", ()),
            ("cut.pic", house[:40], "format", ()),
            ("big.pic", house, "limit", ("--max-pixels=1000",)),
        ]
        for name, data, status, options in cases:
            with self.subTest(name=name):
                support.write(name, data)
                max_pixels = 1000 if options else None
                printed = program_message(name, *options)
                error = self.assertFails(status, re.compile("."), vmconvrt.decode, data,
                                         max_pixels=max_pixels, name=name)
                self.assertTrue(printed.endswith(str(error)), (printed, str(error)))
        self.assertFails("format", "Could not identify file input.", vmconvrt.decode, b"")

    def test_a_colour_png_of_too_many_colours_is_reduced_as_the_program_reduces_it(self):
        width, height = 20, 20  # 400 colours
        rgb = bytes(b for i in range(width * height) for b in (i % 256, i // 256, 7))
        png = _rgb_png(width, height, rgb)
        support.write("colours.png", png)
        picture = vmconvrt.decode(png, name="colours.png")
        self.assertEqual((picture.layout, picture.report.colors_found), ("8bit", 400))
        self.assertIn(picture.report.colors_reduced, range(1, 257))
        self.assertEqual(vmconvrt.encode(picture, "st"), support.run_program("colours.png", "out.st"))

    @unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""), "the sanitizers need more address space")
    def test_memory_that_runs_out_is_the_memory_status(self):
        support.corpus()
        header = bytearray(support.read("house.pic")[:64])
        struct.pack_into("<HH", header, 9, 65535, 65535)  # 4 GiB of pixels, in 1 GiB of address space
        script = ("import resource, sys, vmconvrt\n"
                  "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
                  "try:\n"
                  "    vmconvrt.decode(sys.stdin.buffer.read(), max_pixels=1 << 33)\n"
                  "except vmconvrt.Error as error:\n"
                  "    print(error.status, str(error))\n")
        run = subprocess.run([sys.executable, "-c", script], input=bytes(header), stdout=subprocess.PIPE,
                             check=True)
        self.assertEqual(run.stdout.decode(), "memory out of memory.\n")

    def test_what_cannot_be_done_is_refused(self):
        tiny = vmconvrt.Picture(1, 1, "2bit", b"\3", b"\0" * 12)
        cases = [
            ("unsupported", "cannot write a picture of 0 x 3 pixels as PNG.",
             vmconvrt.encode, vmconvrt.Picture(0, 3, "8bit", b"", b""), "png"),
            ("argument", "an index is more than the layout holds.",
             vmconvrt.encode, vmconvrt.Picture(1, 1, "1bit", b"\2", b""), "st"),
            ("argument", re.compile("no such format"), vmconvrt.encode, tiny, "jpeg"),
            ("argument", re.compile("colors is 2, 4, 16 or 256"), vmconvrt.decode, b"", 8),
        ]
        for status, message, call, *arguments in cases:
            with self.subTest(message=message):
                self.assertFails(status, message, call, *arguments)
        for layout, indices, palette in (("9bit", b"\0", b""), ("8bit", b"\0\0", b""), ("8bit", b"\0", b"\0")):
            with self.subTest(layout=layout, indices=indices, palette=palette):
                self.assertFails("argument", re.compile("."), vmconvrt.Picture, 1, 1, layout, indices, palette)


class Today(unittest.TestCase):
    """Pictures of today: the layout asked for, colours reduced and said, frames."""

    def test_the_layout_the_reduction_and_the_frames_are_the_programs(self):
        from PIL import Image
        import io
        photo = Image.new("RGB", (64, 48))
        photo.putdata([(x * 4, y * 5, (x * y) % 256) for y in range(48) for x in range(64)])
        data = io.BytesIO()
        photo.save(data, "BMP")
        data = data.getvalue()
        whole = vmconvrt.decode(data)
        self.assertEqual(whole.layout, "8bit")
        self.assertEqual(whole.report.colors_reduced, 256)
        self.assertGreater(whole.report.colors_found, 256)
        sixteen = vmconvrt.decode(data, colors=16, dither=False)
        self.assertEqual((sixteen.layout, sixteen.report.colors_reduced), ("4plane", 16))
        with open(os.path.join(support.WORK, "photo.bmp"), "wb") as out:
            out.write(data)
        written = support.run_program("photo.bmp", "photo-16.st", "--colors=16", "--dither=none")
        self.assertEqual(vmconvrt.encode(sixteen, "st"), written)
        frames = [Image.new("RGB", (4, 4), colour) for colour in ((255, 0, 0), (0, 0, 255))]
        animation = io.BytesIO()
        frames[0].save(animation, "WEBP", save_all=True, append_images=frames[1:], lossless=True)
        second = vmconvrt.decode(animation.getvalue(), frame=1)
        self.assertEqual((second.report.frames, second.report.frame), (2, 1))
        self.assertEqual(vmconvrt.identify(data), "bmp")


class Progress(unittest.TestCase):
    def setUp(self):
        support.corpus()
        self.house = support.read("house.pic")

    def test_progress_counts_the_rows_and_may_cancel(self):
        seen = []
        vmconvrt.decode(self.house, progress=lambda done, rows: seen.append((done, rows)))
        self.assertEqual(seen, [(y, 200) for y in range(200)])
        with self.assertRaises(vmconvrt.Error) as caught:
            vmconvrt.decode(self.house, progress=lambda done, rows: done == 50)
        self.assertEqual(caught.exception.status, "cancelled")

    def test_an_exception_in_progress_stops_the_reading_and_reaches_the_caller(self):
        calls = []

        def progress(done, rows):
            calls.append(done)
            if done == 10:
                raise KeyError("stop here")

        with self.assertRaises(KeyError):
            vmconvrt.decode(self.house, progress=progress)
        self.assertEqual(calls[-1], 10)


class Threads(unittest.TestCase):
    def test_four_threads_decoding_at_once_give_the_bytes_of_one(self):
        subprocess.run([support.VMGEN, "picture", support.path("large.st"), "1500", "1100", "--packed",
                        "--noise", "9"], check=True)
        data = support.read("large.st")
        expected = vmconvrt.decode(data)
        expected_png = vmconvrt.encode(expected, "png")  # of one thread, before the others
        results, failures = [], []

        def work():
            try:
                for _ in range(5):
                    results.append(vmconvrt.decode(data).indices == expected.indices)
                    results.append(vmconvrt.encode(expected, "png") == expected_png)
            except BaseException as error:  # reported by the main thread
                failures.append(error)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        self.assertEqual(results, [True] * 40)


def _rgb_png(width, height, rgb):
    """A colour PNG of our own: signature, IHDR, one IDAT, IEND."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    unittest.main()
