"""The tasks of borvelin.dask: what runs on the workers.

Plain functions of numpy arrays and the compiled core; none of them imports
Dask.  A reader's output (a "split") is (keys, offsets, sizes): the keys
u << 32 | v (u < v) of its edges grouped by colour pair, pair p's keys at
keys[offsets[p]:offsets[p + 1]], and, for a plan still open, the pair sizes
under other colour counts.  A count task's output is, per node range, the
nodes it has figures for with their degrees and triangles, and the first
fault it found.
"""

from __future__ import annotations

import math
import time
from typing import Any, Optional, Sequence

import numpy as np

from . import _core

Split = tuple  # (keys, offsets, {colors: pair sizes})

# The CPU seconds this worker process has spent in the compiled kernel, for
# bench/dask_speed (client.run reads it).
KERNEL_CPU = [0.0]


def edge_text(u: int, v: int) -> str:
    return "(%d, %d)" % (u, v)


def raise_repeated(kind: str, u: int, v: int) -> None:
    """Raises borvelin.RepeatedEdgeError for a loop or a repeated edge, in
    the caller's ids."""
    _core.raise_repeated(kind, int(u), int(v))


# --- Readers ------------------------------------------------------------------


def _finish_split(result, q: int, candidates: Sequence[int], source: Optional[str]) -> Split:
    keys, offsets, fault = result
    if fault is not None:
        kind, _, u, v = fault
        if kind == "loop":
            raise_repeated("loop", u, v)
        raise ValueError("edge %s: node index %d is out of range" % (edge_text(u, v), max(u, v)))
    pairs = keys.view(np.uint32)
    return keys, offsets, {c: _core.pair_sizes(pairs, c) for c in candidates if c != q}


def split_binary(path: str, first: int, count: int, q: int, candidates: Sequence[int], validate: bool,
                 token: Any = None) -> Split:
    """Edges [first, first + count) of a binary edge file, read and split in
    one compiled pass.  `token` (the file's size, times and inode) is part
    of the task's key only."""
    return _finish_split(_core.split_edge_file(path, first, count, q, not validate), q, candidates, path)


def split_pairs(pairs: np.ndarray, q: int, candidates: Sequence[int], validate: bool, limit: int) -> Split:
    """Dense uint32 pairs, split."""
    pairs = np.ascontiguousarray(pairs, dtype=np.uint32).reshape(-1)
    return _finish_split(_core.split_pairs(pairs, q, limit, not validate), q, candidates, None)


def resplit(split: Split, q: int, validate: bool) -> Split:
    """A reader's edges split again under the colour count the plan chose."""
    return _finish_split(_core.split_pairs(split[0].view(np.uint32), q, 2**32, not validate), q, (), None)


def split_stats(split: Split) -> tuple:
    """What the client plans from: the pair offsets and the other sizes."""
    return split[1], split[2]


def piece(split: Split, pair: int) -> np.ndarray:
    keys, offsets, _ = split
    return keys[int(offsets[pair]):int(offsets[pair + 1])]


def text_piece(path: str, begin: int, end: int, nodes: int, token: Any = None) -> tuple:
    """(the values below `nodes` of bytes [begin, end) of an indexed text
    file, as uint32; the piece's findings for the plan)."""
    return _core.text_scan(path, begin, end, nodes)


def split_text(piece_: tuple, start: int, keep: int, target: int, q: int, candidates: Sequence[int],
               validate: bool, n: int, path: str) -> Split:
    """The announced pairs among one text piece's numbers, split; a pair
    that the next piece ends gets its target from the plan."""
    numbers = piece_[0][start % 2:keep]  # the kept numbers come before any index out of range
    if len(numbers) % 2:
        numbers = np.append(numbers, np.uint32(target))
    return _finish_split(_core.split_pairs(np.ascontiguousarray(numbers), q, n, not validate), q, candidates,
                         path)


# --- Ids -------------------------------------------------------------------------


def node_column(frame: Any, k: int) -> np.ndarray:
    import pandas as pd
    column = frame.iloc[:, k]
    if column.hasnans:
        raise ValueError("node column %r has a missing value" % (frame.columns[k],))
    if not pd.api.types.is_integer_dtype(column.dtype) or pd.api.types.is_bool_dtype(column.dtype):
        raise TypeError("node column %r holds %s, not integers" % (frame.columns[k], column.dtype))
    # pandas' nullable integers hold numpy's underneath.
    return column.to_numpy(dtype=getattr(column.dtype, "numpy_dtype", column.dtype))


