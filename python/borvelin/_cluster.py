"""networkx's cluster module in the backend, beyond the unweighted
undirected measures of backend.py: weighted and directed clustering, the
transitivity of directed graphs, square_clustering, generalized_degree and
all_triangles, with networkx's signatures, semantics and result types.

Each runs on the compiled copy of the graph for its weight name
(_graph.ConvertedGraph.compiled), made once per converted graph; backend.py's
table says which graphs each takes.
"""

from ._graph import converted
from ._threads import backend_threads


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
    compiled = G.compiled(weight)
    threads = backend_threads()
    return _per_node(G, nodes, lambda chosen: compiled.clustering_dict(
        None if chosen is None else G.numbers(chosen), threads))


def transitivity(G):
    """networkx.transitivity of a directed graph: transitive triples of its
    successor sets over the sum of dout (dout - 1)."""
    G = converted(G)
    if len(G.graph) == 0:
        return 0
    triples, pairs = G.compiled().directed_transitivity_terms(backend_threads())
    return 0 if triples == 0 else triples / pairs


def square_clustering(G, nodes=None):
    G = converted(G)
    compiled = G.compiled()
    threads = backend_threads()
    return _per_node(G, nodes, lambda chosen: compiled.square_clustering_dict(
        None if chosen is None else G.numbers(chosen), threads))


def generalized_degree(G, nodes=None):
    G = converted(G)
    compiled = G.compiled()
    threads = backend_threads()
    if nodes in G.graph:
        return compiled.generalized_degree_dict(G.numbers([nodes]), threads)[nodes]
    chosen = None if nodes is None else G.numbers(G.graph.nbunch_iter(nodes))
    return compiled.generalized_degree_dict(chosen, threads)


# Triangles handed to Python in batches of this many tuples.
_BATCH = 4096


def all_triangles(G, nbunch=None):
    """networkx.all_triangles: a generator of (u, v, w) tuples, each triangle
    once, its corners in the order networkx gives them (the graph's order,
    or with nbunch= the nodes of nbunch first)."""
    G = converted(G)
    compiled = G.compiled()
    chosen = None
    if nbunch is not None:
        chosen = G.numbers(dict.fromkeys(G.graph.nbunch_iter(nbunch)))
    found = compiled.all_triangles(chosen, backend_threads())
    for start in range(0, len(found), _BATCH):
        yield from found.tuples(start, start + _BATCH)
