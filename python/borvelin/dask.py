"""Triangles and clustering coefficients on a Dask cluster, for graphs too
large for one machine.

    >>> from dask.distributed import Client
    >>> import borvelin.dask
    >>> client = Client("tcp://scheduler:8786")        # or none: Dask's default
    >>> r = borvelin.dask.analyze(["part-0.bvg", "part-1.bvg"], colors=16)
    >>> r.total_triangles, r.triples, r.transitivity, r.average_clustering
    >>> r.nodes            # Dask DataFrame: node, degree, triangles, clustering

The count is split into tasks of bounded size.  Every node gets one of q
colours (`colors`) from a hash of its index; the edges are shuffled into
blocks by the pair of their ends' colours; one task per multiset of three
colours, {a, b, c}, builds the compact graph of the blocks whose pair is
part of it (ab, ac and bc; aa and ab for {a, a, b}; aa for {a, a, a}) and
counts, with the compiled kernel, the triangles whose corners have exactly
those colours, so that every triangle is counted once, in one task.  The
per-node counts are summed by node; the degrees come from the blocks.

With m edges (read as 8-byte pairs):
    tasks            q (q + 1) (q + 2) / 6
    largest task     6 m / q^2 edges for q >= 3 (3 m / 4 for q = 2, m for q = 1)
    edges shuffled   m, into q (q + 1) / 2 blocks; the tasks then read q m
                     edges in all, each block by the q tasks that need it
A task needs about 40 bytes per edge it holds (its blocks, the compact
graph and the renumbering); choose q so that the largest task fits in a
worker's memory, several times over if the worker runs several threads.

Results are those of borvelin.from_edges on the same graph: equal counts,
local coefficients divided in double precision (nan below degree 2), the
average summed in extended precision and rounded to double, the
transitivity 3 * triangles / triples (nan without triples).

This module needs dask[dataframe] and distributed (Debian: python3-dask,
python3-distributed, python3-pandas); importing borvelin does not.
"""

import logging
import math
import os
import re
import time

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

from . import _core

__all__ = ["DaskAnalysis", "analyze", "largest_task_share", "default_colors"]

MAX_NODES = _core.max_nodes
_log = logging.getLogger(__name__)
_REPEATS_HINT = " (pass validate=False to drop loops and repeated edges)"
_EDGE_FILE_MAGIC = b"BORVEDGE"
_NODES_META = pd.DataFrame({"node": pd.Series([], dtype="int64"), "degree": pd.Series([], dtype="int64"),
                            "triangles": pd.Series([], dtype="int64"),
                            "clustering": pd.Series([], dtype="float64")})
_PIECE_META = pd.DataFrame({"node": pd.Series([], dtype="int64"), "degree": pd.Series([], dtype="int64"),
                            "triangles": pd.Series([], dtype="int64")})
_EDGES_META = pd.DataFrame({"u": pd.Series([], dtype="uint32"), "v": pd.Series([], dtype="uint32")})


class DaskAnalysis:
    """The triangle figures of one graph, counted on a Dask cluster.

    total_triangles, triples, transitivity, average_clustering: as in
        borvelin.Analysis.
    nodes: one row per node, in node order: node, degree, triangles,
        clustering (nan below degree 2).  A Dask DataFrame held in the
        cluster's memory (indexed by node, divisions known), or a pandas
        one when analyze was asked for it (pandas=True).
    node_count, edge_count: the graph's, loops and repeats left out.
    colors: the q the count used.
    task_edges: {(a, b, c): edges} the input of each task, for a check of
        the partitioning against its formula.
    """

    __slots__ = ("total_triangles", "triples", "transitivity", "average_clustering", "nodes", "node_count",
                 "edge_count", "colors", "task_edges")

    def __repr__(self):
        return ("DaskAnalysis(nodes=%d, total_triangles=%d, triples=%d, transitivity=%r, average_clustering=%r)"
                % (self.node_count, self.total_triangles, self.triples, self.transitivity,
                   self.average_clustering))


def largest_task_share(colors, edges):
    """The expected input of the largest task, in edges, for q = colors."""
    q = int(colors)
    if q == 1:
        return float(edges)
    if q == 2:
        return 3 * edges / 4
    return 6 * edges / q**2


