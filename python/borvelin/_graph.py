"""A networkx graph converted for the backend, and its cache token.

networkx keeps converted graphs in G.__networkx_cache__ and drops them when
G changes through its methods.  A view keeps a cache of its own, which
networkx does not drop when the graph under it changes: so every converted
graph leaves a token in the cache of the graph it was read from (a view's
base graph), taken before the graph is read, and its compiled copies are
made again once that token has gone.

A ConvertedGraph holds the networkx graph and, made on first use, the
compiled copies the functions need: the counted undirected graph of
triangles, clustering and transitivity (counted()), and the copy of
networkx's cluster module per weight name (cluster()).  Both come from the
core's one converter of G._adj.
"""

import warnings
from array import array

from . import _core
from ._threads import backend_threads

_STATE_KEY = "borvelin: graph state"
_COUNTED = ("counted",)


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


class Counted:
    """The core's counted copy of an undirected graph, and its labels."""

    def __init__(self, graph, labels):
        self.core = graph
        self.labels = labels
        self._numbers = None

    def number(self, node):
        """The core's number for a node label."""
        if self._numbers is None:
            self._numbers = {label: i for i, label in enumerate(self.labels)}
        return self._numbers[node]


class Compiled:
    """The core's copy of a graph for the cluster module, and its node
    numbers by label."""

    def __init__(self, core):
        self.core = core
        self._number = None

    def numbers(self, nodes):
        """The core's numbers of these nodes, as native uint32 bytes."""
        if self._number is None:
            self._number = {label: i for i, label in enumerate(self.core.labels)}
        return array("I", [self._number[v] for v in nodes]).tobytes()


class ConvertedGraph:
    """A networkx graph converted for this backend (`.graph` is the networkx
    graph) with the compiled copies made of it so far."""

    __networkx_backend__ = "borvelin"

    def __init__(self, G):
        self.graph = G
        self._token = state_token(G)
        self._copies = {}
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
            self._token = state_token(self.graph)
        self._used = True
        return self

    def has_count(self):
        return _COUNTED in self._copies

    def counted(self):
        """The counted undirected graph (triangles, clustering, transitivity)."""
        copy = self._copies.get(_COUNTED)
        if copy is None:
            graph, labels = _core.from_adjacency(self.graph._adj)
            graph.count(backend_threads())
            copy = self._copies[_COUNTED] = Counted(graph, labels)
        return copy

    def cluster(self, weight=None):
        """The copy for networkx's cluster module with this weight name."""
        key = ("cluster", weight)
        copy = self._copies.get(key)
        if copy is None:
            copy = self._copies[key] = Compiled(
                _core.cluster_graph(self.graph._adj, self.graph.is_directed(), weight))
        return copy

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
