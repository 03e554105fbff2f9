"""ZELO for Python: media conversion through libzelo's public C interface.

    >>> import zelo
    >>> zelo.info("demo-out/scene.avi").video.frames
    100
    >>> zelo.convert("clip.avi", "clip.jex")                  # files to a file
    >>> zelo.Image.open("photo.jpg").fit(800).save("small.png")
    >>> run = zelo.Conversion("movie.avi", rate=25)            # numpy frames to a movie
    >>> run.frames(frame for frame in my_numpy_frames())
    >>> run.run()

Failures raise :class:`zelo.Error` (a subclass per category of the
library). The library is found through ``ZELO_LIBRARY``, a build tree,
``pkg-config`` or the loader's path (see ``zelo._lib``).
"""

from ._conversion import Block, Conversion, Progress, RunResult
from ._convert import convert, sequence_files
from ._errors import (AcmError, Aborted, AviError, AviFileError, BadOutput, DamagedSource, Error, ExceptError,
                      Fault, FileError, FlicError, FormatError, GeneralError, ImageError, JexError,
                      LibraryNotFound, MemError, MmError, MovieError, SoundError, TextError, UniError, VfwError,
                      WavError)
from ._formats import Codec, Format, codecs, formats
from ._image import Image, text_size
from ._info import AudioStream, FileInfo, VideoStream, info
from ._lib import LIBRARY_PATH
from ._sound import Sound, SoundBuffer

__version__ = "2.3.4"

__all__ = [
    "Block", "Conversion", "Progress", "RunResult", "convert", "sequence_files",
    "Error", "AcmError", "Aborted", "AviError", "AviFileError", "BadOutput", "DamagedSource", "ExceptError",
    "Fault", "FileError", "FlicError", "FormatError", "GeneralError", "ImageError", "JexError",
    "LibraryNotFound", "MemError", "MmError", "MovieError", "SoundError", "TextError", "UniError", "VfwError",
    "WavError", "Codec", "Format", "codecs", "formats", "Image", "text_size", "AudioStream", "FileInfo",
    "VideoStream", "info", "LIBRARY_PATH", "Sound", "SoundBuffer",
]
