"""The inputs of borvelin.dask as readers: files by byte or edge range, a
Dask DataFrame by partition, a Dask array of pairs by block; the node
space and its ranges; ids that are not 0 .. n-1 renumbered by hash bucket.
"""

from __future__ import annotations

import operator
import os
from collections.abc import Callable, Sequence
from typing import Any, Optional

import dask
import dask.array as da
import dask.dataframe as dd
import numpy as np
import pandas as pd

from . import _core
from . import _dask_tasks as tasks

Reader = Callable[[Any, int, Sequence[int]], Any]


class Graph_Input:
    """What the plan and the count need of the input.

    edge_total: the edges read (loops and repeats included).
    node_count: the nodes; their dense numbers are 0 .. node_count-1.
    bounds: the dense node ranges, their starts and the end.
    ids: None when the dense numbers are the input's own ids; else the
        futures of the hash buckets' sorted ids (bucket h numbers
        bounds[h] on), and id_ranges the first id of each result partition.
    divisions: of the result's partitions.
    """

    def __init__(self, readers: list, edge_total: int, node_count: int, bounds: list) -> None:
        self.readers = readers
        self.edge_total = edge_total
        self.node_count = node_count
        self.bounds = bounds
        self.ids: Optional[list] = None
        self.id_ranges: list = []
        self.divisions: Optional[list] = (bounds[:-1] + [node_count - 1]) if node_count else None

    def split(self, client: Any, q: int, candidates: Sequence[int]) -> list:
        """The readers' split futures under q colours."""
        return [read(client, q, candidates) for read in self.readers]


def node_ranges(n: int, block: int) -> list:
    return list(range(0, n, block)) + [n] if n else [0]


def read_input(client: Any, edges: Any, nodes: Optional[int], columns: Optional[Sequence[str]], validate: bool,
               block_edges: int, node_block: int) -> Graph_Input:
    if isinstance(edges, dd.DataFrame):
        return _pairs_input(client, _frame_columns(edges, columns).to_delayed(), _checked_node_count(nodes),
                            validate, node_block)
    if isinstance(edges, da.Array):
        if edges.ndim != 2 or edges.shape[1] != 2:
            raise ValueError("an array of edges has two columns, not shape %r" % (edges.shape,))
        if edges.dtype.kind not in "iu":
            raise TypeError("the pairs hold %s, not integers" % edges.dtype)
        blocks = list(edges.rechunk({1: 2}).to_delayed().ravel())
        return _pairs_input(client, blocks, _checked_node_count(nodes), validate, node_block)
    if isinstance(edges, (str, bytes, os.PathLike)):
        edges = [edges]
    try:
        paths = [_local_path(p) for p in edges]
    except TypeError:
        raise TypeError("edges must be a Dask DataFrame, a Dask array of pairs or a list of files, not %s"
                        % type(edges).__name__) from None
    if nodes is not None:
        raise ValueError("the node count of files is their own: do not pass nodes")
    return _file_input(client, paths, validate, block_edges, node_block)


def _checked_node_count(nodes: Any) -> Optional[int]:
    if nodes is None:
        return None
    if isinstance(nodes, bool) or not isinstance(nodes, (int, np.integer)):
        raise TypeError("the node count must be an integer, not %s" % type(nodes).__name__)
    if nodes < 0:
        raise ValueError("the node count must not be negative")
    if nodes > _core.max_nodes:
        raise ValueError("too many nodes: %d, at most %d" % (nodes, _core.max_nodes))
    return int(nodes)


def _frame_columns(frame: dd.DataFrame, columns: Optional[Sequence[str]]) -> dd.DataFrame:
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


# --- Pairs: a DataFrame's partitions, an array's blocks ---------------------------


