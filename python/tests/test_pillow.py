"""The Pillow plugin with the real Pillow: old pictures open as Pillow shows
the program's PNG of them, save as the program writes, and fail as Pillow
users expect."""

import io
import os
import random
import struct
import subprocess
import unittest

from PIL import Image, UnidentifiedImageError

import support
import vmconvrt
import vmconvrt.pillow


def rgb_of(path):
    with Image.open(path) as im:
        return im.size, im.convert("RGB").tobytes()


class Opening(unittest.TestCase):
    def test_every_layout_shows_as_pillow_shows_the_programs_png(self):
        for name, layout in support.corpus().items():
            with self.subTest(name=name):
                support.run_program(name, "shown.png")
                with Image.open(support.path(name)) as im:
                    kind = vmconvrt.pillow.V2 if name.endswith(".pic") else vmconvrt.pillow.PICTURE
                    self.assertEqual((im.format, im.mode), (kind, "P"))
                    self.assertIsNotNone(im.tile)  # nothing decoded yet
                    announced = im.palette.palette
                    decoded = vmconvrt.decode(support.read(name))
                    self.assertEqual(im.size, (decoded.width, decoded.height))
                    self.assertEqual(bytes(announced), decoded.palette)
                    self.assertEqual(len(decoded.palette) // 3, {"8bit": 256, "4plane": 16, "1bit": 2,
                                                                 "2bit": 4}[layout])
                self.assertEqual(rgb_of(support.path(name)), rgb_of(support.path("shown.png")))

    def test_a_file_object_opens_too_and_the_registrations_are_pillows(self):
        support.corpus()
        with Image.open(io.BytesIO(support.read("ega10-packed.st"))) as im:
            self.assertEqual(im.size, (64, 40))
            im.load()
        self.assertEqual(Image.EXTENSION[".pic"], vmconvrt.pillow.V2)
        self.assertEqual(Image.EXTENSION[".st"], vmconvrt.pillow.PICTURE)
        self.assertEqual(Image.MIME[vmconvrt.pillow.PICTURE], "image/x-vellumark-picture")
        self.assertEqual(Image.MIME[vmconvrt.pillow.V2], "image/x-vellumark-v2")

    def test_a_thumbnail_of_a_screen(self):
        subprocess.run([support.VMGEN, "picture", support.path("screen.st"), "640", "480"], check=True)
        with Image.open(support.path("screen.st")) as im:
            self.assertIsNone(im.draft("P", (160, 120)))  # no reduced decoding, as for most formats
            im.thumbnail((128, 128))
            self.assertEqual((im.size, im.mode), ((128, 96), "P"))
            self.assertEqual(len(im.tobytes()), 128 * 96)

    def test_a_pgm_that_begins_with_p2_is_still_pillows(self):
        path = support.write("grey.pgm", b"P2\n3 2\n255\n0 64 128\n255 10 20\n")
        with Image.open(path) as im:
            self.assertEqual((im.format, im.size), ("PPM", (3, 2)))


class Failing(unittest.TestCase):
    def test_what_is_no_picture_is_unidentified(self):
        support.corpus()
        picture = support.read("vga13.st")
        cases = {
            "text.txt": b"neither picture nor anything else Pillow knows\n",
            "short.pic": b"\xEF\xBE\0",
            "empty.st": b"",
        }
        for name, data in cases.items():
            with self.subTest(name=name), self.assertRaises(UnidentifiedImageError):
                Image.open(support.write(name, data))

    def test_damaged_pictures_fail_with_the_programs_message(self):
        support.corpus()
        picture = support.read("vga13-packed.st")
        # The pixels cut short fail at load(); a header that shows the damage at open.
        for name, data, at_load in (("cut.st", picture[:300], False), ("cut.pic", support.read("house.pic")[:60], True),
                                    ("no-map.st", picture[:2] + struct.pack("<H", 1) + picture[4:], False)):
            with self.subTest(name=name):
                path = support.write(name, data)
                with self.assertRaises(vmconvrt.Error) as caught:
                    with Image.open(path) as im:
                        self.assertTrue(at_load)
                        im.load()
                self.assertEqual(caught.exception.status, "format")
                self.assertTrue(str(caught.exception).endswith(f"input file {path}."), str(caught.exception))

    def test_a_layout_no_display_has_is_refused(self):
        support.corpus()
        data = bytearray(support.read("vga13.st"))
        image_at = struct.unpack_from("<I", data, 6)[0]
        data[image_at + 12:image_at + 14] = b"\2\1"  # two planes of one bit, in the bytes of one of eight
        with self.assertRaises(vmconvrt.Error) as caught:
            Image.open(support.write("planes.st", data))
        self.assertEqual((caught.exception.status, str(caught.exception)), ("unsupported", "unknown image format"))
        with self.assertRaises(vmconvrt.Error) as caught:
            vmconvrt.decode(bytes(data))
        self.assertEqual((caught.exception.status, str(caught.exception)), ("unsupported", "unknown image format"))


