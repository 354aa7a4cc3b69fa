"""The companion modules that the native module imports back."""
import pytest

from pagewren import document, replay


class FakeEvent:
    def __init__(self, kind):
        self.kind = kind


class FakeDisplayList:
    def __init__(self, kinds):
        self.kinds = kinds
        self.requests = []

    def _replay_prepare(self, matrix, area):
        self.requests.append((matrix, area))
        return [FakeEvent(k) for k in self.kinds]


def test_textpage_wraps_a_native_page():
    class Native:
        blocks = 3

        def extractText(self):
            return "hello"

        def __repr__(self):
            return "<native>"

    page = document.TextPage(Native())
    assert page.extractText() == "hello"
    assert page.blocks == 3
    assert repr(page) == "<native>"
    assert isinstance(page.native, Native)
    with pytest.raises(AttributeError):
        page.missing


def test_run_dispatches_events_by_kind():
    seen = []

    class Device:
        def begin(self, event):
            seen.append(event.kind)

        def fill(self, event):
            seen.append(event.kind)

    dl = FakeDisplayList(["begin", "save", "fill", "restore", "end"])
    assert replay._run(dl, Device(), [1, 0, 0, 1, 0, 0], None) is None
    assert seen == ["begin", "fill"]
    assert dl.requests == [((1.0, 0.0, 0.0, 1.0, 0.0, 0.0), None)]


def test_run_checks_the_geometry_sizes():
    with pytest.raises(ValueError):
        replay._run(FakeDisplayList([]), object(), (1, 0, 0), None)
    with pytest.raises(ValueError):
        replay._run(FakeDisplayList([]), object(), None, (0, 0, 1))