def id_pairs(part: Any, validate: bool, limit: Optional[int] = None) -> np.ndarray:
    """One partition (a pandas frame of two columns, or an array of pairs)
    as checked int64 pairs, in the caller's ids."""
    if isinstance(part, np.ndarray):
        if part.dtype.kind not in "iu":
            raise TypeError("the pairs hold %s, not integers" % part.dtype)
        u, v = part.reshape(-1, 2)[:, 0], part.reshape(-1, 2)[:, 1]
    else:
        u, v = node_column(part, 0), node_column(part, 1)
    for column in (u, v):
        if column.dtype.kind == "i" and len(column) and column.min() < 0:
            k = int(np.flatnonzero((u < 0) | (v < 0))[0])
            bad = u[k] if u[k] < 0 else v[k]
            raise ValueError("edge %s: node index %d is negative" % (edge_text(u[k], v[k]), bad))
    top = np.iinfo(np.int64).max
    if limit is not None:
        top = limit - 1
    above = (u > top) | (v > top) if len(u) else np.zeros(0, bool)
    if above.any():
        k = int(np.flatnonzero(above)[0])
        bad = max(int(u[k]), int(v[k]))
        if limit is None:
            raise ValueError("edge %s: node index %d is too large: at most %d" % (edge_text(u[k], v[k]), bad, top))
        raise ValueError("edge %s: node index %d is out of range for %d nodes" % (edge_text(u[k], v[k]), bad, limit))
    pairs = np.empty((len(u), 2), np.int64)
    pairs[:, 0] = u
    pairs[:, 1] = v
    if validate:
        loops = np.flatnonzero(pairs[:, 0] == pairs[:, 1])
        if len(loops):
            k = int(loops[0])
            raise_repeated("loop", pairs[k, 0], pairs[k, 0])
    return pairs


def pair_count(pairs: np.ndarray) -> tuple:
    """(edges, largest id or -1)."""
    return len(pairs), int(pairs.max()) if len(pairs) else -1


def bucket_of(ids: np.ndarray, buckets: int) -> np.ndarray:
    """The id bucket of each id: a multiplicative hash, so that every
    bucket holds an even sample of the ids."""
    return ((ids.astype(np.uint64) * np.uint64(0x9E3779B97F4A7C15)) >> np.uint64(32)) % np.uint64(buckets)


def bucket_ids(pairs: np.ndarray, buckets: int) -> list:
    """The distinct ids of one partition, sorted, in their buckets."""
    ids = np.unique(pairs)
    which = bucket_of(ids, buckets)
    order = np.argsort(which, kind="stable")
    cuts = np.cumsum(np.bincount(which.astype(np.int64), minlength=buckets))[:-1]
    return np.split(ids[order], cuts)


def union(*arrays: np.ndarray) -> np.ndarray:
    return np.unique(np.concatenate(arrays)) if arrays else np.zeros(0, np.int64)


def bucket_stats(ids: np.ndarray, points: int = 1024) -> tuple:
    """(size, an even sample of the bucket's ids, sorted)."""
    if len(ids) == 0:
        return 0, ids
    return len(ids), ids[np.linspace(0, len(ids) - 1, min(points, len(ids))).astype(np.int64)]


def dense_pairs(pairs: np.ndarray, offsets: Sequence[int], *buckets: np.ndarray) -> np.ndarray:
    """The pairs in dense numbers: bucket h's ids number offsets[h] on, in
    id order."""
    ends = pairs.reshape(-1)
    which = bucket_of(ends, len(buckets)).astype(np.int64)
    dense = np.empty(len(ends), np.uint32)
    for h, ids in enumerate(buckets):
        at = which == h
        dense[at] = np.searchsorted(ids, ends[at]) + offsets[h]
    return dense


# --- Counting and the node ranges ---------------------------------------------


def count(pieces: list, q: int, triple: tuple, degree_pieces: int, validate: bool, bounds: Sequence[int]) -> tuple:
    """One colour triple's count, cut by node ranges: ([(nodes, degree,
    triangles) per range], fault)."""
    start = time.thread_time()
    nodes, degree, triangles, fault = _core.count_colored(pieces, q, triple, degree_pieces, validate)
    KERNEL_CPU[0] += time.thread_time() - start
    cuts = np.searchsorted(nodes, bounds[1:-1])
    return [(n, d, t) for n, d, t in zip(np.split(nodes, cuts), np.split(degree, cuts), np.split(triangles, cuts))], \
        fault