def default_colors(edges, task_edges=2**24):
    """The smallest q whose largest task holds at most task_edges edges,
    and at least 3, so that two or more workers share the count."""
    q = 3
    while largest_task_share(q, edges) > task_edges:
        q += 1
    return q


def analyze(edges, colors=None, *, nodes=None, validate=True, columns=None, pandas=False,
            task_edges=2**24, block_edges=2**22, node_block=2**22):
    """Counts the triangles at every node of an undirected graph on the
    current Dask scheduler (a distributed Client if one is set up).

    edges: a Dask DataFrame whose two columns (or the two named by
        `columns`) hold integer node indices, one edge per row; or a list of
        files (paths), each in borvelin's text format or the binary edge
        file format, whose edges together make the graph (the node count is
        the largest of theirs).
    colors: q, the number of colour classes; the count runs as
        q (q + 1) (q + 2) / 6 tasks of at most about 6m/q^2 edges each.  By
        default the smallest q >= 3 that keeps a task within `task_edges`
        edges (a DataFrame is then counted once first; pass colors to spare
        that).
    nodes: the node count for a DataFrame; by default the largest index
        plus one.  Nodes without edges have rows with degree 0.
    validate: if true, a loop or an edge given twice (either way round,
        anywhere in the input) raises ValueError; if false they are dropped.
    pandas: return `nodes` as a pandas DataFrame instead of a Dask one.
    block_edges: edges per partition read from a binary file.
    node_block: nodes per partition of the result.

    Raises TypeError for a column that does not hold integers, ValueError
    for a negative or out-of-range index, a missing value, a loop or a
    repeated edge (naming one), and for faults in the files.  Nothing is
    returned then.
    """
    start = time.perf_counter()
    frame, node_count, edge_total = _edge_frame(edges, nodes, columns, block_edges)
    if colors is None:
        if edge_total is None:
            edge_total = int(len(frame))
        colors = default_colors(edge_total, task_edges)
    q = _checked_colors(colors)
    limit = MAX_NODES if node_count is None else node_count

    # The edges by colour pair: block p holds the edges of pair p, each
    # once, as sorted keys u << 32 | v with u < v.
    pair_count = q * (q + 1) // 2
    prepared = frame.map_partitions(_prepare, limit, node_count is not None, q, bool(validate),
                                    meta=pd.DataFrame({"pair": pd.Series([], dtype="int64"),
                                                       "key": pd.Series([], dtype="uint64")}))
    by_pair = prepared.set_index("pair", divisions=list(range(pair_count + 1)), shuffle="tasks")
    parts = by_pair.to_delayed()
    blocks = [dask.delayed(_clean_block, pure=True)(part, bool(validate)) for part in parts]
    blocks = dask.persist(*blocks)
    stats = dask.compute(*[dask.delayed(_block_stats, pure=True)(b) for b in blocks])
    edge_count = sum(count for count, _ in stats)
    _log.info("%d edges in %d colour-pair blocks after %.2f s", edge_count, pair_count, time.perf_counter() - start)
    if node_count is None:
        node_count = max(top for _, top in stats) + 1 if stats else 0

    # One task per colour multiset {a <= b <= c}, over the blocks of the
    # pairs it contains; the degrees from the blocks themselves.
    pieces = [dask.delayed(_degree_piece, pure=True)(b) for b in blocks]
    task_edges_by_triple = {}
    for a in range(q):
        for b in range(a, q):
            for c in range(b, q):
                needed = sorted({_pair_id(a, b, q), _pair_id(a, c, q), _pair_id(b, c, q)})
                task_edges_by_triple[(a, b, c)] = sum(stats[p][0] for p in needed)
                pieces.append(dask.delayed(_count_triple, pure=True)([blocks[p] for p in needed], q, (a, b, c)))

    result = DaskAnalysis()
    if node_count == 0:
        nodes_frame = dd.from_pandas(_NODES_META, npartitions=1)
        partials = []
    else:
        divisions = list(range(0, node_count, node_block)) + [node_count - 1]
        if len(divisions) > 2 and divisions[-2] == divisions[-1]:
            divisions.pop(-2)
        per_node = dd.from_delayed(pieces, meta=_PIECE_META, verify_meta=False)
        per_node = per_node.set_index("node", divisions=divisions, shuffle="tasks")
        nodes_frame = per_node.map_partitions(_assemble, divisions, meta=_NODES_META)
        nodes_frame = nodes_frame.persist()
        _log.info("tasks and node ranges planned after %.2f s", time.perf_counter() - start)
        partials = dask.compute(*[dask.delayed(_partials, pure=True)(p) for p in nodes_frame.to_delayed()])
        del per_node
    del blocks, pieces

    corners = sum(p[0] for p in partials)
    triples = sum(p[1] for p in partials)
    averaged = sum(p[2] for p in partials)
    local_sum = np.longdouble(0)
    for p in partials:
        local_sum += p[3]
    result.total_triangles = corners // 3
    result.triples = triples
    result.transitivity = 3 * result.total_triangles / triples if triples else math.nan
    result.average_clustering = float(local_sum / np.longdouble(averaged)) if averaged else math.nan
    result.node_count = node_count
    result.edge_count = edge_count
    result.colors = q
    result.task_edges = task_edges_by_triple
    result.nodes = nodes_frame.compute() if pandas else nodes_frame
    _log.info("done after %.2f s", time.perf_counter() - start)
    return result


