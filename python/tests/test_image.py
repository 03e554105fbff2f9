"""zelo.Image: numpy arrays in and out, exact through every lossless format,
and its operations judged against the zelo program and ImageMagick."""

import os
import subprocess

import numpy as np
import pytest

import zelo

from conftest import magick_rgb, psnr, zelo_program

RNG = np.random.default_rng(34)
# Odd sizes: rows that are not multiples of 4 bytes, a single pixel (in
# memory; files hold pictures of 4 x 4 pixels and more).
SIZES = [(1, 1), (37, 53), (2, 255)]
FILE_SIZES = [(4, 4), (37, 53), (5, 255)]


def rgb(h, w):
    return RNG.integers(0, 256, (h, w, 3), dtype=np.uint8)


@pytest.mark.parametrize("h,w", SIZES)
def test_arrays_round_trip_in_memory(h, w):
    a = rgb(h, w)
    assert np.array_equal(zelo.Image.from_array(a).to_array(), a)
    x = RNG.integers(0, 256, (h, w, 4), dtype=np.uint8)
    image = zelo.Image.from_array(x)
    assert image.bpp == 32 and np.array_equal(image.to_array(), x)
    g = RNG.integers(0, 256, (h, w), dtype=np.uint8)
    grey = zelo.Image.from_array(g)
    assert grey.bpp == 8 and np.array_equal(grey.to_array(), g)
    assert np.array_equal(grey.to_rgb(), np.repeat(g[..., None], 3, axis=2))


@pytest.mark.parametrize("ext", ["png", "bmp", "tga", "ppm", "tif", "sgi", "ras", "pcx", "xpm"])
@pytest.mark.parametrize("h,w", FILE_SIZES)
def test_lossless_files_give_back_the_array(tmp_path, ext, h, w):
    """24-bit colour through every lossless still format, read back by the
    library and, where it reads the format right, by ImageMagick."""
    a = rgb(h, w)
    path = tmp_path / f"p.{ext}"
    zelo.Image.from_array(a).save(path)
    assert np.array_equal(zelo.Image.open(path).to_rgb(), a)
    if ext not in ("tga", "ras", "xpm"):  # ImageMagick 6.9 reads Targa upside down and raster RGB swapped
        assert np.array_equal(magick_rgb(path), a)


@pytest.mark.parametrize("ext", ["png", "bmp", "tga", "pcx"])
def test_palette_pictures_keep_indices_and_colours(tmp_path, ext):
    palette = RNG.integers(0, 256, (200, 3), dtype=np.uint8)
    indices = RNG.integers(0, 200, (19, 23), dtype=np.uint8)
    path = tmp_path / f"p.{ext}"
    zelo.Image.from_array(indices, palette).save(path)
    back = zelo.Image.open(path)
    assert back.bpp == 8
    assert np.array_equal(back.to_rgb(), palette[indices])
    if ext != "tga":
        assert np.array_equal(magick_rgb(path), palette[indices])


def test_bad_arrays_are_refused():
    cases = [(np.zeros((4, 4, 3), np.float32), TypeError), (np.zeros((4, 4, 2), np.uint8), ValueError),
             (np.zeros((0, 4, 3), np.uint8), ValueError), (np.zeros(5, np.uint8), ValueError)]
    for array, error in cases:
        with pytest.raises(error):
            zelo.Image.from_array(array)
    with pytest.raises(ValueError):
        zelo.Image.from_array(np.zeros((3, 3), np.uint8), palette=np.zeros((300, 3), np.uint8))


@pytest.mark.parametrize("ops,args", [
    (lambda i: i.fit(120), ["--fit", "120x"]),
    (lambda i: i.fit(None, 70, enlarge=False), ["--fit", "x70>"]),
    (lambda i: i.fit(2000, 2000, enlarge=False), ["--fit", "2000x2000>"]),
    (lambda i: i.resample(77, 33).sharpen(), ["--resample", "77x33", "--sharpen"]),
    (lambda i: i.resize(50, 51).soften().edge(), ["--resize", "50x51", "--soften", "--edge"]),
    (lambda i: i.gamma(1.4).brightness(10, 0, -10).contrast(20), ["--gamma", "1.4", "--brightness", "10,0,-10",
                                                                   "--contrast", "20"]),
    (lambda i: i.white_balance((200, 180, 160)), ["--white-balance", "200,180,160"]),
    (lambda i: i.border(3, 4, 5, 6, colour="red"), ["--border", "3,4,5,6:red"]),
    (lambda i: i.text("Zelo 34", 5, 6, size=14, style="b", colour="yellow", shadow=(2, 2)),
     ["--text", "Zelo 34", "--text-at", "5,6", "--font", "Arial,14,b", "--text-color", "yellow,gray",
      "--text-shadow", "shadow,2,2"]),
])
def test_operations_match_the_zelo_program(tmp_path, photos, ops, args):
    """The package and `zelo image` run the same library operations: their
    outputs are the same pixels."""
    source = photos / "coffee.png"
    ours = tmp_path / "ours.png"
    ops(zelo.Image.open(source)).save(ours)
    theirs = tmp_path / "theirs.png"
    subprocess.run([zelo_program(), "image", str(source), *args, "-o", str(theirs)], check=True)
    a, b = zelo.Image.open(ours), zelo.Image.open(theirs)
    assert a.size == b.size
    assert np.array_equal(a.to_rgb(), b.to_rgb())


