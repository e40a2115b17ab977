"""borvelin.read: graph files through the compiled readers: the indexed text
format and the binary edge file, and the edge lists borvelin-index converts."""

import gzip
import math
import os
import pickle
import random
import struct
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import borvelin

KARATE = Path(__file__).resolve().parents[2] / "examples" / "karate.txt"


def text_file(path, nodes, edges):
    path.write_text("%d %d\n" % (nodes, len(edges)) + "".join("%d %d\n" % e for e in edges))
    return path


def binary_file(path, nodes, edges):
    """The binary edge file: magic, version 1, flags 0, counts, pairs."""
    header = b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, nodes, len(edges))
    path.write_bytes(header + b"".join(struct.pack("<II", u, v) for u, v in edges))
    return path


def same(a, b):
    def figures(r):
        return (list(r.degree), list(r.triangles), r.total_triangles, r.triples,
                [x if not math.isnan(x) else "nan" for x in [r.transitivity, r.average_clustering, *r.clustering]])
    return figures(a) == figures(b)


def random_graph(seed, nodes, edges):
    rng = random.Random(seed)
    pairs = set()
    while len(pairs) < edges:
        u, v = rng.randrange(nodes), rng.randrange(nodes)
        if u != v and (v, u) not in pairs:
            pairs.add((u, v))
    return sorted(pairs)


@pytest.mark.parametrize("nodes,edges", [
    (0, []),
    (5, []),  # isolated nodes only
    (4, [(0, 1), (1, 2), (2, 0), (0, 3)]),
    (60, random_graph(1, 60, 400)),
    (3000, random_graph(2, 3000, 20000)),  # large enough for several pieces per thread
], ids=["empty", "isolated", "pendant", "random60", "random3000"])
def test_text_and_binary_files_give_what_from_edges_gives(tmp_path, nodes, edges):
    expected = borvelin.from_edges(edges, nodes)
    for path in (text_file(tmp_path / "g.txt", nodes, edges), binary_file(tmp_path / "g.bvg", nodes, edges)):
        for threads in (1, 2, 8):
            assert same(borvelin.read(path, threads=threads), expected), (path.name, threads)
        assert same(borvelin.read(str(path)), expected)


def test_karate_club_from_the_example_file():
    r = borvelin.read(KARATE, threads=2)
    assert (r.total_triangles, r.triples) == (45, 528)
    assert abs(r.average_clustering - 0.5879306) < 1e-6


BAD_FILES = [
    # name, bytes, the reader's message
    ("binary_truncated", b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, 4, 2) + struct.pack("<II", 0, 1),
     "binary edge file truncated: shorter than its header says"),
    ("binary_trailing", b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, 4, 1) + struct.pack("<II", 0, 1) + b"x",
     "binary edge file with trailing bytes after its edges"),
    ("binary_flags", b"BORVEDGE" + struct.pack("<IIQQ", 1, 1, 4, 0), "binary edge file with unknown flags"),
]


@pytest.mark.parametrize("name,data,message", BAD_FILES, ids=[c[0] for c in BAD_FILES])
def test_a_bad_file_raises_graph_format_error_naming_it(tmp_path, name, data, message):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(borvelin.GraphFormatError) as raised:
        borvelin.read(path)
    error = raised.value
    assert (str(error), error.source, error.line, error.reason) == (str(path) + ": " + message, str(path), None,
                                                                   message)
    # The failure leaves nothing behind: the next read works.
    assert borvelin.read(KARATE).total_triangles == 45