def _checked_colors(colors):
    if isinstance(colors, bool) or not isinstance(colors, (int, np.integer)):
        raise TypeError("colors must be an integer, not %s" % type(colors).__name__)
    if not 1 <= colors <= 65536:
        raise ValueError("colors must be between 1 and 65536, not %d" % colors)
    return int(colors)


def _pair_id(a, b, q):
    """The number of the colour pair {a, b} among the q (q + 1) / 2."""
    if a > b:
        a, b = b, a
    return a * (2 * q - a + 1) // 2 + (b - a)


# --- The edges as a DataFrame of two uint32 columns, or of the caller's ----


def _edge_frame(edges, nodes, columns, block_edges):
    """(frame, node count or None, edge count or None)."""
    if isinstance(edges, dd.DataFrame):
        return _frame_columns(edges, columns), _checked_node_count(nodes), None
    if isinstance(edges, (str, bytes, os.PathLike)):
        edges = [edges]
    try:
        paths = [os.fspath(p) for p in edges]
    except TypeError:
        raise TypeError("edges must be a Dask DataFrame or a list of file paths, not %s"
                        % type(edges).__name__) from None
    if nodes is not None:
        raise ValueError("the node count of files is their own: do not pass nodes")
    parts = []
    node_count = 0
    edge_total = 0
    block_edges = max(1, int(block_edges))
    for path in paths:
        with open(path, "rb") as f:
            head = f.read(8)
        if head == _EDGE_FILE_MAGIC:
            n, m = _binary_header(path)
            for start in range(0, m, block_edges):
                parts.append(dask.delayed(_read_binary, pure=True)(path, n, start, min(block_edges, m - start)))
        else:
            n, m = _text_counts(path)
            parts.append(dask.delayed(_read_text, pure=True)(path))
        node_count = max(node_count, n)
        edge_total = None if edge_total is None or m is None else edge_total + m
    if not parts:
        return dd.from_pandas(_EDGES_META, npartitions=1), node_count, 0
    return dd.from_delayed(parts, meta=_EDGES_META, verify_meta=False), node_count, edge_total


def _checked_node_count(nodes):
    if nodes is None:
        return None
    if isinstance(nodes, bool) or not isinstance(nodes, (int, np.integer)):
        raise TypeError("the node count must be an integer, not %s" % type(nodes).__name__)
    if nodes < 0:
        raise ValueError("the node count must not be negative")
    if nodes > MAX_NODES:
        raise ValueError("too many nodes: %d, at most %d" % (nodes, MAX_NODES))
    return int(nodes)


def _frame_columns(frame, columns):
    names = list(frame.columns) if columns is None else list(columns)
    if len(names) != 2:
        raise ValueError("the edges need two node columns; name them with columns=(source, target)")
    for name in names:
        if name not in frame.columns:
            raise ValueError("no column %r among %r" % (name, list(frame.columns)))
        dtype = frame[name].dtype
        if not pd.api.types.is_integer_dtype(dtype) or pd.api.types.is_bool_dtype(dtype):
            raise TypeError("node column %r holds %s, not integers" % (name, dtype))
    return frame[names]


