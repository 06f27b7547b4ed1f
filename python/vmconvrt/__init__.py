"""The Vellumark picture formats over bytes in memory, through libvmconvrt.

    import vmconvrt
    pic = vmconvrt.decode(open("house.pic", "rb").read())
    png = vmconvrt.encode(pic, "png")

Reads version-2 pictures, picture files, PCX, PNG, GIF, BMP, JPEG, WebP and
TIFF (full-colour pictures reduced into the paint program's layouts); writes
picture files, PCX, PNG, GIF and TIFF with the bytes the vmconvrt program
writes.
The library works without the GIL, so threads convert in parallel.
"""

import ctypes
import os

__all__ = ["Error", "Picture", "Report", "decode", "encode", "identify", "probe", "__version__"]

# A build tree's library (the tests) by VMCONVRT_LIBRARY; installed, by soname.
_lib = ctypes.CDLL(os.environ.get("VMCONVRT_LIBRARY") or "libvmconvrt.so.1")

_STATUS_NAMES = {1: "format", 2: "limit", 3: "memory", 4: "unsupported",
                 5: "cancelled", 6: "argument", 7: "library"}
_IDENTIFIED = {1: "v2", 2: "picture", 3: "pcx", 4: "png", 5: "gif", 6: "tiff", 7: "bmp", 8: "jpeg",
               9: "webp"}
# The names --to and the output extensions know.
_WRITTEN = {"st": 2, "pcx": 3, "pcc": 3, "png": 4, "gif": 5, "tif": 6, "tiff": 6}
_LAYOUTS = {"8bit": 1, "4plane": 2, "1bit": 3, "2bit": 4}
_LAYOUT_NAMES = {code: name for name, code in _LAYOUTS.items()}
_LAYOUT_COLOURS = {"8bit": 256, "4plane": 16, "1bit": 2, "2bit": 4}
_MESSAGE_BYTES = 1024
_UNKNOWN_LAYOUT = "unknown image format"

_Progress = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32)


class _Options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("reduced_colors", ctypes.c_int),
                ("max_pixels", ctypes.c_uint64), ("progress", _Progress),
                ("user", ctypes.c_void_p), ("name", ctypes.c_char_p),
                ("colors", ctypes.c_uint32), ("dither", ctypes.c_int),
                ("background", ctypes.c_uint8 * 3), ("frame", ctypes.c_uint32)]


class _Report(ctypes.Structure):
    _fields_ = [("colors_found", ctypes.c_uint32), ("colors_reduced", ctypes.c_uint32),
                ("transparent", ctypes.c_int), ("frames", ctypes.c_uint32), ("frame", ctypes.c_uint32)]


def _declare(name, restype, *argtypes):
    routine = getattr(_lib, name)
    routine.restype = restype
    routine.argtypes = argtypes
    return routine


_p = ctypes.c_void_p
_size = ctypes.c_size_t
_version = _declare("vmc_version", ctypes.c_char_p)
_identify = _declare("vmc_identify", ctypes.c_int, _p, _size)
_decode = _declare("vmc_decode", ctypes.c_int, _p, _size, ctypes.POINTER(_Options),
                   ctypes.POINTER(_p), ctypes.c_char_p, _size)
_encode = _declare("vmc_encode", ctypes.c_int, _p, ctypes.c_int, ctypes.POINTER(_Options),
                   ctypes.POINTER(_p), ctypes.POINTER(_size), ctypes.c_char_p, _size)
_free = _declare("vmc_free", None, _p)
_width = _declare("vmc_width", ctypes.c_uint32, _p)
_height = _declare("vmc_height", ctypes.c_uint32, _p)
_layout = _declare("vmc_layout", ctypes.c_int, _p)
_palette = _declare("vmc_palette", ctypes.c_uint32, _p, _p)
_indices = _declare("vmc_indices", ctypes.c_int, _p, _p)
_report = _declare("vmc_picture_report", None, _p, ctypes.POINTER(_Report))


class _Header(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint32), ("height", ctypes.c_uint32), ("layout", ctypes.c_int),
                ("entries", ctypes.c_uint32), ("rgb", ctypes.c_uint8 * 768)]


_probe = _declare("vmc_probe", ctypes.c_int, _p, _size, ctypes.POINTER(_Options), ctypes.POINTER(_Header),
                  ctypes.c_char_p, _size)
_picture_new = _declare("vmc_picture_new", ctypes.c_int, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int,
                        _p, _p, ctypes.c_uint32, ctypes.POINTER(_p), ctypes.c_char_p, _size)
_picture_free = _declare("vmc_picture_free", None, _p)

__version__ = _version().decode()


