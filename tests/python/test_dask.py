"""borvelin.dask on a real local cluster (two worker processes on the
loopback interface): the single-machine figures, exactly, whatever the
number of colours, the input's form or a worker lost mid-run; and the
single-machine path's refusals of bad input."""

import math
import os
import random
import signal
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

dask = pytest.importorskip("dask")
import dask.array  # noqa: E402

distributed = pytest.importorskip("dask.distributed")
np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
dd = pytest.importorskip("dask.dataframe")

import borvelin  # noqa: E402
import borvelin.dask  # noqa: E402

KARATE = Path(__file__).resolve().parents[2] / "examples" / "karate.txt"


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def frame(edges, partitions=3):
    edges = np.asarray(edges, dtype=np.int64).reshape(-1, 2)
    return dd.from_pandas(pd.DataFrame({"a": edges[:, 0], "b": edges[:, 1]}),
                          npartitions=max(1, min(partitions, len(edges))))


def assert_same(r, edges, n, validate=True, exact_average=True):
    """r, a DaskAnalysis with pandas nodes, against borvelin.from_edges."""
    expected = borvelin.from_edges(np.asarray(edges, dtype=np.int64).reshape(-1, 2), n, validate=validate)
    nodes = r.nodes
    assert list(nodes.columns) == ["node", "degree", "triangles", "clustering"]
    assert nodes["node"].tolist() == list(range(len(expected.degree)))
    assert nodes["degree"].tolist() == list(expected.degree)
    assert nodes["triangles"].tolist() == list(expected.triangles)
    np.testing.assert_array_equal(nodes["clustering"].to_numpy(), np.array(expected.clustering))
    assert (r.total_triangles, r.triples) == (expected.total_triangles, expected.triples)
    for actual, wanted in ((r.transitivity, expected.transitivity),
                           (r.average_clustering, expected.average_clustering)):
        if math.isnan(wanted):
            assert math.isnan(actual)
        elif exact_average:
            assert actual == wanted
        else:
            assert actual == pytest.approx(wanted, rel=1e-15, abs=0)


# --- Graphs -------------------------------------------------------------------


def karate():
    numbers = list(map(int, KARATE.read_text().split()))
    n, m = numbers[:2]
    return n, [tuple(numbers[2 + 2 * k:4 + 2 * k]) for k in range(m)]


def gnm(n, m, seed):
    rng = random.Random(seed)
    edges = set()
    while len(edges) < m:
        u, v = rng.randrange(n), rng.randrange(n)
        if u != v:
            edges.add((min(u, v), max(u, v)))
    edges = sorted(edges)
    rng.shuffle(edges)
    return n, [(v, u) if rng.random() < 0.5 else (u, v) for u, v in edges]


def hubs():
    # Three hubs joined to everything, the leaves in a ring: every triangle
    # has a hub corner or is a hub triangle, and the hubs' colours decide
    # most tasks' sizes.
    n = 60
    edges = {(h, v) for h in range(3) for v in range(h + 1, n)}
    edges |= {(v, v + 1) for v in range(3, n - 1)}
    return n, sorted(edges)


def rmat(scale, m, seed):
    rng = np.random.default_rng(seed)
    u = np.zeros(m, np.int64)
    v = np.zeros(m, np.int64)
    for bit in range(scale):
        r = rng.random(m)
        u |= ((r >= 0.57 + 0.19) << bit).astype(np.int64)
        v |= (((r >= 0.57) & (r < 0.76) | (r >= 0.95)) << bit).astype(np.int64)
    pairs = np.unique(np.sort(np.stack([u, v], axis=1)[u != v], axis=1), axis=0)
    return 1 << scale, [tuple(p) for p in pairs.tolist()]


GRAPHS = {
    "isolated nodes": (7, []),
    "one triangle and isolated": (9, [(2, 5), (5, 8), (8, 2), (0, 8)]),
    "hubs": hubs(),
    "karate": karate(),
    "sparse random": gnm(500, 1500, 1),
    "dense random": gnm(40, 500, 2),
    "rmat": rmat(9, 4000, 3),
}


