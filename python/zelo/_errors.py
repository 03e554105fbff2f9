"""The library's failures as Python exceptions.

Every failure is a :class:`Error` carrying the library's ``result`` (1000 for
an error with a category and code, 1 for an output name no format writes,
2 for an aborted run, 999 for a fault), ``category``, ``code`` and message
``text``. Each category has its own subclass (``zelo.FileError`` for
category 6 ...), so ``except zelo.FileError`` catches what the file layer
raised.
"""

from __future__ import annotations

from typing import Dict, Optional, Type


class LibraryNotFound(ImportError):
    """libzelo could not be loaded (see ZELO_LIBRARY)."""


class Error(Exception):
    """A failure reported by the library."""

    #: The category number of the subclass (0 for the base and result errors).
    CATEGORY = 0

    def __init__(self, text: str, result: int = 1000, category: int = 0, code: int = 0,
                 what: Optional[str] = None) -> None:
        super().__init__(text)
        self.text = text
        self.result = result
        self.category = category
        self.code = code
        #: What the call was about (a file name, an operation), or None.
        self.what = what

    def __str__(self) -> str:
        return f"{self.what}: {self.text}" if self.what else self.text

    def __repr__(self) -> str:
        return (f"{type(self).__name__}({self.text!r}, result={self.result}, category={self.category}, "
                f"code={self.code}, what={self.what!r})")

    def __reduce__(self):
        # Errors travel between processes (Dask workers) by pickle.
        return (_rebuild, (type(self).__name__, self.text, self.result, self.category, self.code, self.what))


class TextError(Error):
    """Category 1 and 2: a message of an outside image library."""
    CATEGORY = 1


class ExceptError(Error):
    """Category 3: an unexpected exception inside the library."""
    CATEGORY = 3


class GeneralError(Error):
    """Category 4: out of range, not supported."""
    CATEGORY = 4


class MemError(Error):
    """Category 5: tracked memory."""
    CATEGORY = 5


class FileError(Error):
    """Category 6: opening, creating, reading or writing a file."""
    CATEGORY = 6


class ImageError(Error):
    """Category 7: pictures and picture formats."""
    CATEGORY = 7


class SoundError(Error):
    """Category 8: sound and sound conversion."""
    CATEGORY = 8


class AviError(Error):
    """Category 9: AVI files."""
    CATEGORY = 9


class AviFileError(Error):
    """Category 10: the AVI file services."""
    CATEGORY = 10


class VfwError(Error):
    """Category 11: video compressor services."""
    CATEGORY = 11


class MovieError(Error):
    """Category 12: the movie interface."""
    CATEGORY = 12


class WavError(Error):
    """Category 13: WAV files."""
    CATEGORY = 13


class FormatError(Error):
    """Category 14: the format layer (format set-up, file information)."""
    CATEGORY = 14


class JexError(Error):
    """Category 15: JEX movies."""
    CATEGORY = 15


class UniError(Error):
    """Category 16: the universal source and sink."""
    CATEGORY = 16


class FlicError(Error):
    """Category 17: FLIC animations."""
    CATEGORY = 17


class AcmError(Error):
    """Category 19: the audio compression services."""
    CATEGORY = 19


class MmError(Error):
    """Category 20: the multimedia file services."""
    CATEGORY = 20


class BadOutput(Error):
    """Result 1: no format writes the output's name (or its depth)."""


class Aborted(Error):
    """Result 2: the conversion was aborted; what was written stays."""


class Fault(Error):
    """Result 999: a fault such as a foreign address, or a conversion
    started while another one runs."""


class DamagedSource(UserWarning):
    """A source was read with damage (data ending early): the run went on
    with what it held."""


_BY_CATEGORY: Dict[int, Type[Error]] = {cls.CATEGORY: cls for cls in (
    TextError, ExceptError, GeneralError, MemError, FileError, ImageError, SoundError, AviError,
    AviFileError, VfwError, MovieError, WavError, FormatError, JexError, UniError, FlicError,
    AcmError, MmError)}
_BY_CATEGORY[2] = TextError
_BY_RESULT: Dict[int, Type[Error]] = {1: BadOutput, 2: Aborted, 999: Fault}
_BY_NAME: Dict[str, Type[Error]] = {cls.__name__: cls for cls in
                                    list(_BY_CATEGORY.values()) + list(_BY_RESULT.values()) + [Error]}


def error_class(result: int, category: int) -> Type[Error]:
    if result == 1000:
        return _BY_CATEGORY.get(category, Error)
    return _BY_RESULT.get(result, Error)


def error_from_outcome(result: int, category: int, code: int, text: str,
                       what: Optional[str] = None) -> Error:
    return error_class(result, category)(text, result, category, code, what)


def _rebuild(name, text, result, category, code, what):
    return _BY_NAME.get(name, Error)(text, result, category, code, what)