class Saving(unittest.TestCase):
    def test_a_resave_gives_the_programs_bytes(self):
        for name in support.corpus():
            with self.subTest(name=name):
                expected = support.run_program(name, "program.st")
                with Image.open(support.path(name)) as im:
                    im.save(support.path("plugin.st"))
                self.assertEqual(support.read("plugin.st"), expected)

    def test_palette_pngs_save_as_the_program_converts_them(self):
        support.corpus()
        pngs = []
        for layout in support.LAYOUTS:
            support.run_program(f"{layout}.st", f"{layout}.png")
            pngs.append(f"{layout}.png")
        with Image.open(support.path("vga13.png")) as im:  # Pillow's own palette PNGs, 16 and 200 colours
            for colours in (16, 200):
                im.convert("RGB").quantize(colours).save(support.path(f"pillow-{colours}.png"))
                pngs.append(f"pillow-{colours}.png")
        for png in pngs:
            with self.subTest(png=png):
                expected = support.run_program(png, "program.st")
                with Image.open(support.path(png)) as im:
                    self.assertEqual(im.mode, "P")
                    im.save(support.path("plugin.st"))
                self.assertEqual(support.read("plugin.st"), expected)

    def saved(self, im, **options):
        im.save(support.path("saved.st"), **options)
        return vmconvrt.decode(support.read("saved.st"))

    def test_each_mode_takes_the_layout_its_colours_need(self):
        grey = Image.frombytes("L", (16, 16), bytes(range(256)))
        picture = self.saved(grey)
        self.assertEqual((picture.layout, picture.indices), ("8bit", bytes(range(256))))
        self.assertEqual(picture.palette[3 * 130:3 * 131], bytes([130 >> 2 << 2 | 130 >> 6] * 3))

        bits = Image.frombytes("L", (9, 3), bytes(random.Random(1).choice((0, 255)) for _ in range(27)))
        picture = self.saved(bits.convert("1"))
        self.assertEqual((picture.layout, picture.palette), ("1bit", b"\0\0\0\xFF\xFF\xFF"))
        self.assertEqual(picture.indices, bits.tobytes().replace(b"\xFF", b"\1"))

        colours = [(255, 0, 0), (0, 0, 255), (0, 255, 0)]
        pixels = [colours[(x * x + y) % 3] for y in range(5) for x in range(7)]
        for mode in ("RGB", "RGBA"):
            with self.subTest(mode=mode):
                im = Image.new("RGB", (7, 5))
                im.putdata(pixels)
                picture = self.saved(im.convert(mode))
                self.assertEqual(picture.layout, "2bit")
                self.assertEqual(picture.palette[:9], bytes(sum(colours, ())))  # as the pixels show them
                self.assertEqual(rgb_of(support.path("saved.st")), (im.size, im.tobytes()))

        for entries, layout in ((2, "1bit"), (3, "2bit"), (4, "2bit"), (5, "4plane"), (16, "4plane"),
                                (17, "8bit"), (256, "8bit")):
            with self.subTest(entries=entries):
                im = Image.new("P", (4, 4))
                im.putpalette(bytes(i % 256 for i in range(3 * entries)))
                self.assertEqual(self.saved(im).layout, layout)

    def test_an_index_past_the_palette_widens_the_layout_and_layout_chooses(self):
        im = Image.frombytes("P", (2, 2), bytes([0, 1, 2, 9]))
        im.putpalette(bytes(6))
        self.assertEqual(self.saved(im).layout, "4plane")
        self.assertEqual(self.saved(im, layout="8bit").layout, "8bit")

    def test_too_many_colours_are_reduced_as_the_program_reduces_them(self):
        im = Image.frombytes("RGB", (30, 10), bytes(b for i in range(300) for b in (i % 256, i // 256, 9)))
        im.save(support.path("many.png"))
        for options, program_options in (({}, ()), ({"colors": 16, "dither": False}, ("--colors=16", "--dither=none"))):
            with self.subTest(options=options):
                im.save(support.path("many.st"), **options)
                expected = support.run_program("many.png", "program.st", *program_options)
                self.assertEqual(support.read("many.st"), expected)

    def test_other_modes_are_refused(self):
        with self.assertRaises(OSError):
            Image.new("CMYK", (2, 2)).save(support.path("cmyk.st"))


if __name__ == "__main__":
    unittest.main()