# --- Reading files -----------------------------------------------------------

_EDGE_FILE_FAULTS = {
    "version": "binary edge file of an unknown version",
    "flags": "binary edge file with unknown flags",
    "nodes": "binary edge file with more than 4294967294 nodes",
    "truncated": "binary edge file truncated: shorter than its header says",
    "trailing": "binary edge file with trailing bytes after its edges",
}


def _binary_header(path):
    with open(path, "rb") as f:
        header = f.read(32)
        size = os.fstat(f.fileno()).st_size
    if len(header) < 32:
        raise ValueError("%s: %s" % (path, _EDGE_FILE_FAULTS["truncated"]))
    version, flags, n, m = np.frombuffer(header[8:], dtype="<u4", count=2).tolist() + \
        np.frombuffer(header[16:], dtype="<u8", count=2).tolist()
    fault = ("version" if version != 1 else "flags" if flags != 0 else "nodes" if n > MAX_NODES
             else "truncated" if size < 32 + 8 * m else "trailing" if size > 32 + 8 * m else None)
    if fault:
        raise ValueError("%s: %s" % (path, _EDGE_FILE_FAULTS[fault]))
    return n, m


def _read_binary(path, n, start, count):
    pairs = np.fromfile(path, dtype="<u4", count=2 * count, offset=32 + 8 * start)
    if len(pairs) != 2 * count:
        raise ValueError("%s: %s" % (path, _EDGE_FILE_FAULTS["truncated"]))
    bad = np.flatnonzero(pairs >= n)
    if len(bad):
        raise ValueError("%s: read error %d" % (path, pairs[bad[0]]))
    pairs = pairs.reshape(-1, 2)
    return pd.DataFrame({"u": pairs[:, 0], "v": pairs[:, 1]})


# The text format is read number by number as a C++ stream reads it: blanks
# skipped, an optional sign, the digits up to the first other character;
# the counts as signed 32-bit values (0 when unreadable), the indices as
# unsigned 32-bit ones ("-1" is 4294967295).
_NUMBER = re.compile(rb"[ \t\n\v\f\r]*([+-]?)([0-9]+)")
_PLAIN = re.compile(rb"[^0-9 \t\n\v\f\r]|[0-9]{11}")


def _extract(data, at, signed):
    """(value or None for a failed extraction, position after it)."""
    match = _NUMBER.match(data, at)
    if match is None:
        return None, len(data)
    value = int(match.group(2))
    if signed:
        value = -value if match.group(1) == b"-" else value
        ok = -2**31 <= value < 2**31
    else:
        ok = value < 2**32
        if ok and match.group(1) == b"-":
            value = (2**32 - value) % 2**32
    return (value if ok else None), match.end()


def _counts(data):
    """(n, m or None for a negative m, position after them)."""
    n, at = _extract(data, 0, True)
    if n is None:
        return 0, 0, len(data)
    m, at = _extract(data, at, True)
    if m is None:
        return n, 0, len(data)
    return n, m, at


def _text_counts(path):
    with open(path, "rb") as f:
        head = f.read(4096)
        n, m, at = _counts(head)
        if at >= len(head) and len(head) == 4096:
            f.seek(0)
            n, m, _ = _counts(f.read())
    if n < 0:
        raise ValueError("%s: invalid node count %d" % (path, n))
    return n, (m if m >= 0 else None)


