"""networkx's cluster module through the backend, against networkx itself:
weighted and directed clustering, directed transitivity, square clustering,
generalized degree and all triangles; counts exactly equal, coefficients to
within 1e-12 relative, result types equal; and conversions that end in an
exception, not a crash, when the graph misbehaves."""

import collections
import itertools
import math
import random

import pytest

nx = pytest.importorskip("networkx")
pytest.importorskip("numpy")  # networkx's weighted clustering needs it
import borvelin.backend  # noqa: E402


def close(actual, expected):
    """Equal types; ints equal; floats within 1e-12 relative; dicts key by key
    (in the same order), Counters as mappings."""
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, dict):
        if isinstance(expected, collections.Counter):
            return dict(actual) == dict(expected)
        return list(actual) == list(expected) and all(close(actual[k], expected[k]) for k in expected)
    if isinstance(expected, float):
        if math.isnan(expected):
            return math.isnan(actual)
        return actual == expected or abs(actual - expected) <= 1e-12 * abs(expected)
    return actual == expected


def with_hubs(G, rng, hubs):
    """G with `hubs` nodes joined to about a third of the others."""
    nodes = list(G)
    for h in nodes[:hubs]:
        for v in nodes:
            if v != h and rng.random() < 0.33:
                G.add_edge(h, v)
                if G.is_directed() and rng.random() < 0.5:
                    G.add_edge(v, h)
    return G


