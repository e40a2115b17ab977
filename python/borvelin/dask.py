"""Triangles and clustering coefficients on a Dask cluster, for graphs too
large for one machine.

    >>> from dask.distributed import Client
    >>> import borvelin.dask
    >>> client = Client("tcp://scheduler:8786")        # or any default client
    >>> r = borvelin.dask.analyze(["part-0.bvg", "file:///data/part-1.txt"])
    >>> r.total_triangles, r.triples, r.transitivity, r.average_clustering
    >>> r.nodes            # Dask DataFrame: node, degree, triangles, clustering
    >>> lazy = borvelin.dask.analyze(frame, compute=False)
    >>> dask.compute(lazy.total_triangles, lazy.nodes)

The engine is numpy arrays and futures.  Every node gets one of q colours
from a hash of its index.  Readers, one per range of about 10^6 edges (a
byte range of a text file, an edge range of a binary edge file, a
partition of a DataFrame or a block of an array of pairs), read, key and
split their edges by colour pair in one compiled pass, and keep the pieces:
a piece stays on the worker that read it.  One count task per multiset of
three colours, {a, b, c}, is handed the pieces of the pairs it contains (ab,
ac and bc; aa and ab for {a, a, b}; aa for {a, a, a}) and counts, with the
compiled kernel, the triangles whose corners have exactly those colours, so
that every triangle is counted once, in one task; each colour pair's degrees
are counted by one of the tasks holding it.  The per-node figures are
summed as numpy arrays by node range, in a tree on each worker, then across
workers, so each node's row is assembled once.

Ids that are not 0 .. n-1 are renumbered by hash buckets: each bucket's
distinct ids, sorted, number densely after the buckets before it; the
result's rows come back in id order.

With m edges (8-byte keys):
    tasks            q (q + 1) (q + 2) / 6
    largest task     6 m / q^2 edges for q >= 3 (3 m / 4 for q = 2, m for q = 1)
    pieces held      8 m bytes, where they were read; a worker fetches
                     each piece its tasks need from another worker once
A node of degree d_max adds about 2 d_max / q edges to the largest task.

Results are those of borvelin.from_edges on the same graph: equal counts,
local coefficients divided in double precision (nan below degree 2), the
average summed in extended precision and rounded to double, the
transitivity 3 * triangles / triples (nan without triples).

This module needs dask[dataframe] and distributed (Debian: python3-dask,
python3-distributed, python3-pandas); importing borvelin does not.
"""

from __future__ import annotations

import operator
import os
from collections.abc import Sequence
from typing import Any, Optional, Union

INSTALL_HINT = ("borvelin.dask needs Dask with its DataFrames and distributed: pip install 'dask[dataframe]' "
                "distributed (Debian: apt install python3-dask python3-distributed python3-pandas)")
try:
    import dask
    import dask.array as da
    import dask.dataframe as dd
    import distributed
    import numpy as np
    import pandas as pd
except ImportError as _missing:
    raise ImportError("%s; %s" % (INSTALL_HINT, _missing), name=_missing.name) from _missing

from . import _core
from . import _dask_tasks as tasks
from ._dask_inputs import Graph_Input, read_input

__all__ = ["DaskAnalysis", "analyze", "largest_task_share", "default_colors", "useful_colors"]

MAX_NODES: int = _core.max_nodes
# A task holds about this many bytes per edge of its input: its pieces, the
# compact graph and the renumbering.
BYTES_PER_TASK_EDGE = 40
MANY_TASKS = 64
MIN_TASK_EDGES = 4096
# Count outputs summed by one task of the tree.
FAN_IN = 16

_NODES_META = pd.DataFrame({"node": pd.Series([], dtype="int64"), "degree": pd.Series([], dtype="int64"),
                            "triangles": pd.Series([], dtype="int64"),
                            "clustering": pd.Series([], dtype="float64")})

Edges = Union[dd.DataFrame, da.Array, str, os.PathLike, Sequence[Union[str, os.PathLike]]]


