"""The Python API: the program's figures from edge lists, and its errors."""

import math
import random
import subprocess
import sys
from array import array
from pathlib import Path

import pytest

import borvelin

KARATE = Path(__file__).resolve().parents[2] / "examples" / "karate.txt"


def nan_equal(actual, expected):
    """Equal within a few rounding steps, or both nan."""
    actual, expected = list(actual), list(expected)
    return len(actual) == len(expected) and all(
        math.isnan(a) and math.isnan(e) or a == pytest.approx(e, rel=1e-15, abs=0)
        for a, e in zip(actual, expected))


# The program's own test graphs; coefficients are exact ratios here, nan
# below degree 2.
CASES = [
    # name, nodes, edges, degrees, triangles, triples, transitivity, average
    ("empty", None, [], [], [], 0, math.nan, math.nan),
    ("isolated", 3, [], [0, 0, 0], [0, 0, 0], 0, math.nan, math.nan),
    ("path", None, [(0, 1), (1, 2)], [1, 2, 1], [0, 0, 0], 1, 0.0, 0.0),
    # 0 - 1 - 2 - 0 and 3 joined to 0
    ("pendant", None, [(0, 1), (1, 2), (2, 0), (0, 3)], [3, 2, 2, 1], [1, 1, 1, 0], 5, 0.6, 7 / 9),
    ("diamond", None, [(0, 1), (0, 2), (1, 2), (0, 3), (1, 3)], [3, 3, 2, 2], [2, 2, 1, 1], 8, 0.75, 5 / 6),
]


@pytest.mark.parametrize("name,nodes,edges,degree,triangles,triples,transitivity,average", CASES,
                         ids=[c[0] for c in CASES])
def test_figures_from_pairs_and_buffers(name, nodes, edges, degree, triangles, triples, transitivity, average):
    flat = array("I", [x for edge in edges for x in edge])
    for given in (edges, iter(edges), flat, memoryview(flat)):
        r = borvelin.from_edges(given, nodes)
        assert list(r.degree) == degree
        assert list(r.triangles) == triangles
        assert r.total_triangles == sum(triangles) // 3
        assert r.triples == triples
        assert nan_equal([r.transitivity, r.average_clustering], [transitivity, average])
        expected_cc = [t / (d * (d - 1) / 2) if d > 1 else math.nan for d, t in zip(degree, triangles)]
        assert nan_equal(r.clustering, expected_cc)


def test_karate_club_matches_the_program():
    # examples/karate.txt: the program reports 45 triangles, 528 triples.
    numbers = list(map(int, KARATE.read_text().split()))
    n, m = numbers[:2]
    r = borvelin.from_edges(array("q", numbers[2:2 + 2 * m]), n, threads=2)
    assert (r.total_triangles, r.triples) == (45, 528)
    assert r.triangles[0] == 18 and r.degree[0] == 16
    assert abs(r.average_clustering - 0.5879306) < 1e-6


def test_every_integer_layout_and_thread_count_agree():
    rng = random.Random(5)
    n = 3000
    edges = {tuple(sorted(rng.sample(range(n), 2))) for _ in range(30000)}
    flat = [x for e in edges for x in e]
    reference = borvelin.from_edges(list(edges), n, threads=1)
    assert reference.total_triangles > 0
    layouts = [array(code, flat) for code in "ilqILQ"] + [tuple(edges), [list(e) for e in edges]]
    for layout in layouts:
        for threads in (1, 2, 5):
            r = borvelin.from_edges(layout, n, threads=threads)
            assert r.triangles == reference.triangles
            assert r.degree == reference.degree


def test_numpy_rows_of_two():
    np = pytest.importorskip("numpy")
    rows = np.array([[0, 1], [1, 2], [2, 0]], dtype=np.int64)
    assert list(borvelin.from_edges(rows).triangles) == [1, 1, 1]
    # A strided view: every other row of a larger array.
    doubled = np.repeat(rows, 2, axis=0)[::2]
    assert list(borvelin.from_edges(doubled).triangles) == [1, 1, 1]
    assert list(borvelin.from_edges(rows.T.copy().T).triangles) == [1, 1, 1]


def test_validate_false_drops_loops_and_repeats():
    r = borvelin.from_edges([(0, 1), (1, 0), (1, 1), (1, 2), (2, 0), (0, 2)], validate=False)
    assert list(r.degree) == [2, 2, 2]
    assert list(r.triangles) == [1, 1, 1]
    assert r.triples == 3


