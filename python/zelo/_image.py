"""``zelo.Image``: one picture in the library's record, with numpy arrays in
and out."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path
from typing import Iterable, Optional, Tuple, Union

import numpy as np

from ._errors import BadOutput, error_from_outcome
from ._formats import codec_id, output_format
from ._lib import UNDEF, api_lock, check, decode, encode, ffi, lib, outcome

Colour = Union[str, Tuple[int, int, int]]

_STYLE_BITS = {"b": 1, "i": 2, "u": 4, "s": 8}


def rgb_of(colour: Colour) -> Tuple[int, int, int]:
    """A colour as (red, green, blue): a name of the library's colour names
    (X11's, "web gray" for CSS gray), "#RRGGBB", or a triple."""
    if isinstance(colour, str):
        text = colour.strip().lower()
        value = ffi.new("uint32_t *")
        with api_lock:
            named = lib.ZeloColorByName(encode(text), value)
        if named:
            return value[0] & 255, (value[0] >> 8) & 255, (value[0] >> 16) & 255
        hexa = text[1:] if text.startswith("#") else text[2:] if text.startswith("0x") else text
        if len(hexa) == 6 and all(c in "0123456789abcdef" for c in hexa):
            v = int(hexa, 16)
            return (v >> 16) & 255, (v >> 8) & 255, v & 255
        raise ValueError(f"not a colour: {colour!r} (a name, #RRGGBB or (r, g, b))")
    r, g, b = (int(c) for c in colour)
    if not all(0 <= c <= 255 for c in (r, g, b)):
        raise ValueError(f"colour values are 0 to 255: {colour!r}")
    return r, g, b


def colour_value(colour: Colour) -> int:
    """The library's colour value: red in the low byte."""
    r, g, b = rgb_of(colour)
    return r | (g << 8) | (b << 16)


def _free_img(ptr, _lock=api_lock, _free=lib.ZeloImgFree) -> None:
    # What it needs is bound here: it may run while the interpreter shuts down.
    with _lock:
        _free(ptr)


_cairo = None


def _cairo_lib():
    """cairo, for a drawing context the fit of a picture into a box needs."""
    global _cairo
    if _cairo is None:
        import cffi
        c = cffi.FFI()
        c.cdef("""
            typedef struct _cairo cairo_t;
            typedef struct _cairo_surface cairo_surface_t;
            cairo_surface_t *cairo_image_surface_create(int format, int width, int height);
            cairo_t *cairo_create(cairo_surface_t *target);
            void cairo_destroy(cairo_t *cr);
            void cairo_surface_destroy(cairo_surface_t *surface);
        """)
        _cairo = (c, c.dlopen("libcairo.so.2"))
    return _cairo


_GREY = np.repeat(np.arange(256, dtype=np.uint8)[:, None], 3, axis=1)


def pixel_block(array, palette=None):
    """The library's pixel bytes of a numpy picture: (pixels, palette or
    None, width, height, bits per pixel); pixels blue, green, red, palette
    768 bytes of blue, green, red. A tuple (indices, palette) is an indexed
    picture too."""
    if isinstance(array, tuple) and len(array) == 2 and palette is None:
        array, palette = array
    a = np.asarray(array)
    if a.dtype != np.uint8:
        raise TypeError(f"pixels are uint8, not {a.dtype}")
    if a.ndim == 2:
        bpp = 8
        pixels = np.ascontiguousarray(a)
        pal = _GREY
        if palette is not None:
            p = np.asarray(palette, dtype=np.uint8)
            if p.ndim != 2 or p.shape[1] != 3 or not 1 <= p.shape[0] <= 256:
                raise ValueError("a palette is up to 256 rows of red, green, blue")
            pal = np.zeros((256, 3), np.uint8)
            pal[:p.shape[0]] = p
        pal = np.ascontiguousarray(pal[:, ::-1])
    elif a.ndim == 3 and a.shape[2] in (3, 4):
        if palette is not None:
            raise ValueError("a palette goes with an H x W array of indices")
        bpp = 24 if a.shape[2] == 3 else 32
        pixels = a.copy()
        pixels[..., 0], pixels[..., 2] = a[..., 2], a[..., 0]
        pal = None
    else:
        raise ValueError(f"a picture array is H x W, H x W x 3 or H x W x 4, not {a.shape}")
    height, width = a.shape[:2]
    if width < 1 or height < 1:
        raise ValueError(f"an empty picture: {a.shape}")
    if width * height * max(1, bpp // 8) >= 2 ** 31:
        raise ValueError(f"a picture of {width} x {height} is too large")
    return pixels, pal, width, height, bpp


class Image:
    """A picture: 8 bits with a palette, 15, 16, 24 or 32 bits per pixel.

    Operations change the picture in place and return it, so that they
    chain: ``zelo.Image.open("a.jpg").fit(800).sharpen().save("a.png")``.
    ``copy()`` gives an independent picture. The library's memory is
    released when the object goes (or at ``close()``).
    """

    __slots__ = ("_img", "_owned", "__weakref__")

    def __init__(self) -> None:
        with api_lock:
            ptr = lib.ZeloImgAlloc()
            check("cannot allocate a picture")
        self._img = ffi.gc(ptr, _free_img)
        self._owned = True

    @classmethod
    def _borrow(cls, ptr) -> "Image":
        """The library's own record (in a callback): never freed here."""
        image = cls.__new__(cls)
        image._img = ptr
        image._owned = False
        return image

    def _release_borrowed(self) -> None:
        self._img = ffi.NULL

    @property
    def _ptr(self):
        if self._img == ffi.NULL:
            raise ValueError("this picture is closed (or was a callback's, valid only during the callback)")
        return self._img

    def close(self) -> None:
        """Releases the pixels now; the picture cannot be used afterwards."""
        img, self._img = self._img, ffi.NULL
        if img != ffi.NULL and self._owned:
            ffi.release(img)

    def __enter__(self) -> "Image":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # --- making pictures ---

    @classmethod
    def open(cls, path: Union[str, os.PathLike], frame: int = 0) -> "Image":
        """Picture ``frame`` (from 0) of any picture, sequence or movie file."""
        image = cls()
        with api_lock:
            lib.ZeloImgLoad(image._ptr, encode(path), int(frame))
            check(decode(encode(path)))
        return image

    @classmethod
    def from_array(cls, array, palette=None) -> "Image":
        """A picture from a numpy array: H x W x 3 (RGB) or H x W x 4 (RGB and
        a fourth byte, which the library keeps but ignores) uint8 arrays make
        24- and 32-bit pictures; an H x W uint8 array is grey (8 bits with a
        grey palette), or palette indices with ``palette`` (up to 256 RGB
        rows)."""
        pixels, pal, width, height, bpp = pixel_block(array, palette)
        image = cls()
        with api_lock:
            lib.ZeloImgSetPixels(image._ptr, width, height, bpp, ffi.from_buffer(pixels),
                                 ffi.NULL if pal is None else ffi.from_buffer(pal))
            check("cannot make the picture")
        return image

    @classmethod
    def average(cls, images: Iterable["Image"]) -> "Image":
        """The 24-bit average of pictures of one size."""
        result = cls()
        with api_lock:
            lib.ZeloImgAverageClear()
            try:
                for image in images:
                    lib.ZeloImgAverageAdd(image._ptr)
                    check("average")
                lib.ZeloImgAverageGet(result._ptr)
                check("average")
            finally:
                lib.ZeloImgAverageClear()
        return result

    def copy(self) -> "Image":
        """An independent copy."""
        image = Image()
        with api_lock:
            lib.ZeloImgCopy(image._ptr, self._ptr)
            check("copy")
        return image

    # --- what it is ---

    def _info(self):
        w, h, bpp, size = (ffi.new("int32_t *") for _ in range(4))
        pixels, pal = ffi.new("void **"), ffi.new("void **")
        lib.ZeloImgGetInfo(self._ptr, w, h, bpp, size, pixels, pal)
        check("picture")
        return w[0], h[0], bpp[0], size[0], pixels[0], pal[0]

    @property
    def width(self) -> int:
        return int(self._ptr.resX)

    @property
    def height(self) -> int:
        return int(self._ptr.resY)

    @property
    def size(self) -> Tuple[int, int]:
        """(width, height)."""
        return self.width, self.height

    @property
    def bpp(self) -> int:
        """Bits per pixel: 8, 15, 16, 24 or 32 (0 without pixels)."""
        return int(self._ptr.bpp)

    def __repr__(self) -> str:
        if self._img == ffi.NULL:
            return "<zelo.Image closed>"
        return f"<zelo.Image {self.width}x{self.height} {self.bpp}-bit>"

    @property
    def palette(self) -> np.ndarray:
        """The 256 x 3 palette (red, green, blue) of an 8-bit picture."""
        with api_lock:
            pal = np.frombuffer(ffi.buffer(self._ptr.pal), np.uint8).reshape(256, 3)
            return pal[:, ::-1].copy()

    def to_array(self) -> np.ndarray:
        """The pixels as a new array: H x W x 3 RGB (24 bits), H x W x 4
        (32 bits: RGB and the fourth byte), H x W indices (8 bits; see
        ``palette``) or H x W uint16 words (15 bits 0RRRRRGGGGGBBBBB, 16
        bits RRRRRGGGGGGBBBBB)."""
        with api_lock:
            w, h, bpp, size, pixels, _ = self._info()
            if pixels == ffi.NULL or size <= 0:
                raise ValueError("the picture has no pixels")
            raw = np.frombuffer(ffi.buffer(pixels, size), np.uint8).copy()
        if bpp == 8:
            return raw.reshape(h, w)
        if bpp in (15, 16):
            return raw.view("<u2").reshape(h, w).astype(np.uint16)
        channels = 3 if bpp == 24 else 4
        a = raw.reshape(h, w, channels)
        a[..., [0, 2]] = a[..., [2, 0]]
        return a

    def to_rgb(self) -> np.ndarray:
        """The pixels as H x W x 3 RGB whatever the depth (8 bits through the
        palette; 15 and 16 bits widened as the library widens them)."""
        a = self.to_array()
        if a.ndim == 3:
            return np.ascontiguousarray(a[..., :3])
        if self.bpp == 8:
            return self.palette[a]
        w = a.astype(np.uint16)
        if self.bpp == 15:
            r, g, b = (w >> 10) & 31, (w >> 5) & 31, w & 31
            return np.stack([r << 3, g << 3, b << 3], axis=-1).astype(np.uint8)
        r, g, b = (w >> 11) & 31, (w >> 5) & 63, w & 31
        return np.stack([r << 3, g << 2, b << 3], axis=-1).astype(np.uint8)

    def __array__(self, dtype=None):
        a = self.to_array()
        return a if dtype is None else a.astype(dtype)

    def pixel(self, x: int, y: int) -> Tuple[int, int, int]:
        """(red, green, blue) of one pixel; (-1, -1, -1) outside."""
        r, g, b = (ffi.new("int32_t *") for _ in range(3))
        with api_lock:
            lib.ZeloImgGetPixelRGB(self._ptr, int(x), int(y), r, g, b)
            check("pixel")
        return r[0], g[0], b[0]

    # --- operations (in place; each returns the picture) ---

    def _op(self, what: str, fn, *args) -> "Image":
        with api_lock:
            fn(self._ptr, *args)
            check(what)
        return self

    def resize(self, width: int, height: int) -> "Image":
        """Nearest-pixel scaling to exactly width x height (8 bits stay 8)."""
        return self._op("resize", lib.ZeloImgResize, int(width), int(height))

    def resample(self, width: int, height: int) -> "Image":
        """Filtered scaling to exactly width x height (the result is 24-bit)."""
        return self._op("resample", lib.ZeloImgResample, int(width), int(height))

    def fit(self, width: Optional[int] = None, height: Optional[int] = None, enlarge: bool = True) -> "Image":
        """Filtered scaling into a width x height box keeping the aspect
        ratio; leave one side out to bound only the other. With
        ``enlarge=False`` only a larger picture shrinks."""
        if width is None and height is None:
            raise ValueError("fit needs a width, a height or both")
        w, h = self.width, self.height
        if w <= 0 or h <= 0:
            raise ValueError("the picture has no pixels")
        # A side left out is a box side the other one always binds first.
        bw = int(width) if width is not None else (w * int(height)) // h + 1
        bh = int(height) if height is not None else (h * int(width)) // w + 1
        if bw < 1 or bh < 1:
            raise ValueError(f"a box of {bw} x {bh}")
        cffi_cairo, cairo = _cairo_lib()
        surface = cairo.cairo_image_surface_create(1, 1, 1)  # CAIRO_FORMAT_RGB24
        cr = cairo.cairo_create(surface)
        try:
            with api_lock:
                lib.ZeloImgShowInRect(self._ptr, ffi.cast("struct _cairo *", cr), 0, 0, bw, bh,
                                      -1 if enlarge else 0)
                check("fit")
        finally:
            cairo.cairo_destroy(cr)
            cairo.cairo_surface_destroy(surface)
        return self

    def sharpen(self) -> "Image":
        """3 x 3 sharpening."""
        return self._op("sharpen", lib.ZeloImgSharpen)

    def soften(self) -> "Image":
        """3 x 3 smoothing."""
        return self._op("soften", lib.ZeloImgSoften)

    def edge(self) -> "Image":
        """Edge enhancement."""
        return self._op("edge", lib.ZeloImgEdgeEnhance)

    def gamma(self, red: float, green: Optional[float] = None, blue: Optional[float] = None) -> "Image":
        """Gamma per channel (1.0 = none; one value for all three)."""
        g = red if green is None else green
        b = red if blue is None else blue
        return self._op("gamma", lib.ZeloImgGamma, float(red), float(g), float(b))

    def brightness(self, red: int, green: Optional[int] = None, blue: Optional[int] = None) -> "Image":
        """Brightness per channel, -100 to 100."""
        return self._op("brightness", lib.ZeloImgBrightness, *_triple(red, green, blue))

    def contrast(self, red: int, green: Optional[int] = None, blue: Optional[int] = None) -> "Image":
        """Contrast per channel, -100 to 100."""
        return self._op("contrast", lib.ZeloImgContrast, *_triple(red, green, blue))

    def white_balance(self, colour: Colour) -> "Image":
        """Makes this colour neutral grey."""
        return self._op("white balance", lib.ZeloImgWhiteBalance, *rgb_of(colour))

    def border(self, left: int, top: Optional[int] = None, right: Optional[int] = None,
               bottom: Optional[int] = None, colour: Colour = "black") -> "Image":
        """Borders in pixels (0 to 4096 each; one value for all four); the
        picture becomes 24-bit when a border is added."""
        t = left if top is None else top
        r = left if right is None else right
        b = t if bottom is None else bottom
        return self._op("border", lib.ZeloImgBorder, int(left), int(t), int(r), int(b), colour_value(colour))

    def insert(self, other: "Image", x: int, y: int) -> "Image":
        """Copies ``other`` into this picture with its top-left corner at (x, y), clipped."""
        with api_lock:
            lib.ZeloImgInsert(self._ptr, other._ptr, int(x), int(y))
            check("insert")
        return self

    def text(self, text: str, x: int = 0, y: int = 0, *, font: str = "Arial", size: int = 12,
             style: str = "", colour: Colour = "black", shadow: Optional[Tuple[int, int]] = None,
             outline: Optional[int] = None, shadow_colour: Colour = "gray",
             background: Optional[Colour] = None) -> "Image":
        """Draws text with its top-left corner at (x, y) (the picture
        becomes 24-bit). ``style`` holds b (bold), i, u, s (strike-out);
        ``shadow`` is a drop shadow's offset, ``outline`` an outline's
        thickness, both in ``shadow_colour``; ``background`` paints the box
        behind the text."""
        with _TextStyle(font, size, style, colour, shadow, outline, shadow_colour, background) as param:
            with api_lock:
                lib.ZeloTextOut(self._ptr, param, int(x), int(y), _text_bytes(text))
                check("text")
        return self

    def depth(self, bits: int, dither: bool = False) -> "Image":
        """Converts to 8 (an optimised palette), 15, 16, 24 or 32 bits per
        pixel through the library's conversion engine."""
        if bits not in (8, 15, 16, 24, 32):
            raise ValueError(f"a depth is 8, 15, 16, 24 or 32, not {bits}")
        if bits == self.bpp:
            return self
        from ._conversion import Conversion  # a conversion writes the picture at that depth
        with tempfile.TemporaryDirectory(prefix="zelo-depth-") as folder:
            # Files that read back at the depth they were written with.
            path = os.path.join(folder, "picture.jex" if bits == 16 else "picture.bmp")
            run = Conversion(path, depth=bits, dither=dither)
            run.video_source = lambda block: self if block == 0 else None
            run.run()
            other = Image.open(path)
        with api_lock:
            lib.ZeloImgCopy(self._ptr, other._ptr)
            check("depth")
        return self

    # --- files ---

    def save(self, path: Union[str, os.PathLike], codec: Union[str, int, None] = None,
             quality: Optional[int] = None) -> Path:
        """Saves in the still format the extension selects, with a codec of
        that format (a name such as "rle", "deflate", or a number; see
        ``zelo.codecs``) and a quality (JPEG) when given. An existing file is
        replaced only when the save succeeded."""
        name = os.fsdecode(os.fspath(path))
        fmt = output_format(name)
        if fmt is None or fmt.sound:
            raise BadOutput("no still picture format writes this extension (zelo.formats() lists them)", 1,
                            what=name)
        number = UNDEF if codec is None else codec_id(fmt.id, codec)
        folder, base = os.path.split(name)
        temp = os.path.join(folder, f".zelo-{os.getpid()}-{base}")
        try:
            with api_lock:
                if codec is None and quality is None:
                    lib.ZeloImgSave(self._ptr, encode(temp))
                else:
                    lib.ZeloImgSaveEx(self._ptr, encode(temp), number, UNDEF if quality is None else int(quality))
                result, category, code, text = outcome()
            if result != 0:
                raise error_from_outcome(result, category, code, text.replace(temp, name), name)
            os.replace(temp, name)
        finally:
            if os.path.lexists(temp):
                os.remove(temp)
        return Path(name)


def _triple(red, green, blue):
    return int(red), int(red if green is None else green), int(red if blue is None else blue)


def _text_bytes(text: str) -> bytes:
    # Eight-bit texts in the style's character set (Windows-1252).
    return text.encode("cp1252", errors="replace")


class _TextStyle:
    def __init__(self, font: str, size: int, style: str, colour: Colour, shadow, outline,
                 shadow_colour: Colour, background) -> None:
        bits = 0
        for c in style.lower():
            if c not in _STYLE_BITS:
                raise ValueError(f"a text style is made of b, i, u and s, not {style!r}")
            bits |= _STYLE_BITS[c]
        if shadow is not None and outline is not None:
            raise ValueError("a text has a drop shadow or an outline, not both")
        self.args = (font, int(size), bits, colour_value(colour), colour_value(shadow_colour),
                     colour_value(background if background is not None else "white"), background is None)
        self.mode = (1, *map(int, shadow)) if shadow is not None else (
            (2, int(outline), int(outline)) if outline is not None else (0, 2, 2))

    def __enter__(self):
        font, size, bits, fore, shadow, back, transparent = self.args
        with api_lock:
            self.param = lib.ZeloTextAlloc()
            check("text")
            try:
                lib.ZeloTextSetFont(self.param, font.encode("cp1252", errors="replace"), size, bits)
                lib.ZeloTextSetColor(self.param, fore, shadow, back, -1 if transparent else 0)
                lib.ZeloTextShadow(self.param, *self.mode)
                check("text")
            except BaseException:
                lib.ZeloTextFree(self.param)
                raise
        return self.param

    def __exit__(self, *exc):
        with api_lock:
            lib.ZeloTextFree(self.param)


def text_size(text: str, *, font: str = "Arial", size: int = 12, style: str = "") -> Tuple[int, int]:
    """(width, height) in pixels of a text in a font."""
    w, h = ffi.new("int32_t *"), ffi.new("int32_t *")
    with _TextStyle(font, size, style, "black", None, None, "gray", None) as param:
        with api_lock:
            lib.ZeloTextGetExtents(param, _text_bytes(text), w, h)
            check("text")
    return w[0], h[0]
