"""The pixels of the program's PNGs as Pillow reads them, for the page's
tests: {file name: {"width", "height", "rgba_sha256"}} on standard output."""
import hashlib
import json
import pathlib
import sys

from PIL import Image


def pixels(path):
    with Image.open(path) as image:
        rgba = image.convert("RGBA")
        return {"width": rgba.width, "height": rgba.height,
                "rgba_sha256": hashlib.sha256(rgba.tobytes()).hexdigest()}


folder = pathlib.Path(sys.argv[1])
json.dump({path.name: pixels(path) for path in sorted(folder.glob("*.png"))}, sys.stdout, indent=1)