# Two numbers on the first line are the indexed format's counts only when
# exactly that many pairs follow, one per line, all below the node count,
# and nothing else (borvelin-index's rule); otherwise the file is an edge
# list whose first line is an edge.  Loops and repeats are dropped either way.
COUNT_LINES = [
    # name, text, (nodes, edges, triangles), labels (None: read as indexed)
    ("indexed", "4 3\n0 1\n1 2\n2 0\n", (4, 3, 1), None),
    ("indexed_loop", "4 2\n1 1\n0 1\n", (4, 1, 0), None),
    ("indexed_repeat", "4 2\n0 1\n1 0\n", (4, 1, 0), None),
    ("more_pairs_than_counted", "5 1\n1 2\n2 3\n3 1\n", (4, 4, 1), ["5", "1", "2", "3"]),
    ("first_pair_could_count", "3 2\n0 1\n1 2\n2 0\n", (4, 4, 1), ["3", "2", "0", "1"]),
    ("index_beyond_32_bits", "3 1\n0 4294967296\n", (4, 2, 0), ["3", "1", "0", "4294967296"]),
    ("fewer_pairs_than_counted", "4 4\n0 1\n1 2\n", (4, 2, 0), ["4", "0", "1", "2"]),
    ("index_out_of_range", "3 1\n0 7\n", (4, 2, 0), ["3", "1", "0", "7"]),
    ("edge_list_loop", "a b\nb b\nb c\n", (3, 2, 0), ["a", "b", "c"]),
]