class DaskAnalysis:
    """The triangle figures of one graph, counted on a Dask cluster.

    total_triangles, triples, transitivity, average_clustering: as in
        borvelin.Analysis (dask.delayed values when analyze was given
        compute=False).
    nodes: one row per node, in node order: node, degree, triangles,
        clustering (nan below degree 2).  A Dask DataFrame built from the
        futures of its node ranges (divisions known), or a pandas one when
        analyze was asked for it (pandas=True).
    node_count: the nodes; edge_count: the edges, loops and repeats left
        out (delayed with compute=False).
    colors: the q the count used.
    task_edges: {(a, b, c): edges} the input of each task.
    """

    __slots__ = ("total_triangles", "triples", "transitivity", "average_clustering", "nodes", "node_count",
                 "edge_count", "colors", "task_edges")

    total_triangles: Any
    triples: Any
    transitivity: Any
    average_clustering: Any
    nodes: Any
    node_count: int
    edge_count: Any
    colors: int
    task_edges: dict

    def __repr__(self) -> str:
        return ("DaskAnalysis(nodes=%r, total_triangles=%r, triples=%r, transitivity=%r, average_clustering=%r)"
                % (self.node_count, self.total_triangles, self.triples, self.transitivity,
                   self.average_clustering))


def largest_task_share(colors: int, edges: int) -> float:
    """The expected input of the largest task, in edges, for q = colors
    (no hubs: add about 2 d_max / q for a node of degree d_max)."""
    q = int(colors)
    if q == 1:
        return float(edges)
    if q == 2:
        return 3 * edges / 4
    return 6 * edges / q**2


def default_colors(edges: int, task_edges: int = 2**24) -> int:
    """The smallest q whose largest task holds at most task_edges edges by
    the formula, and at least 3.  analyze plans from the exact pieces."""
    q = 3
    while largest_task_share(q, edges) > task_edges:
        q += 1
    return q


def useful_colors(edges: int) -> int:
    """The largest q worth counting with on a graph of `edges` edges: up to
    MANY_TASKS tasks any q is, beyond that only while a task still holds
    MIN_TASK_EDGES edges or more by the formula."""
    q = 1
    while _tasks(q + 1) <= MANY_TASKS or largest_task_share(q + 1, edges) >= MIN_TASK_EDGES:
        q += 1
    return q


def _tasks(q: int) -> int:
    return q * (q + 1) * (q + 2) // 6


def analyze(edges: Edges, colors: Optional[int] = None, *, nodes: Optional[int] = None, validate: bool = True,
            columns: Optional[Sequence[str]] = None, pandas: bool = False, client: Any = None,
            progress: bool = False, memory_share: float = 0.25, task_edges: Optional[int] = None,
            block_edges: int = 2**20, node_block: int = 2**22, compute: bool = True) -> DaskAnalysis:
    """Counts the triangles at every node of an undirected graph on a Dask
    cluster.

    edges: a Dask DataFrame (dd.read_csv, dd.read_parquet, ...) whose two
        columns (or the two named by `columns`) hold node ids, one edge per
        row; a Dask array of pairs (k x 2 integers); or a list of files
        (paths or file:// URLs), each in borvelin's indexed text format or
        the binary edge file format, whose edges together make the graph
        (the node count is the largest of theirs).  Edge lists of other
        kinds (SNAP, CSV, Matrix Market, gzip, labels) are refused with
        the reason: convert them with borvelin-index, or read their pairs
        with dd.read_csv.
    colors: q, the number of colour classes; the count runs as
        q (q + 1) (q + 2) / 6 tasks of at most about 6m/q^2 + 2 d_max/q
        edges each.  By default the smallest q whose largest task, from the
        exact piece sizes, fits in `memory_share` of a worker's memory per
        thread (or holds at most `task_edges` edges), and whose tasks are
        at least the cluster's threads while the graph has use for them.
        A q whose largest task does not fit, that makes more tasks than
        the graph can use (useful_colors), or whose pieces, replicas and
        task do not fit a worker's memory is refused with ValueError, with
        the numbers, before any count runs.
    nodes: for a DataFrame or an array, the node count: the ids are then
        indices 0 .. nodes-1 and every one of them has a row (degree 0
        without edges).  Without it the ids are any non-negative 64-bit
        integers and `nodes` has a row for each id that occurs, in id order.
    validate: if true, a loop or an edge given twice (either way round,
        anywhere in the input) raises borvelin.RepeatedEdgeError naming it
        in the input's ids; if false they are dropped.
    pandas: return `nodes` as a pandas DataFrame instead of a Dask one.
    client: the distributed Client to run on; by default
        distributed.default_client().
    progress: show distributed.progress of the count on the terminal.
    block_edges: edges per reader of a binary file; a text file is read in
        byte ranges of 16 * block_edges bytes.
    node_block: nodes per partition of the result.
    compute: if false, return at once with the count running: the summary
        figures as dask.delayed values and `nodes` as a Dask DataFrame,
        for dask.compute or persist.

    Raises TypeError for a column that does not hold integers, ValueError
    for a negative or out-of-range id, a missing value, a fault of a file
    or the plan; borvelin.RepeatedEdgeError for a loop or a repeated edge.
    """
    client = _client(client)
    q = None if colors is None else _checked_colors(colors)
    validate = bool(validate)
    graph = read_input(client, edges, nodes, columns, validate, max(1, int(block_edges)), max(1, int(node_block)))
    workers = _workers(client)
    budget, budget_text = _task_budget(workers, memory_share, task_edges)
    q, splits, sizes = _plan(client, graph, q, budget, budget_text, sum(t for _, t, _, _ in workers), validate,
                             workers)
    _check_memory(workers, int(sizes.sum()), _largest_task(sizes, q), q)
    result = DaskAnalysis()
    result.colors = q
    result.node_count = graph.node_count
    result.task_edges = {t: sum(int(sizes[p]) for p in _task_pairs(t, q)) for t in _triples(q)}
    frames, summary = _count(client, graph, splits, sizes, q, validate, workers)
    meta = _NODES_META if graph.ids is None else _NODES_META.set_index(_NODES_META["node"].rename(None))
    if compute:
        if progress:
            distributed.progress(frames + [summary], notebook=False)
        figures = client.gather(summary)
        (result.total_triangles, result.triples, result.transitivity, result.average_clustering,
         result.edge_count) = figures
        if pandas:
            result.nodes = pd.concat(client.gather(frames)) if frames else meta
        else:
            result.nodes = _node_frame(frames, graph.divisions, meta)
        return result
    figures = [dask.delayed(operator.getitem, pure=True)(summary, k) for k in range(5)]
    (result.total_triangles, result.triples, result.transitivity, result.average_clustering,
     result.edge_count) = figures
    result.nodes = _node_frame(frames, graph.divisions, meta)
    return result


