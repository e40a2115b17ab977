"""No input, concurrent change or signal ends the interpreter: each case
runs in a fresh interpreter of its own, whose exit status must be clean."""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest


def run(script, timeout=300, env=None, prefix=()):
    done = subprocess.run([*prefix, sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                          text=True, timeout=timeout, env=env)
    return done


def assert_clean(done, expected_stdout=None):
    assert done.returncode == 0, "exit %d\n%s\n%s" % (done.returncode, done.stdout[-3000:], done.stderr[-3000:])
    if expected_stdout is not None:
        assert done.stdout == expected_stdout, done.stderr[-3000:]


# __index__ methods that change the pair they sit in while it is read.
CHANGING_PAIRS = """
import borvelin

class Emptying:
    # Empties its pair, freeing the other end, when its value is read.
    def __init__(self, pair, value):
        self.pair, self.value = pair, value
    def __index__(self):
        self.pair.clear()
        return self.value

class Shortening(Emptying):
    def __index__(self):
        del self.pair[1:]
        return self.value

class Second:
    # A value held only by the pair (freed once the pair lets go of it).
    def __init__(self, value):
        self.value = value
    def __index__(self):
        return self.value

for kind in (Emptying, Shortening):
    edges = []
    for u, v in [(0, 1), (1, 2), (2, 0)]:
        pair = []
        pair.extend([kind(pair, u), Second(v)])
        edges.append(pair)
    r = borvelin.from_edges(edges)
    print(kind.__name__, list(r.triangles))
"""


def test_an_index_that_changes_its_pair_is_read_as_given():
    assert_clean(run(CHANGING_PAIRS), "Emptying [1, 1, 1]\nShortening [1, 1, 1]\n")


@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind is not installed")
def test_an_index_that_changes_its_pair_reads_no_freed_memory():
    # Python's own allocator hides freed objects from valgrind: use malloc.
    # The interpreter's own uses of uninitialised memory are left out.
    env = dict(os.environ, PYTHONMALLOC="malloc")
    done = run(CHANGING_PAIRS, timeout=600, env=env,
               prefix=("valgrind", "--error-exitcode=99", "--leak-check=no", "--undef-value-errors=no", "--quiet"))
    assert "Invalid read" not in done.stderr, done.stderr[-3000:]
    assert_clean(done, "Emptying [1, 1, 1]\nShortening [1, 1, 1]\n")


# One thread converts a graph whose labels hash and compare in Python code,
# another changes it; the conversions may fail (RuntimeError, or a neighbour
# that is no longer a node), never crash.  Plain dicts, a view (read
# through its mappings, with the labels' own __hash__ and __eq__) and
# the backend are all exercised.
CONCURRENT = """
import random, sys, threading
import networkx as nx
import borvelin

sys.setswitchinterval(1e-6)

class Label:
    __slots__ = ("value",)
    def __init__(self, value):
        self.value = value
    def __hash__(self):
        return hash(("label", self.value))
    def __eq__(self, other):
        return isinstance(other, Label) and self.value == other.value

rng = random.Random(%(seed)d)
labels = [Label(i) for i in range(300)]
G = nx.Graph()
G.add_edges_from((rng.choice(labels), rng.choice(labels)) for _ in range(1500))
stop = threading.Event()

def mutate():
    r = random.Random(%(seed)d + 1)
    while not stop.is_set():
        u, v = r.choice(labels), r.choice(labels)
        if r.random() < 0.5:
            G.add_edge(u, v)
        elif G.has_node(u):
            G.remove_node(u)

t = threading.Thread(target=mutate)
t.start()
outcomes = set()
try:
    for i in range(150):
        try:
            if i %% 3 == 0:
                borvelin.from_networkx(G, threads=1)
            elif i %% 3 == 1:
                borvelin.from_networkx(G.subgraph(labels[::2]), threads=1)
            else:
                G.__networkx_cache__.clear()
                nx.triangles(G, backend="borvelin")
            outcomes.add("result")
        except (RuntimeError, ValueError, KeyError, nx.NetworkXError) as error:
            outcomes.add(type(error).__name__)
finally:
    stop.set()
    t.join()
print("ok", sorted(outcomes), file=sys.stderr)
"""


def test_concurrent_changes_never_crash():
    pytest.importorskip("networkx")
    for seed in range(8):
        done = run(CONCURRENT % {"seed": seed})
        assert_clean(done)


# A SIGINT from a timer during the build, then during the count, of a
# graph each of which takes many seconds: KeyboardInterrupt within a few
# seconds each time, and the next call works.
INTERRUPT = """
import os
from array import array
import borvelin
from borvelin import _core

m = 40_000_000
ends = array("H")
ends.frombytes(os.urandom(4 * m))   # random edges on 65536 nodes

print("build", interrupted_after(lambda: _core.from_edges(ends, 65536, False), 0.5))
graph = _core.from_edges(ends, 65536, False)
print("count", interrupted_after(lambda: graph.count(2), 0.5))
del graph, ends
print(borvelin.from_edges([(0, 1), (1, 2), (2, 0)]).total_triangles)
"""


def test_ctrl_c_stops_the_build_and_the_count(interruptible):
    assert_clean(run(interruptible(INTERRUPT), timeout=600), "build interrupted\ncount interrupted\n1\n")


# A SIGINT while each long measure runs on a graph that keeps it busy for
# seconds (30 cliques of 400 nodes: 3 * 10^8 triangles): KeyboardInterrupt
# within about a second (3 s allowed on a busy machine), then the next call
# gives the right answer.
INTERRUPT_MEASURES = """
from array import array
import borvelin
from borvelin import _core

C, K = 30, 400
data = {"weight": 2.0}
adjacency = {}
for c in range(C):
    members = range(c * K, (c + 1) * K)
    for u in members:
        adjacency[u] = dict.fromkeys([v for v in members if v != u], data)

weighted = _core.cluster_graph(adjacency, False, "weight")
print("weighted clustering", interrupted_after(lambda: weighted.clustering_dict(None, 2), 0.5))
plain = _core.cluster_graph(adjacency, False, None)
print("square clustering", interrupted_after(lambda: plain.square_clustering_dict(None, 2), 0.5))
print("generalized degree", interrupted_after(lambda: plain.generalized_degree_dict(None, 2), 0.5))
ends = array("I", [x for u in adjacency for v in adjacency[u] if u < v for x in (u, v)])
graph = _core.from_edges(ends, C * K, True)
print("edge triangles", interrupted_after(lambda: _core.edge_triangles(graph, ends, 2), 0.5))
del weighted, plain, graph, ends, adjacency
triangle = {0: {1: data, 2: data}, 1: {0: data, 2: data}, 2: {0: data, 1: data}, 3: {}}
print(_core.cluster_graph(triangle, False, "weight").clustering_dict(None, 2))
print(_core.cluster_graph(triangle, False, None).square_clustering_dict(None, 2))
print(list(borvelin.edge_triangles([(0, 1), (1, 2), (2, 0), (2, 3)])))
"""


def test_ctrl_c_stops_every_long_measure_and_the_next_call_works(interruptible):
    assert_clean(run(interruptible(INTERRUPT_MEASURES), timeout=600),
                 "weighted clustering interrupted\nsquare clustering interrupted\n"
                 "generalized degree interrupted\nedge triangles interrupted\n"
                 "{0: 1.0, 1: 1.0, 2: 1.0, 3: 0}\n{0: 0, 1: 0, 2: 0, 3: 0}\n[1, 1, 1, 0]\n")


# A SIGINT while edge_triangles finds the place of each edge given, after
# its count, on 8 million random edges between even and odd nodes (no
# triangles, so the count is short and the rest takes seconds):
# KeyboardInterrupt within 1.5 s, as from its count.
INTERRUPT_EDGE_PLACES = """
import os, time
from array import array
from borvelin import _core

m, n = 8_000_000, 1 << 22
raw = bytearray(os.urandom(8 * m))
raw[3::4] = bytes(2 * m)                                                  # each index below 2^24,
raw[2::4] = raw[2::4].translate(bytes(x & 0x3F for x in range(256)))  # below 2^22,
raw[0::8] = raw[0::8].translate(bytes(x & 0xFE for x in range(256)))  # even first
raw[4::8] = raw[4::8].translate(bytes(x | 1 for x in range(256)))     # and odd second
ends = array("I")
ends.frombytes(raw)
del raw
graph = _core.from_edges(ends, n, False)
started = time.monotonic()
graph.count(1)
listing = time.monotonic() - started
print("edge triangles", interrupted_after(lambda: _core.edge_triangles(graph, ends, 1), 1.5 * listing + 0.3, 1.5))
"""


@pytest.mark.slow
def test_ctrl_c_stops_edge_triangles_after_its_count(interruptible):
    assert_clean(run(interruptible(INTERRUPT_EDGE_PLACES), timeout=600), "edge triangles interrupted\n")


# A SIGINT while the colour-filtered count of borvelin.dask runs on a task
# that keeps it busy for several seconds (30 cliques of 600 nodes, all in
# the task of colours {0, 0, 1}: 10^9 triangles listed): KeyboardInterrupt
# within about a second, then the next call gives the right answer.
INTERRUPT_COLORED = """
from array import array
from borvelin import _core

C, K = 30, 600
keys = array("Q", (u << 32 | v for c in range(C) for u in range(c * K, (c + 1) * K)
                   for v in range(u + 1, (c + 1) * K)))

print("colored count", interrupted_after(lambda: _core.count_colored([keys], 2, (0, 0, 1)), 0.5))
del keys
nodes, _, triangles, _ = _core.count_colored([array("Q", [0 << 32 | 1, 1 << 32 | 2, 0 << 32 | 2, 2 << 32 | 3])], 1,
                                             (0, 0, 0))
print(list(nodes), list(triangles))
"""


def test_ctrl_c_stops_the_colored_count_and_the_next_call_works(interruptible):
    assert_clean(run(interruptible(INTERRUPT_COLORED), timeout=600), "colored count interrupted\n[0, 1, 2] [1, 1, 1]\n")


# pthread_create failing for every thread (as under a container's pids
# limit): every threaded call still gives the one-thread answer.
NO_THREADS = r"""
#include <errno.h>
#include <pthread.h>
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    (void)thread; (void)attr; (void)start; (void)arg;
    return EAGAIN;
}
"""

THREADED_CALLS = """
import random
import borvelin
from borvelin import _core

rng = random.Random(5)
n = 20000
edges = [(rng.randrange(300), rng.randrange(n)) for _ in range(150000)]
r = borvelin.from_edges(edges, n, validate=False, threads=4)
print(r.total_triangles, r.triples, sum(borvelin.edge_triangles(edges, n, validate=False, threads=4)))
adjacency = {v: {} for v in range(n)}
for u, v in edges:
    if u != v:
        adjacency[u][v] = adjacency[v][u] = {"weight": (u * 7 + v) % 5 + 1}
for directed in (False, True):
    g = _core.cluster_graph(adjacency, directed, "weight")
    print(round(sum(g.clustering_dict(None, 4).values()), 6))
    g = _core.cluster_graph(adjacency, directed, None)
    print(round(sum(g.square_clustering_dict(None, 4).values()), 6), len(g.all_triangles(None, 4)))
"""


def test_threads_that_cannot_start_leave_no_work_undone(tmp_path):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the pthread_create shim")
    source = tmp_path / "no_threads.c"
    source.write_text(NO_THREADS)
    shim = tmp_path / "no_threads.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(shim), str(source)], check=True)
    expected = run(THREADED_CALLS)
    assert_clean(expected)
    env = dict(os.environ, LD_PRELOAD=str(shim))
    assert_clean(run(THREADED_CALLS, env=env), expected.stdout)
