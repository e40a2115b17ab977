"""Triangles and clustering coefficients on a Dask cluster, for graphs too
large for one machine.

    >>> from dask.distributed import Client
    >>> import borvelin.dask
    >>> client = Client("tcp://scheduler:8786")        # or none: Dask's default
    >>> r = borvelin.dask.analyze(["part-0.bvg", "part-1.bvg"])   # q planned
    >>> r.total_triangles, r.triples, r.transitivity, r.average_clustering
    >>> r.nodes            # Dask DataFrame: node, degree, triangles, clustering

A DataFrame's ids may be any non-negative 64-bit integers: without a node
count they are renumbered densely on the cluster (a dictionary split into
id ranges), counted, and mapped back, so that `nodes` has one row per id
that occurs.  Before the count, the exact size of every task's input is
computed from the colour-pair block sizes and checked against the
workers' memory limit (see analyze).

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
A node of degree d_max adds about 2 d_max / q edges to the largest task.
A task needs about 40 bytes per edge it holds (its blocks, the compact
graph and the renumbering); analyze picks q so that the largest task fits
in a share of a worker's memory per thread, and refuses a q that does not.

Results are those of borvelin.from_edges on the same graph: equal counts,
local coefficients divided in double precision (nan below degree 2), the
average summed in extended precision and rounded to double, the
transitivity 3 * triangles / triples (nan without triples).

This module needs dask[dataframe] and distributed (Debian: python3-dask,
python3-distributed, python3-pandas); importing borvelin does not.
"""

import inspect
import logging
import math
import os
import re
import threading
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
    """The expected input of the largest task, in edges, for q = colors
    (no hubs: add about 2 d_max / q for a node of degree d_max)."""
    q = int(colors)
    if q == 1:
        return float(edges)
    if q == 2:
        return 3 * edges / 4
    return 6 * edges / q**2


def default_colors(edges, task_edges=2**24):
    """The smallest q whose largest task holds at most task_edges edges by
    the formula, and at least 3, so that two or more workers share the
    count.  analyze plans from the exact block sizes instead."""
    q = 3
    while largest_task_share(q, edges) > task_edges:
        q += 1
    return q


def useful_colors(edges):
    """The largest q worth counting with on a graph of `edges` edges: up to
    MANY_TASKS tasks any q is, beyond that only while a task still holds
    MIN_TASK_EDGES edges or more by the formula."""
    q = 1
    while _tasks(q + 1) <= MANY_TASKS or largest_task_share(q + 1, edges) >= MIN_TASK_EDGES:
        q += 1
    return q


# A task holds about this many bytes per edge of its input: its blocks, the
# compact graph and the renumbering.
BYTES_PER_TASK_EDGE = 40
MANY_TASKS = 64
MIN_TASK_EDGES = 4096


def _tasks(q):
    return q * (q + 1) * (q + 2) // 6


def analyze(edges, colors=None, *, nodes=None, validate=True, columns=None, pandas=False, client=None,
            progress=False, memory_share=0.25, task_edges=None, block_edges=2**22, node_block=2**22):
    """Counts the triangles at every node of an undirected graph on a Dask
    cluster.

    edges: a Dask DataFrame (dd.read_csv, dd.read_parquet, ...) whose two
        columns (or the two named by `columns`) hold node ids, one edge per
        row; or a list of files (paths), each in borvelin's text format or
        the binary edge file format, whose edges together make the graph
        (the node count is the largest of theirs).
    colors: q, the number of colour classes; the count runs as
        q (q + 1) (q + 2) / 6 tasks of at most about 6m/q^2 + 2 d_max/q
        edges each.  By default the smallest q whose largest task, from the
        exact block sizes, fits in `memory_share` of a worker's memory per
        thread (or holds at most `task_edges` edges), raised while the
        tasks are fewer than the cluster's threads and the graph has use
        for more.  A q whose largest task does not fit, or that makes more
        tasks than the graph can use (useful_colors), is refused with
        ValueError before any count runs.
    nodes: for a DataFrame, the node count: the ids are then indices
        0 .. nodes-1 and every one of them has a row (degree 0 without
        edges).  Without it the ids are any non-negative 64-bit integers,
        renumbered densely on the cluster, and `nodes` has a row for each id
        that occurs in the edges, in id order.
    validate: if true, a loop or an edge given twice (either way round,
        anywhere in the input) raises ValueError; if false they are dropped.
    pandas: return `nodes` as a pandas DataFrame instead of a Dask one.
    client: the distributed Client to run on; by default the current one
        (distributed.default_client()), else Dask's local scheduler.  Its
        dashboard shows every step; the result's `nodes` are futures on it
        that distributed.progress and distributed.wait accept.
    progress: show distributed.progress for every step on the terminal.
    block_edges: edges per partition read from a binary file; a text file
        is split across the workers in pieces of 16 * block_edges bytes.
    node_block: nodes per partition of the result (and of the id
        dictionary when ids are renumbered).

    Raises TypeError for a column that does not hold integers, ValueError
    for a negative or out-of-range id, a missing value, a loop or a
    repeated edge (naming one), and for faults in the files.  Nothing is
    returned then.
    """
    client = _current_client(client)
    _show.progress = bool(progress) and client is not None
    try:
        return _analyze(edges, colors, nodes, validate, columns, pandas, client, memory_share, task_edges,
                        block_edges, node_block)
    finally:
        _show.progress = False


