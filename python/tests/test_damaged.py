"""Damaged inputs through the module and through Pillow: each gives a
picture or raises, and the interpreter lives on. Run under the sanitizers'
build of the library too (the library's memory errors then end the run)."""

import glob
import io
import os
import random
import unittest
import warnings

from PIL import Image

import support
import vmconvrt
import vmconvrt.pillow

DAMAGED = 2000
# Pillow's refusal of a size (DecompressionBombError) is one too.
REFUSALS = (OSError, Image.DecompressionBombError)
OURS = [vmconvrt.pillow.V2, vmconvrt.pillow.PICTURE]


def seeds():
    for name in support.corpus():
        yield support.read(name)
    for kind in ("v2", "picture", "pcx", "png", "gif"):
        for path in sorted(glob.glob(os.path.join(support.SOURCE_DIR, "fuzz", "corpus", kind, "*"))):
            with open(path, "rb") as file:
                yield file.read()


def damage(data, rng):
    """One of the ways files get damaged: cut, bytes changed (often in the
    header), a stretch lost or repeated, a field set to its largest value."""
    data = bytearray(data)
    way = rng.randrange(5)
    if way == 0 or not data:
        return bytes(data[:rng.randrange(len(data) + 1)])
    if way == 1:
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(min(len(data), 64)) if rng.random() < 0.6 else rng.randrange(len(data))
            data[at] = rng.randrange(256)
    elif way == 2:
        at = rng.randrange(len(data))
        del data[at:at + rng.randint(1, 64)]
    elif way == 3:
        at = rng.randrange(len(data))
        data[at:at] = data[at:at + rng.randint(1, 64)]
    else:
        at = rng.randrange(min(len(data), 40))
        data[at:at + 2] = b"\xFF\xFF"
    return bytes(data)


class Damaged(unittest.TestCase):
    def test_damaged_inputs_raise_and_never_crash(self):
        sources = list(seeds())
        rng = random.Random(2024)
        refused = {"decode": 0, "pillow": 0}
        for i in range(DAMAGED):
            data = damage(sources[i % len(sources)], rng)
            try:
                vmconvrt.decode(data, max_pixels=1 << 24)
            except vmconvrt.Error:
                refused["decode"] += 1
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", Image.DecompressionBombWarning)
                try:
                    with Image.open(io.BytesIO(data), formats=OURS) as im:
                        im.load()
                except REFUSALS:
                    refused["pillow"] += 1
        # Most damage shows; some (a pixel changed) leaves a picture.
        self.assertGreater(refused["decode"], DAMAGED // 4, refused)
        self.assertGreater(refused["pillow"], DAMAGED // 4, refused)


if __name__ == "__main__":
    unittest.main()