def _node_frame(frames: list, divisions: Optional[list], meta: pd.DataFrame) -> dd.DataFrame:
    if not frames:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(frames, meta=meta, divisions=divisions, verify_meta=False)


# --- The cluster -------------------------------------------------------------


def _client(client: Any) -> Any:
    if client is not None:
        return client
    try:
        return distributed.default_client()
    except ValueError:
        raise ValueError("borvelin.dask runs on a distributed cluster: start a client (distributed.Client() for "
                         "this machine, Client(address) for a cluster) or pass client=") from None


def _workers(client: Any) -> list:
    """[(address, threads, memory limit or 0, memory in use)], by address."""
    info = client.scheduler_info()["workers"]
    return sorted((address, max(1, w.get("nthreads", 1)), w.get("memory_limit") or 0,
                   w.get("metrics", {}).get("memory", 0)) for address, w in info.items())


def _checked_colors(colors: Any) -> int:
    if isinstance(colors, bool) or not isinstance(colors, (int, np.integer)):
        raise TypeError("colors must be an integer, not %s" % type(colors).__name__)
    if not 1 <= colors <= 65536:
        raise ValueError("colors must be between 1 and 65536, not %d" % colors)
    return int(colors)


def _bytes_text(n: float) -> str:
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if n < 1024 or unit == "TiB":
            return "%.1f %s" % (n, unit)
        n /= 1024
    return ""


def _task_budget(workers: list, memory_share: float, task_edges: Optional[int]) -> tuple:
    """(the most edges a task may hold, how that was decided)."""
    if task_edges is not None:
        return int(task_edges), "task_edges=%d" % task_edges
    limits = [(limit, threads) for _, threads, limit, _ in workers]
    if not limits or any(limit == 0 for limit, _ in limits):
        return 2**24, "no worker memory limit: at most %d edges a task" % 2**24
    per_thread = min(limit / threads for limit, threads in limits)
    budget = int(memory_share * per_thread / BYTES_PER_TASK_EDGE)
    return budget, ("%d edges (%.3g%% of a worker's %s per thread at %d bytes an edge)"
                    % (budget, 100 * memory_share, _bytes_text(per_thread), BYTES_PER_TASK_EDGE))


# --- The plan ------------------------------------------------------------------


def _pair_id(a: int, b: int, q: int) -> int:
    """The number of the colour pair {a, b} among the q (q + 1) / 2."""
    if a > b:
        a, b = b, a
    return a * (2 * q - a + 1) // 2 + (b - a)


def _triples(q: int) -> list:
    return [(a, b, c) for a in range(q) for b in range(a, q) for c in range(b, q)]