def _analyze(edges, colors, nodes, validate, columns, pandas, client, memory_share, task_edges, block_edges,
             node_block):
    start = time.perf_counter()
    frame, node_count, edge_total = _edge_frame(client, edges, nodes, columns, block_edges)
    q = None if colors is None else _checked_colors(colors)
    ids = None
    if node_count is None:
        frame, node_count, edge_total, ids = _renumber(client, frame, bool(validate), node_block)
        _log.info("%d distinct ids (%s) after %.2f s", node_count, "renumbered" if ids else "dense",
                  time.perf_counter() - start)
    elif isinstance(edges, dd.DataFrame):
        frame = _persist(client, frame)[0]
    if edge_total is None:
        edge_total = sum(_compute(client, *[dask.delayed(len, pure=True)(part) for part in frame.to_delayed()]))
    budget, budget_text = _task_budget(client, memory_share, task_edges)
    q = _plan(client, frame, edge_total, q, budget, budget_text, _threads(client))

    # The edges by colour pair: block p holds the edges of pair p, each
    # once, as sorted keys u << 32 | v with u < v.
    pair_count = q * (q + 1) // 2
    prepared = frame.map_partitions(_prepare, q, bool(validate),
                                    meta=pd.DataFrame({"pair": pd.Series([], dtype="int64"),
                                                       "key": pd.Series([], dtype="uint64")}))
    by_pair = prepared.set_index("pair", divisions=list(range(pair_count + 1)), **_SHUFFLE)
    parts = by_pair.to_delayed()
    blocks = [dask.delayed(_clean_block, pure=True)(part, bool(validate)) for part in parts]
    blocks = _persist(client, *blocks)
    try:
        stats = _compute(client, *[dask.delayed(_block_stats, pure=True)(b) for b in blocks])
    except ValueError as error:
        raise _in_ids(client, error, ids) from None
    edge_count = sum(count for count, _ in stats)
    _log.info("%d edges in %d colour-pair blocks after %.2f s", edge_count, pair_count, time.perf_counter() - start)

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
        if ids is None:
            divisions = list(range(0, node_count, node_block)) + [node_count - 1]
        else:
            divisions = list(ids.offsets) + [node_count - 1]
        if len(divisions) > 2 and divisions[-2] == divisions[-1]:
            divisions.pop(-2)
        per_node = dd.from_delayed(pieces, meta=_PIECE_META, verify_meta=False)
        per_node = per_node.set_index("node", divisions=divisions, **_SHUFFLE)
        nodes_frame = per_node.map_partitions(_assemble, divisions, meta=_NODES_META)
        if ids is not None:
            nodes_frame = ids.restore(nodes_frame, divisions)
        nodes_frame = _persist(client, nodes_frame)[0]
        _log.info("tasks and node ranges planned after %.2f s", time.perf_counter() - start)
        partials = _compute(client, *[dask.delayed(_partials, pure=True)(p) for p in nodes_frame.to_delayed()])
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
    result.nodes = _compute(client, nodes_frame)[0] if pandas else nodes_frame
    _log.info("done after %.2f s", time.perf_counter() - start)
    return result


