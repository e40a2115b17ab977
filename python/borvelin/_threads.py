"""The package's one rule for thread counts: a whole number of at least 1,
or None for every CPU the process may use (its affinity mask, as the
compiled core reads it)."""

from __future__ import annotations

import operator
from typing import Union

from . import _core


def default_threads() -> int:
    """The number of CPUs this process may run on."""
    return _core.usable_cpus()


def thread_count(threads: Union[int, None], name: str = "threads") -> int:
    """The thread count `threads` (None: every CPU), checked."""
    if threads is None:
        return default_threads()
    if isinstance(threads, bool):
        raise TypeError("%s must be a whole number of threads, not a bool" % name)
    try:
        count = operator.index(threads)
    except TypeError:
        raise TypeError("%s must be a whole number of threads, not %s %r"
                        % (name, type(threads).__name__, threads)) from None
    if count < 1:
        raise ValueError("%s must be at least 1, not %d" % (name, count))
    return count


def backend_threads() -> int:
    """nx.config.backends.borvelin.threads, or every CPU the process may use."""
    try:
        import networkx as nx

        threads = nx.config.backends.borvelin.threads
    except (ImportError, AttributeError):
        threads = None
    return thread_count(threads, "nx.config.backends.borvelin.threads")