def range_sum(low: int, high: int, r: int, *parts: tuple) -> tuple:
    """(degree, triangles, fault) of nodes [low, high): the sum of count
    outputs (their range r) and of earlier sums."""
    degree = np.zeros(high - low, np.uint32)
    triangles = np.zeros(high - low, np.int64)
    fault = None
    for part in parts:
        if len(part) == 2:   # a count output
            ranges, part_fault = part
            nodes, d, t = ranges[r]
            at = nodes.astype(np.int64) - low
            degree[at] += d.astype(np.uint32)
            triangles[at] += t.astype(np.int64)
        else:
            d, t, part_fault = part
            degree += d
            triangles += t
        fault = fault or part_fault
    return degree, triangles, fault


def node_figures(node: np.ndarray, degree: np.ndarray, triangles: np.ndarray) -> tuple:
    """(the result's rows as a pandas frame indexed by node, the partial
    sums of the summary)."""
    import pandas as pd
    clustering = np.full(len(degree), np.nan)
    two = degree >= 2
    pairs = degree[two] * (degree[two] - 1) // 2
    clustering[two] = triangles[two].astype(np.float64) / pairs.astype(np.float64)
    frame = pd.DataFrame({"node": node, "degree": degree, "triangles": triangles, "clustering": clustering},
                         index=pd.Index(node) if not isinstance(node, range) else pd.RangeIndex(node.start, node.stop))
    local = clustering[two]
    local_sum = np.cumsum(local.astype(np.longdouble))[-1] if len(local) else np.longdouble(0)
    partials = (int(triangles.sum()), int((degree * np.maximum(degree - 1, 0) // 2).sum()), int(two.sum()),
                local_sum, int(degree.sum()))
    return frame, partials


def dense_range(low: int, high: int, r: int, *parts: tuple) -> tuple:
    """The rows of nodes [low, high), which are the caller's own ids: the
    sum of `parts` (as range_sum takes them), where they are."""
    degree, triangles, fault = range_sum(low, high, r, *parts)
    if fault is not None:
        kind, u, v = fault
        raise_repeated("repeat", u, v)
    node = np.arange(low, high, dtype=np.int64)
    frame, partials = node_figures(node, degree.astype(np.int64), triangles)
    frame.index = frame.index.rename(None)
    return frame, partials


def id_range(low: int, high: Optional[int], offsets: Sequence[int], buckets: Sequence[np.ndarray],
             sums: Sequence[tuple]) -> tuple:
    """The rows of the ids in [low, high) (to the last when high is None),
    gathered from every bucket's figures, in id order; a repeated edge is
    named in the ids."""
    for degree, triangles, fault in sums:
        if fault is not None:
            kind, u, v = fault
            named = []
            for dense in (u, v):
                h = int(np.searchsorted(offsets, dense, side="right")) - 1
                named.append(int(buckets[h][dense - offsets[h]]))
            raise_repeated("repeat", *sorted(named))
    ids, degree, triangles = [], [], []
    for h, (d, t, _) in enumerate(sums):
        b = buckets[h]
        first = int(np.searchsorted(b, low))
        last = len(b) if high is None else int(np.searchsorted(b, high))
        ids.append(b[first:last])
        degree.append(d[first:last].astype(np.int64))
        triangles.append(t[first:last])
    ids = np.concatenate(ids)
    order = np.argsort(ids, kind="stable")
    frame, partials = node_figures(ids[order], np.concatenate(degree)[order], np.concatenate(triangles)[order])
    frame.index = frame.index.rename(None)
    return frame, partials


def first(pair: tuple) -> Any:
    return pair[0]


def second(pair: tuple) -> Any:
    return pair[1]


def summary(*partials: tuple) -> tuple:
    """(total triangles, triples, transitivity, average clustering, edges)."""
    corners = sum(p[0] for p in partials)
    triples = sum(p[1] for p in partials)
    averaged = sum(p[2] for p in partials)
    local_sum = np.longdouble(0)
    for p in partials:
        local_sum += p[3]
    total = corners // 3
    transitivity = 3 * total / triples if triples else math.nan
    average = float(local_sum / np.longdouble(averaged)) if averaged else math.nan
    return total, triples, transitivity, average, sum(p[4] for p in partials) // 2