def _task_pairs(triple: tuple, q: int) -> list:
    """The pairs of a task, the one whose degrees it counts first: pair
    {x < y} is counted by task (x, y, y), pair {x, x} by (x, x, x)."""
    a, b, c = triple
    pairs = [_pair_id(a, b, q), _pair_id(a, c, q), _pair_id(b, c, q)]
    counted = []
    if a == b == c or (a < b and b == c):
        counted = [_pair_id(a, b, q)]
    return counted + sorted(set(pairs) - set(counted))


def _degree_pairs(triple: tuple) -> int:
    a, b, c = triple
    return 1 if a == b == c or (a < b and b == c) else 0


def _largest_task(sizes: np.ndarray, q: int) -> int:
    """The largest input of a task, from the pair sizes; q^2 memory."""
    matrix = np.zeros((q, q), np.int64)
    a, b = np.triu_indices(q)
    matrix[a, b] = sizes
    matrix[b, a] = sizes
    diagonal = np.diagonal(matrix)
    largest = int(diagonal.max()) if q else 0
    # {x, x, z}: the pairs xx and xz.
    largest = max(largest, int((diagonal[:, None] + matrix).max()))
    if q >= 3:
        upper = np.triu(np.ones((q, q), bool), 1)
        for x in range(q - 2):
            three = matrix[x][:, None] + matrix[x][None, :] + matrix
            mask = upper.copy()
            mask[: x + 1, :] = False
            if mask.any():
                largest = max(largest, int(three[mask].max()))
    return largest