@pytest.mark.parametrize("colors", [1, 2, 3, 5])
@pytest.mark.parametrize("name", list(GRAPHS))
def test_figures_equal_the_single_machine_path(client, name, colors):
    n, edges = GRAPHS[name]
    r = borvelin.dask.analyze(frame(edges) if edges else frame([], 1), colors, nodes=n, pandas=True)
    assert_same(r, edges, n)
    assert (r.colors, r.node_count, r.edge_count) == (colors, n, len(edges))
    # Every edge is in q tasks.
    assert len(r.task_edges) == colors * (colors + 1) * (colors + 2) // 6
    assert sum(r.task_edges.values()) == colors * len(edges)


def test_empty_graph_and_dense_ids_without_a_node_count(client):
    r = borvelin.dask.analyze(frame([], 1), 3, pandas=True)
    assert (r.node_count, r.total_triangles, r.triples, len(r.nodes)) == (0, 0, 0, 0)
    assert math.isnan(r.transitivity) and math.isnan(r.average_clustering)
    # Ids 0 .. n-1, all present: counted as they are, rows in id order.
    n, edges = GRAPHS["dense random"]
    present = sorted({x for e in edges for x in e})
    assert present[-1] + 1 == len(present)
    r = borvelin.dask.analyze(frame(edges), 3, pandas=True)
    assert r.node_count == len(present)
    assert_same(r, edges, len(present))


def assert_same_ids(r, edges, validate=True, exact=True):
    """r against borvelin.from_edges on the edges renumbered densely: one row
    per id that occurs, in id order."""
    edges = np.asarray(edges, dtype=np.int64).reshape(-1, 2)
    ids, dense = np.unique(edges, return_inverse=True)
    expected = borvelin.from_edges(dense.reshape(-1, 2), len(ids), validate=validate)
    nodes = r.nodes
    assert nodes["node"].tolist() == ids.tolist()
    assert nodes.index.tolist() == ids.tolist()
    assert nodes["degree"].tolist() == list(expected.degree)
    assert nodes["triangles"].tolist() == list(expected.triangles)
    if exact:
        np.testing.assert_array_equal(nodes["clustering"].to_numpy(), np.array(expected.clustering))
    else:
        np.testing.assert_allclose(nodes["clustering"].to_numpy(), np.array(expected.clustering), rtol=1e-14)
    assert (r.node_count, r.total_triangles, r.triples) == (len(ids), expected.total_triangles, expected.triples)
    assert r.average_clustering == pytest.approx(expected.average_clustering, rel=1e-15, abs=0)


def spread(graph, ids):
    """The edges of GRAPHS[graph] with node k called ids[k]."""
    n, edges = GRAPHS[graph]
    return [(ids[u], ids[v]) for u, v in edges]


IDS = [
    # name, edges, node_block (ids per dictionary bucket)
    ("two edges, one id at 2^31", [(0, 1), (1, 2**31)], 2**22),
    ("sparse, in several buckets", spread("karate", [7 * k * k + 3 for k in range(34)]), 5),
    ("at and above 2^32", spread("one triangle and isolated", [2**32 - 2 + k for k in range(9)]), 2),
    ("near 2^63", spread("dense random", [2**63 - 1 - 977 * k for k in range(40)]), 8),
    ("hubs, ids near 10^7", spread("hubs", [10**7 + 13 * k for k in range(60)]), 16),
]


@pytest.mark.parametrize("name,edges,block", IDS, ids=[i[0] for i in IDS])
def test_any_ids_are_renumbered_and_mapped_back(client, name, edges, block):
    start = time.monotonic()
    r = borvelin.dask.analyze(frame(edges, 4), 3, node_block=block)
    assert isinstance(r.nodes, dd.DataFrame)
    r.nodes = r.nodes.compute()
    assert_same_ids(r, edges)
    assert time.monotonic() - start < 60
    # uint64 columns as well, and the default plan.
    if min(min(e) for e in edges) >= 0:
        data = dd.from_pandas(pd.DataFrame(np.asarray(edges, dtype=np.uint64), columns=["s", "t"]), npartitions=2)
        assert_same_ids(borvelin.dask.analyze(data, pandas=True, node_block=block), edges)


