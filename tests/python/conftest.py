import pytest


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: seconds or more; the differential tables against networkx")


# interrupted_after(call, delay, bound=3.0), for the scripts the tests run in
# an interpreter of their own (whose SIGINT handler is Python's): sends the
# process SIGINT `delay` seconds into call() and says what came of it:
# "interrupted" when KeyboardInterrupt ended the call within `bound` seconds
# and none fired late (in the except block, during half a second's sleep);
# else "late: ...", "finished first" or "finished first: <its exception>".
INTERRUPTED_AFTER = """
import os as _os, signal as _signal, threading as _threading, time as _time

def interrupted_after(call, delay, bound=3.0):
    sent = []
    def send():
        sent.append(_time.monotonic())
        _os.kill(_os.getpid(), _signal.SIGINT)
    timer = _threading.Timer(delay, send)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        after = _time.monotonic() - sent[0]
        _time.sleep(0.5)
        return "interrupted" if after < bound else "late: %.1f s" % after
    except Exception as error:
        return "finished first: %r" % error
    finally:
        timer.cancel()
    return "finished first"
"""


@pytest.fixture
def interruptible():
    """A script with interrupted_after defined before it."""
    return lambda script: INTERRUPTED_AFTER + script