def _plan(client: Any, graph: Graph_Input, q: Optional[int], budget: int, budget_text: str, threads: int,
          validate: bool, workers: list) -> tuple:
    """(q, [(a reader's split future, its edges in each colour pair)], the
    edges in each colour pair): the
    caller's q, checked, or the smallest that fits; the readers split
    under it once, or twice when the formula's guess does not fit."""
    m = graph.edge_total
    useful = useful_colors(m)
    if q is not None and q > useful:
        raise ValueError("colors=%d makes %d tasks of about %.0f edges each for %d edges; at most %d colours are "
                         "of use for this graph (tasks of %d edges or more, or at most %d tasks)"
                         % (q, _tasks(q), largest_task_share(q, m), m, useful, MIN_TASK_EDGES, MANY_TASKS))
    if q is not None:
        candidates = [q]
    else:
        first = 1
        while first < 65536 and largest_task_share(first, m) > budget:
            first += 1
        while _tasks(first) < threads and first < useful:
            first += 1
        candidates = list(range(first, min(first + 8, 65536) + 1))
    # Before any edge is split: the memory the plan needs by the formula.
    _check_memory(workers, m, int(largest_task_share(candidates[0], m)), candidates[0])
    splits = graph.split(client, candidates[0], candidates)
    stats = client.gather([client.submit(tasks.split_stats, s, pure=True) for s in splits])
    pair_count = candidates[0] * (candidates[0] + 1) // 2
    sizes = {candidates[0]: sum((np.diff(offsets) for offsets, _ in stats), np.zeros(pair_count, np.int64))}
    for c in candidates[1:]:
        sizes[c] = sum((extra[c] for _, extra in stats), np.zeros(c * (c + 1) // 2, np.int64))
    for c in candidates:
        largest = _largest_task(sizes[c], c)
        if largest <= budget:
            break
        if q is not None:
            raise ValueError("colors=%d: the largest task holds %d edges, above the budget of %s; pass a larger q, "
                             "colors=None to plan one, or give the workers more memory" % (q, largest, budget_text))
    else:
        raise ValueError("no colour count from %d to %d keeps a task within %s (q=%d: %d edges); pass a larger q"
                         % (candidates[0], candidates[-1], budget_text, candidates[-1], largest))
    if c != candidates[0]:
        splits = [client.submit(tasks.resplit, s, c, validate, pure=True) for s in splits]
        stats = client.gather([client.submit(tasks.split_stats, s, pure=True) for s in splits])
    return c, [(s, np.diff(offsets)) for s, (offsets, _) in zip(splits, stats)], sizes[c]


def _check_memory(workers: list, edges: int, largest: int, q: int) -> None:
    """Refuses a plan whose pieces, replicas and tasks do not fit a worker
    below the memory at which Dask pauses it: the worker's memory in use,
    its share of the pieces (8 bytes an edge), the replicas of the others'
    pieces its tasks fetch (at most all of them, each once) and one task
    per thread."""
    if not workers or any(limit == 0 for _, _, limit, _ in workers):
        return
    pause = dask.config.get("distributed.worker.memory.pause", 0.8) or 1.0
    total = 8 * edges
    for address, threads, limit, idle in workers:
        share = total / len(workers)
        replicas = total - share
        task = BYTES_PER_TASK_EDGE * largest * threads
        needed = idle + share + replicas + task
        if needed > pause * limit:
            raise ValueError("colors=%d needs about %s on worker %s (in use %s, its pieces %s, replicas of the "
                             "others' pieces %s, %d task(s) of %d edges %s), above %.0f%% of its memory limit "
                             "of %s; give the workers more memory, or more workers"
                             % (q, _bytes_text(needed), address, _bytes_text(idle), _bytes_text(share),
                                _bytes_text(replicas), threads, largest, _bytes_text(task), 100 * pause,
                                _bytes_text(limit)))


# --- The count -------------------------------------------------------------------


def _assign(triples: list, sizes: np.ndarray, q: int, workers: list) -> dict:
    """{triple: worker}: the largest tasks first, each to the worker with
    the least work per thread."""
    load = {address: 0 for address, _, _, _ in workers}
    threads = {address: t for address, t, _, _ in workers}
    weight = {t: sum(int(sizes[p]) for p in _task_pairs(t, q)) + 1 for t in triples}
    where = {}
    for t in sorted(triples, key=lambda t: -weight[t]):
        address = min(load, key=lambda a: (load[a] / threads[a], a))
        load[address] += weight[t]
        where[t] = address
    return where


def _tree(client: Any, low: int, high: int, r: int, parts: list, worker: Optional[str]) -> Any:
    """One future of the sum of `parts` over nodes [low, high), in a tree
    of FAN_IN, on `worker` when given."""
    pin = {"workers": [worker], "allow_other_workers": True} if worker else {}
    while True:
        parts = [client.submit(tasks.range_sum, low, high, r, *parts[k:k + FAN_IN], pure=True, **pin)
                 for k in range(0, len(parts), FAN_IN)]
        if len(parts) == 1:
            return parts[0]


def _count(client: Any, graph: Graph_Input, splits: list, sizes: np.ndarray, q: int, validate: bool,
           workers: list) -> tuple:
    """(futures of the result's partitions, the future of the summary)."""
    pair_count = q * (q + 1) // 2
    # A reader's piece of a pair, where it has one, cut where the reader's
    # keys are (Dask would place many small tasks without regard to where
    # their input is).
    holders = client.who_has([s for s, _ in splits])

    def on_holder(split: Any) -> dict:
        where = holders.get(split.key)
        return {"workers": list(where), "allow_other_workers": True} if where else {}

    pieces = {p: [client.submit(tasks.piece, s, p, pure=True, **on_holder(s)) for s, held in splits if held[p]]
              for p in range(pair_count)}
    triples = _triples(q)
    where = _assign(triples, sizes, q, workers) if workers else {}
    outputs = {address: [] for address, _, _, _ in workers}
    bounds = graph.bounds
    for t in triples:
        pairs = _task_pairs(t, q)
        inputs = [f for p in pairs for f in pieces[p]]
        counted = len(pieces[pairs[0]]) if _degree_pairs(t) else 0
        pin = {"workers": [where[t]], "allow_other_workers": True} if where else {}
        output = client.submit(tasks.count, inputs, q, t, counted, validate, bounds, pure=True, **pin)
        outputs.setdefault(where.get(t), []).append(output)
    sums = []
    for r, (low, high) in enumerate(zip(bounds, bounds[1:])):
        per_worker = [_tree(client, low, high, r, parts, address) for address, parts in outputs.items() if parts]
        if graph.ids is None:
            # The workers' sums added where the rows are made: one move.
            sums.append(client.submit(tasks.dense_range, low, high, r, *per_worker, pure=True))
        else:
            sums.append(client.submit(tasks.range_sum, low, high, r, *per_worker, pure=True))
    if graph.ids is None:
        results = sums
    else:
        ranges = graph.id_ranges
        results = [client.submit(tasks.id_range, low, high, bounds[:-1], graph.ids, sums, pure=True)
                   for low, high in zip(ranges, ranges[1:] + [None])]
    frames = [client.submit(tasks.first, x, pure=True) for x in results]
    partials = [client.submit(tasks.second, x, pure=True) for x in results]
    return frames, client.submit(tasks.summary, *partials, pure=True)