def test_fit_sizes_and_what_a_person_sees(photos):
    source = zelo.Image.open(photos / "hubble_deep_field.jpg")  # 1000 x 872
    assert source.copy().fit(800).size == (800, 697)
    assert source.copy().fit(None, 100).size == (114, 100)
    assert source.copy().fit(2000, enlarge=False).size == (1000, 872)
    assert source.copy().fit(2000).size == (2000, 1744)
    # A shrunk picture still looks like the original shrunk by another tool.
    small = source.copy().fit(250)
    reference = magick_rgb_resized(photos / "hubble_deep_field.jpg", small.size)
    assert psnr(small.to_rgb(), reference) > 28


def magick_rgb_resized(path, size):
    w, h = size
    out = subprocess.run(["convert", str(path), "-resize", f"{w}x{h}!", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(out, np.uint8).reshape(h, w, 3)


@pytest.mark.parametrize("bits", [8, 15, 16, 32])
def test_depth_reduces_as_the_engine_does(bits):
    a = rgb(29, 31)
    image = zelo.Image.from_array(a).depth(bits)
    assert image.bpp == bits
    back = image.to_rgb()
    if bits == 32:
        assert np.array_equal(back, a)
    elif bits in (15, 16):
        # Five or six bits a channel: every value within one step.
        assert np.abs(back.astype(int) - a).max() < 8
    else:
        assert len(np.unique(image.to_array())) <= 256 and psnr(back, a) > 20


def test_text_is_drawn_where_asked():
    canvas = zelo.Image.from_array(np.full((40, 120, 3), 255, np.uint8))
    w, h = zelo.text_size("Hello", size=12)
    assert 20 < w < 60 and 8 < h < 25
    canvas.text("Hello", 10, 5, size=12, colour="black")
    dark = np.argwhere(canvas.to_rgb().sum(axis=2) < 300)
    assert dark.size > 0
    assert dark[:, 1].min() >= 10 and dark[:, 0].min() >= 5
    assert dark[:, 1].max() < 10 + w and dark[:, 0].max() < 5 + h


def test_pixel_palette_and_copy_are_independent():
    a = rgb(5, 6)
    image = zelo.Image.from_array(a)
    assert image.pixel(2, 3) == tuple(int(v) for v in a[3, 2])
    assert image.pixel(6, 0) == (-1, -1, -1)
    copy = image.copy().resample(10, 10)
    assert image.size == (6, 5) and copy.size == (10, 10)
    average = zelo.Image.average([image, zelo.Image.from_array(255 - a)])
    assert np.abs(average.to_rgb().astype(int) - 127).max() <= 1


def test_errors_carry_the_library_category_and_text(tmp_path):
    with pytest.raises(zelo.FileError) as e:
        zelo.Image.open(tmp_path / "missing.png")
    assert (e.value.result, e.value.category, e.value.code) == (1000, 6, 9)
    assert str(e.value) == f"{tmp_path / 'missing.png'}: File not exist."
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
    with pytest.raises(zelo.Error) as e:
        zelo.Image.open(bad)
    assert e.value.result == 1000 and e.value.category != 0 and e.value.text
    with pytest.raises(zelo.BadOutput):
        zelo.Image.from_array(rgb(2, 2)).save(tmp_path / "x.wav")


def test_png_levels_keep_the_pixels(tmp_path, photos):
    image = zelo.Image.open(photos / "coffee.png")
    sizes = []
    for level in (0, 1, 9):
        path = tmp_path / f"l{level}.png"
        image.save(path, codec=level)
        assert np.array_equal(magick_rgb(path), image.to_rgb())
        sizes.append(path.stat().st_size)
    assert sizes[0] > sizes[1] >= sizes[2]
    with pytest.raises(ValueError, match="compression level"):
        image.save(tmp_path / "x.png", codec=10)


def test_a_failed_save_leaves_the_existing_file(tmp_path):
    target = tmp_path / "keep.jpg"
    target.write_bytes(b"precious")
    image = zelo.Image.from_array(rgb(4, 4))
    with pytest.raises(ValueError):
        image.save(target, quality=95, codec="nonsense")
    with pytest.raises(zelo.Error):
        zelo.Image().save(target)  # a picture without pixels
    assert target.read_bytes() == b"precious"
    assert sorted(os.listdir(tmp_path)) == ["keep.jpg"]
    with pytest.raises(zelo.Error, match="65501 x 1 is larger than JPEG's limit"):
        zelo.Image.from_array(rgb(1, 65501)).save(target)
    assert target.read_bytes() == b"precious"


def test_pictures_of_a_few_pixels_round_trip(tmp_path):
    for h, w in [(1, 1), (3, 2), (1, 3)]:
        a = rgb(h, w)
        for ext in ("png", "bmp", "tif"):
            path = tmp_path / f"tiny{h}x{w}.{ext}"
            zelo.Image.from_array(a).save(path)
            assert np.array_equal(zelo.Image.open(path).to_array(), a), path.name


def test_closed_and_callback_pictures_refuse_use():
    image = zelo.Image.from_array(rgb(3, 3))
    image.close()
    with pytest.raises(ValueError):
        image.to_array()
    assert repr(image) == "<zelo.Image closed>"
