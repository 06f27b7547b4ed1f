"""Vellumark pictures in Pillow. After `import vmconvrt.pillow`:

    Image.open("house.pic")   # format "VELLUMARK2", mode "P", 256 colours
    Image.open("house.st")    # format "VELLUMARK", mode "P"
    img.save("house.st")      # a picture file from "P", "L", "1", "RGB" or "RGBA"

Opening reads the header and the palette through the library, without the
pixels, which are decoded at load(); a damaged picture is refused with the
program's message when the header shows it, else at load().
A saved picture takes the layout its colours need, as a PNG of that many
palette entries would have (2: 1 bit, 4: 2 bits, 16: four planes, else 8
bits); save(..., layout="8bit") chooses one. A colour image of more than
256 colours is reduced as the program reduces it; save(..., colors=16,
dither=False) choose as --colors and --dither do.
"""

import io

from PIL import Image, ImageFile, ImagePalette

import vmconvrt

V2 = "VELLUMARK2"
PICTURE = "VELLUMARK"

_GREY_RAMP = bytes(v for v in range(256) for _ in range(3))
_ONE_BIT = bytes(1 if v else 0 for v in range(256))

# Pillow 10.1 made an image's mode a property over _mode.
_MODE_IS_PROPERTY = isinstance(getattr(Image.Image, "mode", None), property)


def _set_mode(image, mode):
    image._mode = mode
    if not _MODE_IS_PROPERTY:
        image.mode = mode


def _layout_for(colours):
    if colours <= 2:
        return "1bit"
    if colours <= 4:
        return "2bit"
    return "4plane" if colours <= 16 else "8bit"


# ---- Opening ----


def _accept_v2(prefix):
    return vmconvrt.identify(prefix) == "v2"


def _accept_picture(prefix):
    # "P2" opens a PGM too: _open gives it up when no directory is there.
    return vmconvrt.identify(prefix) == "picture"


class _Opened(ImageFile.ImageFile):
    """Size, layout and palette from the library's look at the header; the
    pixels are decoded at load()."""

    def _open(self):
        name = self.filename if isinstance(self.filename, str) and self.filename else "input"
        # Its kind is known: Pillow asked the accept function of its format.
        data = self.fp.read()
        try:
            width, height, layout, palette = vmconvrt.probe(data, colors=256, name=name)
        except vmconvrt.Error as error:
            # "P2" and white space begins a PGM: Pillow's own plugin takes it.
            # Any other damaged picture says so with the program's message.
            if self._kind == "picture" and data[2:3].isspace():
                raise SyntaxError("not a picture file") from error
            raise
        if layout is None:
            raise vmconvrt.Error("unsupported", vmconvrt._UNKNOWN_LAYOUT)
        self._size = (width, height)
        _set_mode(self, "P")
        self.palette = ImagePalette.raw("RGB", palette)
        # The bytes read here are the decoder's: the file is read once.
        self.tile = [(self.format, (0, 0, width, height), 0, (256, name, data))]


class V2ImageFile(_Opened):
    format = V2
    format_description = "Vellumark 2.x picture"
    _kind = "v2"


class PictureImageFile(_Opened):
    format = PICTURE
    format_description = "Vellumark 3.0 picture file"
    _kind = "picture"


class _Decoder(ImageFile.PyDecoder):
    # The file's bytes come with the tile: Pillow need read none for it.
    _pulls_fd = True

    def decode(self, buffer):
        colours, name, data = self.args
        picture = vmconvrt.decode(data, colors=colours, name=name)
        if (picture.width, picture.height) != (self.state.xsize, self.state.ysize):
            raise vmconvrt.Error("format", f"{name}: the picture is not of the size its header gave.")
        self.set_as_raw(picture.indices)
        return -1, 0


# ---- Saving ----

def _picture_of(im, name):
    """The image as a vmconvrt.Picture of the layout its colours need."""
    forced = im.encoderinfo.get("layout")
    if im.mode == "P":
        palette = bytes(im.getpalette("RGB") or b"")[:768]
        highest = im.getextrema()[1] if im.width and im.height else 0
        palette = palette.ljust(3 * (highest + 1), b"\0")
        return vmconvrt.Picture(im.width, im.height, forced or _layout_for(len(palette) // 3),
                                im.tobytes(), palette)
    if im.mode == "L":
        return vmconvrt.Picture(im.width, im.height, forced or "8bit", im.tobytes(), _GREY_RAMP)
    if im.mode == "1":
        indices = im.convert("L").tobytes().translate(_ONE_BIT)
        return vmconvrt.Picture(im.width, im.height, forced or "1bit", indices, b"\0\0\0\xFF\xFF\xFF")
    if im.mode in ("RGB", "RGBA"):
        picture = _colours_of(im, name)
        if forced or picture.layout != _layout_for(len(picture.palette) // 3):
            return vmconvrt.Picture(picture.width, picture.height,
                                    forced or _layout_for(len(picture.palette) // 3),
                                    picture.indices, picture.palette)
        return picture
    raise OSError(f"cannot write mode {im.mode} as {PICTURE}")


def _colours_of(im, name):
    """A colour image through the library's own reader of colour PNGs: the
    colours in the order the pixels first show them, counted as the program
    counts them, and reduced as the program reduces them when more than fit
    (colors= and dither= choose, as for decode)."""
    options = im.encoderinfo  # before saving the PNG replaces it
    png = io.BytesIO()
    im.save(png, "PNG", compress_level=0)
    return vmconvrt.decode(png.getbuffer(), name=name, colors=options.get("colors"),
                           dither=options.get("dither", True))


def _save(im, fp, filename):
    name = filename if isinstance(filename, str) and filename else "output"
    fp.write(vmconvrt.encode(_picture_of(im, name), "st"))


# ---- Registration ----

def _register():
    for name, opener, accept, extension, mime in (
            (PICTURE, PictureImageFile, _accept_picture, ".st", "image/x-vellumark-picture"),
            (V2, V2ImageFile, _accept_v2, ".pic", "image/x-vellumark-v2")):
        Image.register_open(name, opener, accept)
        Image.register_decoder(name, _Decoder)
        Image.register_extensions(name, [extension])
        Image.register_mime(name, mime)
        # Ahead of Pillow's own plugins: the PGM reader would take "P2".
        Image.ID[:] = [name] + [other for other in Image.ID if other != name]
    Image.register_save(PICTURE, _save)


_register()