def test_repeats_and_loops_are_named_by_their_ids(client):
    big = 2**40
    with pytest.raises(ValueError, match=r"^edge \(%d, %d\) is given more than once" % (big + 5, big + 9)):
        borvelin.dask.analyze(frame([(big, big + 5), (big + 5, big + 9), (big + 9, big + 5)]), 2, node_block=1)
    with pytest.raises(ValueError, match=r"^edge \(%d, %d\) is a loop" % (big, big)):
        borvelin.dask.analyze(frame([(big + 1, big + 5), (big, big)]), 2)
    r = borvelin.dask.analyze(frame([(big, big + 1), (big + 1, big + 2), (big + 2, big), (big + 2, big)]), 2,
                              validate=False, pandas=True)
    assert r.nodes["triangles"].tolist() == [1, 1, 1]
    with pytest.raises(ValueError, match=r"node index 9223372036854775808 is too large: at most 9223372036854775807$"):
        data = dd.from_pandas(pd.DataFrame({"a": np.array([0, 2**63], np.uint64), "b": np.array([1, 2], np.uint64)}),
                              npartitions=1)
        borvelin.dask.analyze(data, 2)


def test_the_dask_result_in_several_node_ranges(client):
    n, edges = GRAPHS["rmat"]
    r = borvelin.dask.analyze(frame(edges, 5), 4, nodes=n, node_block=100)
    assert isinstance(r.nodes, dd.DataFrame) and r.nodes.npartitions == 6
    r.nodes = r.nodes.compute()
    assert_same(r, edges, n, exact_average=False)


def write_text(path, n, edges):
    path.write_text("%d %d\n" % (n, len(edges)) + "".join("%d %d\n" % e for e in edges))
    return path


def write_binary(path, n, edges):
    with open(path, "wb") as f:
        f.write(b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, n, len(edges)))
        f.write(np.asarray(edges, dtype="<u4").tobytes())
    return path


def test_files_of_both_formats_make_one_graph(client, tmp_path):
    n, edges = GRAPHS["sparse random"]
    third = len(edges) // 3
    files = [write_text(tmp_path / "a.txt", n, edges[:third]),
             write_binary(tmp_path / "b.bvg", n - 7, [e for e in edges[third:] if max(e) < n - 7]),
             write_binary(tmp_path / "c.bvg", n, [e for e in edges[third:] if max(e) >= n - 7])]
    # Small blocks: a binary file is read as several partitions.
    r = borvelin.dask.analyze(files, 3, pandas=True, block_edges=100)
    assert_same(r, edges, n)
    r = borvelin.dask.analyze([KARATE], 2, pandas=True)
    assert (r.total_triangles, r.triples) == (45, 528)


def test_a_worker_killed_mid_run_changes_nothing(client):
    n, edges = gnm(20000, 200000, 4)
    data = frame(edges, 8).persist()
    expected = borvelin.dask.analyze(data, 5, nodes=n, pandas=True)
    client.wait_for_workers(2)
    pids = client.run(os.getpid)
    outcome = {}

    def run():
        try:
            outcome["result"] = borvelin.dask.analyze(data, 5, nodes=n, pandas=True)
        except Exception as error:  # reported by the assertions below
            outcome["error"] = error
        outcome["finished"] = time.monotonic()

    thread = threading.Thread(target=run)
    thread.start()
    # Kill a worker as soon as one runs a task of this run.
    killed = None
    deadline = time.monotonic() + 60
    while killed is None and time.monotonic() < deadline and thread.is_alive():
        for address, tasks in client.processing().items():
            if tasks and address in pids:
                os.kill(pids[address], signal.SIGKILL)
                killed = time.monotonic()
                break
        time.sleep(0.01)
    thread.join(300)
    assert not thread.is_alive()
    assert "error" not in outcome, outcome.get("error")
    assert killed is not None and killed < outcome["finished"]
    r = outcome["result"]
    assert (r.total_triangles, r.triples, r.transitivity, r.average_clustering) == (
        expected.total_triangles, expected.triples, expected.transitivity, expected.average_clustering)
    pd.testing.assert_frame_equal(r.nodes, expected.nodes)
    assert_same(r, edges, n)


