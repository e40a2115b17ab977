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
its adjacency (any mapping: views and dict subclasses too) and counts the
triangles on a compact copy.  networkx keeps converted graphs in
G.__networkx_cache__ and drops them when G changes through its methods;
nx.config.cache_converted_graphs = False turns that off.  A view keeps a
cache of its own, which networkx does not drop when the graph under it
changes: so every converted graph carries a token that it leaves in the
cache of the graph it was read from (a view's base graph), and is
converted again when that token has gone.  networkx warns when it reuses a
converted graph; the backend lets that warning show once.

should_run declines calls on a few nodes (nodes= a node, or a container of
under a twentieth of the graph's nodes) of a graph not converted yet:
networkx's own code answers them before the conversion would be done.
The count uses nx.config.backends.borvelin.threads threads (None, the
default: every CPU the process may use).
"""

import inspect
import warnings
from collections.abc import Mapping

from . import _cluster, _core, _thread_count

__all__ = ["BorvelinGraph", "backend_interface", "get_info"]

_FUNCTIONS = ("triangles", "clustering", "transitivity", "average_clustering") + _cluster.FUNCTIONS


class BorvelinGraph:
    """A networkx Graph converted for this backend, with its triangles counted."""

    __networkx_backend__ = "borvelin"

    def __init__(self, G):
        self.graph = G
        self._convert()

    def _convert(self):
        # The token is taken before the graph is read: a change meanwhile
        # drops it, and the next use converts again.
        self._token = _state_token(self.graph)
        self._core, self._labels = _core.from_adjacency(self.graph._adj)
        self._core.count(_threads())
        self._numbers = None
        self._used = False

    def is_current(self):
        """Whether the graph is unchanged since the conversion, as far as
        networkx's cache tells; without a cache only the first use is."""
        if self._token is None:
            return not self._used
        cache = getattr(_base_graph(self.graph), "__networkx_cache__", None)
        return isinstance(cache, dict) and cache.get(_STATE_KEY) is self._token

    def up_to_date(self):
        """Converts again if the graph changed; called once per use."""
        if self._used:
            # Used before: networkx took it from its cache, and warned.
            _show_cache_warning_once()
        if not self.is_current():
            self._convert()
        self._used = True
        return self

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


_STATE_KEY = "borvelin: graph state"


def _base_graph(G):
    """The graph a view shows (its base's base, and so on), or G itself."""
    while True:
        base = getattr(G, "_graph", None)
        if base is None or base is G:
            return G
        G = base


def _state_token(G):
    """An object kept in the networkx cache of G's base graph until that
    graph changes through its methods; None if it has no cache."""
    cache = getattr(_base_graph(G), "__networkx_cache__", None)
    if not isinstance(cache, dict):
        return None
    return cache.setdefault(_STATE_KEY, object())


_cache_warning_quiet = False


def _show_cache_warning_once():
    """Silences networkx's note on reusing a graph converted for this
    backend, once it has been shown: it names the function, so Python would
    print its 20 lines again for each function."""
    global _cache_warning_quiet
    if not _cache_warning_quiet:
        warnings.filterwarnings("ignore", message=r"Note: conversions to backend graphs are saved to cache"
                                r"(?s:.*)'borvelin' backend")
        _cache_warning_quiet = True


def _threads():
    """nx.config.backends.borvelin.threads, or every CPU the process may use."""
    try:
        import networkx as nx

        threads = nx.config.backends.borvelin.threads
    except (ImportError, AttributeError):
        threads = None
    return _thread_count(threads, "nx.config.backends.borvelin.threads")


def _as_backend_graph(G):
    if isinstance(G, _cluster.ClusterGraph):
        return G.backend_graph(BorvelinGraph).up_to_date()
    return G.up_to_date() if isinstance(G, BorvelinGraph) else BorvelinGraph(G).up_to_date()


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
    if not isinstance(G._adj, Mapping):
        return "the graph's adjacency is not a mapping"
    return _cluster.declined(name, G, bound.arguments)


def _converted(G):
    """Whether networkx's cache holds a current conversion of G."""
    cache = getattr(G, "__networkx_cache__", None)
    if not isinstance(cache, dict):
        return False
    converted = cache.get("backends", {}).get("borvelin", {})
    return any(isinstance(g, BorvelinGraph) and g.is_current() for g in converted.values())


def _few_nodes(name, args, kwargs):
    """Why networkx's own code should answer this call, or None."""
    bound = _SIGNATURES[name].bind(*args, **kwargs)
    nodes = bound.arguments.get("nodes")
    G = bound.arguments["G"]
    if nodes is None or isinstance(G, BorvelinGraph) or _converted(G):
        return None
    if nodes in G:
        return "a single node of a graph not converted yet"
    if hasattr(nodes, "__len__") and len(nodes) * 20 < len(G):
        return "a few nodes of a graph not converted yet"
    return None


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
        if not isinstance(G._adj, Mapping):
            raise NotImplementedError("borvelin takes graphs with a mapping for adjacency")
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
        try:
            reason = _few_nodes(name, args, kwargs)
        except Exception:  # noqa: BLE001 - can_run has vetted the call; run it
            reason = None
        return True if reason is None else reason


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
