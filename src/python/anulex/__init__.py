"""Unwrap the ring of an image into a rectangular strip (the core of anulex-cli).

read, unwrap, unwrap_file, detect, where, rewrap and report; see help() of each.
"""

from dataclasses import dataclass as _dataclass


class Error(ValueError):
    """A refusal or fault of the core; str() is exactly anulex-cli's text after "anulex-cli: "."""


class FileError(Error, OSError):
    """A fault of the file system ("File not found", "File access denied", "Disk full", ...)."""


class Warning(UserWarning):  # noqa: A001 - the module's own warning class
    """A value that the clamping changed, in anulex-cli's words ("warning: ...")."""


from ._core import (  # noqa: E402
    __version__,
    read,
    report,
    rewrap,
    unwrap,
    unwrap_file,
    where,
)
from . import _core  # noqa: E402


@_dataclass(frozen=True)
class Ring:
    """A ring found by detect: centre (x, y) and radii in source pixels (pixel centres at whole
    numbers from 1), the RMS residual of the edge points in pixels, and the confidence (0 to 1)."""

    centre: tuple
    inner: float
    outer: float
    residual: float
    confidence: float


def detect(image_or_path, page=0, classic=False):
    """detect(image_or_path, page=0, classic=False) -> Ring

    Find the dominant ring of a picture, as "anulex-cli detect".

    image_or_path  a path (str or os.PathLike; read as read() reads it, page and classic as
                   there) or an array as unwrap takes it (grey or RGB, uint8 or uint16).

    Returns a Ring. A picture without a ring that stands out, or one smaller than 16 x 16 pixels,
    raises anulex.Error. The GIL is released during the detection.
    """
    cx, cy, inner, outer, residual, confidence = _core._detect(image_or_path, page, classic)
    return Ring((cx, cy), inner, outer, residual, confidence)


__all__ = [
    "Error",
    "FileError",
    "Ring",
    "Warning",
    "__version__",
    "detect",
    "read",
    "report",
    "rewrap",
    "unwrap",
    "unwrap_file",
    "where",
]