HINT = r" \(pass validate=False to drop loops and repeated edges\)"

BAD = [
    # name, edges (in three partitions), exception, message
    ("loop", [(0, 1), (1, 2), (4, 4), (2, 3)], ValueError, r"^edge \(4, 4\) is a loop" + HINT + "$"),
    ("repeat across partitions, turned", [(0, 1), (1, 2), (2, 3), (5, 6), (3, 2)], ValueError,
     r"^edge \(2, 3\) is given more than once" + HINT + "$"),
    ("negative", [(0, 1), (1, -3), (2, 3)], ValueError, r"^edge \(1, -3\): node index -3 is negative$"),
]


@pytest.mark.parametrize("name,edges,error,message", BAD, ids=[b[0] for b in BAD])
def test_bad_edges_are_named_or_dropped(client, name, edges, error, message):
    with pytest.raises(error, match=message):
        borvelin.dask.analyze(frame(edges), 3)
    if "negative" not in name:
        r = borvelin.dask.analyze(frame(edges), 3, validate=False, pandas=True)
        assert_same_ids(r, edges, validate=False)


def test_columns_and_ranges_are_refused(client):
    floats = dd.from_pandas(pd.DataFrame({"a": [0.0, 1.0], "b": [1.0, 2.0]}), npartitions=1)
    with pytest.raises(TypeError, match=r"^node column 'a' holds float64, not integers$"):
        borvelin.dask.analyze(floats, 2)
    text = dd.from_pandas(pd.DataFrame({"a": [0, 1], "b": ["1", "2"]}), npartitions=1)
    with pytest.raises(TypeError, match=r"^node column 'b' holds object, not integers$"):
        borvelin.dask.analyze(text, 2)
    missing = dd.from_pandas(pd.DataFrame({"a": pd.array([0, None], dtype="Int64"), "b": [1, 2]}), npartitions=1)
    with pytest.raises(ValueError, match=r"^node column 'a' has a missing value$"):
        borvelin.dask.analyze(missing, 2)
    with pytest.raises(ValueError, match=r"^edge \(2, 9\): node index 9 is out of range for 5 nodes$"):
        borvelin.dask.analyze(frame([(0, 1), (2, 9)]), 2, nodes=5)
    named = dd.from_pandas(pd.DataFrame({"x": [9.5], "s": pd.array([0], dtype="Int64"), "t": [1]}), npartitions=1)
    assert borvelin.dask.analyze(named, 2, columns=("s", "t")).edge_count == 1


@pytest.mark.parametrize("content,message", [
    ("3 2\n0 1\n", r"EOF read error$"),
    ("3 1\n \n", r"EOF read error$"),
    ("3 2\n0 1\n1", r"EOF read error$"),
    ("3 2\n0 3\n1 2\n", r"read error 3$"),
    ("3 2\n0 1\n-1 2\n", r"read error 4294967295$"),
    ("3 2 0 1 1 1", r"^edge \(1, 1\) is a loop"),
    ("-2 0", r"invalid node count -2$"),
], ids=["short", "blanks only", "source last", "out of range", "minus one", "loop", "negative count"])
def test_faults_in_text_files(client, tmp_path, content, message):
    path = tmp_path / "bad.txt"
    path.write_text(content)
    with pytest.raises(ValueError, match=message):
        borvelin.dask.analyze([path], 2)


