"""The lock-release probe itself, against calls whose behaviour is known."""
import random
import time

import pytest


def test_probe_accepts_a_call_that_releases_the_lock(runs_without_gil):
    assert runs_without_gil(time.sleep, 0.3) is None


def test_probe_rejects_a_call_that_keeps_the_lock(runs_without_gil):
    # Sorting a large list is one native call that holds the lock throughout
    # (a copy each time, as the probe may repeat the call).
    rng = random.Random(1)
    data = [rng.random() for _ in range(2_000_000)]
    with pytest.raises(AssertionError, match="no Python thread ran"):
        runs_without_gil(sorted, data)