def _read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    n, m, at = _counts(data)
    if n < 0:
        raise ValueError("%s: invalid node count %d" % (path, n))
    if m == 0:
        return _EDGES_META
    if _PLAIN.search(data) is None:
        # Unsigned decimals and blanks only: read them all at once.
        # (numpy reads blanks alone as one 0.)
        rest = data[at:]
        numbers = np.fromstring(rest, dtype=np.uint64, sep=" ") if rest.strip() else np.zeros(0, np.uint64)
        ends = numbers[:2 * m]
        bad = np.flatnonzero(ends >= n)
        if len(bad):
            raise ValueError("%s: %s" % (path, "EOF read error" if ends[bad[0]] >= 2**32 else
                                         "read error %d" % ends[bad[0]]))
        if len(ends) < 2 * m:
            raise ValueError("%s: EOF read error" % path)
        ends = ends.astype(np.uint32).reshape(-1, 2)
        return pd.DataFrame({"u": ends[:, 0], "v": ends[:, 1]})
    # Anything else (signs, stray characters, long digit runs): one number
    # at a time.  A negative edge count reads on to the end of the input.
    wanted = m if m >= 0 else 2**32 + m
    ends = []
    for _ in range(wanted):
        s, at = _extract(data, at, False)
        if s is None or at >= len(data):
            raise ValueError("%s: EOF read error" % path)
        if s >= n:
            raise ValueError("%s: read error %d" % (path, s))
        t, at = _extract(data, at, False)
        if t is None:
            raise ValueError("%s: EOF read error" % path)
        if t >= n:
            raise ValueError("%s: read error %d" % (path, t))
        ends += (s, t)
    ends = np.array(ends, dtype=np.uint32).reshape(-1, 2)
    return pd.DataFrame({"u": ends[:, 0], "v": ends[:, 1]})


# --- The tasks -----------------------------------------------------------------


def _edge_text(u, v):
    return "(%d, %d)" % (u, v)


def _prepare(frame, limit, limit_is_count, q, validate):
    """One partition of edges, checked, as (colour pair, key u << 32 | v)."""
    u, v = (_node_column(frame, k) for k in (0, 1))
    for column in (u, v):
        if column.dtype.kind == "i" and len(column) and column.min() < 0:
            k = int(np.flatnonzero((u < 0) | (v < 0))[0])
            bad = u[k] if u[k] < 0 else v[k]
            raise ValueError("edge %s: node index %d is negative" % (_edge_text(u[k], v[k]), bad))
    if len(u) and max(u.max(), v.max()) >= limit:
        k = int(np.flatnonzero((u >= limit) | (v >= limit))[0])
        bad = u[k] if u[k] >= limit else v[k]
        if limit_is_count:
            raise ValueError("edge %s: node index %d is out of range for %d nodes" % (_edge_text(u[k], v[k]), bad, limit))
        raise ValueError("edge %s: node index %d is too large: at most %d" % (_edge_text(u[k], v[k]), bad, MAX_NODES - 1))
    u = u.astype(np.uint32, copy=False)
    v = v.astype(np.uint32, copy=False)
    loops = u == v
    if loops.any():
        if validate:
            k = int(np.flatnonzero(loops)[0])
            raise ValueError("edge %s is a loop%s" % (_edge_text(u[k], v[k]), _REPEATS_HINT))
        # Dropped, but the largest of them stays as one loop, for the node
        # count; the block drops it once it has counted it.
        top = u[loops].max()
        keep = ~loops
        u = np.append(u[keep], top)
        v = np.append(v[keep], top)
    pair, key = _core.edge_keys(np.ascontiguousarray(u), np.ascontiguousarray(v), q)
    pair = np.frombuffer(pair, dtype=np.uint32).astype(np.int64)
    key = np.frombuffer(key, dtype=np.uint64)
    return pd.DataFrame({"pair": pair, "key": key})


def _node_column(frame, k):
    column = frame.iloc[:, k]
    if column.hasnans:
        raise ValueError("node column %r has a missing value" % (frame.columns[k],))
    if not pd.api.types.is_integer_dtype(column.dtype) or pd.api.types.is_bool_dtype(column.dtype):
        raise TypeError("node column %r holds %s, not integers" % (frame.columns[k], column.dtype))
    # pandas' nullable integers hold numpy's underneath.
    return column.to_numpy(dtype=getattr(column.dtype, "numpy_dtype", column.dtype))


