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


def test_one_converted_graph_serves_the_count_and_every_measure(monkeypatch):
    # Converted for triangles (a copy that holds the count alone), then used
    # by the measures that need the whole copy, in turn, and by the count
    # again: networkx's answers each time, and the graph counted once.
    G = labelled()
    G.add_edges_from([("a", 1), ("b", 2), (1, "a")])
    converted = borvelin.backend.backend_interface.convert_from_nx(G, name="triangles")
    counts = []
    count = borvelin._core.ClusterGraph.count
    monkeypatch.setattr(borvelin._core.ClusterGraph, "count",
                        lambda g, threads: counts.append(g.counted) or count(g, threads))
    calls = [(nx.triangles, {}), (nx.square_clustering, {}), (nx.clustering, {}), (nx.generalized_degree, {}),
             (nx.all_triangles, {}), (nx.transitivity, {}), (nx.clustering, {"nodes": ["a", 1]})]
    for function, kwargs in calls:
        expected = function(G, **kwargs)
        actual = function(converted, **kwargs)
        if function is nx.all_triangles:
            expected, actual = set(expected), set(actual)
        assert (actual, type(actual)) == (expected, type(expected)), function.name
    assert counts.count(False) == 0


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


# Views and graphs whose adjacency is not a plain dict: each is built on a
# base graph, which is then changed through its methods.

class DictSubclass(dict):
    pass


class SubclassAdjacency(nx.Graph):
    adjlist_outer_dict_factory = DictSubclass
    adjlist_inner_dict_factory = DictSubclass


VIEWS = {
    "copy_as_view": lambda G: G.copy(as_view=True),
    "to_undirected_as_view": lambda G: G.to_undirected(as_view=True),
    "subgraph": lambda G: G.subgraph(range(1, 7)),
    "edge_subgraph": lambda G: G.edge_subgraph([(0, 1), (1, 2), (0, 2), (2, 3), (1, 3), (0, 4)]),
    "subgraph_view": lambda G: nx.subgraph_view(G, filter_node=lambda v: v != 5),
    "restricted_view": lambda G: nx.restricted_view(G, [6], [(2, 4)]),
    "view_of_a_view": lambda G: G.subgraph(range(7)).copy(as_view=True),
    "undirected_view_of_digraph": lambda G: nx.DiGraph(G).to_undirected(as_view=True),
}


@pytest.mark.parametrize("name", VIEWS)
def test_views_give_networkx_results_after_the_base_graph_changes(name):
    G = nx.complete_graph(8)
    H = VIEWS[name](G)
    for change in (None, lambda: G.remove_edge(0, 1), lambda: G.add_edge(0, 1),
                   lambda: G.remove_node(2), lambda: G.add_edges_from([(2, 0), (2, 1)])):
        if change is not None:
            change()
            if name == "undirected_view_of_digraph":
                # This view's base is a copy of G: change the copy alike.
                H = VIEWS[name](G)
        for function in (nx.triangles, nx.clustering, nx.transitivity):
            assert same(function(H, backend="borvelin"), function(H, backend="networkx")), (name, function.name)


CLUSTER_CALLS = {
    "weighted_clustering": lambda H, **kw: nx.clustering(H, weight="weight", **kw),
    "clustering": nx.clustering,
    "square_clustering": nx.square_clustering,
    "generalized_degree": nx.generalized_degree,
}


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("name", ["copy_as_view", "subgraph", "restricted_view"])
def test_views_give_networkx_results_in_the_cluster_functions_after_the_base_graph_changes(name, directed):
    G = nx.complete_graph(8, create_using=nx.DiGraph if directed else nx.Graph)
    nx.set_edge_attributes(G, {e: 1 + (e[0] * 7 + e[1]) % 5 for e in G.edges}, "weight")
    H = VIEWS[name](G)
    for change in (None, lambda: G.remove_edge(0, 1), lambda: G.add_edge(0, 1, weight=9),
                   lambda: G.remove_node(2)):
        if change is not None:
            change()
        for call, function in CLUSTER_CALLS.items():
            if directed and call == "generalized_degree":
                continue
            ours = function(H, backend="borvelin")
            theirs = function(H, backend="networkx")
            assert list(ours) == list(theirs), (name, call)
            for node in theirs:
                assert ours[node] == pytest.approx(theirs[node], rel=1e-12), (name, call, node)


def test_graph_classes_with_other_adjacency_mappings(monkeypatch):
    monkeypatch.setattr(nx.config.backend_priority, "algos", ["borvelin"])
    G = SubclassAdjacency(nx.gnm_random_graph(60, 400, seed=9))
    assert type(G._adj) is DictSubclass and type(G._adj[0]) is DictSubclass
    for function in (nx.triangles, nx.clustering, nx.transitivity, nx.average_clustering):
        assert same(function(G), function(G, backend="networkx"))
    assert borvelin.backend.backend_interface.can_run("triangles", (G,), {}) is True


def test_labels_sharing_a_hash():
    # hash(-1) == hash(-2): such labels are told apart by equality.
    G = nx.Graph([(-1, -2), (-2, 3), (3, -1), (3, 4)])
    for function in (nx.triangles, nx.clustering):
        assert same(function(G, backend="borvelin"), function(G, backend="networkx"))


def test_should_run_declines_a_few_nodes_of_a_graph_not_converted(monkeypatch):
    should_run = borvelin.backend.backend_interface.should_run
    G = nx.gnm_random_graph(1000, 5000, seed=7)
    assert should_run("clustering", (G, 5), {}) is not True
    assert should_run("triangles", (G,), {"nodes": [1, 2, 3]}) is not True
    assert should_run("average_clustering", (G, range(10)), {}) is not True
    assert should_run("triangles", (G,), {}) is True
    assert should_run("clustering", (G, range(500)), {}) is True
    assert should_run("transitivity", (G,), {}) is True
    nx.triangles(G, backend="borvelin")
    assert should_run("clustering", (G, 5), {}) is True
    G.add_edge(0, 999)
    assert should_run("clustering", (G, 5), {}) is not True

    # With the backend first in line, a single node of a changed graph is
    # answered by networkx, and the whole graph by the backend.
    called = []
    original = borvelin.backend.backend_interface.clustering

    def counting(*args, **kwargs):
        called.append(1)
        return original(*args, **kwargs)

    monkeypatch.setattr(borvelin.backend.backend_interface, "clustering", counting)
    monkeypatch.setattr(nx.config.backend_priority, "algos", ["borvelin"])
    assert nx.clustering(G, 5) == nx.clustering(G, 5, backend="networkx")
    assert called == []
    nx.clustering(G)
    assert called == [1]


def test_thread_counts_must_be_whole_numbers(monkeypatch):
    G = nx.complete_graph(5)
    for threads, error in ((2.5, TypeError), ("2", TypeError), (True, TypeError), (0, ValueError)):
        monkeypatch.setattr(nx.config.backends.borvelin, "threads", threads)
        G.__networkx_cache__.clear()
        with pytest.raises(error, match="nx.config.backends.borvelin.threads"):
            nx.triangles(G, backend="borvelin")


def test_the_cache_note_is_shown_once():
    import subprocess
    import sys

    script = (
        "import networkx as nx\n"
        "G = nx.complete_graph(6)\n"
        "for _ in range(2):\n"
        "    for f in (nx.triangles, nx.clustering, nx.transitivity, nx.average_clustering):\n"
        "        f(G, backend='borvelin')\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr.count("conversions to backend graphs are saved to cache") == 1, done.stderr
