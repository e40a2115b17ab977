"""networkx's cluster module in the backend, beyond the unweighted
undirected measures of backend.py: weighted and directed clustering, the
transitivity of directed graphs, square_clustering, generalized_degree and
all_triangles, with networkx's signatures, semantics and result types.

Each runs on the compiled copy of the graph for its weight name
(_graph.ConvertedGraph.cluster), made once per converted graph.
"""

from ._graph import converted
from ._threads import backend_threads

# The functions this module adds to the backend.
FUNCTIONS = ("square_clustering", "generalized_degree", "all_triangles")

# The graphs each function takes here (networkx refuses the others itself,
# or computes what this module does not: those calls are declined).
_TAKES_DIRECTED = {"clustering", "average_clustering", "transitivity", "square_clustering"}
_TAKES_MULTIGRAPH = {"square_clustering", "all_triangles"}


def takes(G, name, edge_attrs):
    """Whether networkx's graph G is for this module in this call (so its
    triangles are not counted on conversion): directed graphs, multigraphs
    and views always; other graphs for the functions of this module and
    weighted clustering."""
    return (G.is_directed() or G.is_multigraph() or type(G._adj) is not dict or name in FUNCTIONS
            or name in ("clustering", "average_clustering") and bool(edge_attrs))


def declined(name, G, arguments):
    """Why the backend does not run `name` on this networkx graph, or None."""
    if G.is_directed() and name not in _TAKES_DIRECTED:
        return "directed graphs are not supported"
    if G.is_multigraph() and name not in _TAKES_MULTIGRAPH:
        return "multigraphs are not supported"
    weight = arguments.get("weight")
    if weight is not None:
        try:
            hash(weight)
        except TypeError:
            return "weight= must name an edge attribute"
    return None


def _per_node(G, nodes, compute):
    """networkx's pattern: a dict over nbunch_iter(nodes), or the single
    value when `nodes` is a node (tested after the dict is built)."""
    if nodes is None:
        return compute(None)
    chosen = list(G.graph.nbunch_iter(nodes))
    values = compute(chosen)
    if nodes in G.graph:
        return values[nodes]
    return values


def clustering(G, nodes=None, weight=None):
    """networkx.clustering for weighted or directed graphs."""
    G = converted(G)
    compiled = G.cluster(weight)
    threads = backend_threads()
    return _per_node(G, nodes, lambda chosen: compiled.core.clustering_dict(
        None if chosen is None else compiled.numbers(chosen), threads))


def transitivity(G):
    """networkx.transitivity of a directed graph: transitive triples of its
    successor sets over the sum of dout (dout - 1)."""
    G = converted(G)
    if len(G.graph) == 0:
        return 0
    triples, pairs = G.cluster().core.directed_transitivity_terms(backend_threads())
    return 0 if triples == 0 else triples / pairs


def square_clustering(G, nodes=None):
    G = converted(G)
    compiled = G.cluster()
    threads = backend_threads()
    return _per_node(G, nodes, lambda chosen: compiled.core.square_clustering_dict(
        None if chosen is None else compiled.numbers(chosen), threads))


def generalized_degree(G, nodes=None):
    G = converted(G)
    compiled = G.cluster()
    threads = backend_threads()
    if nodes in G.graph:
        return compiled.core.generalized_degree_dict(compiled.numbers([nodes]), threads)[nodes]
    chosen = None if nodes is None else compiled.numbers(G.graph.nbunch_iter(nodes))
    return compiled.core.generalized_degree_dict(chosen, threads)


# Triangles handed to Python in batches of this many tuples.
_BATCH = 4096


def all_triangles(G, nbunch=None):
    """networkx.all_triangles: a generator of (u, v, w) tuples, each triangle
    once, its corners in the order networkx gives them (the graph's order,
    or with nbunch= the nodes of nbunch first)."""
    G = converted(G)
    compiled = G.cluster()
    chosen = None
    if nbunch is not None:
        chosen = compiled.numbers(dict.fromkeys(G.graph.nbunch_iter(nbunch)))
    found = compiled.core.all_triangles(chosen, backend_threads())
    for start in range(0, len(found), _BATCH):
        yield from found.tuples(start, start + _BATCH)