def _pairs_input(client: Any, parts: list, nodes: Optional[int], validate: bool, node_block: int) -> Graph_Input:
    checked = [dask.delayed(tasks.id_pairs, pure=True)(p, validate, nodes) for p in parts]
    pairs = client.compute(checked)
    counts = [client.submit(tasks.pair_count, f, pure=True) for f in pairs]
    if nodes is not None:
        m = sum(c for c, _ in client.gather(counts))
        return _dense_pairs_input(pairs, m, nodes, validate, node_block)
    # The distinct ids by hash bucket, one bucket per partition.
    h_count = max(1, len(pairs))
    lists = [client.submit(tasks.bucket_ids, f, h_count, pure=True) for f in pairs]
    buckets = []
    for h in range(h_count):
        parts_h = [client.submit(operator.getitem, ids, h, pure=True) for ids in lists]
        while len(parts_h) != 1:
            parts_h = [client.submit(tasks.union, *parts_h[k:k + 16], pure=True)
                       for k in range(0, max(1, len(parts_h)), 16)]
        buckets.append(parts_h[0])
    stats = [client.submit(tasks.bucket_stats, b, pure=True) for b in buckets]
    edge_stats, bucket_stats = client.gather([counts, stats])
    m = sum(c for c, _ in edge_stats)
    top = max([t for _, t in edge_stats], default=-1)
    sizes = [size for size, _ in bucket_stats]
    node_count = sum(sizes)
    if node_count > _core.max_nodes:
        raise ValueError("too many nodes: %d distinct ids, at most %d" % (node_count, _core.max_nodes))
    if node_count == top + 1:
        # The ids are 0 .. n-1 already.
        return _dense_pairs_input(pairs, m, node_count, validate, node_block)
    offsets = np.concatenate(([0], np.cumsum(sizes))).tolist()
    dense = [client.submit(tasks.dense_pairs, f, offsets[:-1], *buckets, pure=True) for f in pairs]
    readers = [_pairs_reader(f, validate, node_count) for f in dense]
    graph = Graph_Input(readers, m, node_count, offsets)
    graph.ids = buckets
    # Every bucket is an even sample of the ids: the result's id ranges
    # from their pooled samples.
    pooled = np.unique(np.concatenate([sample for _, sample in bucket_stats]))
    parts_out = max(1, min(len(pooled), -(-node_count // node_block)))
    cuts = pooled[np.linspace(0, len(pooled), parts_out + 1).astype(np.int64)[1:-1]]
    graph.id_ranges = [int(pooled[0])] + [int(c) for c in np.unique(cuts) if c > pooled[0]]
    graph.divisions = graph.id_ranges + [top]
    return graph


def _pairs_reader(pairs: Any, validate: bool, limit: int) -> Reader:
    def read(client: Any, q: int, candidates: Sequence[int]) -> Any:
        return client.submit(tasks.split_pairs, pairs, q, candidates, validate, limit, pure=True)
    return read


def _dense_pairs_input(pairs: list, m: int, n: int, validate: bool, node_block: int) -> Graph_Input:
    return Graph_Input([_pairs_reader(f, validate, n) for f in pairs], m, n, node_ranges(n, node_block))


# --- Files ----------------------------------------------------------------------


def _local_path(path: Any) -> str:
    if isinstance(path, str) and "://" in path:
        import fsspec
        fs, local = fsspec.core.url_to_fs(path)
        protocols = fs.protocol if isinstance(fs.protocol, (tuple, list)) else (fs.protocol,)
        if "file" not in protocols and "local" not in protocols:
            raise ValueError("%s: only local files (file://) are read: every worker reads its own byte range" % path)
        return local
    return os.fsdecode(os.fspath(path))


def _file_input(client: Any, paths: list, validate: bool, block_edges: int, node_block: int) -> Graph_Input:
    workers = sorted(client.scheduler_info()["workers"]) or [None]
    turn = iter(range(10**18))

    def pin() -> dict:
        w = workers[next(turn) % len(workers)]
        return {"workers": [w], "allow_other_workers": True} if w else {}

    readers: list = []
    texts = []
    node_count = 0
    edge_total = 0
    for path in paths:
        # The file's size, times and inode are part of every task's key: a
        # file rewritten since an earlier result is read again, even with
        # its modification time put back (cp -p): the change time moves.
        st = os.stat(path)
        token = (st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_ino)
        if _core.identify(path)[0] == "edge_file":
            n, m = _core.edge_file_header(path)
            for first in range(0, m, block_edges):
                readers.append(_binary_reader(path, first, min(block_edges, m - first), validate, token, pin()))
        else:
            n, m, ranges = _core.text_layout(path, 16 * block_edges)
            if m:
                pieces = [client.submit(tasks.text_piece, path, b, e, n, token, pure=True, **pin())
                          for b, e in zip(ranges[::2], ranges[1::2])]
                findings = [client.submit(tasks.second, p, pure=True) for p in pieces]
                texts.append((path, n, m, pieces, findings))
        node_count = max(node_count, n)
        edge_total += m
    # One round trip for every text file's pieces.
    gathered = client.gather([t[4] for t in texts])
    for (path, n, m, pieces, _), findings in zip(texts, gathered):
        for piece, (start, keep, target) in zip(pieces, _core.text_plan(path, findings, m)):
            if keep:
                readers.append(_text_reader(piece, start, keep, target, validate, n, path))
    return Graph_Input(readers, edge_total, node_count, node_ranges(node_count, node_block))


def _binary_reader(path: str, first: int, count: int, validate: bool, token: tuple, pin: dict) -> Reader:
    def read(client: Any, q: int, candidates: Sequence[int]) -> Any:
        return client.submit(tasks.split_binary, path, first, count, q, candidates, validate, token, pure=True,
                             **pin)
    return read


def _text_reader(piece: Any, start: int, keep: int, target: int, validate: bool, n: int, path: str) -> Reader:
    def read(client: Any, q: int, candidates: Sequence[int]) -> Any:
        return client.submit(tasks.split_text, piece, start, keep, target, q, candidates, validate, n, path,
                             pure=True)
    return read
