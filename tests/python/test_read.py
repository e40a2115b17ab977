"""borvelin.read: graph files through the compiled reader, text or binary."""

import math
import random
import struct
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
    ("short", b"4 4\n0 1\n1 2\n", "EOF read error"),
    ("out_of_range", b"3 1\n0 7\n", "read error 7"),
    ("loop", b"4 1\n1 1\n", "multi edge occurence"),
    ("repeat_reversed", b"4 2\n0 1\n1 0\n", "multi edge occurence"),
    ("binary_truncated", b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, 4, 2) + struct.pack("<II", 0, 1),
     "binary edge file truncated: shorter than its header says"),
    ("binary_trailing", b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, 4, 1) + struct.pack("<II", 0, 1) + b"x",
     "binary edge file with trailing bytes after its edges"),
    ("binary_flags", b"BORVEDGE" + struct.pack("<IIQQ", 1, 1, 4, 0), "binary edge file with unknown flags"),
    ("binary_repeat", b"BORVEDGE" + struct.pack("<IIQQ", 1, 0, 4, 2) + struct.pack("<IIII", 0, 1, 1, 0),
     "multi edge occurence"),
]


@pytest.mark.parametrize("name,data,message", BAD_FILES, ids=[c[0] for c in BAD_FILES])
def test_a_bad_file_raises_value_error_with_the_readers_message(tmp_path, name, data, message):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(ValueError) as raised:
        borvelin.read(path)
    assert str(raised.value) == message
    # The failure leaves nothing behind: the next read works.
    assert borvelin.read(KARATE).total_triangles == 45


def test_a_missing_file_raises_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        borvelin.read(tmp_path / "missing.txt")
    with pytest.raises(IsADirectoryError):
        borvelin.read(tmp_path)
