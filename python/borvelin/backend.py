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

A networkx graph is converted once per conversion (_graph.py): the
compiled core walks its adjacency (any mapping: views and dict subclasses
too) into compact copies, kept with the converted graph, which networkx
keeps in G.__networkx_cache__; a token in that cache tells when the graph
changed and the copies must be made again.  networkx warns when it reuses a
converted graph; the backend lets that warning show once.

should_run declines calls on a few nodes (nodes= a node, or a container of
under a twentieth of the graph's nodes) of a graph not converted yet:
networkx's own code answers them before the conversion would be done.
The count uses nx.config.backends.borvelin.threads threads (None, the
default: every CPU the process may use).
"""

import inspect
from collections.abc import Mapping
from typing import Callable, NamedTuple

from . import _cluster
from ._graph import ConvertedGraph, converted

__all__ = ["BorvelinGraph", "backend_interface", "get_info"]

# A networkx graph converted for this backend (_graph.py).
BorvelinGraph = ConvertedGraph


# The functions, with networkx's signatures.  The `nodes in G` test comes
# first as in networkx, so a node that is also a container counts as a node.

def triangles(G, nodes=None):
    G = converted(G)
    counted = G.counted()
    if nodes is not None:
        if nodes in G:
            return counted.triangles_at(G.number(nodes))
        return counted.triangle_dict(G.numbers(G.graph.nbunch_iter(nodes)))
    return counted.triangle_dict(None)


def clustering(G, nodes=None, weight=None):
    if weight is not None or G.is_directed():
        return _cluster.clustering(G, nodes, weight)
    G = converted(G)
    counted = G.counted()
    if nodes is None:
        return counted.networkx_clustering_dict(None)
    # networkx builds the dict over nbunch_iter(nodes) before testing for a
    # single node; iterating first raises what networkx raises.
    values = counted.networkx_clustering_dict(G.numbers(G.graph.nbunch_iter(nodes)))
    if nodes in G:
        return values[nodes]
    return values


def transitivity(G):
    if G.is_directed():
        return _cluster.transitivity(G)
    G = converted(G)
    if len(G.graph) == 0:
        return 0
    corners, pairs = G.counted().transitivity_terms()
    return 0 if corners == 0 else corners / pairs


def average_clustering(G, nodes=None, weight=None, count_zeros=True):
    c = clustering(G, nodes, weight=weight).values()
    if not count_zeros:
        c = [v for v in c if abs(v) > 0]
    return sum(c) / len(c)


class _Function(NamedTuple):
    """A networkx function of the backend: its implementation, with
    networkx's signature, and the graphs it runs on here (networkx refuses
    the others itself, or computes what the backend does not: those calls
    are declined)."""

    run: Callable
    directed: bool = False    # runs on directed graphs
    multigraph: bool = False  # runs on multigraphs
    counted: bool = False     # unweighted, it answers from the conversion's triangle count


# Every networkx function of the backend.  The backend's interface, its
# signatures and get_info's list are made from this table.
_FUNCTIONS = {
    "triangles": _Function(triangles, counted=True),
    "clustering": _Function(clustering, directed=True, counted=True),
    "transitivity": _Function(transitivity, directed=True, counted=True),
    "average_clustering": _Function(average_clustering, directed=True, counted=True),
    "square_clustering": _Function(_cluster.square_clustering, directed=True, multigraph=True),
    "generalized_degree": _Function(_cluster.generalized_degree),
    "all_triangles": _Function(_cluster.all_triangles, multigraph=True),
}

_SIGNATURES = {name: inspect.signature(function.run) for name, function in _FUNCTIONS.items()}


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
    if isinstance(G, ConvertedGraph):
        return None
    if not hasattr(G, "_adj") or not hasattr(G, "is_directed"):
        return "not a networkx graph"
    if not isinstance(G._adj, Mapping):
        return "the graph's adjacency is not a mapping"
    function = _FUNCTIONS[name]
    if G.is_directed() and not function.directed:
        return "directed graphs are not supported"
    if G.is_multigraph() and not function.multigraph:
        return "multigraphs are not supported"
    weight = bound.arguments.get("weight")
    if weight is not None:
        try:
            hash(weight)
        except TypeError:
            return "weight= must name an edge attribute"
    return None


def _counted_on_conversion(G, name, edge_attrs):
    """Whether converting networkx's graph G for this call (or with no
    function named) counts its triangles: for the functions that answer from
    the count, unweighted, on a graph (not a view) that is undirected and
    simple."""
    function = _FUNCTIONS.get(name)
    if function is not None and not function.counted:
        return False
    return not edge_attrs and not G.is_directed() and not G.is_multigraph() and type(G._adj) is dict


def _converted(G):
    """Whether networkx's cache holds a current conversion of G."""
    cache = getattr(G, "__networkx_cache__", None)
    if not isinstance(cache, dict):
        return False
    graphs = cache.get("backends", {}).get("borvelin", {})
    return any(isinstance(g, ConvertedGraph) and g.has_count() and g.is_current() for g in graphs.values())


def _few_nodes(name, args, kwargs):
    """Why networkx's own code should answer this call, or None."""
    bound = _SIGNATURES[name].bind(*args, **kwargs)
    nodes = bound.arguments.get("nodes")
    G = bound.arguments["G"]
    if nodes is None or isinstance(G, ConvertedGraph) or _converted(G):
        return None
    if nodes in G:
        return "a single node of a graph not converted yet"
    if hasattr(nodes, "__len__") and len(nodes) * 20 < len(G):
        return "a few nodes of a graph not converted yet"
    return None


class _Interface:
    """What networkx's dispatcher looks up on a backend: each function of
    the table by its name (set below), and these."""

    @staticmethod
    def convert_from_nx(G, edge_attrs=None, node_attrs=None, preserve_edge_attrs=False,
                        preserve_node_attrs=False, preserve_graph_attrs=False, name=None,
                        graph_name=None):
        if isinstance(G, ConvertedGraph):
            return G
        if not isinstance(G._adj, Mapping):
            raise NotImplementedError("borvelin takes graphs with a mapping for adjacency")
        graph = ConvertedGraph(G)
        if _counted_on_conversion(G, name, edge_attrs):
            # The count is the conversion's work: networkx times it as such.
            graph.counted()
        return graph

    @staticmethod
    def convert_to_nx(obj, *, name=None):
        if isinstance(obj, ConvertedGraph):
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


for _name, _function in _FUNCTIONS.items():
    setattr(_Interface, _name, staticmethod(_function.run))

backend_interface = _Interface()


def get_info():
    """Backend metadata for networkx's "networkx.backend_info" entry point."""
    return {
        "backend_name": "borvelin",
        "project": "borvelin",
        "package": "borvelin",
        "url": "",
        "short_summary": "Exact triangle counts and clustering coefficients from a compiled, threaded core.",
        "functions": {name: {} for name in _FUNCTIONS},
        # Threads for the count; None: every CPU the process may use.
        "default_config": {"threads": None},
    }
