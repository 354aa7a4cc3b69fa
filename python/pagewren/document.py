"""Companion helpers for documents, imported back by the native module.

``DisplayList.get_textpage`` hands its native text page to :class:`TextPage`
and returns what it makes.
"""

__all__ = ["TextPage"]


class TextPage:
    """The public text page: wraps a native ``pagewren._core.TextPage`` and
    offers its members unchanged."""

    __slots__ = ("_native",)

    def __init__(self, native):
        object.__setattr__(self, "_native", native)

    @property
    def native(self):
        """The wrapped ``pagewren._core.TextPage``."""
        return self._native

    def __getattr__(self, name):
        return getattr(object.__getattribute__(self, "_native"), name)

    def __repr__(self):
        return repr(self._native)
