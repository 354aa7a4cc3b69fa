import pagewren
from pagewren import _core


def test_version():
    assert _core.__version__ == "0.11.2"
    assert _core.version() == "0.11.2"
    assert pagewren.__version__ == "0.11.2"