def test_a_text_file_split_across_the_workers(client, tmp_path):
    # Pieces of 16 * block_edges bytes: a pair may span two pieces, a
    # piece may hold a single number, the pairs end before the last piece.
    n, edges = GRAPHS["sparse random"]
    path = write_text(tmp_path / "g.txt", n, edges)
    with open(path, "a") as f:
        f.write("7 9 11 not read\n")
    for block in (1, 7, 100):
        r = borvelin.dask.analyze([path], 3, pandas=True, block_edges=block)
        assert_same(r, edges, n)
    # The faults of a split text are those of the whole, first in order.
    path.write_text("%d %d\n" % (n, len(edges) + 1) + "".join("%d %d\n" % e for e in edges) + "3 %d\n" % n)
    with pytest.raises(ValueError, match=r"read error %d$" % n):
        borvelin.dask.analyze([path], 3, block_edges=1)
    path.write_text("%d %d\n" % (n, len(edges) + 1) + "".join("%d %d\n" % e for e in edges) + "3")
    with pytest.raises(ValueError, match=r"EOF read error$"):
        borvelin.dask.analyze([path], 3, block_edges=1)
    path.write_text("4 3 0 1 2 9 x 1 2 3")
    with pytest.raises(ValueError, match=r"read error 9$"):
        borvelin.dask.analyze([path], 2, block_edges=1)
    path.write_text("4 3 0 1 2 3 x 9 2 3")
    with pytest.raises(ValueError, match=r"EOF read error$"):
        borvelin.dask.analyze([path], 2, block_edges=1)
    with pytest.raises(OSError):
        borvelin.dask.analyze([tmp_path / "missing.txt"], 2)


def test_text_files_read_as_the_program_reads_them(client, tmp_path):
    # Any layout, signs, leading zeros; whatever follows the last pair is
    # never read; a count missing at the end is 0.
    cases = [("4\t3 0 1\n\n1 +2 002 0 junk", 4, [(0, 1), (1, 2), (2, 0)]),
             ("5", 5, []), ("", 0, [])]
    for k, (content, n, edges) in enumerate(cases):
        path = tmp_path / ("%d.txt" % k)
        path.write_text(content)
        r = borvelin.dask.analyze([path], 2, pandas=True)
        assert_same(r, edges, n)


def test_faults_in_binary_files(client, tmp_path):
    path = write_binary(tmp_path / "g.bvg", 3, [(0, 1), (1, 2)])
    data = path.read_bytes()
    for name, content, message in [("truncated", data[:-1], "truncated"), ("trailing", data + b"\0", "trailing"),
                                    ("flags", data[:12] + b"\1" + data[13:], "unknown flags"),
                                    ("index", data[:-4] + struct.pack("<I", 3), r"read error 3$")]:
        bad = tmp_path / (name + ".bvg")
        bad.write_bytes(content)
        with pytest.raises(ValueError, match=message):
            borvelin.dask.analyze([bad], 2)


def test_a_rewritten_file_is_read_again(client, tmp_path):
    path = write_text(tmp_path / "g.txt", 3, [(0, 1), (1, 2), (2, 0)])
    held = borvelin.dask.analyze([path], 1)
    assert held.total_triangles == 1
    write_text(path, 3, [(0, 1), (1, 2)])
    assert borvelin.dask.analyze([path], 1).total_triangles == 0
    binary = write_binary(tmp_path / "g.bvg", 3, [(0, 1), (1, 2), (2, 0)])
    held_binary = borvelin.dask.analyze([binary], 1)
    write_binary(binary, 3, [(0, 1), (0, 2), (1, 2)][:2])
    assert (held.total_triangles, held_binary.total_triangles) == (1, 1)
    assert borvelin.dask.analyze([binary], 1).total_triangles == 0


def test_the_plan_refuses_quickly_with_the_numbers(client):
    n, edges = GRAPHS["karate"]
    start = time.monotonic()
    with pytest.raises(ValueError, match=r"^colors=16 makes 816 tasks of about 2 edges each for 78 edges; "
                                         r"at most 6 colours are of use"):
        borvelin.dask.analyze(frame(edges), 16, nodes=n)
    # A budget no task can meet: a tiny share of the workers' real limit.
    with pytest.raises(ValueError, match=r"^colors=3: the largest task holds 49 edges, above the budget of \d "
                                         r"edges \(1e-06% of a worker's [0-9.]+ [GMT]iB per thread at 40 bytes an "
                                         r"edge\); pass a larger q"):
        borvelin.dask.analyze(frame(edges), 3, nodes=n, memory_share=1e-8)
    assert time.monotonic() - start < 30
    # Planned: the smallest q whose largest task fits, by the exact blocks.
    n, edges = GRAPHS["rmat"]
    r = borvelin.dask.analyze(frame(edges), nodes=n, task_edges=1000, pandas=True)
    assert max(r.task_edges.values()) <= 1000
    q = r.colors
    too_small = borvelin.dask.analyze(frame(edges), q - 1, nodes=n, task_edges=10**9)
    assert max(too_small.task_edges.values()) > 1000
    assert_same(r, edges, n)
    # Without a q the tasks are at least as many as the cluster's threads.
    client.wait_for_workers(2)
    assert borvelin.dask.analyze(frame([(0, 1)]), pandas=True).colors == 2


