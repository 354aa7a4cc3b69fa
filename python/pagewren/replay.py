"""Companion consumer of replayed drawing events, imported back by the native
module.

``DisplayList.run(dw, m, area)`` calls :func:`_run` with a new display list
over the same recording and its three arguments.
"""

__all__ = []


def _tuple_or_none(value, size, name):
    if value is None:
        return None
    items = tuple(float(v) for v in value)
    if len(items) != size:
        raise ValueError(f"{name} must have {size} numbers")
    return items


def _run(displaylist, device, matrix, area):
    """Replays the recorded drawing calls into a Python device.

    Each ``ReplayEvent`` of the stream ("begin", "save", "fill", ..., "end")
    goes to the device's method of the event's kind, ``device.fill(event)``
    and so on, when the device has one; other events are skipped. Native
    device handles are not supported.
    """
    events = displaylist._replay_prepare(
        _tuple_or_none(matrix, 6, "matrix"), _tuple_or_none(area, 4, "area"))
    for event in events:
        handler = getattr(device, event.kind, None)
        if handler is not None:
            handler(event)
