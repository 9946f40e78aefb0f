import os
from dataclasses import dataclass
from typing import Any, Literal, Optional, Tuple, Union

import numpy

_Path = Union[str, "os.PathLike[str]"]
_Number = Union[int, float]
_Interpolate = Literal["nearest", "bilinear", "bicubic", "bspline"]
_Outside = Literal["black", "edge", "transparent"]
_Compress = Literal["none", "lzw", "deflate"]

__version__: str

class Error(ValueError): ...
class FileError(Error, OSError): ...
class Warning(UserWarning): ...

@dataclass(frozen=True)
class Ring:
    centre: Tuple[float, float]
    inner: float
    outer: float
    residual: float
    confidence: float

def read(path: _Path, page: int = 0, classic: bool = False) -> numpy.ndarray: ...
def unwrap(
    image: Any,
    centre: Optional[Tuple[_Number, _Number]] = None,
    inner: Optional[_Number] = None,
    outer: Optional[_Number] = None,
    size: Optional[Tuple[int, int]] = None,
    round: bool = True,
    rotate: bool = True,
    interpolate: _Interpolate = "nearest",
    antialias: bool = False,
    start_angle: Optional[float] = None,
    clockwise: bool = False,
    arc: float = 360.0,
    outside: _Outside = "black",
) -> numpy.ndarray: ...
def unwrap_file(
    src: _Path,
    out: _Path,
    centre: Optional[Tuple[_Number, _Number]] = None,
    inner: Optional[_Number] = None,
    outer: Optional[_Number] = None,
    size: Optional[Tuple[int, int]] = None,
    round: bool = True,
    rotate: bool = True,
    interpolate: _Interpolate = "nearest",
    antialias: bool = False,
    start_angle: Optional[float] = None,
    clockwise: bool = False,
    arc: float = 360.0,
    outside: _Outside = "black",
    page: int = 0,
    compress: Optional[_Compress] = None,
    classic: bool = False,
    ring: Optional[_Path] = None,
    auto: bool = False,
    jobs: int = 0,
) -> str: ...
def detect(image_or_path: Any, page: int = 0, classic: bool = False) -> Ring: ...
def where(
    to_strip: Optional[Tuple[float, float]] = None,
    to_source: Optional[Tuple[float, float]] = None,
    strip: Optional[_Path] = None,
    source_size: Optional[Tuple[int, int]] = None,
    centre: Optional[Tuple[_Number, _Number]] = None,
    inner: Optional[_Number] = None,
    outer: Optional[_Number] = None,
    ring: Optional[_Path] = None,
    size: Optional[Tuple[int, int]] = None,
    round: bool = True,
    start_angle: Optional[float] = None,
    clockwise: bool = False,
    arc: Optional[float] = None,
) -> Tuple[float, float]: ...
def rewrap(
    strip: _Path,
    out: _Path,
    source_size: Optional[Tuple[int, int]] = None,
    centre: Optional[Tuple[_Number, _Number]] = None,
    inner: Optional[_Number] = None,
    outer: Optional[_Number] = None,
    ring: Optional[_Path] = None,
    rotate: Optional[bool] = None,
    interpolate: Optional[_Interpolate] = None,
    antialias: bool = False,
    start_angle: Optional[float] = None,
    clockwise: bool = False,
    arc: Optional[float] = None,
    outside: Optional[_Outside] = None,
    compress: Optional[_Compress] = None,
    jobs: int = 0,
) -> str: ...
def report(path: _Path, classic: bool = False) -> list[str]: ...