def test_dask_face(client, tmp_path, capsys):
    n, edges = GRAPHS["sparse random"]
    csv = tmp_path / "edges.csv"
    pd.DataFrame(edges, columns=["u", "v"]).to_csv(csv, index=False)
    data = dd.read_csv(str(csv), blocksize=4000)
    assert data.npartitions > 1
    # An explicit client; the result lazy on the cluster, written by Dask.
    r = borvelin.dask.analyze(data, 3, client=client, progress=True)
    assert "100% Completed" in capsys.readouterr().out
    assert r.nodes.known_divisions
    distributed.wait(client.persist(r.nodes))
    out = tmp_path / "nodes"
    r.nodes.to_csv(str(out / "*.csv"), index=False)
    r.nodes = dd.read_csv(str(out / "*.csv")).compute().set_index("node", drop=False).rename_axis(None)
    assert_same_ids(r, edges, exact=False)
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        try:
            import fastparquet  # noqa: F401
        except ImportError:
            return  # no parquet engine (Debian's Dask brings none)
    r = borvelin.dask.analyze(data, 3, client=client)
    r.nodes.to_parquet(str(tmp_path / "parquet"))
    r.nodes = dd.read_parquet(str(tmp_path / "parquet")).compute()
    assert_same_ids(r, edges)


def test_importing_borvelin_needs_no_dask():
    code = "import sys, borvelin; assert 'dask' not in sys.modules and 'pandas' not in sys.modules"
    subprocess.run([sys.executable, "-c", code], check=True)


def test_repeats_and_loops_among_sparse_ids_are_named_in_those_ids(client):
    # Renumbered ids put in another order than the input's: the fault is
    # still told in the ids given.
    big = 2**62
    ids = {k: big + 977 * k * k for k in (500, 700, 900)}
    edges = [(500, 900), (900, 700), (700, 500), (900, 500)]
    sparse = [(ids[u], ids[v]) for u, v in edges]
    with pytest.raises(ValueError, match=r"^edge \(%d, %d\) is given more than once" % (ids[500], ids[900])) as caught:
        borvelin.dask.analyze(frame(sparse), 2)
    assert isinstance(caught.value, borvelin.RepeatedEdgeError)
    assert caught.value.edge == (ids[500], ids[900])
    with pytest.raises(ValueError, match=r"^edge \(%d, %d\) is a loop" % (ids[700], ids[700])) as caught:
        borvelin.dask.analyze(frame(sparse[:3] + [(ids[700], ids[700])]), 2)
    assert caught.value.edge == (ids[700], ids[700])


def test_nodes_stay_lazy_and_compose_with_dask(client, tmp_path):
    n, edges = GRAPHS["rmat"]
    r = borvelin.dask.analyze(frame(edges, 4), 3, nodes=n, node_block=200, compute=False)
    assert isinstance(r.nodes, dd.DataFrame) and r.nodes.npartitions == 3
    assert dask.is_dask_collection(r.total_triangles)
    lazy = r.nodes
    total, triples, average, nodes = dask.compute(r.total_triangles, r.triples, r.average_clustering, lazy)
    r.total_triangles, r.triples, r.transitivity, r.average_clustering = total, triples, 3 * total / triples, average
    r.nodes = nodes
    assert_same(r, edges, n, exact_average=False)
    persisted = lazy.persist()
    pd.testing.assert_frame_equal(persisted.compute(), nodes)
    # A dask array of pairs and a file:// URL give the same figures.
    pairs = dask.array.from_array(np.asarray(edges, dtype=np.int64), chunks=(1000, 2))
    from_array = borvelin.dask.analyze(pairs, 3, nodes=n, pandas=True)
    pd.testing.assert_frame_equal(from_array.nodes.reset_index(drop=True), nodes.reset_index(drop=True))
    path = write_text(tmp_path / "g.txt", n, edges)
    from_url = borvelin.dask.analyze(["file://" + str(path)], 3, pandas=True)
    assert (from_url.total_triangles, from_url.triples) == (total, triples)


