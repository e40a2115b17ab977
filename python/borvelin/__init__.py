"""Triangles, transitivity and clustering coefficients of undirected graphs.

The figures the borvelin program prints, as Python values, computed by the
compiled gorvo library with the interpreter lock released:

    >>> import borvelin
    >>> r = borvelin.from_edges([(0, 1), (1, 2), (2, 0), (0, 3)])
    >>> list(r.triangles), r.total_triangles, r.triples, r.transitivity
    ([1, 1, 1, 0], 1, 5, 0.6)

from_edges takes any iterable of integer pairs, or, much faster, a buffer
of native integers (array.array('I'), a numpy array) holding the pairs one
after the other or in rows of two.  from_networkx takes a networkx Graph
and keys its results by the graph's own node labels.  read takes a file in
the program's indexed text format, a binary edge file (as written by
borvelin-index --binary), or any edge list borvelin-index converts (SNAP
text, CSV, TSV, gzip, Matrix Market; its labels in result.labels), and
reads it in C++, without a Python edge list.  A file it cannot read raises
GraphFormatError (a ValueError) with the file, the line and the reason as
fields; RepeatedEdgeError, its subclass, carries the edge at fault.

edge_triangles gives the triangles on each edge of an edge list, in its order.

For networkx's own functions (its cluster module: triangles, clustering,
transitivity, average_clustering, square_clustering, generalized_degree,
all_triangles) there is the networkx backend "borvelin":
``nx.triangles(G, backend="borvelin")`` (networkx 3.2 or later).

__version__ is the project's version in PEP 440's normal form, as pip shows
it: each number without leading zeros (the programs' 1.050608 is 1.50608).
Long calls answer Ctrl-C (KeyboardInterrupt) within about a second.
"""

from __future__ import annotations

import math
import os
import warnings
from array import array
from collections.abc import Hashable, Iterable
from typing import Any, Union

from . import _core
from ._core import GraphFormatError, RepeatedEdgeError
from ._threads import default_threads
from ._threads import thread_count as _thread_count

__all__ = ["Analysis", "ReadResult", "GraphFormatError", "RepeatedEdgeError", "from_edges", "from_networkx",
           "edge_triangles", "read", "default_threads", "__version__"]

__version__ = _core.__version__


class Analysis:
    """The triangle figures of one graph.

    Per node, indexed by node index (from_edges: array.array values) or
    keyed by node label (from_networkx: dicts):
        degree       neighbours, loops and repeated edges not counted
        triangles    triangles the node is a corner of
        clustering   local clustering coefficient, triangles over the pairs
                     of neighbours; nan below degree 2, as the program
                     prints it (networkx's own clustering gives 0 there)
    In total:
        total_triangles     triangles in the graph
        triples             connected triples (paths of two edges)
        transitivity        3 * total_triangles / triples; nan without triples
        average_clustering  mean local coefficient over the nodes of degree
                            2 or more; nan if there are none
    Coefficients are double precision; the program prints them rounded.
    """

    __slots__ = ("degree", "triangles", "clustering", "total_triangles", "triples",
                 "transitivity", "average_clustering")

    degree: Union[array, dict[Hashable, int]]
    triangles: Union[array, dict[Hashable, int]]
    clustering: Union[array, dict[Hashable, float]]
    total_triangles: int
    triples: int
    transitivity: float
    average_clustering: float

    def __init__(self, graph: Any, labels: Union[list[Hashable], None] = None) -> None:
        degree = array("I")
        degree.frombytes(graph.degrees())
        triangles = array("Q")
        triangles.frombytes(graph.triangles())
        clustering = array("d")
        clustering.frombytes(graph.clustering())
        if labels is not None:
            degree = dict(zip(labels, degree.tolist()))
            triangles = dict(zip(labels, triangles.tolist()))
            clustering = dict(zip(labels, clustering.tolist()))
        self.degree = degree
        self.triangles = triangles
        self.clustering = clustering
        self.total_triangles, self.triples, self.average_clustering = graph.summary()
        self.transitivity = 3 * self.total_triangles / self.triples if self.triples else math.nan

    def __repr__(self) -> str:
        return ("Analysis(nodes=%d, total_triangles=%d, triples=%d, transitivity=%r, average_clustering=%r)"
                % (len(self.degree), self.total_triangles, self.triples, self.transitivity,
                   self.average_clustering))


# An edge list: pairs of node indices, or a buffer of native integers.
Edges = Union[Iterable[Iterable[int]], memoryview, Any]


