"""pytest plugin: counts the calls the backend "borvelin" runs, and fails the
session if it declines any.

networkx's backend test mode falls back to networkx's own code where the
backend declines a call (NETWORKX_FALLBACK_TO_NX), so passing tests alone do
not show that the backend ran.  This plugin counts, per function, the calls
the backend ran, lists the calls it declined with the reason, and prints
both at the end of the session.
"""

import collections

import borvelin.backend

_interface = borvelin.backend.backend_interface
_ran = collections.Counter()
_declined = collections.Counter()


def _counting(name, function):
    def call(*args, **kwargs):
        _ran[name] += 1
        return function(*args, **kwargs)

    return call


for _name in borvelin.backend._FUNCTIONS:
    setattr(_interface, _name, _counting(_name, getattr(_interface, _name)))

_can_run = _interface.can_run


def _recording_can_run(name, args, kwargs):
    answer = _can_run(name, args, kwargs)
    if answer is not True:
        _declined[(name, answer)] += 1
    return answer


_interface.can_run = _recording_can_run


def pytest_terminal_summary(terminalreporter):
    write = terminalreporter.write_line
    write("calls run by the backend: %d" % sum(_ran.values()))
    for name in borvelin.backend._FUNCTIONS:
        write("  %-20s %d" % (name, _ran[name]))
    write("calls declined: %d" % sum(_declined.values()))
    for (name, reason), count in sorted(_declined.items()):
        write("  %-20s %d  (%s)" % (name, count, reason))


def pytest_sessionfinish(session):
    if _declined and session.exitstatus == 0:
        session.exitstatus = 1