def test_a_text_file_cut_inside_numbers_and_lines(client, tmp_path):
    # Long numbers (leading zeros) and byte ranges of 16 bytes: most cuts
    # fall inside a number or a line, and are moved past the next blank.
    n, edges = GRAPHS["karate"]
    path = tmp_path / "long.txt"
    path.write_text("%d %d\n" % (n, len(edges)) + "".join("%011d\t\t%013d \n" % e for e in edges))
    for block in (1, 3):
        assert_same(borvelin.dask.analyze([path], 3, pandas=True, block_edges=block), edges, n)


def test_edge_lists_of_other_kinds_are_refused_not_read_empty(client, tmp_path):
    for name, content in [("snap.txt", "# Nodes: 3 Edges: 3\n0\t1\n1\t2\n2\t0\n"), ("edges.csv", "u,v\n0,1\n1,2\n2,0\n"),
                          ("labels.txt", "ann bob\nbob cy\ncy ann\n"),
                          ("g.mtx", "%%MatrixMarket matrix coordinate pattern symmetric\n3 3 3\n2 1\n3 2\n3 1\n")]:
        path = tmp_path / name
        path.write_text(content)
        with pytest.raises(borvelin.GraphFormatError, match=r"^%s: not in the indexed format" % path) as caught:
            borvelin.dask.analyze([path], 2)
        assert caught.value.source == str(path) and caught.value.reason.startswith("not in the indexed format")
    gz = tmp_path / "g.txt.gz"
    import gzip
    gz.write_bytes(gzip.compress(b"3 3\n0 1\n1 2\n2 0\n"))
    with pytest.raises(ValueError, match="not in the indexed format"):
        borvelin.dask.analyze([gz], 2)


def test_a_file_rewritten_with_its_times_put_back_is_read_again(client, tmp_path):
    # As cp -p does: the same size, the same modification time; only the
    # change time tells.
    path = write_text(tmp_path / "g.txt", 4, [(0, 1), (1, 2), (2, 0)])
    held = borvelin.dask.analyze([path], 1)
    st = os.stat(path)
    write_text(path, 4, [(0, 1), (1, 2), (2, 3)])
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    assert os.stat(path).st_size == st.st_size and os.stat(path).st_mtime_ns == st.st_mtime_ns
    assert held.total_triangles == 1
    assert borvelin.dask.analyze([path], 1).total_triangles == 0


def test_importing_borvelin_dask_without_dask_names_what_to_install():
    code = ("import sys\n"
            "class Hide:\n"
            "    def find_spec(self, name, path=None, target=None):\n"
            "        if name.split('.')[0] in ('dask', 'distributed'):\n"
            "            raise ModuleNotFoundError('No module named %r' % name, name=name)\n"
            "sys.meta_path.insert(0, Hide())\n"
            "import borvelin.dask\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 1
    assert "ImportError: borvelin.dask needs Dask" in run.stderr
    assert "python3-dask python3-distributed python3-pandas" in run.stderr


def test_a_plan_beyond_the_workers_memory_is_refused_before_reading(client, tmp_path):
    # The memory at which Dask pauses a worker, as the plan reads it, set so
    # low that no worker has room: refused at once, with the numbers.
    path = write_binary(tmp_path / "g.bvg", *GRAPHS["karate"])
    start = time.monotonic()
    with dask.config.set({"distributed.worker.memory.pause": 1e-9}):
        with pytest.raises(ValueError, match=r"^colors=2 needs about [0-9.]+ [KMG]iB on worker tcp://\S+ \(in use "
                                             r"[0-9.]+ [KMG]iB, its pieces [0-9.]+ B, replicas .* above 0% of its "
                                             r"memory limit"):
            borvelin.dask.analyze([path], 2)
    assert time.monotonic() - start < 10