class Error(OSError):
    """A failure of the library: .status names its status ("format", "limit",
    "memory", "unsupported", "cancelled", "argument", "library"), str() is
    the program's message."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status

    def __reduce__(self):
        return type(self), (self.status, str(self))


def _failure(code, message):
    # The program prints its messages with their line end; an exception's text has none.
    text = message.value.decode("utf-8", "replace").rstrip("\n")
    return Error(_STATUS_NAMES.get(code, "format"), text)


# ---- Borrowed buffers ----

# Any bytes-like object's memory, held (so a bytearray cannot move) while
# the library reads it without the GIL.
class _PyBuffer(ctypes.Structure):
    _fields_ = [("buf", _p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", _p), ("strides", _p),
                ("suboffsets", _p), ("internal", _p)]


_PyBUF_SIMPLE = 0
_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = (ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int)
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = (ctypes.POINTER(_PyBuffer),)
_release_buffer.restype = None
# A new bytes object is filled in place before anyone else sees it.
_new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
_new_bytes.argtypes = (_p, ctypes.c_ssize_t)
_new_bytes.restype = ctypes.py_object
_bytes_at = ctypes.pythonapi.PyBytes_AsString
_bytes_at.argtypes = (ctypes.py_object,)
_bytes_at.restype = _p


class _Borrowed:
    """with _Borrowed(data) as (address, size): the bytes of data in place."""

    def __init__(self, data):
        if isinstance(data, str):
            raise TypeError("a bytes-like object is required, not 'str' (a path is not taken: read the file)")
        self._view = _PyBuffer()
        _get_buffer(data, ctypes.byref(self._view), _PyBUF_SIMPLE)

    def __enter__(self):
        return self._view.buf, self._view.len

    def __exit__(self, *exc):
        _release_buffer(ctypes.byref(self._view))


def _blank_bytes(size):
    made = _new_bytes(None, size)
    return made, _bytes_at(made)


# ---- Pictures ----

class Picture:
    """A picture of palette indices: width, height, layout ("8bit", "4plane",
    "1bit", "2bit"), palette (bytes, 3 a colour, 8-bit levels) and indices
    (bytes, width x height, one index a byte, rows top-down)."""

    __slots__ = ("width", "height", "layout", "indices", "palette", "report")

    def __init__(self, width, height, layout, indices, palette):
        if layout not in _LAYOUTS:
            raise Error("argument", f"no such layout: {layout!r} (one of {', '.join(_LAYOUTS)}).")
        self.width = int(width)
        self.height = int(height)
        self.layout = layout
        self.indices = bytes(indices)
        self.palette = bytes(palette)
        self.report = Report()
        if len(self.indices) != self.width * self.height or len(self.palette) % 3 or len(self.palette) > 768:
            raise Error("argument", "the indices are width x height bytes, the palette at most 256 colours "
                        "of 3 bytes.")

    @property
    def colors(self):
        """The colours the layout holds: 256, 16, 2 or 4."""
        return _LAYOUT_COLOURS[self.layout]

    def __repr__(self):
        return (f"<vmconvrt.Picture {self.width}x{self.height} {self.layout}, "
                f"{len(self.palette) // 3} colours>")


def identify(data):
    """The kind of the data from its first 16 bytes: "v2", "picture", "pcx",
    "png", "gif", "tiff", "bmp", "jpeg", "webp", or None."""
    with _Borrowed(data) as (address, size):
        return _IDENTIFIED.get(_identify(address, size))


class Report:
    """What decoding did: colors_found (of a full-colour picture; 0 for a
    palette one), colors_reduced (0 when none were), transparent, frames (in
    the file) and frame (the one read)."""

    __slots__ = ("colors_found", "colors_reduced", "transparent", "frames", "frame")

    def __init__(self, colors_found=0, colors_reduced=0, transparent=False, frames=1, frame=0):
        self.colors_found, self.colors_reduced = colors_found, colors_reduced
        self.transparent, self.frames, self.frame = transparent, frames, frame

    def __repr__(self):
        return (f"Report(colors_found={self.colors_found}, colors_reduced={self.colors_reduced}, "
                f"transparent={self.transparent}, frames={self.frames}, frame={self.frame})")


class _Call:
    """The options of one call, and the exception its progress callback raised."""

    def __init__(self, colors=None, max_pixels=None, progress=None, name=None, dither=True,
                 background=(255, 255, 255), frame=0):
        if colors not in (None, 2, 4, 16, 256):
            raise Error("argument", f"colors is 2, 4, 16 or 256, not {colors!r}.")
        if max_pixels is not None and not 0 < max_pixels < 1 << 64:
            raise Error("argument", "max_pixels is a positive number of pixels.")
        if len(background) != 3 or not all(0 <= level <= 255 for level in background):
            raise Error("argument", f"background is three levels of 0 to 255, not {background!r}.")
        if not 0 <= frame < 1 << 32:
            raise Error("argument", f"frame is a frame's number, 0 for the first, not {frame!r}.")
        self.raised = None
        self.options = _Options(size=ctypes.sizeof(_Options), reduced_colors=colors == 16,
                                max_pixels=max_pixels or 0,
                                name=os.fsencode(name) if name is not None else None,
                                colors=colors or 0, dither=1 if dither else 0,
                                background=(ctypes.c_uint8 * 3)(*background), frame=frame)
        if progress is not None:
            def report(user, rows_done, rows):
                try:
                    return 1 if progress(rows_done, rows) else 0
                except BaseException as raised:  # given to the caller once the library has stopped
                    self.raised = raised
                    return 1
            self.options.progress = _Progress(report)

    def fail(self, code, message):
        if self.raised is not None:
            raise self.raised
        raise _failure(code, message)


def decode(data, colors=None, max_pixels=None, progress=None, name=None, dither=True,
           background=(255, 255, 255), frame=0):
    """A Picture of the data (any bytes-like object). colors=16 reads a
    version-2 picture in 16 colours (/r; None or 256: in 256); for a picture
    of today colors (2, 4, 16, 256) chooses the layout, None keeping a
    palette picture's own and giving any other the smallest that holds its
    colours, else 256, reduced (dithered unless dither is False);
    transparent pixels go on background (RGB); frame chooses the frame of an
    animated picture. max_pixels moves the limit of 2^28; progress(rows_done,
    rows) is called as rows are read and may return True to cancel; name is
    the file the messages name ("input"). pic.report tells what became of
    the colours and frames."""
    call = _Call(colors, max_pixels, progress, name, dither, background, frame)
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    handle = _p()
    with _Borrowed(data) as (address, size):
        code = _decode(address, size, ctypes.byref(call.options), ctypes.byref(handle), message, _MESSAGE_BYTES)
    if code != 0:
        call.fail(code, message)
    try:
        return _picture_of(handle)
    finally:
        _picture_free(handle)


def probe(data, colors=None, max_pixels=None, name=None):
    """(width, height, layout, palette) of what decode would give, read from
    the header of a picture file or a version-2 picture without its pixels;
    other kinds are decoded for it."""
    call = _Call(colors, max_pixels, None, name)
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    header = _Header()
    with _Borrowed(data) as (address, size):
        code = _probe(address, size, ctypes.byref(call.options), ctypes.byref(header), message, _MESSAGE_BYTES)
    if code != 0:
        call.fail(code, message)
    return header.width, header.height, _LAYOUT_NAMES.get(header.layout), bytes(header.rgb[:3 * header.entries])


def _picture_of(handle):
    width, height = _width(handle), _height(handle)
    layout = _LAYOUT_NAMES.get(_layout(handle))
    if layout is None:
        raise Error("unsupported", _UNKNOWN_LAYOUT)  # the program's writers say so too
    rgb = ctypes.create_string_buffer(768)
    entries = _palette(handle, rgb)
    palette = rgb.raw[:3 * entries]
    indices, at = _blank_bytes(width * height)
    _indices(handle, at)
    picture = Picture(width, height, layout, indices, palette)  # bytes() of bytes is no copy
    told = _Report()
    _report(handle, ctypes.byref(told))
    picture.report = Report(told.colors_found, told.colors_reduced, bool(told.transparent), told.frames, told.frame)
    return picture


def encode(picture, format):
    """The bytes of the picture as format: "st", "pcx", "png", "gif" or "tif"
    (also "pcc" and "tiff"), as the program writes them."""
    code = _WRITTEN.get(str(format).lower())
    if code is None:
        raise Error("argument", f"no such format to write: {format!r} (st, pcx, png, gif, tif).")
    message = ctypes.create_string_buffer(_MESSAGE_BYTES)
    handle = _new_handle(picture, message)
    data, size = _p(), _size()
    try:
        status = _encode(handle, code, None, ctypes.byref(data), ctypes.byref(size), message, _MESSAGE_BYTES)
    finally:
        _picture_free(handle)
    if status != 0:
        raise _failure(status, message)
    try:
        return ctypes.string_at(data, size.value)
    finally:
        _free(data)


def _new_handle(picture, message):
    layout = _LAYOUTS.get(picture.layout)
    if layout is None:
        raise Error("argument", f"no such layout: {picture.layout!r}.")
    if len(picture.palette) > 768 or len(picture.palette) % 3 != 0:
        raise Error("argument", "a palette is at most 256 colours of 3 bytes.")
    if len(picture.indices) != picture.width * picture.height:
        raise Error("argument", "the indices are width x height bytes.")
    handle = _p()
    with _Borrowed(picture.indices) as (indices, _), _Borrowed(picture.palette) as (rgb, rgb_size):
        code = _picture_new(picture.width, picture.height, layout, indices, rgb, rgb_size // 3,
                            ctypes.byref(handle), message, _MESSAGE_BYTES)
    if code != 0:
        raise _failure(code, message)
    return handle
