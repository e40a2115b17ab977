"""The networkx backend gives networkx's own answers, value for value and
type for type, and declines what it does not do."""

import itertools
import random

import pytest

nx = pytest.importorskip("networkx")
import borvelin.backend  # noqa: E402


def with_loops_and_isolated():
    G = nx.Graph([(0, 1), (1, 2), (2, 0), (2, 3), (3, 3), (0, 0)])
    G.add_nodes_from([7, 5])
    return G


def labelled():
    # Strings, tuples, a frozenset and numbers of several types as labels;
    # 1.0 joins the existing node 1 as a neighbour key.
    G = nx.Graph([("a", "b"), ("b", (0, "x")), ((0, "x"), "a"), ("a", frozenset({2}))])
    G.add_edges_from([(1, 2), (2, 3), (3, 1), (0, 1.0), (0, 2), (True, 3)])
    return G


def relabelled_reverse(G):
    return nx.relabel_nodes(G, {v: len(G) - 1 - i for i, v in enumerate(G)})


GRAPHS = {
    "empty": nx.Graph,
    "one_node": lambda: nx.empty_graph(1),
    "isolated": lambda: nx.empty_graph(5),
    "loops_and_isolated": with_loops_and_isolated,
    "labels": labelled,
    "karate": nx.karate_club_graph,
    "complete": lambda: nx.complete_graph(12),
    "gnm": lambda: nx.gnm_random_graph(300, 3000, seed=1),
    "barabasi_albert": lambda: nx.barabasi_albert_graph(400, 6, seed=2),
    "powerlaw_cluster": lambda: nx.powerlaw_cluster_graph(300, 4, 0.5, seed=3),
    "ints_not_in_order": lambda: relabelled_reverse(nx.gnm_random_graph(100, 600, seed=4)),
}


def same(actual, expected):
    """Equal, with the same types at every level and keys in the same order."""
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, dict):
        return list(actual) == list(expected) and all(same(actual[k], expected[k]) for k in expected)
    return actual == expected


def calls(G):
    """(function, args, kwargs) for every way the backend is called here."""
    nodes = list(G)
    some = nodes[::3]
    one = nodes[len(nodes) // 2] if nodes else None
    yield nx.triangles, (), {}
    yield nx.clustering, (), {}
    yield nx.transitivity, (), {}
    if nodes:
        yield nx.average_clustering, (), {}
        yield nx.average_clustering, (), {"count_zeros": False} if any(nx.triangles(G).values()) else {}
        yield nx.triangles, (), {"nodes": one}
        yield nx.clustering, (one,), {}
        yield nx.triangles, (some,), {}
        yield nx.clustering, (), {"nodes": tuple(some)}
        yield nx.average_clustering, (some + some,), {}


@pytest.mark.parametrize("name", GRAPHS)
def test_results_equal_networkx(name):
    G = GRAPHS[name]()
    for function, args, kwargs in calls(G):
        expected = function(G, *args, **kwargs, backend="networkx")
        actual = function(G, *args, **kwargs, backend="borvelin")
        assert same(actual, expected), (function.__name__, args, kwargs)


def test_nodes_from_an_iterator():
    G = nx.karate_club_graph()
    expected = nx.clustering(G, range(0, 34, 4), backend="networkx")
    assert same(nx.clustering(G, iter(range(0, 34, 4)), backend="borvelin"), expected)
    assert same(nx.triangles(G, (v for v in range(3)), backend="borvelin"), {0: 18, 1: 12, 2: 11})


def test_empty_graph_average_raises_as_networkx():
    for backend in ("networkx", "borvelin"):
        with pytest.raises(ZeroDivisionError):
            nx.average_clustering(nx.Graph(), backend=backend)


def test_node_arguments_that_are_not_nodes():
    G = nx.path_graph(4)
    assert nx.triangles(G, [0, 99], backend="borvelin") == {0: 0}
    with pytest.raises(nx.NetworkXError):
        nx.triangles(G, 99, backend="borvelin")
    with pytest.raises(nx.NetworkXError):
        nx.clustering(G, 99, backend="borvelin")


def test_changes_to_the_graph_are_seen():
    G = nx.path_graph(3)
    assert nx.triangles(G, backend="borvelin") == {0: 0, 1: 0, 2: 0}
    G.add_edge(0, 2)
    assert nx.triangles(G, backend="borvelin") == {0: 1, 1: 1, 2: 1}


def declined_cases():
    multi = nx.MultiGraph([(0, 1), (0, 1), (1, 2), (2, 0)])
    yield "multigraph_triangles", nx.triangles, multi, {}


@pytest.mark.parametrize("name,function,G,kwargs", list(declined_cases()), ids=lambda x: x if isinstance(x, str) else "")
def test_declined_calls_fall_back_to_networkx(name, function, G, kwargs, monkeypatch):
    expected = function(G, **kwargs)
    assert borvelin.backend.backend_interface.can_run(function.name, (G,), kwargs) is not True
    # With the backend first in line, networkx runs its own code instead.
    monkeypatch.setattr(nx.config.backend_priority, "algos", ["borvelin"])
    assert same(function(G, **kwargs), expected)


@pytest.mark.parametrize("function,G", [(nx.triangles, nx.DiGraph([(0, 1)])),
                                         (nx.transitivity, nx.MultiGraph([(0, 1)])),
                                         (nx.clustering, nx.MultiDiGraph([(0, 1)])),
                                         (nx.generalized_degree, nx.MultiGraph([(0, 1)])),
                                         (nx.generalized_degree, nx.DiGraph([(0, 1)]))])
def test_unsupported_graphs_raise_as_in_networkx(function, G, monkeypatch):
    monkeypatch.setattr(nx.config.backend_priority, "algos", ["borvelin"])
    with pytest.raises(nx.NetworkXNotImplemented):
        function(G)


def test_backend_priority_dispatches_without_the_keyword(monkeypatch):
    called = []
    original = borvelin.backend.backend_interface.triangles

    def counting(*args, **kwargs):
        called.append(1)
        return original(*args, **kwargs)

    monkeypatch.setattr(borvelin.backend.backend_interface, "triangles", counting)
    monkeypatch.setattr(nx.config.backend_priority, "algos", ["borvelin"])
    assert nx.triangles(nx.complete_graph(4)) == {0: 3, 1: 3, 2: 3, 3: 3}
    assert called == [1]


def test_random_graphs_of_many_shapes():
    rng = random.Random(11)
    for n, p in itertools.product([2, 7, 30, 90], [0.05, 0.3, 0.8]):
        G = nx.gnp_random_graph(n, p, seed=rng.randrange(10**6))
        G.add_edges_from((v, v) for v in list(G)[::5])
        for function in (nx.triangles, nx.clustering, nx.transitivity, nx.average_clustering):
            assert same(function(G, backend="borvelin"), function(G, backend="networkx")), (n, p, function.name)


def test_thread_count_from_the_backend_config(monkeypatch):
    G = nx.gnm_random_graph(20000, 100000, seed=6)
    expected = nx.triangles(G, backend="borvelin")
    for threads in (1, 3):
        monkeypatch.setattr(nx.config.backends.borvelin, "threads", threads)
        G.__networkx_cache__.clear()
        assert nx.triangles(G, backend="borvelin") == expected
    monkeypatch.setattr(nx.config.backends.borvelin, "threads", 0)
    G.__networkx_cache__.clear()
    with pytest.raises(ValueError, match="threads"):
        nx.triangles(G, backend="borvelin")