def from_edges(edges: Edges, nodes: Union[int, None] = None, *, validate: bool = True,
               threads: Union[int, None] = None) -> Analysis:
    """Analyses the undirected graph on nodes 0 .. nodes-1 with these edges.

    edges: an iterable of pairs of non-negative integers, or a buffer of
        native integers with the pairs one after the other (even length) or
        in rows of two, e.g. array.array('I', [0, 1, 1, 2]).
    nodes: the node count; by default the largest index plus one.  Without
        it, an index that implies more than 16 nodes per edge (and over
        2^20 nodes) raises ValueError instead of taking room for them all.
    validate: if true (the default), a loop or an edge given twice (either
        way round) raises ValueError; if false, they are dropped and the
        graph is the simple graph the edges describe.
    threads: threads for the count; by default every CPU the process may use.

    Raises TypeError for a non-integer index or an edge that is not a pair,
    ValueError for a negative or out-of-range index (or the faults above).
    """
    graph = _core.from_edges(edges, nodes, bool(validate))
    graph.count(_thread_count(threads))
    return Analysis(graph)


def read(path: Union[str, bytes, os.PathLike], *, threads: Union[int, None] = None) -> ReadResult:
    """Analyses the graph in a file: whatever borvelin-index converts.

    path: a file in the indexed text format (the node count and the edge
        count, then the edges as pairs of 0-based indices) or a binary edge
        file, read as borvelin-compact reads them; or an edge list as
        published, read by borvelin-index's own parsers: SNAP-style text
        with '#' comments, CSV or TSV with or without a header line, any
        of them gzip-compressed, or a Matrix Market coordinate file.  The
        format is told by the first bytes and lines, by borvelin-index's
        rule: two numbers on the first line are the counts of the indexed
        format only when exactly that many pairs follow, one per line, all
        below the node count, and nothing else; otherwise they are an edge
        (networkx's write_edgelist output reads as networkx reads it).  A
        pipe is read as a stream, in the indexed or binary format only.
    threads: threads for the count, and for reading the indexed and binary
        formats; by default every CPU the process may use.

    The result's `labels` is, for an edge list, the list of the file's
    labels (str) by node number, so that dict(zip(r.labels, r.triangles))
    keys the figures by label; None for the indexed and binary formats,
    whose nodes are numbers already.  In every format loops and repeated
    edges are dropped, as borvelin-index drops them (and as networkx's
    measures ignore loops); an edge list's warnings (a first line taken for
    a header without certainty, ...) are issued as UserWarning.

    The file is read in C++ with the interpreter lock released; no Python
    objects are made per edge.  Raises ValueError for a path holding a NUL
    byte, OSError when the file cannot be opened or read, and
    GraphFormatError (a ValueError) for a file it cannot read: its message
    names the file, and its fields give the file (`source`), the line at
    fault where there is one (`line`) and the reader's own words
    (`reason`).
    """
    count = _thread_count(threads)
    name = os.fsdecode(os.fspath(path))
    graph, labels, notes = _core.read_file(name, count)
    for note in notes:
        warnings.warn(note, stacklevel=2)
    graph.count(count)
    result = ReadResult(graph)
    result.labels = labels
    return result


class ReadResult(Analysis):
    """What read gives: an Analysis by node number, and the file's labels.

    labels: by node number, the node's label in the file (a str), for an
        edge list; None when the file was in the indexed format or a binary
        edge file.
    """

    __slots__ = ("labels",)

    labels: Union[list[str], None]

    def __repr__(self) -> str:
        return Analysis.__repr__(self)[:-1] + ", labels=%s)" % ("None" if self.labels is None else "[...]")


def from_networkx(G: Any, *, threads: Union[int, None] = None) -> Analysis:
    """Analyses a networkx Graph; per-node results are keyed by its labels.

    Self-loops are ignored, as networkx ignores them in these measures.
    Views (G.subgraph(...), nx.subgraph_view, ...) and graphs whose
    adjacency is another mapping are read through that mapping.  Directed
    graphs and multigraphs raise TypeError; a graph changed by another thread
    while it is read raises RuntimeError.
    """
    if G.is_directed() or G.is_multigraph():
        raise TypeError("from_networkx takes an undirected graph without parallel edges (nx.Graph)")
    graph, labels = _core.from_adjacency(G._adj)
    graph.count(_thread_count(threads))
    return Analysis(graph, labels)


def edge_triangles(edges: Edges, nodes: Union[int, None] = None, *, validate: bool = True,
                   threads: Union[int, None] = None) -> array:
    """The triangles each edge lies on (its support), in the order of `edges`.

    Takes what from_edges takes, with the same errors; returns an
    array.array('I') with one count per edge given.  With validate=False a
    loop counts 0 and an edge given twice gets its count each time.
    """
    if not _is_buffer(edges) and not isinstance(edges, (list, tuple)):
        edges = list(edges)  # read twice: to build the graph, and for the order
    graph = _core.from_edges(edges, nodes, bool(validate))
    counts = array("I")
    counts.frombytes(_core.edge_triangles(graph, edges, _thread_count(threads)))
    return counts


def _is_buffer(obj: object) -> bool:
    if isinstance(obj, (bytes, bytearray)):
        return False
    try:
        memoryview(obj)
    except TypeError:
        return False
    return True