@pytest.mark.parametrize("name,text,shape,labels", COUNT_LINES, ids=[c[0] for c in COUNT_LINES])
def test_counts_or_edge_list_by_the_converters_rule(tmp_path, name, text, shape, labels):
    path = tmp_path / name
    path.write_text(text)
    r = borvelin.read(path)
    assert (len(r.degree), sum(r.degree) // 2, r.total_triangles) == shape
    assert r.labels == labels


def test_networkx_edge_lists_read_as_networkx_reads_them(tmp_path):
    nx = pytest.importorskip("networkx")
    graphs = [nx.karate_club_graph()] + [nx.gnm_random_graph(30, 80, seed=seed) for seed in range(5)]
    for i, G in enumerate(graphs):
        path = tmp_path / ("g%d.txt" % i)
        nx.write_edgelist(G, path, data=False)
        H = nx.read_edgelist(path)
        r = borvelin.read(path)
        assert dict(zip(r.labels, r.triangles)) == nx.triangles(H), i


def test_a_missing_file_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        borvelin.read(tmp_path / "missing.txt")
    with pytest.raises(IsADirectoryError):
        borvelin.read(tmp_path)


# One graph in every format the converter reads: the triangle
# alice-bob-carol and the pendant carol-dave, or the same shape on the
# labels 1 2 3 4.  Each file gives its labels in order of first appearance.
CLUB = [("alice", "bob"), ("bob", "carol"), ("carol", "alice"), ("carol", "dave")]
NUMBERED = [("1", "2"), ("2", "3"), ("3", "1"), ("3", "4")]


def lines(edges, separator):
    return "".join(separator.join(e) + "\n" for e in edges)


EDGE_LISTS = [
    # name, file content (bytes), the labels by node number
    ("snap_comments", b"# Directed graph: example.txt\n# Nodes: 4 Edges: 4\n# FromNodeId\tToNodeId\n"
     + lines(NUMBERED, "\t").encode(), NUMBERED),
    ("snap_column_header", ("FromNodeId ToNodeId\n" + lines(NUMBERED, " ")).encode(), NUMBERED),
    ("csv_header", ("source,target,weight\n" + "".join("%s,%s,1.5\n" % e for e in CLUB)).encode(), CLUB),
    ("csv_quoted_crlf", ('"from","to"\r\n' + "".join('"%s","%s"\r\n' % e for e in CLUB)).encode(), CLUB),
    ("tsv_no_header", lines(CLUB, "\t").encode(), CLUB),
    ("semicolons_no_newline_at_end", lines(CLUB, ";").rstrip("\n").encode(), CLUB),
    ("gzip_csv", gzip.compress(("source,target\n" + lines(CLUB, ",")).encode()), CLUB),
    ("matrix_market", b"%%MatrixMarket matrix coordinate pattern symmetric\n% a comment\n4 4 4\n2 1\n3 2\n3 1\n4 3\n",
     NUMBERED),
    ("gzip_matrix_market", gzip.compress(b"%%MatrixMarket matrix coordinate real general\n4 4 4\n1 2 0.5\n"
                                         b"2 3 1\n3 1 1\n3 4 2\n"), NUMBERED),
]


@pytest.mark.parametrize("name,data,edges", EDGE_LISTS, ids=[c[0] for c in EDGE_LISTS])
def test_an_edge_list_is_read_as_the_converter_reads_it_with_its_labels(tmp_path, name, data, edges):
    path = tmp_path / name
    path.write_bytes(data)
    r = borvelin.read(path)
    first_seen = list(dict.fromkeys(label for edge in edges for label in edge))
    assert sorted(r.labels) == sorted(first_seen)
    triangles = dict(zip(r.labels, r.triangles))
    degree = dict(zip(r.labels, r.degree))
    a, b, c, d = first_seen
    assert triangles == {a: 1, b: 1, c: 1, d: 0}
    assert degree == {a: 2, b: 2, c: 3, d: 1}
    assert (r.total_triangles, r.triples) == (1, 5)
    # The same figures as the edges by number give.
    number = {label: i for i, label in enumerate(r.labels)}
    assert same(r, borvelin.from_edges([(number[u], number[v]) for u, v in edges], len(r.labels)))


def test_the_converters_reading_drops_loops_and_repeats_and_warns_about_what_it_guessed(tmp_path):
    path = tmp_path / "g.tsv"
    path.write_text("a\tb\nb\ta\nb\tb\nb\tc\nc\ta\n")
    r = borvelin.read(path)
    assert (r.labels, list(r.triangles), list(r.degree)) == (["a", "b", "c"], [1, 1, 1], [2, 2, 2])
    # A file of one line: an edge or a header?  Taken for an edge, saying so.
    one = tmp_path / "one.txt"
    one.write_text("x y\n")
    with pytest.warns(UserWarning, match="one.txt: line 1 'x y', the only data line, was taken for an edge"):
        r = borvelin.read(one)
    assert (r.labels, list(r.degree)) == (["x", "y"], [1, 1])


def test_the_indexed_and_binary_formats_have_no_labels(tmp_path):
    edges = [(0, 1), (1, 2), (2, 0), (2, 3)]
    for path in (text_file(tmp_path / "g.txt", 5, edges), binary_file(tmp_path / "g.bvg", 5, edges)):
        r = borvelin.read(path)
        assert r.labels is None
        assert same(r, borvelin.from_edges(edges, 5))
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    r = borvelin.read(empty)
    assert (len(r.degree), r.labels) == (0, None)


UNREADABLE = [
    # name, bytes, the line at fault (None: no one line), the reason (or a part of it)
    ("one_field", b"a,b\nb,c\nlonely\nc,a\n", 3,
     "expected two node labels, found one; fields are separated by commas, as on line 1"),
    ("xz", b"\xfd7zXZ\x00\x00\x04\xe6\xd6\xb4\x46", None, "xz-compressed"),
    ("gzip_cut_short", gzip.compress(b"a b\n" * 1000)[:30], None, "gzip"),
    ("matrix_market_short", b"%%MatrixMarket matrix coordinate pattern general\n3 3 2\n1 2\n", None,
     "input ends after 1 of the 2 announced entries"),
    # The fault far into a file, past the first blocks the converter reads.
    ("unclosed_quote_late", b"source,target\n" + b"".join(b"n%d,n%d\n" % (i, i + 1) for i in range(300000))
     + b'"x,y\nz,w\n', 300002, "a quoted field is not closed by the end of the line"),
]


@pytest.mark.parametrize("name,data,line,reason", UNREADABLE, ids=[c[0] for c in UNREADABLE])
def test_the_converters_faults_are_graph_format_errors_with_the_line(tmp_path, name, data, line, reason):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(borvelin.GraphFormatError) as raised:
        borvelin.read(path)
    error = raised.value
    assert isinstance(error, ValueError)
    assert (error.source, error.line) == (str(path), line)
    assert reason in error.reason and "borvelin-index:" not in str(error)
    where = "line %d: " % line if line is not None else ""
    assert str(error) == "%s: %s%s" % (path, where, error.reason)
    # The interpreter goes on: the next read works.
    assert borvelin.read(KARATE).total_triangles == 45


def test_a_path_with_a_nul_byte_is_refused_as_open_refuses_it(tmp_path):
    secret = tmp_path / "secret"
    secret.write_text("2 1\n0 1\n")
    for path in (str(secret) + "\0.csv", os.fsencode(secret) + b"\0.csv"):
        with pytest.raises(ValueError, match="null byte"):
            open(path)
        with pytest.raises(ValueError, match="null byte") as raised:
            borvelin.read(path)
        assert not isinstance(raised.value, borvelin.GraphFormatError)


def test_graph_format_errors_keep_their_fields_through_pickle(tmp_path):
    path = tmp_path / "g.csv"
    path.write_bytes(b"a,b\nlonely\n")
    with pytest.raises(borvelin.GraphFormatError) as raised:
        borvelin.read(path)
    again = pickle.loads(pickle.dumps(raised.value))
    assert type(again) is borvelin.GraphFormatError
    assert (str(again), again.source, again.line, again.reason) == (
        str(raised.value), raised.value.source, raised.value.line, raised.value.reason)
    assert issubclass(borvelin.RepeatedEdgeError, borvelin.GraphFormatError)


def test_an_edge_list_in_a_pipe_raises_instead_of_reading_nothing(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)

    def writer():
        with open(fifo, "w") as f:
            f.write("source,target\n" + lines(CLUB, ","))
    thread = threading.Thread(target=writer)
    thread.start()
    with pytest.raises(ValueError, match="not in the indexed format.*read it from a regular file"):
        borvelin.read(fifo)
    # The text is shorter than the pipe's buffer: the writer is done.
    thread.join()


# Ctrl-C during a read: a SIGINT from a timer into a read that takes many
# seconds (a large text file on one thread, a large CSV file through the
# converter's parsers), one that waits on a FIFO whose
# writer has written a little and stalls, and one on a FIFO no writer has
# opened.  Each raises KeyboardInterrupt within about a second, none fires
# late (in the except block, during the sleep there), and the next reads are
# right.  Run in a child interpreter, whose SIGINT handler is Python's own.
INTERRUPTED_READS = """
import os, signal, sys, threading, time
import borvelin

large, large_csv, fifo, karate = sys.argv[1:5]

def interrupted_after(call, delay):
    sent = []
    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    timer = threading.Timer(delay, send)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        after = time.monotonic() - sent[0]
        time.sleep(0.5)
        return "interrupted" if after < 1.5 else "late: %.1f s" % after
    except Exception as error:
        return "finished first: %r" % error
    finally:
        timer.cancel()
    return "finished first"

print("large file", interrupted_after(lambda: borvelin.read(large, threads=1), 0.3))
print("large edge list", interrupted_after(lambda: borvelin.read(large_csv, threads=1), 0.3))

os.mkfifo(fifo)
release = threading.Event()
def stalled_writer():
    with open(fifo, "wb") as f:
        f.write(b"5 3\\n0 1\\n")
        f.flush()
        release.wait()
writer = threading.Thread(target=stalled_writer)
writer.start()
print("stalled fifo", interrupted_after(lambda: borvelin.read(fifo, threads=2), 0.5))
release.set()
writer.join()

print("fifo without writer", interrupted_after(lambda: borvelin.read(fifo), 0.5))

def triangle_writer():
    with open(fifo, "wb") as f:
        f.write(b"3 3\\n0 1\\n1 2\\n2 0\\n")
writer = threading.Thread(target=triangle_writer)
writer.start()
print(borvelin.read(fifo).total_triangles, borvelin.read(karate).total_triangles)
writer.join()
"""


def test_ctrl_c_stops_a_read_soon_and_the_next_read_is_right(tmp_path):
    # 25 million copies of one edge: 350 MB, seconds of parsing on one
    # thread (the repeats are found only after the read).
    large = tmp_path / "large.txt"
    with open(large, "wb") as f:
        f.write(b"700000 25000000\n")
        for _ in range(25):
            f.write(b"123456 654321\n" * 1_000_000)
    # 3 million edges between 1.5 million labels: 45 MB, seconds of
    # parsing, with tables large enough to grow several times.
    large_csv = tmp_path / "large.csv"
    with open(large_csv, "wb") as f:
        f.write(b"source,target\n")
        for block in range(30):
            f.write(b"".join(b"user%d,item%d\n" % (block * 50_000 + i % 50_000, i) for i in range(100_000)))
    done = subprocess.run([sys.executable, "-c", INTERRUPTED_READS, str(large), str(large_csv), str(tmp_path / "fifo"),
                           str(KARATE)], capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == ("large file interrupted\nlarge edge list interrupted\nstalled fifo interrupted\n"
                           "fifo without writer interrupted\n1 45\n")