def random_graph(seed, directed):
    rng = random.Random(seed)
    n = rng.choice([0, 1, 2, 5, 20, 60, 200, 700, 2000])
    m = min(n * (n - 1) // (1 if directed else 2), rng.choice([1, 3, 6]) * n)
    G = nx.gnm_random_graph(n, m, seed=seed, directed=directed)
    if directed:
        # Reciprocated arcs, a share of them.
        G.add_edges_from([(v, u) for u, v in list(G.edges) if rng.random() < 0.3])
    with_hubs(G, rng, rng.choice([0, 1, 3]) if n >= 5 else 0)
    G.add_edges_from((v, v) for v in list(G)[::7])  # loops, ignored by every measure
    for u, v, d in G.edges(data=True):
        r = rng.random()
        if r < 0.1:
            continue  # a missing weight counts as 1
        d["weight"] = rng.randint(1, 9) if r < 0.3 else rng.uniform(0.01, 5.0)
    if seed % 3 == 0:
        G = nx.relabel_nodes(G, {v: ("n", v) if v % 2 else str(v) for v in G})
    return G


def calls(G):
    nodes = list(G)
    some = nodes[::5]
    yield nx.clustering, {}
    yield nx.clustering, {"weight": "weight"}
    if nodes:
        yield nx.average_clustering, {"weight": "weight"}
        yield nx.average_clustering, {"count_zeros": False} if any(nx.clustering(G).values()) else {}
        yield nx.clustering, {"nodes": some, "weight": "weight"}
        yield nx.clustering, {"nodes": nodes[-1]}
    yield nx.transitivity, {}
    if len(G) <= 700:  # networkx's own square clustering is slow on hubs
        yield nx.square_clustering, {}
        if nodes:
            yield nx.square_clustering, {"nodes": some}
    if not G.is_directed():
        yield nx.generalized_degree, {}
        if nodes:
            yield nx.generalized_degree, {"nodes": nodes[0]}


@pytest.mark.slow
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_random_graphs_against_networkx(directed):
    for seed in range(40):
        G = random_graph(seed, directed)
        for function, kwargs in calls(G):
            expected = function(G, **kwargs, backend="networkx")
            G.__networkx_cache__.clear()
            actual = function(G, **kwargs, backend="borvelin")
            assert close(actual, expected), (seed, len(G), function.name, kwargs)
        if not directed:
            expected = set(nx.all_triangles(G, backend="networkx"))
            actual = list(nx.all_triangles(G, backend="borvelin"))
            assert len(actual) == len(expected) and set(actual) == expected, seed
            nbunch = list(G)[1::4]
            expected = set(nx.all_triangles(G, nbunch, backend="networkx"))
            assert set(nx.all_triangles(G, nbunch, backend="borvelin")) == expected, seed


def signed_cases():
    G = nx.cycle_graph(4)
    G.add_edge(0, 2)
    G.add_edge(0, 1, weight=-2.5)
    G.add_edge(2, 3, weight=0)
    yield "signed", G
    D = nx.DiGraph(G)
    D[1][0]["weight"] = 4
    yield "signed_directed", D
    H = nx.complete_graph(4)
    for u, v, d in H.edges(data=True):
        d["weight"] = -1 - u - v  # all negative: the largest is -2
    yield "all_negative", H
    N = nx.complete_graph(4)
    N[0][1]["weight"] = float("nan")
    N[2][3]["weight"] = float("inf")
    yield "nan_and_inf", N


@pytest.mark.parametrize("name,G", list(signed_cases()), ids=lambda x: x if isinstance(x, str) else "")
def test_unusual_weights_as_networkx(name, G):
    for weight in ("weight", "other"):
        expected = nx.clustering(G, weight=weight, backend="networkx")
        assert close(nx.clustering(G, weight=weight, backend="borvelin"), expected), weight


NON_FINITE = [float("-inf"), float("inf"), float("nan")]


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_non_finite_weights_as_networkx(directed):
    # -inf, inf and nan among ordinary weights (a zero too: inf * 0 is nan).
    rng = random.Random(17)
    for seed in range(30):
        G = nx.gnp_random_graph(rng.choice([6, 12, 40]), 0.4, seed=seed, directed=directed)
        G.add_edges_from((v, v) for v in list(G)[::5])
        for u, v, d in G.edges(data=True):
            d["weight"] = rng.choice(NON_FINITE + [0, 0.5, 1, 2.5, 3]) if rng.random() < 0.3 else rng.choice([1, 2.0])
        for function in (nx.clustering, nx.average_clustering):
            expected = function(G, weight="weight", backend="networkx")
            G.__networkx_cache__.clear()
            assert close(function(G, weight="weight", backend="borvelin"), expected), (seed, function.name)


def test_tiny_weights_beside_an_infinite_one_as_networkx():
    # The product of the two tiny weights first underflows to 0, and 0 * -inf
    # is nan: networkx multiplies the two sides at a node first in a
    # directed graph, a side at the node and the far side first in an
    # undirected one (there at node 0 either way round: -inf).
    for G in (nx.Graph(), nx.DiGraph()):
        G.add_edge(0, 1, weight=1e-200)
        G.add_edge(0, 2, weight=1e-200)
        G.add_edge(1, 2, weight=float("-inf"))
        G.add_edge(2, 3, weight=1)
        expected = nx.clustering(G, weight="weight", backend="networkx")
        actual = borvelin.backend.backend_interface.clustering(G, weight="weight")
        if G.is_directed():
            assert close(actual, expected)
        else:
            assert actual[0] == expected[0] == float("-inf")


def test_weights_networkx_reads_but_the_backend_does_not(monkeypatch):
    G = nx.complete_graph(4)
    G[0][1]["weight"] = "heavy"  # networkx raises TypeError
    Z = nx.complete_graph(4)
    nx.set_edge_attributes(Z, 0, "weight")  # networkx divides by zero
    from fractions import Fraction
    F = nx.complete_graph(4)
    nx.set_edge_attributes(F, Fraction(1, 3), "weight")
    monkeypatch.setattr(nx.config.backend_priority, "algos", ["borvelin"])
    for H in (G, Z, F):
        with pytest.raises(NotImplementedError):
            borvelin.backend.backend_interface.clustering(H, weight="weight")
        # With the backend first in line, networkx's own answer or error.
        try:
            expected = nx.clustering(H, weight="weight", backend="networkx")
        except Exception as error:  # noqa: BLE001
            with pytest.raises(type(error)):
                nx.clustering(H, weight="weight")
        else:
            assert nx.clustering(H, weight="weight") == expected


def test_directed_and_multigraph_calls_run_in_the_backend():
    D = nx.gnm_random_graph(50, 300, seed=1, directed=True)
    M = nx.MultiGraph([(0, 1), (0, 1), (1, 2), (2, 0), (2, 3)])
    interface = borvelin.backend.backend_interface
    for name, G, kwargs in [("clustering", D, {}), ("clustering", D, {"weight": "w"}),
                            ("average_clustering", D, {}), ("transitivity", D, {}),
                            ("square_clustering", D, {}), ("square_clustering", M, {}),
                            ("all_triangles", M, {}), ("generalized_degree", nx.path_graph(3), {})]:
        assert interface.can_run(name, (G,), kwargs) is True, (name, kwargs)
    assert set(nx.all_triangles(M, backend="borvelin")) == {(0, 1, 2)}


def test_all_triangles_in_networkx_form():
    # networkx yields each triangle once, its corners in the order of the
    # node ids it makes: nbunch first, then the neighbours in order.
    G = nx.Graph([("c", "a"), ("a", "b"), ("b", "c"), ("c", "d"), ("d", "a"), ("e", "b"), ("e", "c")])
    assert sorted(nx.all_triangles(G, backend="borvelin")) == sorted(nx.all_triangles(G, backend="networkx"))
    for nbunch in (["d"], ["e", "a"], "b", ["x", "c", "c"]):
        expected = sorted(nx.all_triangles(G, nbunch, backend="networkx"))
        assert sorted(nx.all_triangles(G, nbunch, backend="borvelin")) == expected, nbunch
    with pytest.raises(nx.NetworkXError):
        list(nx.all_triangles(G, 5, backend="borvelin"))


def test_edge_triangles_in_the_callers_order():
    rng = random.Random(3)
    G = with_hubs(nx.gnm_random_graph(300, 2000, seed=3), rng, 3)
    edges = list(G.edges)
    rng.shuffle(edges)
    edges = [(v, u) if rng.random() < 0.5 else (u, v) for u, v in edges]
    expected = [len(set(G[u]) & set(G[v])) for u, v in edges]
    from array import array
    flat = array("q", itertools.chain.from_iterable(edges))
    for given in (edges, iter(edges), flat):
        assert list(borvelin.edge_triangles(given, threads=2)) == expected
    with pytest.raises(ValueError, match="loop"):
        borvelin.edge_triangles([(0, 1), (1, 1)])
    assert list(borvelin.edge_triangles([(0, 1), (1, 1), (1, 2), (0, 2), (1, 0)], validate=False)) == [1, 0, 1, 1, 1]


class Meddling:
    """A label whose hash and equality change the graph it is in."""

    def __init__(self, name, graph):
        self.name, self.graph = name, graph

    def __hash__(self):
        return 1  # every lookup compares

    def __eq__(self, other):
        graph, self.graph = self.graph, None  # once per label
        if graph is not None and len(graph) > 3:
            graph.remove_node(next(iter(graph)))
            for neighbours in list(graph._adj.values()):
                neighbours.clear()
        return isinstance(other, Meddling) and other.name == self.name


def test_graphs_changed_during_conversion_raise_or_answer():
    for directed, weight in itertools.product([False, True], [None, "weight"]):
        G = nx.DiGraph() if directed else nx.Graph()
        labels = [Meddling(i, None) for i in range(8)]
        G.add_edges_from((labels[i], labels[j], {"weight": i + j}) for i in range(8) for j in range(i + 1, 8))
        for label in labels:
            label.graph = G
        for function in (borvelin._cluster.clustering, borvelin._cluster.square_clustering):
            try:
                function(G, weight=weight) if function is borvelin._cluster.clustering else function(G)
            except (ValueError, KeyError, RuntimeError):
                pass  # the label's own meddling fails, or the conversion sees it
