"""networkx's cluster module in the backend, beyond the unweighted
undirected measures of backend.py: weighted and directed clustering, the
transitivity of directed graphs, square_clustering, generalized_degree and
all_triangles, with networkx's signatures, semantics and result types.

Each runs on a compact copy of the graph (_core.cluster_graph), made once
per converted graph and weight name and kept with the converted graph.
Graphs converted for these functions come as ClusterGraph, which holds the
networkx graph; a graph networkx converted earlier for backend.py's own
functions, and kept in its cache, may come as backend.BorvelinGraph.  Either
way the networkx graph is `.graph`.
"""

from array import array

from . import _core, default_threads

# The functions this module adds to the backend.
FUNCTIONS = ("square_clustering", "generalized_degree", "all_triangles")

# The graphs each function takes here (networkx refuses the others itself,
# or computes what this module does not: those calls are declined).
_TAKES_DIRECTED = {"clustering", "average_clustering", "transitivity", "square_clustering"}
_TAKES_MULTIGRAPH = {"square_clustering", "all_triangles"}


def takes(G, name, edge_attrs):
    """Whether networkx's graph G converts to a ClusterGraph for this call:
    directed graphs, multigraphs and views always; other graphs for the
    functions of this module and weighted clustering, whose copy differs
    from the one backend.BorvelinGraph makes."""
    return (G.is_directed() or G.is_multigraph() or type(G._adj) is not dict or name in FUNCTIONS
            or name in ("clustering", "average_clustering") and bool(edge_attrs))


class ClusterGraph:
    """A networkx graph converted for this backend: the networkx graph,
    copied on first use by the function that needs it.  networkx may hand a
    converted graph from its cache to any function of the backend, so the
    undirected ones also make the BorvelinGraph of backend.py when asked."""

    __networkx_backend__ = "borvelin"

    def __init__(self, G):
        self.graph = G
        self._backend_graph = None

    def backend_graph(self, make):
        if self._backend_graph is None:
            self._backend_graph = make(self.graph)
        return self._backend_graph

    def is_directed(self):
        return self.graph.is_directed()

    def is_multigraph(self):
        return self.graph.is_multigraph()

    def __contains__(self, node):
        return node in self.graph


def declined(name, G, arguments):
    """Why the backend does not run `name` on this networkx graph, or None."""
    if G.is_directed() and name not in _TAKES_DIRECTED:
        return "directed graphs are not supported"
    if G.is_multigraph() and name not in _TAKES_MULTIGRAPH:
        return "multigraphs are not supported"
    weight = arguments.get("weight")
    if type(G._adj) is not dict and not G.is_directed() and not G.is_multigraph() and (
            name in ("triangles", "transitivity") or name in ("clustering", "average_clustering") and weight is None):
        # A view of an undirected graph (a subgraph): backend.py's
        # conversion takes plain dicts only; this module copies views.
        return "graph views are not supported for this function"
    if weight is not None:
        try:
            hash(weight)
        except TypeError:
            return "weight= must name an edge attribute"
    return None


def _threads():
    from .backend import _threads

    return _threads()


def _networkx_graph(G):
    """The networkx graph of a converted graph (or G itself)."""
    return G.graph if getattr(G, "__networkx_backend__", None) == "borvelin" else G


class _Compiled:
    """The core's copy of a graph, and its node numbers by label."""

    def __init__(self, core):
        self.core = core
        self._number = None

    def numbers(self, nodes):
        """The core's numbers of these nodes, as native uint32 bytes."""
        if self._number is None:
            self._number = {label: i for i, label in enumerate(self.core.labels)}
        return array("I", [self._number[v] for v in nodes]).tobytes()


def _compiled(G, weight=None):
    """The compact copy of G for this weight name, made once per converted
    graph (networkx keeps converted graphs in G.__networkx_cache__)."""
    nx_graph = _networkx_graph(G)
    copies = None
    if G is not nx_graph:
        try:
            copies = G.__dict__.setdefault("_cluster_copies", {})
        except AttributeError:
            pass
    if copies is not None and weight in copies:
        return copies[weight]
    adjacency = nx_graph._adj
    if type(adjacency) is not dict:
        # A view (a subgraph, a reversed graph): its dicts, filtered, as
        # plain dicts.
        adjacency = {node: dict(neighbours) for node, neighbours in adjacency.items()}
    compiled = _Compiled(_core.cluster_graph(adjacency, nx_graph.is_directed(), weight))
    if copies is not None:
        copies[weight] = compiled
    return compiled


def _per_node(G, nodes, compute):
    """networkx's pattern: a dict over nbunch_iter(nodes), or the single
    value when `nodes` is a node (tested after the dict is built)."""
    nx_graph = _networkx_graph(G)
    if nodes is None:
        return compute(None)
    chosen = list(nx_graph.nbunch_iter(nodes))
    values = compute(chosen)
    if nodes in nx_graph:
        return values[nodes]
    return values


def clustering(G, nodes=None, weight=None):
    """networkx.clustering for weighted or directed graphs."""
    compiled = _compiled(G, weight)
    threads = _threads()
    return _per_node(G, nodes, lambda chosen: compiled.core.clustering_dict(
        None if chosen is None else compiled.numbers(chosen), threads))


def transitivity(G):
    """networkx.transitivity of a directed graph: transitive triples of its
    successor sets over the sum of dout (dout - 1)."""
    nx_graph = _networkx_graph(G)
    if len(nx_graph) == 0:
        return 0
    triples, pairs = _compiled(G).core.directed_transitivity_terms(_threads())
    return 0 if triples == 0 else triples / pairs


def square_clustering(G, nodes=None):
    compiled = _compiled(G)
    threads = _threads()
    return _per_node(G, nodes, lambda chosen: compiled.core.square_clustering_dict(
        None if chosen is None else compiled.numbers(chosen), threads))


def generalized_degree(G, nodes=None):
    compiled = _compiled(G)
    threads = _threads()
    nx_graph = _networkx_graph(G)
    if nodes in nx_graph:
        return compiled.core.generalized_degree_dict(compiled.numbers([nodes]), threads)[nodes]
    chosen = None if nodes is None else compiled.numbers(nx_graph.nbunch_iter(nodes))
    return compiled.core.generalized_degree_dict(chosen, threads)


# Triangles handed to Python in batches of this many tuples.
_BATCH = 4096


def all_triangles(G, nbunch=None):
    """networkx.all_triangles: a generator of (u, v, w) tuples, each triangle
    once, its corners in the order networkx gives them (the graph's order,
    or with nbunch= the nodes of nbunch first)."""
    compiled = _compiled(G)
    nx_graph = _networkx_graph(G)
    chosen = None
    if nbunch is not None:
        chosen = compiled.numbers(dict.fromkeys(nx_graph.nbunch_iter(nbunch)))
    found = compiled.core.all_triangles(chosen, _threads())
    for start in range(0, len(found), _BATCH):
        yield from found.tuples(start, start + _BATCH)
