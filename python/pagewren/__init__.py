"""pagewren: a fast, robust PDF toolkit.

The engine lives in the native extension ``pagewren._core``; this package
re-exports its public names.
"""
from . import _core
from ._core import *  # noqa: F401,F403

__version__ = _core.__version__
