"""The networkx backend "borvelin".

networkx (3.2 and later) finds it through the entry points
"networkx.backends" (backend_interface) and "networkx.backend_info"
(get_info).  It implements triangles, clustering, transitivity and
average_clustering with networkx's signatures and results: the same values,
types and key order, nodes= as a container or a single node, count_zeros,
self-loops ignored, any hashable labels; with _cluster.py, the rest of
networkx's cluster module: weight=, directed graphs, square_clustering,
generalized_degree and all_triangles.  What networkx refuses or this backend
does not compute (multigraphs, mostly) is declined through can_run, so
networkx runs its own code.

A networkx graph is converted once per conversion: the compiled core walks
its adjacency dicts and counts the triangles on a compact copy.  networkx
keeps converted graphs in G.__networkx_cache__ and drops them when G changes
through its methods; nx.config.cache_converted_graphs = False turns that off.
The count uses nx.config.backends.borvelin.threads threads (None, the
default: every CPU the process may use).
"""

import inspect

from . import _cluster, _core, default_threads

__all__ = ["BorvelinGraph", "backend_interface", "get_info"]

_FUNCTIONS = ("triangles", "clustering", "transitivity", "average_clustering") + _cluster.FUNCTIONS


class BorvelinGraph:
    """A networkx Graph converted for this backend, with its triangles counted."""

    __networkx_backend__ = "borvelin"

    def __init__(self, G):
        self.graph = G
        self._core, self._labels = _core.from_adjacency(G._adj)
        self._core.count(_threads())
        self._numbers = None

    def is_directed(self):
        return False

    def is_multigraph(self):
        return False

    def __contains__(self, node):
        return node in self.graph

    def number(self, node):
        """The core's number for a node label."""
        if self._numbers is None:
            self._numbers = {label: i for i, label in enumerate(self._labels)}
        return self._numbers[node]

    def triangle_dict(self):
        return self._core.triangle_dict(self._labels)

    def clustering_dict(self):
        return self._core.networkx_clustering_dict(self._labels)

    def triangles_at(self, node):
        return self._core.triangles_at(self.number(node))

    def clustering_at(self, node):
        return self._core.networkx_clustering_at(self.number(node))

    def transitivity_terms(self):
        return self._core.transitivity_terms()


def _threads():
    """nx.config.backends.borvelin.threads, or every CPU the process may use."""
    try:
        import networkx as nx

        threads = nx.config.backends.borvelin.threads
    except (ImportError, AttributeError):
        threads = None
    if threads is None:
        return default_threads()
    if int(threads) < 1:
        raise ValueError("nx.config.backends.borvelin.threads must be at least 1")
    return int(threads)


def _as_backend_graph(G):
    if isinstance(G, _cluster.ClusterGraph):
        return G.backend_graph(BorvelinGraph)
    return G if isinstance(G, BorvelinGraph) else BorvelinGraph(G)


# The functions, with networkx's signatures.  The `nodes in G` test comes
# first as in networkx, so a node that is also a container counts as a node.

def triangles(G, nodes=None):
    G = _as_backend_graph(G)
    if nodes is not None:
        if nodes in G:
            return G.triangles_at(nodes)
        return {v: G.triangles_at(v) for v in G.graph.nbunch_iter(nodes)}
    return G.triangle_dict()


def clustering(G, nodes=None, weight=None):
    if weight is not None or G.is_directed():
        return _cluster.clustering(G, nodes, weight)
    G = _as_backend_graph(G)
    if nodes is None:
        return G.clustering_dict()
    # networkx builds the dict over nbunch_iter(nodes) before testing for a
    # single node; iterating first raises what networkx raises.
    values = {v: G.clustering_at(v) for v in G.graph.nbunch_iter(nodes)}
    if nodes in G:
        return values[nodes]
    return values


def transitivity(G):
    if G.is_directed():
        return _cluster.transitivity(G)
    G = _as_backend_graph(G)
    if len(G.graph) == 0:
        return 0
    corners, pairs = G.transitivity_terms()
    return 0 if corners == 0 else corners / pairs


def average_clustering(G, nodes=None, weight=None, count_zeros=True):
    c = clustering(G, nodes, weight=weight).values()
    if not count_zeros:
        c = [v for v in c if abs(v) > 0]
    return sum(c) / len(c)


square_clustering = _cluster.square_clustering
generalized_degree = _cluster.generalized_degree
all_triangles = _cluster.all_triangles

_SIGNATURES = {name: inspect.signature(globals()[name]) for name in _FUNCTIONS}


def _declined(name, args, kwargs):
    """Why the backend does not run this call, or None if it does."""
    signature = _SIGNATURES.get(name)
    if signature is None:
        return "not implemented"
    try:
        bound = signature.bind(*args, **kwargs)
    except TypeError as error:
        return str(error)
    G = bound.arguments["G"]
    if isinstance(G, (BorvelinGraph, _cluster.ClusterGraph)):
        return None
    if not hasattr(G, "_adj") or not hasattr(G, "is_directed"):
        return "not a networkx graph"
    return _cluster.declined(name, G, bound.arguments)


class _Interface:
    """What networkx's dispatcher looks up on a backend."""

    triangles = staticmethod(triangles)
    clustering = staticmethod(clustering)
    transitivity = staticmethod(transitivity)
    average_clustering = staticmethod(average_clustering)
    square_clustering = staticmethod(square_clustering)
    generalized_degree = staticmethod(generalized_degree)
    all_triangles = staticmethod(all_triangles)

    @staticmethod
    def convert_from_nx(G, edge_attrs=None, node_attrs=None, preserve_edge_attrs=False,
                        preserve_node_attrs=False, preserve_graph_attrs=False, name=None,
                        graph_name=None):
        if isinstance(G, (BorvelinGraph, _cluster.ClusterGraph)):
            return G
        if _cluster.takes(G, name, edge_attrs):
            return _cluster.ClusterGraph(G)
        return BorvelinGraph(G)

    @staticmethod
    def convert_to_nx(obj, *, name=None):
        if isinstance(obj, (BorvelinGraph, _cluster.ClusterGraph)):
            return obj.graph
        return obj

    @staticmethod
    def can_run(name, args, kwargs):
        reason = _declined(name, args, kwargs)
        return True if reason is None else reason

    @staticmethod
    def should_run(name, args, kwargs):
        return True


backend_interface = _Interface()


def get_info():
    """Backend metadata for networkx's "networkx.backend_info" entry point."""
    return {
        "backend_name": "borvelin",
        "project": "borvelin",
        "package": "borvelin",
        "url": "",
        "short_summary": "Exact triangle counts and clustering coefficients from a compiled, threaded core.",
        "functions": {
            "triangles": {},
            "clustering": {},
            "transitivity": {},
            "average_clustering": {},
            "square_clustering": {},
            "generalized_degree": {},
            "all_triangles": {},
        },
        # Threads for the count; None: every CPU the process may use.
        "default_config": {"threads": None},
    }
