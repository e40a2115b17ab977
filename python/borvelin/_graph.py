"""A networkx graph converted for the backend, and its cache token.

networkx keeps converted graphs in G.__networkx_cache__ and drops them when
G changes through its methods.  A view keeps a cache of its own, which
networkx does not drop when the graph under it changes: so every converted
graph leaves a token in the cache of the graph it was read from (a view's
base graph), taken before the graph is read, and its compiled copies are
made again once that token has gone.

A ConvertedGraph holds the networkx graph and, made on first use, its
compiled copy (the core's ClusterGraph, from the core's one converter of
G._adj): one per weight name that a call reads, the unweighted one also
holding the triangle count of triangles, clustering and transitivity
(counted()).  When the count comes first, the unweighted copy holds the
simple graph alone (half the conversion's work); a measure that needs more
replaces it with a full copy, which takes the count over.  Every copy
numbers the nodes in G._adj's order, so the numbers of the labels are kept
once.
"""

import warnings
from array import array

from . import _core
from ._threads import backend_threads

_STATE_KEY = "borvelin: graph state"


def base_graph(G):
    """The graph a view shows (its base's base, and so on), or G itself."""
    while True:
        base = getattr(G, "_graph", None)
        if base is None or base is G:
            return G
        G = base


def state_token(G):
    """An object kept in the networkx cache of G's base graph until that
    graph changes through its methods; None if it has no cache."""
    cache = getattr(base_graph(G), "__networkx_cache__", None)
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


class ConvertedGraph:
    """A networkx graph converted for this backend (`.graph` is the networkx
    graph) with the compiled copies made of it so far."""

    __networkx_backend__ = "borvelin"

    def __init__(self, G):
        self.graph = G
        self._token = state_token(G)
        self._copies = {}  # weight name (None: unweighted) -> the core's ClusterGraph
        self._number = None  # node label -> the copies' node number
        self._used = False

    def is_current(self):
        """Whether the graph is unchanged since the token was taken, as far
        as networkx's cache tells; without a cache only the first use is."""
        if self._token is None:
            return not self._used
        cache = getattr(base_graph(self.graph), "__networkx_cache__", None)
        return isinstance(cache, dict) and cache.get(_STATE_KEY) is self._token

    def use(self):
        """Drops the copies if the graph changed; called once per call of a
        backend function."""
        if self._used:
            # Used before: networkx took it from its cache, and warned.
            _show_cache_warning_once()
        if not self.is_current():
            self._copies.clear()
            self._number = None
            self._token = state_token(self.graph)
        self._used = True
        return self

    def has_count(self):
        copy = self._copies.get(None)
        return copy is not None and copy.counted

    def compiled(self, weight=None):
        """The core's copy of the graph with the weights named `weight`, for
        every measure."""
        copy = self._copies.get(weight)
        if copy is None or not copy.has_lists:
            made = _core.cluster_graph(self.graph._adj, self.graph.is_directed(), weight)
            if copy is not None:
                made.take_count(copy)
            copy = self._copies[weight] = made
        return copy

    def counted(self):
        """The unweighted copy of an undirected graph, its triangles counted
        (triangles, clustering, transitivity): made for the count alone when
        there is no copy yet."""
        copy = self._copies.get(None)
        if copy is None:
            copy = self._copies[None] = _core.count_graph(self.graph._adj)
        copy.count(backend_threads())
        return copy

    def _numbers(self):
        if self._number is None:
            copy = next(iter(self._copies.values())) if self._copies else self.compiled()
            self._number = {label: i for i, label in enumerate(copy.labels)}
        return self._number

    def number(self, node):
        """The copies' number for a node label."""
        return self._numbers()[node]

    def numbers(self, nodes):
        """The copies' numbers of these nodes, as native uint32 bytes."""
        number = self._numbers()
        return array("I", [number[v] for v in nodes]).tobytes()

    def is_directed(self):
        return self.graph.is_directed()

    def is_multigraph(self):
        return self.graph.is_multigraph()

    def __contains__(self, node):
        return node in self.graph


def converted(G):
    """G as a ConvertedGraph (a networkx graph is converted here), ready
    for one call."""
    return (G if isinstance(G, ConvertedGraph) else ConvertedGraph(G)).use()