# --- The cluster -------------------------------------------------------------

# Dask 2022.12's shuffle keyword; later versions call it shuffle_method.
_SHUFFLE = ({"shuffle_method": "tasks"} if "shuffle_method" in inspect.signature(dd.DataFrame.set_index).parameters
            else {"shuffle": "tasks"})


def _current_client(client):
    if client is not None:
        return client
    try:
        from distributed import default_client
        return default_client()
    except (ImportError, ValueError):
        return None


_show = threading.local()


def _compute(client, *objects):
    if client is None:
        return dask.compute(*objects)
    futures = client.compute(list(objects))
    _progress(futures)
    return tuple(client.gather(futures))


def _persist(client, *objects):
    if client is None:
        return dask.persist(*objects)
    persisted = client.persist(list(objects))
    _progress(persisted)
    return persisted


def _progress(objects):
    if getattr(_show, "progress", False):
        from distributed import progress
        progress(objects, notebook=False)


def _threads(client):
    if client is None:
        return os.cpu_count() or 1
    return max(1, sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values()))


def _task_budget(client, memory_share, task_edges):
    """(the most edges a task may hold, how that was decided)."""
    if task_edges is not None:
        return int(task_edges), "task_edges=%d" % task_edges
    workers = [] if client is None else list(client.scheduler_info()["workers"].values())
    limits = [(w.get("memory_limit") or 0, max(1, w.get("nthreads", 1))) for w in workers]
    if not limits or any(limit == 0 for limit, _ in limits):
        return 2**24, "no worker memory limit: at most %d edges a task" % 2**24
    per_thread = min(limit / threads for limit, threads in limits)
    budget = int(memory_share * per_thread / BYTES_PER_TASK_EDGE)
    return budget, ("%d edges (%.3g%% of a worker's %s per thread at %d bytes an edge)"
                    % (budget, 100 * memory_share, _bytes_text(per_thread), BYTES_PER_TASK_EDGE))


def _bytes_text(n):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if n < 1024 or unit == "TiB":
            return "%.1f %s" % (n, unit)
        n /= 1024


def _largest_task(block):
    """The largest input of a task, from the block sizes of one q, where
    block[_pair_id(a, b, q)] holds the edges of colour pair {a, b}."""
    q = int(round((math.sqrt(8 * len(block) + 1) - 1) / 2))
    matrix = np.zeros((q, q), np.int64)
    a, b = np.triu_indices(q)
    matrix[a, b] = block
    matrix[b, a] = block
    diagonal = np.diagonal(matrix)
    x, y, z = np.ogrid[:q, :q, :q]
    # {x, y, z} distinct: three blocks; {x, x, z}: two; {x, x, x}: one.
    three = matrix[x, y] + matrix[x, z] + matrix[y, z]
    largest = int(three.max()) if q >= 3 else 0
    largest = max(largest, int((diagonal[:, None] + matrix).max()))
    return largest


def _plan(client, frame, edge_total, q, budget, budget_text, threads):
    """The q to count with: the caller's, checked, or the smallest that fits."""
    useful = useful_colors(edge_total)
    if q is not None and q > useful:
        raise ValueError("colors=%d makes %d tasks of about %.0f edges each for %d edges; at most %d colours are "
                         "of use for this graph (tasks of %d edges or more, or at most %d tasks)"
                         % (q, _tasks(q), largest_task_share(q, edge_total), edge_total, useful, MIN_TASK_EDGES,
                            MANY_TASKS))
    if q is not None:
        candidates = [q]
    else:
        first = 1
        while first < 65536 and largest_task_share(first, edge_total) > budget:
            first += 1
        candidates = list(range(first, min(first + 8, 65536) + 1))
    while True:
        sizes = _pair_sizes(client, frame, candidates)
        largest = {c: _largest_task(sizes[c]) for c in candidates}
        fitting = [c for c in candidates if largest[c] <= budget]
        if q is not None:
            if fitting:
                return q
            raise ValueError("colors=%d: the largest task holds %d edges, above the budget of %s; pass a larger q, "
                             "colors=None to plan one, or give the workers more memory"
                             % (q, largest[q], budget_text))
        if fitting:
            q = fitting[0]
            break
        if candidates[-1] >= 65536:
            raise ValueError("no colour count up to 65536 keeps a task within %s (q=65536: %d edges)"
                             % (budget_text, largest[candidates[-1]]))
        candidates = list(range(candidates[-1] + 1, min(candidates[-1] + 17, 65536) + 1))
    # More tasks than threads, while the graph has use for them.
    while _tasks(q) < threads and q < useful:
        q += 1
    _log.info("q=%d: %d tasks, the largest %d edges within %s", q, _tasks(q), largest.get(q, 0), budget_text)
    return q