def _clean_block(part, validate):
    """(the sorted keys of one colour pair's edges, the largest node index
    among them or -1).  A repeated edge raises, or is dropped; the loops
    left by _prepare count for the index only."""
    keys = np.sort(part["key"].to_numpy(dtype=np.uint64))
    if len(keys) == 0:
        return keys, -1
    top = int(max(keys[-1] >> np.uint64(32), (keys & np.uint64(0xFFFFFFFF)).max()))
    loops = (keys >> np.uint64(32)) == (keys & np.uint64(0xFFFFFFFF))
    if loops.any():
        keys = keys[~loops]
    if len(keys) > 1:
        same = keys[1:] == keys[:-1]
        if same.any():
            if validate:
                key = int(keys[int(np.flatnonzero(same)[0])])
                raise ValueError("edge %s is given more than once%s" % (_edge_text(key >> 32, key & 0xFFFFFFFF),
                                                                       _REPEATS_HINT))
            keys = keys[np.concatenate(([True], ~same))]
    return keys, top


def _block_stats(block):
    """(edges, largest node index or -1)."""
    return len(block[0]), block[1]


def _node_counts(ends):
    """(distinct values, ascending; how often each occurs)."""
    if len(ends) == 0:
        return np.zeros(0, np.int64), np.zeros(0, np.int64)
    low, high = int(ends.min()), int(ends.max())
    if high - low < 4 * len(ends) + 4096:
        counts = np.bincount((ends - low).astype(np.int64), minlength=high - low + 1)
        present = np.flatnonzero(counts)
        return present + low, counts[present]
    return np.unique(ends, return_counts=True)


def _degree_piece(block):
    keys = block[0]
    ends = np.concatenate(((keys >> np.uint64(32)).astype(np.uint32), (keys & np.uint64(0xFFFFFFFF)).astype(np.uint32)))
    nodes, degree = _node_counts(ends)
    return pd.DataFrame({"node": nodes.astype(np.int64), "degree": degree.astype(np.int64),
                         "triangles": np.zeros(len(nodes), np.int64)})


def _count_triple(blocks, q, triple):
    nodes, triangles = _core.count_colored([np.ascontiguousarray(b[0]) for b in blocks], q, triple)
    nodes = np.frombuffer(nodes, dtype=np.uint32).astype(np.int64)
    return pd.DataFrame({"node": nodes, "degree": np.zeros(len(nodes), np.int64),
                         "triangles": np.frombuffer(triangles, dtype=np.uint64).astype(np.int64)})


def _assemble(part, divisions, partition_info=None):
    """Every node of one range of the result, from the pieces of its nodes."""
    k = partition_info["number"]
    low = divisions[k]
    high = divisions[k + 1] + (1 if k + 2 == len(divisions) else 0)
    index = part.index.to_numpy(dtype=np.int64) - low
    degree_in = part["degree"].to_numpy(dtype=np.int64)
    triangles_in = part["triangles"].to_numpy(dtype=np.int64)
    if len(index) > 1 and not (index[1:] >= index[:-1]).all():
        order = np.argsort(index, kind="stable")
        index, degree_in, triangles_in = index[order], degree_in[order], triangles_in[order]
    degree = np.zeros(high - low, np.int64)
    triangles = np.zeros(high - low, np.int64)
    if len(index):
        present, starts = np.unique(index, return_index=True)
        degree[present] = np.add.reduceat(degree_in, starts)
        triangles[present] = np.add.reduceat(triangles_in, starts)
    clustering = np.full(high - low, np.nan)
    two = degree >= 2
    pairs = degree[two] * (degree[two] - 1) // 2
    clustering[two] = triangles[two].astype(np.float64) / pairs.astype(np.float64)
    node = np.arange(low, high, dtype=np.int64)
    return pd.DataFrame({"node": node, "degree": degree, "triangles": triangles, "clustering": clustering},
                        index=pd.RangeIndex(low, high))


def _partials(part):
    """(triangle corners, triples, nodes of degree 2 or more, the sum of their
    local coefficients in extended precision, in node order)."""
    degree = part["degree"].to_numpy(dtype=np.int64)
    two = degree >= 2
    local = part["clustering"].to_numpy()[two]
    local_sum = np.cumsum(local.astype(np.longdouble))[-1] if len(local) else np.longdouble(0)
    return (int(part["triangles"].sum()), int((degree * np.maximum(degree - 1, 0) // 2).sum()), int(two.sum()),
            local_sum)