ERRORS = [
    # edges, nodes, exception, message pattern
    ([(0, -1)], None, ValueError, "edge 0: node index -1 is negative"),
    (array("i", [0, 1, 2, -5]), None, ValueError, r"edge 1 \(2, -5\): node index -5 is negative"),
    (array("i", [0, 1, 2, -5]), 10, ValueError, r"node index -5 is negative"),
    ([(0, 1), (1, 3)], 3, ValueError, r"edge 1 \(1, 3\): node index 3 is out of range for 3 nodes"),
    (array("Q", [0, 2**64 - 1]), None, ValueError, "too large"),
    ([(0, 2**70)], None, ValueError, "too large"),
    ([(0, 1), (2, 2)], None, ValueError, r"edge 1 \(2, 2\) is a loop"),
    ([(0, 1), (1, 2), (1, 0)], None, ValueError, r"edge \(0, 1\) is given more than once"),
    ([(0, 1.0)], None, TypeError, "must be an integer, not float"),
    ([(0, "1")], None, TypeError, "must be an integer, not str"),
    ([(0, 1, 2)], None, TypeError, "must be a pair"),
    ([5], None, TypeError, "must be a pair"),
    (array("d", [0, 1]), None, TypeError, "native integers"),
    (array("I", [0, 1, 2]), None, ValueError, "even length"),
    ([(0, 1)], -1, ValueError, "must not be negative"),
    ([(0, 1)], 2**40, ValueError, "too many nodes"),
    ([(0, 1)], "3", TypeError, ""),
    (5, None, TypeError, "not iterable"),
    # A stray large index, said before room is taken for every node up to it.
    ([(0, 1), (1, 10**8), (2, 3)], None, ValueError,
     r"edge 1 \(1, 100000000\): node index 100000000 implies 100000001 nodes for 3 edges; pass nodes="),
    ([(0, 3_000_000_000)], None, ValueError, r"implies 3000000001 nodes for 1 edges.*from_networkx"),
    (array("Q", [0, 1, 5, 2**31]), None, ValueError, r"edge 1 \(5, 2147483648\): node index 2147483648 implies"),
]


@pytest.mark.parametrize("edges,nodes,error,message", ERRORS)
def test_bad_input_raises_and_the_next_call_works(edges, nodes, error, message):
    with pytest.raises(error, match=message):
        borvelin.from_edges(edges, nodes)
    assert borvelin.from_edges([(0, 1), (1, 2), (2, 0)]).total_triangles == 1


def test_an_iterator_that_raises_passes_its_error_through():
    def edges():
        yield (0, 1)
        raise KeyError("from the caller")

    with pytest.raises(KeyError, match="from the caller"):
        borvelin.from_edges(edges())


def test_bad_thread_count():
    with pytest.raises(ValueError, match="threads must be at least 1, not 0"):
        borvelin.from_edges([(0, 1)], threads=0)
    for threads in (2.5, "2", True):
        with pytest.raises(TypeError, match="threads must be a whole number of threads"):
            borvelin.from_edges([(0, 1)], threads=threads)


def test_a_node_count_that_does_not_fit_says_so():
    # Under a 1 GiB address space limit the graph's arrays cannot be had.
    script = (
        "import resource, borvelin\n"
        "resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))\n"
        "try:\n"
        "    borvelin.from_edges([(0, 1)], nodes=3_000_000_000)\n"
        "except MemoryError as error:\n"
        "    print(error)\n"
        "print(borvelin.from_edges([(0, 1), (1, 2), (2, 0)]).total_triangles)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout) == (0, "not enough memory for a graph of 3000000000 nodes and 1 edges\n1\n"), \
        done.stderr


def test_version_is_the_projects_in_normal_form():
    import re

    cmake = (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    project = re.search(r"project\(\s*borvelin\s+VERSION\s+([0-9.]+)", cmake).group(1)
    assert borvelin.__version__ == ".".join(str(int(part)) for part in project.split("."))
    try:
        from importlib.metadata import PackageNotFoundError, version
        assert version("borvelin") == borvelin.__version__
    except PackageNotFoundError:
        pass


def test_the_count_lets_other_threads_run():
    # A thread that only needs the interpreter keeps running while the
    # count of a large graph is under way.
    import threading
    import time

    n = 200000
    rng = random.Random(1)
    flat = array("I", (rng.randrange(n) for _ in range(4000000)))
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        start = time.monotonic()
        borvelin.from_edges(flat, n, validate=False, threads=1)
        end = time.monotonic()
    finally:
        stop.set()
        t.join()
    during = [x for x in ticks if start < x < end]
    assert len(during) >= 3 or end - start < 0.05


def test_networkx_graph_keyed_by_labels():
    nx = pytest.importorskip("networkx")
    G = nx.Graph([("a", "b"), ("b", "c"), ("c", "a"), ("c", (1, 2)), ((1, 2), (1, 2))])
    G.add_node(frozenset())
    r = borvelin.from_networkx(G)
    assert r.triangles == {"a": 1, "b": 1, "c": 1, (1, 2): 0, frozenset(): 0}
    assert r.degree == {"a": 2, "b": 2, "c": 3, (1, 2): 1, frozenset(): 0}
    assert r.clustering["c"] == 1 / 3 and math.isnan(r.clustering[(1, 2)])
    assert (r.total_triangles, r.triples) == (1, 5)
    with pytest.raises(TypeError):
        borvelin.from_networkx(nx.DiGraph(G))
    # A view is read through its mappings.
    r = borvelin.from_networkx(G.subgraph(["a", "b", "c"]))
    assert r.triangles == {"a": 1, "b": 1, "c": 1}


def test_a_failed_call_leaves_the_process_alive():
    # A fault in the library would end the process with status 1; here the
    # process goes on after each error and exits normally.
    script = (
        "import borvelin\n"
        "for bad in ([(0, 0)], [(0, 1), (0, 1)], [(0, -1)]):\n"
        "    try:\n"
        "        borvelin.from_edges(bad)\n"
        "    except ValueError:\n"
        "        pass\n"
        "print(borvelin.from_edges([(0, 1), (1, 2), (2, 0)]).total_triangles)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, "1\n", "")