def _pair_sizes(client, frame, candidates):
    """{q: edges in each colour-pair block} for every q in candidates,
    loops and repeats included."""
    per_part = [dask.delayed(_part_pair_sizes, pure=True)(part, candidates) for part in frame.to_delayed()]
    sums = dask.delayed(_sum_sizes, pure=True)(per_part)
    return _compute(client, sums)[0]


def _part_pair_sizes(part, candidates):
    u = np.ascontiguousarray(part.iloc[:, 0].to_numpy(dtype=np.uint32))
    v = np.ascontiguousarray(part.iloc[:, 1].to_numpy(dtype=np.uint32))
    sizes = {}
    for q in candidates:
        cu = np.frombuffer(_core.node_colors(u, q), dtype=np.uint32).astype(np.int64)
        cv = np.frombuffer(_core.node_colors(v, q), dtype=np.uint32).astype(np.int64)
        a, b = np.minimum(cu, cv), np.maximum(cu, cv)
        sizes[q] = np.bincount(a * (2 * q - a + 1) // 2 + (b - a), minlength=q * (q + 1) // 2)
    return sizes


def _sum_sizes(per_part):
    total = {}
    for sizes in per_part:
        for q, block in sizes.items():
            total[q] = total[q] + block if q in total else block.copy()
    return total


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


def _edge_frame(client, edges, nodes, columns, block_edges):
    """(frame, node count or None, edge count or None)."""
    if isinstance(edges, dd.DataFrame):
        frame = _frame_columns(edges, columns)
        node_count = _checked_node_count(nodes)
        if node_count is not None:
            frame = frame.map_partitions(_dense_part, node_count, meta=_EDGES_META)
        return frame, node_count, None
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
        # The file's size and modification time are part of every task's
        # key: a file rewritten since an earlier result is read again.
        st = os.stat(path)
        stamp = (st.st_size, st.st_mtime_ns, st.st_ino)
        header = _edge_file(path)
        if header is not None:
            n, m = header
            for start in range(0, m, block_edges):
                parts.append(dask.delayed(_read_binary, pure=True)(path, n, start, min(block_edges, m - start), stamp))
        else:
            n, m, pieces = _text_parts(client, path, stamp, 16 * block_edges)
            parts += pieces
        node_count = max(node_count, n)
        edge_total += m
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


# --- Any ids: renumbered densely on the cluster ------------------------------
#
# Every partition's distinct ids, sorted; from samples of them, bucket
# bounds that split the ids into ranges of about node_block ids; the
# buckets' distinct ids (the dictionary, one sorted array per bucket, held
# on the cluster); a bucket's ids number offset .. offset + size - 1, so
# that the dense numbers keep the ids' order.  Each partition then learns
# the numbers of its own ids from the buckets, one small task per
# (partition, bucket), and rewrites its edges.  When the ids are 0 .. n-1
# already, nothing is rewritten.


class _Ids:
    """The dictionary of a renumbered graph: sorted distinct ids per bucket."""

    def __init__(self, buckets, offsets, firsts, last):
        self.buckets = buckets      # delayed sorted int64 arrays, non-empty
        self.offsets = offsets      # dense number of each bucket's first id
        self.firsts = firsts        # each bucket's first id
        self.last = last            # the largest id

    def restore(self, nodes_frame, divisions):
        """The result with the ids in place of the dense numbers."""
        parts = nodes_frame.to_delayed()
        restored = []
        id_divisions = []
        for k, part in enumerate(parts):
            low = divisions[k]
            high = divisions[k + 1] + (1 if k + 2 == len(divisions) else 0)
            covered = [b for b in range(len(self.buckets))
                       if self.offsets[b] < high and (b + 1 == len(self.buckets) or self.offsets[b + 1] > low)]
            restored.append(dask.delayed(_restore_ids, pure=True)(part, low, self.offsets[covered[0]],
                                                                  *[self.buckets[b] for b in covered]))
            id_divisions.append(self.firsts[covered[0]] if self.offsets[covered[0]] == low else None)
        id_divisions.append(self.last)
        known = None not in id_divisions
        return dd.from_delayed(restored, meta=_NODES_META, divisions=id_divisions if known else None,
                               verify_meta=False)


def _renumber(client, frame, validate, node_block):
    """(frame of dense uint32 edges, node count, edge count, _Ids or None
    when the ids are 0 .. n-1 already)."""
    parts = [dask.delayed(_id_arrays, pure=True)(part, validate) for part in frame.to_delayed()]
    parts = _persist(client, *parts)
    ids = _persist(client, *[dask.delayed(_distinct_ids, pure=True)(p) for p in parts])
    samples = _compute(client, *[dask.delayed(_id_sample, pure=True)(x, p) for x, p in zip(ids, parts)])
    edge_total = sum(s[0] for s in samples)
    distinct_bound = sum(s[2] for s in samples)
    tops = [s[3] for s in samples if s[2]]
    if not tops:
        return dd.from_pandas(_EDGES_META, npartitions=1), 0, 0, None
    bucket_count = max(1, min(len(parts), -(-distinct_bound // max(1, int(node_block)))))
    pooled = np.unique(np.concatenate([s[1] for s in samples]))
    bounds = pooled[np.linspace(0, len(pooled), bucket_count + 1).astype(np.int64)[1:-1]]
    bounds = np.unique(bounds)
    pieces = [dask.delayed(_split_ids, pure=True, nout=len(bounds) + 1)(x, bounds) for x in ids]
    buckets = [dask.delayed(_union_ids, pure=True)(*[piece[b] for piece in pieces]) for b in range(len(bounds) + 1)]
    buckets = _persist(client, *buckets)
    sizes = _compute(client, *[dask.delayed(_bucket_ends, pure=True)(b) for b in buckets])
    node_count = sum(size for size, _ in sizes)
    top = max(tops)
    if node_count > MAX_NODES:
        raise ValueError("too many nodes: %d distinct ids, at most %d" % (node_count, MAX_NODES))
    if node_count == top + 1:
        dense = [dask.delayed(_as_dense, pure=True)(p) for p in parts]
        return _persist(client, dd.from_delayed(dense, meta=_EDGES_META, verify_meta=False))[0], node_count, \
            edge_total, None
    kept = [b for b, (size, _) in enumerate(sizes) if size]
    offsets = np.concatenate(([0], np.cumsum([sizes[b][0] for b in kept])[:-1])).tolist()
    dense = []
    for x, piece, part in zip(ids, pieces, parts):
        numbers = [dask.delayed(_number_ids, pure=True)(piece[b], buckets[b], offset)
                   for b, offset in zip(kept, offsets)]
        dense.append(dask.delayed(_relabel, pure=True)(part, x, *numbers))
    dense_frame = _persist(client, dd.from_delayed(dense, meta=_EDGES_META, verify_meta=False))[0]
    return dense_frame, node_count, edge_total, _Ids([buckets[b] for b in kept], offsets,
                                                     [sizes[b][1] for b in kept], top)


def _id_arrays(part, validate):
    """(u, v) of one partition as int64 arrays, checked."""
    u, v = (_node_column(part, k) for k in (0, 1))
    _refuse_negative(u, v)
    top = np.uint64(np.iinfo(np.int64).max)
    above = [column > top for column in (u, v) if column.dtype == np.uint64]
    if above:
        above = np.logical_or.reduce(above)
        if above.any():
            k = int(np.flatnonzero(above)[0])
            bad = max(int(u[k]), int(v[k]))
            raise ValueError("edge %s: node index %d is too large: at most %d" % (_edge_text(u[k], v[k]), bad,
                                                                                 np.iinfo(np.int64).max))
    u = u.astype(np.int64, copy=False)
    v = v.astype(np.int64, copy=False)
    if validate:
        loops = np.flatnonzero(u == v)
        if len(loops):
            k = int(loops[0])
            raise ValueError("edge %s is a loop%s" % (_edge_text(u[k], v[k]), _REPEATS_HINT))
    return u, v


def _distinct_ids(part):
    return np.unique(np.concatenate(part))


def _id_sample(ids, part, points=1024):
    """(edges, an even sample of the distinct ids, their number, the largest)."""
    if len(ids) == 0:
        return 0, ids, 0, -1
    at = np.linspace(0, len(ids) - 1, min(points, len(ids))).astype(np.int64)
    return len(part[0]), ids[at], len(ids), int(ids[-1])


def _split_ids(ids, bounds):
    cuts = np.searchsorted(ids, bounds)
    return tuple(np.split(ids, cuts))


def _union_ids(*pieces):
    return np.unique(np.concatenate(pieces)) if pieces else np.zeros(0, np.int64)


def _bucket_ends(bucket):
    """(size, first id)."""
    return len(bucket), int(bucket[0]) if len(bucket) else -1


def _number_ids(piece, bucket, offset):
    return (np.searchsorted(bucket, piece) + offset).astype(np.uint32)


def _relabel(part, ids, *numbers):
    dense = np.concatenate(numbers) if numbers else np.zeros(0, np.uint32)
    u, v = part
    return pd.DataFrame({"u": dense[np.searchsorted(ids, u)], "v": dense[np.searchsorted(ids, v)]})


def _as_dense(part):
    u, v = part
    return pd.DataFrame({"u": u.astype(np.uint32), "v": v.astype(np.uint32)})


def _restore_ids(part, low, first_offset, *buckets):
    ids = np.concatenate(buckets)
    dense = part["node"].to_numpy(dtype=np.int64)
    node = ids[dense - first_offset]
    restored = part.assign(node=node)
    restored.index = pd.Index(node)
    return restored


_REPEAT = re.compile(r"^edge \((\d+), (\d+)\) is given more than once")


def _in_ids(client, error, ids):
    """A repeated edge's message with the ids in place of dense numbers."""
    match = _REPEAT.match(str(error))
    if ids is None or match is None:
        return error
    named = []
    for dense in map(int, match.groups()):
        b = int(np.searchsorted(ids.offsets, dense, side="right")) - 1
        named.append(int(_compute(client, ids.buckets[b])[0][dense - ids.offsets[b]]))
    return ValueError(str(error).replace(match.group(0), "edge %s is given more than once" % _edge_text(*named)))


# --- Reading files ---------------------------------------------------------
#
# Through the compiled core: the edge file by its reader, the text by the
# library's number scanner, piece by piece on the workers.  Here only the
# pieces' numbers are put together, with the sequential reader's rules: the
# numbers end at the first token that is not one; the first fault in input
# order is the one reported; whatever follows the last announced pair is
# never used.


def _edge_file(path):
    """(n, m) of a binary edge file, or None for a file of another format."""
    try:
        return _core.edge_file_header(path)
    except ValueError as error:
        if "not a binary edge file" in str(error):
            return None
        raise


def _read_binary(path, n, start, count, stamp=None):
    pairs = np.frombuffer(_core.edge_file_pairs(path, start, count), dtype=np.uint32)
    if len(pairs) != 2 * count:
        raise ValueError("%s: binary edge file truncated: shorter than its header says" % path)
    bad = np.flatnonzero(pairs >= n)
    if len(bad):
        raise ValueError("%s: read error %d" % (path, pairs[bad[0]]))
    pairs = pairs.reshape(-1, 2)
    return pd.DataFrame({"u": pairs[:, 0], "v": pairs[:, 1]})


def _text_parts(client, path, stamp, piece_bytes):
    """(n, m, the partitions of a text file: delayed frames of its pairs)."""
    n, m, cuts = _core.text_layout(path, piece_bytes)
    if n < 0:
        raise ValueError("%s: invalid node count %d" % (path, n))
    wanted = 2 * (m % 2**32)
    if wanted == 0 or len(cuts) < 2:
        return n, 0, []
    pieces = [dask.delayed(_text_piece, pure=True)(path, begin, end, stamp) for begin, end in zip(cuts, cuts[1:])]
    pieces = _persist(client, *pieces)
    summaries = _compute(client, *[dask.delayed(_piece_summary, pure=True)(p, n) for p in pieces])
    plan = _text_plan(path, summaries, wanted)
    parts = [dask.delayed(_text_pairs, pure=True)(piece, start, keep, target)
             for piece, (start, keep, target) in zip(pieces, plan) if keep]
    return n, wanted // 2, parts


def _text_piece(path, begin, end, stamp=None):
    numbers, stopped, touches_end = _core.text_numbers(path, begin, end)
    return np.frombuffer(numbers, dtype=np.uint32), stopped, touches_end


def _piece_summary(piece, n):
    """(numbers, stopped, touches the end, first index out of range or -1,
    its value, the first number)."""
    numbers, stopped, touches_end = piece
    bad = np.flatnonzero(numbers >= n)
    return (len(numbers), stopped, touches_end, int(bad[0]) if len(bad) else -1,
            int(numbers[bad[0]]) if len(bad) else 0, int(numbers[0]) if len(numbers) else 0)


def _text_plan(path, summaries, wanted):
    """[(numbers before the piece, numbers of it in the announced pairs, the
    target of a pair its last kept number starts)], or ValueError."""
    numbers = 0
    first_bad = None
    last_touches_end = False
    starts = []
    last = len(summaries) - 1
    for i, (count, stopped, touches_end, bad, bad_value, _) in enumerate(summaries):
        starts.append(numbers)
        if i > last:
            continue
        if bad >= 0 and first_bad is None:
            first_bad, value = numbers + bad, bad_value
        numbers += count
        if count:
            last_touches_end = touches_end
        if stopped:
            last = i
    eof_at = numbers if numbers < wanted else None
    if last_touches_end and numbers % 2 == 1 and numbers - 1 < wanted:
        eof_at = numbers - 1 if eof_at is None else min(eof_at, numbers - 1)
    if first_bad is not None and first_bad < wanted and (eof_at is None or first_bad < eof_at):
        raise ValueError("%s: read error %d" % (path, value))
    if eof_at is not None:
        raise ValueError("%s: EOF read error" % path)
    keeps = [0 if i > last else min(s[0], wanted - min(wanted, starts[i])) for i, s in enumerate(summaries)]
    plan = []
    for i, keep in enumerate(keeps):
        target = 0
        if keep and (starts[i] + keep) % 2 == 1:
            target = next(summaries[j][5] for j in range(i + 1, len(summaries)) if keeps[j])
        plan.append((starts[i], keep, target))
    return plan


def _text_pairs(piece, start, keep, target):
    numbers = piece[0][start % 2:keep]
    if len(numbers) % 2:
        numbers = np.append(numbers, np.uint32(target))
    pairs = numbers.reshape(-1, 2)
    return pd.DataFrame({"u": pairs[:, 0], "v": pairs[:, 1]})


# --- The tasks -----------------------------------------------------------------


def _edge_text(u, v):
    return "(%d, %d)" % (u, v)


def _dense_part(frame, limit):
    """One partition of edges whose ids are indices below `limit` (the
    caller's node count), checked, as two uint32 columns."""
    u, v = (_node_column(frame, k) for k in (0, 1))
    _refuse_negative(u, v)
    if len(u) and max(u.max(), v.max()) >= limit:
        k = int(np.flatnonzero((u >= limit) | (v >= limit))[0])
        bad = u[k] if u[k] >= limit else v[k]
        raise ValueError("edge %s: node index %d is out of range for %d nodes" % (_edge_text(u[k], v[k]), bad, limit))
    return pd.DataFrame({"u": u.astype(np.uint32), "v": v.astype(np.uint32)})


def _refuse_negative(u, v):
    for column in (u, v):
        if column.dtype.kind == "i" and len(column) and column.min() < 0:
            k = int(np.flatnonzero((u < 0) | (v < 0))[0])
            bad = u[k] if u[k] < 0 else v[k]
            raise ValueError("edge %s: node index %d is negative" % (_edge_text(u[k], v[k]), bad))


def _prepare(frame, q, validate):
    """One partition of dense edges (uint32 columns u, v), as (colour pair,
    key u << 32 | v)."""
    u = frame["u"].to_numpy(dtype=np.uint32)
    v = frame["v"].to_numpy(dtype=np.uint32)
    loops = u == v
    if loops.any():
        if validate:
            k = int(np.flatnonzero(loops)[0])
            raise ValueError("edge %s is a loop%s" % (_edge_text(u[k], v[k]), _REPEATS_HINT))
        keep = ~loops
        u = u[keep]
        v = v[keep]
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
