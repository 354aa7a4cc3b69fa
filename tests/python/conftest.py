import sys
import threading
import time

import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "real_files: reads the real PDF files of tests/real_files.txt, or every PDF "
                                       "below the folder of `make sweep DIR=...`")


@pytest.fixture
def runs_without_gil():
    """Checks that a native call releases the interpreter lock.

    ``runs_without_gil(call, *args, **kwargs)`` runs the call while a
    pure-Python thread keeps stamping the time, and returns the call's result.
    It fails unless the thread ran somewhere inside the call's middle stretch
    (20 ms trimmed from each end, where the lock changes hands around the
    call), so the call must take over 80 ms. A loaded machine can starve the
    stamping thread for a whole call, and the same call can run several
    times faster once the allocator has memory at hand, so a call during
    which the thread never ran, or that was too short to tell, is tried
    again, up to three times in all: a call that holds the lock fails every
    time.
    """

    def attempt(call, args, kwargs):
        stamps = []
        stop = threading.Event()

        def spin():
            last = 0.0
            while not stop.is_set():
                now = time.perf_counter()
                if now - last >= 0.001:  # about one stamp a millisecond
                    stamps.append(now)
                    last = now

        thread = threading.Thread(target=spin)
        thread.start()
        while not stamps:
            time.sleep(0.001)
        start = time.perf_counter()
        result = call(*args, **kwargs)
        end = time.perf_counter()
        stop.set()
        thread.join()
        margin = max(0.02, 4 * sys.getswitchinterval())
        if end - start <= 4 * margin:
            return result, None
        inside = [t for t in stamps if start + margin < t < end - margin]
        return result, bool(inside)

    def check(call, *args, **kwargs):
        outcomes = []
        for _ in range(3):
            result, released = attempt(call, args, kwargs)
            if released:
                return result
            outcomes.append(released)
        if False in outcomes:
            raise AssertionError("no Python thread ran while the call was in progress")
        raise AssertionError("the call is too short to tell")

    return check
